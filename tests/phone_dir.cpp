/*
 * Builds a working folder in which the tool under test meets the project's own archive tool, and
 * the bytes and texts the runs are checked against. The constructor lays out folders, scripts and
 * emulator; make_pak() and write_rules() then supply the input, and unpack() turns a PAK back into
 * a map from path to bytes. Packing and unpacking call the archive tool inside the test process,
 * while whole runs reach it through the shell script that install_emulator() writes.
 */
#include "tests/phone_dir.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/item_table/item_table.h"
#include "tools/quickbms/command_line.h"

namespace fs = std::filesystem;

namespace {

const std::string SCRIPTS = SCRIPT_FOLDER;

// ASSERT_EQ needs a void function and leaves only this helper, so make_pak() and unpack() carry on
// after a failure that is already recorded.
void archive_tool(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(0, run_archive_tool(args, in, out, err)) << err.str();
}

}  // namespace

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += text;
  }
  return out;
}

std::string entry(const std::string& id, std::uint32_t hash) {
  std::string out;
  append_name_entry(out, id, hash);
  return out;
}

std::string item_table(const std::vector<std::string>& pieces) {
  // The explicit count of 4 keeps the three NUL bytes, where a plain C string would end after the
  // first byte.
  std::string out = std::string("\x15\0\0\0", 4) + "/Game/CSV/Item/Table";
  for (const auto& piece : pieces) {
    // Filler goes before each piece: the second one starts at 24 + 2 * 102400 = 204824 plus the
    // size of the first.
    out += std::string(100 * 1024, 'x') + piece;
  }
  return out + std::string(650 * 1024, 'y');
}

std::string dense_table(const std::string& pieces, std::size_t filler) {
  return std::string("\x15\0\0\0", 4) + "/Game/CSV/Item/Table" + pieces + std::string(filler, 'y');
}

std::string wait_for_sleep_pid(PtySession& tty, const std::string& path) {
  std::string pid;
  const bool sleeping = tty.wait_until([&] {
    const std::string line = read_file_quietly(path);
    pid = line.substr(0, line.find('\n'));
    // Without a line feed, pid is the whole text and the sizes are equal, so a half-written number
    // is not taken. The name check then waits until that process really is sleep.
    return pid.size() < line.size() && read_file_quietly("/proc/" + pid + "/comm") == "sleep\n";
  });
  return sleeping ? pid : "";
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Unsigned, since a negative char would index before the digits. 0x1f gives 1 and 15, hence
  // "1f".
  for (unsigned char c : bytes) {
    const char* digits = "0123456789abcdef";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string closing_banner() {
  const std::string rule = "\x1b[1;95m" + repeat("═", 60) + "\x1b[0m\n";
  return "\n" + rule + success_line("✨ 伪实体修改成功完成！ ✨") +
         "\x1b[1;91m💖 谢谢宝宝使用ROSEKIT工具！ 💖\x1b[0m\n" + rule + "\n" +
         "\x1b[1;91m❤️ 愿你的游戏之旅充满快乐与惊喜！ ❤️\x1b[0m\n" + "\n";
}

std::string on_terminal(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

std::string tail(const std::string& text) { return text.size() > 1500 ? text.substr(text.size() - 1500) : text; }

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Moving on by one byte counts overlapping matches too: "aa" occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

Files read_tree(const std::string& root) {
  Files files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      files[fs::relative(item.path(), root).string()] = read_file(item.path().string());
    }
  }
  return files;
}

PhoneDir::PhoneDir() {
  fs::create_directories(dir_.workspace("pak"));
  fs::create_directories(dir_.workspace("配置"));
  fs::copy_file(QUICKBMS_NATIVE, dir_ / "quickbms");
  for (const char* script : {"解包.bms", "打包.bms"}) {
    fs::copy_file(SCRIPTS + "/" + script, dir_ / script);
  }
  install_emulator();
}

void PhoneDir::install_emulator(const std::string& before, const std::string& after) {
  fs::remove(dir_ / "qemu-i386");
  // A copy inside the run folder: a run as the user nobody may not reach the source tree.
  const std::string passthrough = dir_ / "qemu-i386-passthrough.sh";
  // The constructor has already put a copy here, so a second install would throw without
  // overwrite_existing.
  fs::copy_file(QEMU_PASSTHROUGH, passthrough, fs::copy_options::overwrite_existing);
  // With exec the shell is replaced by the pass-through. When `after` is given the shell must
  // stay; a bare exit keeps the failed command's status and skips `after`. `before` needs its own
  // line end, as LIFT_LIMITS has.
  const std::string body = after.empty() ? "exec " + passthrough + " \"$@\"\n"
                                         : passthrough + " \"$@\" || exit\n" + after;
  write_file(dir_ / "qemu-i386", "#!/bin/sh\n" + before + body);
  ::chmod((dir_ / "qemu-i386").c_str(), 0755);
}

std::string PhoneDir::make_pak(const std::string& name, const Files& files) {
  const std::string content = dir_ / ("content-" + name);
  for (const auto& [path, bytes] : files) {
    fs::create_directories(fs::path(content + "/" + path).parent_path());
    write_file(content + "/" + path, bytes);
  }
  const std::string pak = dir_.workspace("pak/" + name);
  archive_tool({"-c", SCRIPTS + "/打包.bms", pak, content + "/"});
  fs::remove_all(content);
  return pak;
}

Files PhoneDir::unpack(const std::string& pak) {
  const std::string out = dir_ / "check-unpack";
  // Leftovers of an earlier unpack would otherwise show up as files of this PAK.
  fs::remove_all(out);
  archive_tool({SCRIPTS + "/解包.bms", pak, out + "/"});
  Files files = read_tree(out);
  fs::remove_all(out);
  return files;
}

void PhoneDir::write_rules(const std::string& name, const std::string& text) {
  write_file(dir_.workspace("配置/" + name), text);
}
