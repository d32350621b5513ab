#include "rules/duplicate_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "console/errors.h"
#include "console/messages.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "rules/rule_file_reader.h"
#include "rules/rule_line.h"
#include "workspace/folders.h"
#include "workspace/paths.h"
#include "workspace/stream_digest.h"

namespace {

constexpr std::string_view FAILURE_PREFIX = "检测重复配置时出错: ";
constexpr std::string_view INPUT_ERROR_PREFIX = "输入错误: ";
constexpr std::string_view CANCELLED = "用户取消操作";
constexpr std::string_view CHANGED_MEANWHILE = "配置文件在等待选择时已被修改，未删除任何行";
constexpr std::string_view CHANGED_DURING_REWRITE = "配置文件在删除重复行时被修改，未删除任何行";

// A rule line that repeats an earlier line's new value.
struct DuplicateLine {
  std::size_t line_num;    // from 1
  std::size_t first_line;  // the line that gave the new value first
  std::string shown;       // its text as the listing shows it
};

// What the reading of the file before the menu found.
struct Scan {
  std::vector<DuplicateLine> duplicate_lines;  // in file order
  std::uint64_t digest = 0;                    // of the bytes read
};

// The set of new values seen so far, each with the line that gave it first. Each text is
// kept once, in one string, and the table holds only numbers: a rule file of many
// millions of rules stays small.
class ValueSet {
 public:
  // Adds `value`, given on line `line_num`; when it was there already, the line that gave
  // it first instead.
  std::optional<std::size_t> insert(std::string_view value, std::size_t line_num) {
    if (4 * (ends_.size() + 1) > 3 * slots_.size()) {
      grow();
    }
    const std::size_t slot = slot_of(value);
    if (slots_[slot] != 0) {
      return lines_[slots_[slot] - 1];
    }
    texts_.append(value);
    ends_.push_back(texts_.size());
    lines_.push_back(line_num);
    slots_[slot] = static_cast<std::uint32_t>(ends_.size());
    return std::nullopt;
  }

 private:
  std::string_view text(std::uint32_t number) const {  // number from 1
    const std::size_t begin = number == 1 ? 0 : ends_[number - 2];
    return std::string_view(texts_).substr(begin, ends_[number - 1] - begin);
  }

  // The slot of `value`, or the free slot where it belongs.
  std::size_t slot_of(std::string_view value) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(value) & mask;
    while (slots_[slot] != 0 && text(slots_[slot]) != value) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  void grow() {
    if (ends_.size() >= 0xFFFFFFFF) {
      throw std::length_error("too many rules");
    }
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    for (std::uint32_t number = 1; number <= ends_.size(); ++number) {
      slots_[slot_of(text(number))] = number;
    }
  }

  std::string texts_;
  std::vector<std::size_t> ends_;     // where each text ends in `texts_`
  std::vector<std::size_t> lines_;    // the line that gave each text
  std::vector<std::uint32_t> slots_;  // open addressing: a text's number from 1, 0 when free
};

// Reads the rule file `path` and finds its duplicate lines, reporting each as it is found.
// Nothing, with the reason in `why`, when it cannot be read.
std::optional<Scan> scan_rule_file(const std::string& path, std::string& why) {
  Scan scan;
  ValueSet used_new_values;
  const auto take_line = [&](const RuleFileLine& text_line, const ClassifiedLine& line, std::string&) {
    if (line.kind != LineKind::RULE) {
      return true;
    }
    if (const auto first_line = used_new_values.insert(line.rule->pair.new_val, text_line.number)) {
      print_error("第 " + std::to_string(text_line.number) + " 行发现重复的新值: " + line.rule->pair.new_val);
      scan.duplicate_lines.push_back({text_line.number, *first_line, shown_line_text(text_line)});
    }
    return true;
  };
  const auto digest = for_each_rule_line(path, take_line, why);
  if (!digest) {
    return std::nullopt;
  }
  scan.digest = *digest;
  return scan;
}

enum class Choice { REMOVE, KEEP, CANCEL };

// Shows the menu's prompt until the answer is 1, 2 or 3. When standard input has ended
// and is no terminal, no answer can come any more: that cancels. At a terminal the end
// of input (Ctrl-D) ends the run, as Ctrl-C does.
Choice ask_choice(bool input_is_terminal) {
  for (;;) {
    std::string answer;
    try {
      answer = pink_input("请选择 (1-3): ");
    } catch (const EndOfInput& e) {
      if (input_is_terminal) {
        throw;  // Ctrl-D ends the run, as Ctrl-C does
      }
      print_error(std::string(INPUT_ERROR_PREFIX) + e.what());
      return Choice::CANCEL;
    }
    if (const auto fault = find_utf8_fault(answer)) {
      print_error(std::string(INPUT_ERROR_PREFIX) + describe_utf8_fault(*fault));
      continue;
    }
    const std::string_view choice = strip_whitespace(answer);
    if (choice == "1") {
      return Choice::REMOVE;
    }
    if (choice == "2") {
      return Choice::KEEP;
    }
    if (choice == "3") {
      return Choice::CANCEL;
    }
    print_error("无效选择，请输入 1, 2 或 3");
  }
}

// Copies stretches of a file, each after the one before, through a buffer of fixed size,
// and takes every byte it reads into a digest.
class StretchCopier {
 public:
  StretchCopier(const std::string& path, std::string& why) : file_(path, why), buffer_(1 << 16) {}

