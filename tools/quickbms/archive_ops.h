// The archive tool's four operations: extract, re-import, create and list.
// Each prints its progress to `out` and returns false with the reason in `why` on failure.
#pragma once

#include <ostream>
#include <string>

// Extracts every entry of the archive at `archive_path` into `folder` under its stored
// relative path, creating `folder` and its parents when missing. An entry whose data do not
// match their check sum is removed again and ends the extraction.
[[nodiscard]] bool extract_archive(const std::string& archive_path, const std::string& folder,
                                   std::ostream& out, std::string& why);

// Re-imports the regular files directly in `folder` into the archive: each replaces the data
// of the one entry with its base name. Names of no entry are reported and skipped; a name of
// two entries is an error. The archive is replaced in one rename (old or new, never broken)
// and is left untouched when nothing matches or anything fails.
[[nodiscard]] bool reimport_folder(const std::string& archive_path, const std::string& folder,
                                   std::ostream& out, std::string& why);

// Creates the archive `archive_path` (replacing it in one rename) from the regular files under
// `folder`, stored by their relative paths in byte order.
[[nodiscard]] bool create_archive(const std::string& archive_path, const std::string& folder,
                                  std::ostream& out, std::string& why);

// Prints one line per entry of the archive: size, check sum and path.
[[nodiscard]] bool list_archive(const std::string& archive_path, std::ostream& out,
                                std::string& why);
