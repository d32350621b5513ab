// Whole-file reads and safe rewrites. Helpers print nothing: they return the value, or
// nothing plus the reason in `why`, and the calling operation reports it. Permission bits
// and times are kept where the storage allows it; where it refuses them (shared storage on
// a phone), the file keeps what the storage gives it and the write still succeeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The whole content of `path` as raw bytes.
[[nodiscard]] std::optional<std::string> read_file_bytes(const std::string& path, std::string& why);

// Replaces the content of `path` with `bytes` through a temporary file in the same
// folder, synced and renamed over `path`, so that a failure at any point leaves the
// previous content in place. An existing file keeps its permission bits; a new one
// gets 0666 less the umask. The temporary is removed on every failure.
[[nodiscard]] bool write_file_atomically(const std::string& path, std::string_view bytes,
                                         std::string& why);

// Copies `from` to `to` with its content, permission bits and access and modification
// times, replacing any file at `to` in one rename: a failed copy leaves `to` as it was.
[[nodiscard]] bool copy_file_with_metadata(const std::string& from, const std::string& to,
                                           std::string& why);
