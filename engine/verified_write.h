// Safe rewrites that are read back before they count as done.
#pragma once

#include <string>
#include <string_view>

// Writes `bytes` to `path` with write_file_atomically (a temporary file in the same
// folder, renamed over `path`, keeping its permission bits), then reads the file back in
// chunks and compares it. False, with the reason in `why`, when either step failed.
[[nodiscard]] bool write_file_verified(const std::string& path, std::string_view bytes, std::string& why);
