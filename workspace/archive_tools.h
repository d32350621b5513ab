// The external archive tool's files that the unpack and re-import commands run from the
// working folder.
#pragma once

#include <string>
#include <vector>

// The emulator, the x86 archive tool and its unpack and re-import scripts, as the
// commands name them (relative to the working folder).
inline constexpr const char* ARCHIVE_TOOL_FILES[] = {"qemu-i386", "quickbms", "解包.bms", "打包.bms"};

// What `folder` lacks of ARCHIVE_TOOL_FILES, in their order: a name that is no file
// there (a link is followed), and "qemu-i386（不可执行）" when the emulator is there but
// cannot be executed (no execute permission, or storage that runs no programs).
// Empty when everything is there.
[[nodiscard]] std::vector<std::string> missing_archive_tool_files(const std::string& folder);
