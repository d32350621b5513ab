#include "workspace/pak_menu.h"

#include <algorithm>

#include <sys/stat.h>

#include "console/answer_number.h"
#include "console/errors.h"
#include "console/messages.h"
#include "console/visible_text.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::vector<std::string> listPakFiles(const std::string& directory) {
  if (!fileExists(directory)) {
    print_error("目录不存在: " + directory);
    return {};
  }
  std::string why;
  const auto names = list_directory(directory, why);
  if (!names) {
    throw WorkspaceError("无法读取目录: " + why, CallSite::current());
  }
  std::vector<std::string> paths;
  for (const auto& name : *names) {
    // Only what the archive tool can read as an archive: a regular file, or a link to one.
    // A FIFO would hang the unpack, which has no time limit.
    const std::string path = join_path(directory, name);
    struct stat info;
    if (ends_with(name, ".pak") && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      paths.push_back(path);
    }
  }
  std::sort(paths.begin(), paths.end());  // byte order of UTF-8 is code point order
  return paths;
}

std::optional<std::string> selectFile(const std::vector<std::string>& options, std::string_view prompt) {
  if (options.empty()) {
    print_pink("没有可选文件");
    return std::nullopt;
  }
  print_pink(prompt);
  for (std::size_t i = 0; i < options.size(); ++i) {
    print_pink("  " + std::to_string(i + 1) + ". " + visible_text(base_name(options[i])));
  }
  print_pink("  0. 返回/取消");
  for (;;) {
    const auto choice = parse_answer_number(pink_input("请选择: "));
    if (!choice) {
      print_error("请输入数字");
      continue;
    }
    if (*choice == 0) {
      return std::nullopt;
    }
    if (*choice >= 1 && static_cast<std::uint64_t>(*choice) <= options.size()) {
      return options[static_cast<std::size_t>(*choice - 1)];
    }
    print_error("无效选择，请重新输入");
  }
}
