// A working directory laid out as on the phone for whole runs of the tool against the
// project's archive tool, and the item-table pieces that the runs swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e_harness.h"

using Files = std::map<std::string, std::string>;  // relative path -> bytes

std::string repeat(std::string_view text, int count);

// A name-table entry: 4-byte length, the digits, a NUL and a 4-byte hash without digit
// bytes. Its complete block is the whole entry.
std::string entry(const std::string& id, std::uint32_t hash);

// An item table of more than 600 KiB with `pieces` spread over it between filler bytes.
std::string item_table(const std::vector<std::string>& pieces);

// An item table of `pieces` followed by `filler` bytes, without the spacing of
// item_table(): many entries fit in little room.
std::string dense_table(const std::string& pieces, std::size_t filler = 650 * 1024);

// Lines for the emulator that lift the soft limits the tool was given (RunOptions), so
// that only the tool's own work meets them.
inline const std::string LIFT_LIMITS = "ulimit -S -f unlimited; ulimit -S -v unlimited\n";

// Two lowercase hex digits per byte, as the record file writes blocks.
std::string hex(std::string_view bytes);

// The eight closing items of a completed run.
std::string closing_banner();

// Output as a terminal shows it: every line feed comes with a carriage return.
std::string on_terminal(const std::string& text);

// The end of a run's output, enough to see why a check failed.
std::string tail(const std::string& text);

bool ends_with(const std::string& text, const std::string& end);

std::size_t count_of(const std::string& text, const std::string& part);

// Every regular file below `root`, by path relative to it.
Files read_tree(const std::string& root);

// The run directory: the emulator, the archive tool and its two scripts beside the
// workspace "ws" with its PAK and rule folders.
class PhoneDir {
 public:
  PhoneDir();

  // Installs the pass-through emulator as ./qemu-i386: `before` runs first, then the
  // archive tool ("$@" is its command line), then `after` when given (the emulator
  // then ends with the archive tool's status unless `after` fails).
  void install_emulator(const std::string& before = "", const std::string& after = "");

  // Packs `files` into the PAK folder as `name`; the PAK's path.
  std::string make_pak(const std::string& name, const Files& files);

  // The files of `pak`, unpacked by the archive tool.
  Files unpack(const std::string& pak);

  void write_rules(const std::string& name, const std::string& text);

  RunResult run(const std::string& answers) { return dir_.run(fast_tool(), answers); }
  RunResult run(const std::string& answers, const RunOptions& options) {
    return dir_.run(fast_tool(), answers, options);
  }

  RunDir dir_;
};
