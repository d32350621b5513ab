#include "workspace/archive_tools.h"

#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "workspace/paths.h"

std::vector<std::string> missing_archive_tool_files(const std::string& folder) {
  std::vector<std::string> missing;
  for (const std::string_view name : ARCHIVE_TOOL_FILES) {
    const std::string path = join_path(folder, name);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      missing.emplace_back(name);
    } else if (name == "qemu-i386" && ::access(path.c_str(), X_OK) != 0) {
      missing.push_back(std::string(name) + "（不可执行）");
    }
  }
  return missing;
}
