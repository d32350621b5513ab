// How long the archive tool may take over a PAK, and what its failures mean to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/shell.h"

// The archive tool walks every entry of the PAK and reads through its index for a re-import
// or a filtered unpack; on a slow phone that is about 1.5 ms an entry under emulation.
// `base_seconds` is the limit for a small PAK; each ENTRIES_PER_BASE entries and each
// BYTES_PER_BASE bytes add one `base_seconds` more, so that a healthy run over a PAK of
// 60,000 entries (90 s on such a phone) keeps a margin of several times, and a build with
// a short base keeps short limits.
inline constexpr std::uint64_t ENTRIES_PER_BASE = 20000;
inline constexpr std::uint64_t BYTES_PER_BASE = std::uint64_t{2} << 30;

// The time limit, in seconds, of the archive tool's work over a PAK of `pak_bytes` bytes
// holding `entries` entries (0 when the count is not known).
[[nodiscard]] int pack_time_limit_seconds(int base_seconds, std::uint64_t pak_bytes, std::uint64_t entries);

// pack_time_limit_seconds with the build's PACK_TIMEOUT_SECONDS, for the PAK file `pak`
// (its size read now; the base alone when it cannot be read).
[[nodiscard]] int pack_time_limit(const std::string& pak, std::uint64_t entries);

// True when the archive tool's output tells that it refused a file over 4 GiB, which its
// standard build cannot handle.
[[nodiscard]] bool refuses_files_over_4gib(std::string_view output);

// What the user can do, in short Chinese lines, after the archive tool's `run` over a PAK
// did not end well with the limit `limit_seconds`: for a time-out, and for a refused file
// over 4 GiB. None when there is nothing to say beyond the error.
[[nodiscard]] std::vector<std::string> archive_tool_advice(const LimitedRun& run, int limit_seconds);
