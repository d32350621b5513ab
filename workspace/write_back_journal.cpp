/*
 * Turns a write-back journal into checked text and back, and moves it through its states on disk.
 * The two recording functions change the caller's journal in memory and then save the whole of it
 * again; no line is ever edited in place. Reading goes the other way: the file is read up to a
 * size limit, parsed strictly in the order format_journal writes, and accepted only if the closing
 * digest matches. A change to a field therefore has to be made in both the formatter and the
 * parser, at the same place in the order.
 */
#include "workspace/write_back_journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "workspace/checked_text.h"
#include "workspace/folders.h"
#include "workspace/paths.h"
#include "workspace/stream_digest.h"

namespace {

constexpr std::string_view HEADER = "rosekit-write-back 3";
// The headers of earlier versions' journals: the first has neither new-pak nor kept, the
// second neither entries, found, rules nor ended.
constexpr std::string_view HEADER_1 = "rosekit-write-back 1";
constexpr std::string_view HEADER_2 = "rosekit-write-back 2";
// parse_journal cuts HEADER.size() + 1 bytes off the front whichever version it met, so a header
// of another length would shift every position after it.
static_assert(HEADER.size() == HEADER_1.size() && HEADER.size() == HEADER_2.size());
constexpr std::string_view CHECK_KEY = "check ";

// A journal is a few hundred bytes and a line per table; anything larger is not one.
constexpr std::size_t LARGEST_JOURNAL = 4 << 20;

// The words must stay the ones parse_journal compares with. Without a default label the compiler
// can warn when a state is added and not handled here.
std::string_view state_text(WriteBackState state) {
  switch (state) {
    case WriteBackState::STARTED:
      return "started";
    case WriteBackState::PROVED:
      return "proved";
    case WriteBackState::OVER:
      break;
  }
  return "over";
}

// Takes only the form std::to_string writes, so each number has one spelling: "0" and "42" pass,
// while "", "007" and "+5" do not. Twenty digits is the length of the largest 64-bit value; a
// twenty-digit number above it is caught by the error from from_chars.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 20 ||
      text.find_first_not_of("0123456789") != std::string_view::npos ||
      (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Optional fields are left out when empty or unset, and nothing is checked here. The caller must
// keep to what parse_journal accepts: no rules in the state STARTED, and `ended` only in the state
// OVER.
std::string format_journal(const WriteBackJournal& journal) {
  std::string text = std::string(HEADER) + "\n";
  text += "state " + std::string(state_text(journal.state)) + "\n";
  text += "time " + escaped_field(journal.time) + "\n";
  text += "pak " + escaped_field(journal.pak) + "\n";
  text += "pak-file " + escaped_field(journal.pak_file) + "\n";
  text += "pak-size " + std::to_string(journal.pak_bytes.size) + "\n";
  text += "pak-digest " + hex64(journal.pak_bytes.digest) + "\n";
  if (!journal.copy.empty()) {
    text += "copy " + escaped_field(journal.copy) + "\n";
  }
  if (journal.new_pak_bytes) {
    text += "new-pak-size " + std::to_string(journal.new_pak_bytes->size) + "\n";
    text += "new-pak-digest " + hex64(journal.new_pak_bytes->digest) + "\n";
  }
  if (!journal.kept.empty()) {
    text += "kept " + escaped_field(journal.kept) + "\n";
  }
  for (const TableDigest& table : journal.tables) {
    // The two digests have a fixed width and come first, so the name can run to the end of the
    // line, spaces included.
    text += "table " + hex64(table.before) + " " + hex64(table.after) + " " + escaped_field(table.table) +
            "\n";
  }
  if (journal.entries) {
    text += "entries " + std::to_string(*journal.entries) + "\n";
  }
  for (const std::string& table : journal.found) {
    text += "found " + escaped_field(table) + "\n";
  }
  if (journal.rules) {
    text += "rules " + hex64(journal.rules->digest) + " " + escaped_field(journal.rules->file) + "\n";
  }
  if (!journal.ended.empty()) {
    text += "ended " + escaped_field(journal.ended) + "\n";
  }
  // The digest is worked out before the line is appended, so it covers everything up to and
  // including the line feed before "check".
  text += std::string(CHECK_KEY) + hex64(digest_of_text(text)) + "\n";
  return text;
}

// Each optional field is looked for only at its own place. One that is out of order, repeated or
// too new for the header's version is left unread, and the next required key, at the latest
// "check", then fails to match.
std::optional<WriteBackJournal> parse_journal(std::string_view text) {
  const auto headed = [&](std::string_view header) {
    // The line feed is part of the comparison, so "rosekit-write-back 30" does not pass for
    // version 3. On a text shorter than the header, substr gives what there is and the comparison
    // fails.
    return text.substr(0, header.size() + 1) == std::string(header) + "\n";
  };
  const bool first_version = headed(HEADER_1);
  const bool latest_version = headed(HEADER);
  if (!first_version && !latest_version && !headed(HEADER_2)) {
    return std::nullopt;
  }
  FieldLines lines(text.substr(HEADER.size() + 1));
  WriteBackJournal journal;
  const auto state = lines.next("state");
  // A missing state line leaves the optional empty, which equals none of the words and ends in the
  // refusal below.
  if (state == "started") {
    journal.state = WriteBackState::STARTED;
  } else if (state == "proved") {
    journal.state = WriteBackState::PROVED;
  } else if (state == "over") {
    journal.state = WriteBackState::OVER;
  } else {
    return std::nullopt;
  }
  // Reads one escaped text field; `into` is changed only on success. An empty value passes here,
  // so callers that need a text test for it themselves, as is done for `pak` but not for `time`.
  const auto text_field = [&](std::string_view key, std::string& into) {
    const auto value = lines.next(key);
    auto plain = value ? unescaped_field(*value) : std::nullopt;
    if (!plain) {
      return false;
    }
    into = std::move(*plain);
    return true;
  };
  if (!text_field("time", journal.time) || !text_field("pak", journal.pak) || journal.pak.empty() ||
      !text_field("pak-file", journal.pak_file) || journal.pak_file.empty()) {
    return std::nullopt;
  }
  // Reads a size line and the digest line that must follow it. Each step runs only if the one
  // before succeeded, so a digest value at the end means that the size is there too.
  const auto bytes_field = [&](std::string_view size_key,
                               std::string_view digest_key) -> std::optional<FileDigest> {
    const auto size = lines.next(size_key);
    const auto size_value = size ? parse_decimal(*size) : std::nullopt;
    const auto digest = size_value ? lines.next(digest_key) : std::nullopt;
    const auto digest_value = digest ? parse_hex64(*digest) : std::nullopt;
    if (!digest_value) {
      return std::nullopt;
    }
    return FileDigest{*size_value, *digest_value};
  };
  const auto pak_bytes = bytes_field("pak-size", "pak-digest");
  if (!pak_bytes) {
    return std::nullopt;
  }
  journal.pak_bytes = *pak_bytes;
  // An empty value is refused because format_journal leaves the line out in that case; an empty
  // `copy` can only mean that there was none.
  if (lines.starts_with("copy") && (!text_field("copy", journal.copy) || journal.copy.empty())) {
    return std::nullopt;
  }
  if (!first_version && lines.starts_with("new-pak-size")) {
    journal.new_pak_bytes = bytes_field("new-pak-size", "new-pak-digest");
    if (!journal.new_pak_bytes) {
      return std::nullopt;
    }
  }
  if (!first_version && lines.starts_with("kept") &&
      (!text_field("kept", journal.kept) || journal.kept.empty())) {
    return std::nullopt;
  }
  while (lines.starts_with("table")) {
    const std::string_view value = *lines.next("table");
    // Positions 0 to 15 hold the first digest, 17 to 32 the second, with spaces at 16 and 33; the
    // name starts at 34, so 35 is the least length with a name of one character.
    if (value.size() < 35 || value[16] != ' ' || value[33] != ' ') {
      return std::nullopt;
    }
    const auto before = parse_hex64(value.substr(0, 16));
    const auto after = parse_hex64(value.substr(17, 16));
    auto name = unescaped_field(value.substr(34));
    if (!before || !after || !name) {
      return std::nullopt;
    }
    journal.tables.push_back({std::move(*name), *before, *after});
  }
  if (latest_version && lines.starts_with("entries")) {
    const auto entries = lines.next("entries");
    journal.entries = entries ? parse_decimal(*entries) : std::nullopt;
    if (!journal.entries) {
      return std::nullopt;
    }
  }
  while (latest_version && lines.starts_with("found")) {
    std::string table;
    if (!text_field("found", table) || table.empty()) {
      return std::nullopt;
    }
    journal.found.push_back(std::move(table));
  }
  if (latest_version && lines.starts_with("rules")) {
    const std::string_view value = *lines.next("rules");
    const auto digest = value.size() > 17 && value[16] == ' ' ? parse_hex64(value.substr(0, 16)) : std::nullopt;
    auto file = digest ? unescaped_field(value.substr(17)) : std::nullopt;
    // The state OVER is allowed along with PROVED, since journal_record_over keeps the rules of a
    // proved write-back.
    if (!file || journal.state == WriteBackState::STARTED) {
      return std::nullopt;
    }
    journal.rules = AppliedRules{*digest, std::move(*file)};
  }
  if (latest_version && lines.starts_with("ended")) {
    if (!text_field("ended", journal.ended) || journal.ended.empty() || journal.state != WriteBackState::OVER) {
      return std::nullopt;
    }
  }
  // Taken before the check line is read, because the digest covers only the bytes above that line.
  // The position from `lines` counts from after the header, so the header's length is added back.
  const std::size_t checked = HEADER.size() + 1 + lines.at();  // every header is as long
  const auto check = lines.next("check");
  // The text must end right behind the check line, so even one extra byte is refused. A check that
  // is not valid hex gives an empty optional, which differs from every digest.
  if (!check || HEADER.size() + 1 + lines.at() != text.size() ||
      parse_hex64(*check) != digest_of_text(text.substr(0, checked))) {
    return std::nullopt;
  }
  return journal;
}

bool save_journal(const WriteBackJournal& journal, std::string& why) {
  return save_small_file(journal.path, format_journal(journal), why);
}

JournalOnDisk read_journal(const std::string& path) {
  JournalOnDisk found;
  const SmallFile file = read_small_file(path, LARGEST_JOURNAL);
  if (file.kind == SmallFile::Kind::NONE) {
    return found;  // nothing there: no journal
  }
  // Anything else that cannot be read whole, as a journal, is not believed.
  found.kind = JournalOnDisk::Kind::NOT_BELIEVED;
  if (file.kind == SmallFile::Kind::UNREADABLE) {
    found.why = file.why;
    return found;
  }
  // The kind is already NOT_BELIEVED here, so a failure only has to add its reason; BELIEVED is
  // set after the parse has succeeded.
  auto journal = parse_journal(file.text);
  if (!journal) {
    found.why = "校验不符";
    return found;
  }
  found.kind = JournalOnDisk::Kind::BELIEVED;
  found.journal = std::move(*journal);
  // The path is not in the text, so it is filled in here; save_journal needs it to write the
  // journal back to the same place.
  found.journal.path = path;
  return found;
}

// The journal in memory is changed before the save, so after a false it says PROVED although the
// file may not. `rules` is not touched: a swap's must be set before the call.
bool journal_record_proved(WriteBackJournal& journal, std::vector<TableDigest> tables,
                           const FileDigest& new_pak_bytes, std::string& why) {
  journal.state = WriteBackState::PROVED;
  journal.tables = std::move(tables);
  journal.new_pak_bytes = new_pak_bytes;
  journal.kept.clear();
  return save_journal(journal, why);
}

bool journal_record_over(WriteBackJournal& journal, std::string& why) {
  // The old state has to be tested before it is overwritten below. A journal already in the state
  // OVER counts as not proved, so a second call would drop its tables and the rest.
  if (journal.state != WriteBackState::PROVED) {
    journal.tables.clear();
    journal.new_pak_bytes.reset();
    journal.rules.reset();
    journal.entries.reset();
    journal.found.clear();
  }
  journal.kept.clear();
  journal.state = WriteBackState::OVER;
  return save_journal(journal, why);
}

std::string write_back_journal_path() { return join_path(WORKSPACE_ROOT, WRITE_BACK_JOURNAL_NAME); }