  bool is_open() const { return file_.is_open(); }

  // Appends the bytes from offset `begin` to offset `end` of the file to `out`; `begin`
  // is not before the end of the stretch copied last. False, with the reason, on failure.
  bool copy(std::uint64_t begin, std::uint64_t end, ByteSink& out, std::string& why) {
    while (at_ < end) {
      if (next_ == filled_ && !read_on(why)) {
        return false;
      }
      if (next_ == filled_) {
        why = std::string(CHANGED_DURING_REWRITE);  // the file ends before the line does
        return false;
      }
      auto count = static_cast<std::size_t>(std::min<std::uint64_t>(filled_ - next_, end - at_));
      if (at_ < begin) {
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, begin - at_));  // skipped
      } else {
        out.append(std::string_view(buffer_.data() + next_, count));
      }
      next_ += count;
      at_ += count;
    }
    return true;
  }

  // Reads to the end of the file: the digest of all of it.
  std::optional<std::uint64_t> digest_to_end(std::string& why) {
    do {
      next_ = filled_;
      if (!read_on(why)) {
        return std::nullopt;
      }
    } while (filled_ > 0);
    return digest_.value();
  }

 private:
  // Reads the next piece of the file into the buffer: none at its end.
  bool read_on(std::string& why) {
    const auto got = file_.read(buffer_.data(), buffer_.size(), why);
    if (!got) {
      return false;
    }
    digest_.add(std::string_view(buffer_.data(), *got));
    next_ = 0;
    filled_ = *got;
    return true;
  }

  InputFile file_;
  std::vector<char> buffer_;
  std::size_t next_ = 0;    // the next byte of the buffer to take
  std::size_t filled_ = 0;  // bytes read into the buffer
  std::uint64_t at_ = 0;    // file offset of buffer_[next_]
  StreamDigest digest_;
};

// The most backups of one rule file kept beside it.
constexpr int MOST_BACKUPS = 1000;

// Where the backup of `config_path` goes: "{rule}.backup" when that name is free, or holds
// the rule file's bytes already (nothing more is written then: `exists` is set); otherwise
// the first free "{rule}.{n}.backup", n from 2, so that no earlier backup is lost.
// Nothing, with the reason, when every name is taken.
std::optional<std::string> backup_name(const std::string& config_path, const FileDigest& content, bool& exists,
                                       std::string& why) {
  exists = false;
  for (int n = 1; n <= MOST_BACKUPS; ++n) {
    const std::string path = config_path + (n == 1 ? "" : "." + std::to_string(n)) + ".backup";
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return path;
      }
      why = describe_errno(errno, path);
      return std::nullopt;
    }
    std::string read_why;  // a backup that cannot be read is kept as it is, and passed by
    if (S_ISREG(info.st_mode) && digest_of_file(path, read_why) == std::optional<FileDigest>(content)) {
      exists = true;
      return path;
    }
  }
  why = describe_path_failure("备份文件过多", config_path + ".backup");
  return std::nullopt;
}

