#include "workspace/write_back_journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "workspace/folders.h"
#include "workspace/paths.h"
#include "workspace/stream_digest.h"

namespace {

constexpr std::string_view HEADER = "rosekit-write-back 2";
// The header of earlier versions' journals, which have neither new-pak nor kept.
constexpr std::string_view HEADER_1 = "rosekit-write-back 1";
static_assert(HEADER.size() == HEADER_1.size());
constexpr std::string_view CHECK_KEY = "check ";

// A journal is a few hundred bytes and a line per table; anything larger is not one.
constexpr std::size_t LARGEST_JOURNAL = 4 << 20;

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

std::string hex64(std::uint64_t value) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_hex64(std::string_view text) {
  std::uint64_t value = 0;
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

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

std::uint64_t digest_of(std::string_view text) {
  StreamDigest digest;
  digest.add(text);
  return digest.value();
}

// Takes the lines of a journal's text one after the other.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // The next line's value when it starts with `key` and a space.
  std::optional<std::string_view> next(std::string_view key) {
    const auto line = peek();
    if (!line || line->size() <= key.size() || line->substr(0, key.size()) != key ||
        (*line)[key.size()] != ' ') {
      return std::nullopt;
    }
    at_ += line->size() + 1;
    return line->substr(key.size() + 1);
  }

  bool starts_with(std::string_view key) const {
    const auto line = peek();
    return line && line->size() > key.size() && line->substr(0, key.size()) == key &&
           (*line)[key.size()] == ' ';
  }

  std::size_t at() const { return at_; }

 private:
  std::optional<std::string_view> peek() const {
    const std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    return text_.substr(at_, end - at_);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string format_journal(const WriteBackJournal& journal) {
  std::string text = std::string(HEADER) + "\n";
  text += "state " + std::string(state_text(journal.state)) + "\n";
  text += "time " + escaped(journal.time) + "\n";
  text += "pak " + escaped(journal.pak) + "\n";
  text += "pak-file " + escaped(journal.pak_file) + "\n";
  text += "pak-size " + std::to_string(journal.pak_bytes.size) + "\n";
  text += "pak-digest " + hex64(journal.pak_bytes.digest) + "\n";
  if (!journal.copy.empty()) {
    text += "copy " + escaped(journal.copy) + "\n";
  }
  if (journal.new_pak_bytes) {
    text += "new-pak-size " + std::to_string(journal.new_pak_bytes->size) + "\n";
    text += "new-pak-digest " + hex64(journal.new_pak_bytes->digest) + "\n";
  }
  if (!journal.kept.empty()) {
    text += "kept " + escaped(journal.kept) + "\n";
  }
  for (const TableDigest& table : journal.tables) {
    text += "table " + hex64(table.before) + " " + hex64(table.after) + " " + escaped(table.table) +
            "\n";
  }
  text += std::string(CHECK_KEY) + hex64(digest_of(text)) + "\n";
  return text;
}

std::optional<WriteBackJournal> parse_journal(std::string_view text) {
  const bool first_version = text.substr(0, HEADER_1.size() + 1) == std::string(HEADER_1) + "\n";
  if (!first_version && text.substr(0, HEADER.size() + 1) != std::string(HEADER) + "\n") {
    return std::nullopt;
  }
  Lines lines(text.substr(HEADER.size() + 1));
  WriteBackJournal journal;
  const auto state = lines.next("state");
  if (state == "started") {
    journal.state = WriteBackState::STARTED;
  } else if (state == "proved") {
    journal.state = WriteBackState::PROVED;
  } else if (state == "over") {
    journal.state = WriteBackState::OVER;
  } else {
    return std::nullopt;
  }
  const auto text_field = [&](std::string_view key, std::string& into) {
    const auto value = lines.next(key);
    auto plain = value ? unescaped(*value) : std::nullopt;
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
    if (value.size() < 35 || value[16] != ' ' || value[33] != ' ') {
      return std::nullopt;
    }
    const auto before = parse_hex64(value.substr(0, 16));
    const auto after = parse_hex64(value.substr(17, 16));
    auto name = unescaped(value.substr(34));
    if (!before || !after || !name) {
      return std::nullopt;
    }
    journal.tables.push_back({std::move(*name), *before, *after});
  }
  const std::size_t checked = HEADER.size() + 1 + lines.at();  // both headers are as long
  const auto check = lines.next("check");
  if (!check || HEADER.size() + 1 + lines.at() != text.size() ||
      parse_hex64(*check) != digest_of(text.substr(0, checked))) {
    return std::nullopt;
  }
  return journal;
}

bool save_journal(const WriteBackJournal& journal, std::string& why) {
  const std::string text = format_journal(journal);
  const auto fill = [&](ByteSink& out, std::string&) {
    out.append(text);
    return true;
  };
  return write_own_file_streamed(journal.path, fill, why) &&
         sync_folder(folder_of(journal.path), why);
}

JournalOnDisk read_journal(const std::string& path) {
  JournalOnDisk found;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    return found;  // nothing there: no journal
  }
  // Anything else that cannot be read whole, as a journal, is not believed.
  found.kind = JournalOnDisk::Kind::NOT_BELIEVED;
  std::string why;
  InputFile file(path, why);
  if (!file.is_open()) {
    found.why = why;
    return found;
  }
  std::string text;
  char chunk[1 << 14];
  for (;;) {
    const auto got = file.read(chunk, sizeof chunk, why);
    if (!got) {
      found.why = why;
      return found;
    }
    if (*got == 0) {
      break;
    }
    text.append(chunk, *got);
    if (text.size() > LARGEST_JOURNAL) {
      found.why = "文件过大";
      return found;
    }
  }
  auto journal = parse_journal(text);
  if (!journal) {
    found.why = "校验不符";
    return found;
  }
  found.kind = JournalOnDisk::Kind::BELIEVED;
  found.journal = std::move(*journal);
  found.journal.path = path;
  return found;
}

bool journal_record_proved(WriteBackJournal& journal, std::vector<TableDigest> tables,
                           const FileDigest& new_pak_bytes, std::string& why) {
  journal.state = WriteBackState::PROVED;
  journal.tables = std::move(tables);
  journal.new_pak_bytes = new_pak_bytes;
  journal.kept.clear();
  return save_journal(journal, why);
}

bool journal_record_over(WriteBackJournal& journal, std::string& why) {
  if (journal.state != WriteBackState::PROVED) {
    journal.tables.clear();
    journal.new_pak_bytes.reset();
  }
  journal.kept.clear();
  journal.state = WriteBackState::OVER;
  return save_journal(journal, why);
}

std::string write_back_journal_path() { return join_path(WORKSPACE_ROOT, WRITE_BACK_JOURNAL_NAME); }
