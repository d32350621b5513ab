// The external archive tool's files that the unpack and re-import commands run from the
// working folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The emulator, the x86 archive tool and its unpack and re-import scripts, as the
// commands name them (relative to the working folder).
inline constexpr const char* ARCHIVE_TOOL_FILES[] = {"qemu-i386", "quickbms", "解包.bms", "打包.bms"};

// What `folder` lacks of ARCHIVE_TOOL_FILES, in their order: a name that is no file
// there (a link is followed), and "qemu-i386（不可执行）" when the emulator is there but
// cannot be executed (no execute permission, or storage that runs no programs).
// Empty when everything is there.
[[nodiscard]] std::vector<std::string> missing_archive_tool_files(const std::string& folder);

// A line the archive tool writes for each entry it lists or each chunk it writes: an
// optional "<" or ">", an offset of 8 hexadecimal digits, a size in decimal, a name
// ("  0044ab6d 716800     Game/CSV/ItemTable.uexp").
[[nodiscard]] bool is_archive_entry_line(std::string_view line);

// The line that sums up its work: "- 407 files found in 2 seconds", "- 1 files reimported …".
[[nodiscard]] bool is_archive_summary_line(std::string_view line);

// The last `count` lines of the archive tool's kept output (as last_output_lines gives
// them), made readable for a report: its spinner redraws ("|", "/", "-", "\\") and its
// questions to a user ("… (y/N/r)" and the answers listed under it, which no one can give
// it) are left out, and a run of more than three of its per-entry or per-chunk lines
// ("< 002fd445 37498      Game/CSV/ItemTable.uexp") is one line: the first of them and
// " 等 {n} 行", so that its errors stand out.
[[nodiscard]] std::vector<std::string> archive_tool_output_lines(std::string_view tail,
                                                                 std::size_t count);

// Prints the archive tool's last lines (at most 20, as archive_tool_output_lines gives them)
// in pink under `heading`, each indented by two spaces; nothing when it wrote none.
void print_archive_tool_output(std::string_view heading, std::string_view tail);