// Writes the rewritten rule file to `out`: the other lines, then the rule lines that are
// not duplicates, each with an LF where it had a break of any kind. A line that had none
// (the file's last) gets one when another line follows it. A byte-order mark before line 1
// stays first, so that no line of the rewrite begins with it but the first. The lines are read again and
// copied byte for byte; a file that no longer holds what `scan` read gives up.
bool write_rewritten(const std::string& path, const Scan& scan, ByteSink& out, std::string& why) {
  bool line_open = false;  // the last line written has no break yet
  for (const bool rule_lines : {false, true}) {
    StretchCopier copier(path, why);
    if (!copier.is_open()) {
      return false;
    }
    auto next_duplicate = scan.duplicate_lines.begin();
    const auto copy_line = [&](const RuleFileLine& text_line, const ClassifiedLine& line,
                               std::string& copy_why) {
      const bool is_rule = line.kind == LineKind::RULE;
      if (is_rule && next_duplicate != scan.duplicate_lines.end() &&
          next_duplicate->line_num == text_line.number) {
        ++next_duplicate;
        return true;
      }
      if (text_line.after_byte_order_mark && !rule_lines) {
        out.append(BYTE_ORDER_MARK);  // stays at the file's start, wherever its line goes
      }
      if (is_rule != rule_lines) {
        return true;
      }
      if (line_open) {
        out.append("\n");
      }
      if (!copier.copy(text_line.begin, text_line.end, out, copy_why)) {
        return false;
      }
      if (text_line.has_break) {
        out.append("\n");
      }
      line_open = !text_line.has_break;
      return true;
    };
    // The lines were classified from one reading and copied from another: both must be
    // the file that the listing came from.
    const auto classified = for_each_rule_line(path, copy_line, why);
    if (!classified) {
      return false;
    }
    const auto copied = copier.digest_to_end(why);
    if (!copied) {
      return false;
    }
    if (*classified != scan.digest || *copied != scan.digest) {
      why = std::string(CHANGED_DURING_REWRITE);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> check_and_remove_duplicate_configs(const std::string& config_path) {
  return check_and_remove_duplicate_configs(config_path, ::isatty(STDIN_FILENO) == 1);
}

std::optional<std::string> check_and_remove_duplicate_configs(const std::string& config_path,
                                                              bool input_is_terminal,
                                                              FileWriter write_rule_file) {
  print_pink("检测配置文件中的重复值...");
  // The whole file is checked before any line is reported: a fault anywhere comes alone.
  std::string why;
  const auto no_use = [](const RuleFileLine&, const ClassifiedLine&, std::string&) { return true; };
  if (!for_each_rule_line(config_path, no_use, why)) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  const std::optional<Scan> scan = scan_rule_file(config_path, why);
  if (!scan) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  if (scan->duplicate_lines.empty()) {
    print_success("配置文件中没有发现重复的值");
    return config_path;
  }

  print_pink("发现以下重复的配置行:");
  for (const DuplicateLine& line : scan->duplicate_lines) {
    print_error("  第 " + std::to_string(line.line_num) + " 行 (新值同第 " + std::to_string(line.first_line) +
                " 行): " + line.shown);
  }
  print_pink("是否删除重复的配置行？");
  print_pink("1. 删除重复行");
  print_pink("2. 保留所有行（不推荐）");
  print_pink("3. 取消操作");
  switch (ask_choice(input_is_terminal)) {
    case Choice::REMOVE:
      break;
    case Choice::KEEP:
      print_pink("保留所有重复行，继续处理");
      return config_path;
    case Choice::CANCEL:
      print_pink(CANCELLED);
      return std::nullopt;
  }

  // The lines to remove are those listed: edits made while the menu waited would be lost
  // or would move them, so a file that no longer holds what was read is left as it is now.
  const auto digest_now = digest_of_file(config_path, why);
  if (!digest_now) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  if (digest_now->digest != scan->digest) {
    print_error(CHANGED_MEANWHILE);
    return std::nullopt;
  }

  bool backup_exists = false;
  const auto backup_path = backup_name(config_path, *digest_now, backup_exists, why);
  if (!backup_path) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  if (backup_exists) {
    print_success("已有相同的备份文件: " + visible_text(base_name(*backup_path)));
  } else {
    if (!copy_file_with_metadata(config_path, *backup_path, why)) {
      print_error(std::string(FAILURE_PREFIX) + why);
      return config_path;
    }
    print_success("已创建备份文件: " + visible_text(base_name(*backup_path)));
  }

  const auto fill = [&](ByteSink& out, std::string& fill_why) {
    return write_rewritten(config_path, *scan, out, fill_why);
  };
  if (!write_rule_file(config_path, fill, why)) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  print_success("已删除 " + std::to_string(scan->duplicate_lines.size()) + " 个重复配置");
  print_success("配置文件已更新");
  return config_path;
}
