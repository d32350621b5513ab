// How the tool's output reaches the terminal, seen through the system calls of whole
// runs under strace: few large writes when nothing pauses, and with the real pauses
// everything printed before a pause written just before it.
#include <filesystem>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/phone_dir.h"
#include "tools/item_table/item_table.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* STRACE = "/usr/bin/strace";

// Why the system calls of a run cannot be traced here, or "" when they can.
std::string why_not_traceable() {
  if (!std::string(ROSEKIT_TOOL_LAUNCHER).empty()) {
    return "the tool runs under an emulator: strace would see the emulator's calls";
  }
  if (::access(STRACE, X_OK) != 0) {
    return "strace is not installed";
  }
  return "";
}

// A script in `dir` that starts `tool` under strace, which lists the tool's calls of
// `syscalls` (not its children's) in the file "calls" of `dir`. A tool built with
// AddressSanitizer runs without its leak check, which cannot work under a tracer.
std::string traced(const RunDir& dir, const std::string& tool, const std::string& syscalls) {
  const std::string script = dir / "traced-tool";
  write_file(script, "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec " + std::string(STRACE) +
                         " -qq -s 0 -e signal=none -e trace=" + syscalls + " -o calls '" + tool +
                         "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// One traced call, by what it means for the console.
enum class Call { Out, Err, Pause, Read, Child };

// The tool's pauses last 20, 30 or 50 ms; other sleeps (the 10 ms ticks of a wait for a
// child) are not pauses.
bool is_pause(const std::string& line) {
  if (!line.starts_with("clock_nanosleep(") && !line.starts_with("nanosleep(")) {
    return false;
  }
  for (const char* duration : {"{tv_sec=0, tv_nsec=20000000}", "{tv_sec=0, tv_nsec=30000000}",
                               "{tv_sec=0, tv_nsec=50000000}"}) {
    if (line.find(duration) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::vector<Call> read_calls(const RunDir& dir) {
  std::vector<Call> calls;
  std::istringstream lines(read_file(dir / "calls"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("write(1,")) {
      calls.push_back(Call::Out);
    } else if (line.starts_with("write(2,")) {
      calls.push_back(Call::Err);
    } else if (is_pause(line)) {
      calls.push_back(Call::Pause);
    } else if (line.starts_with("read(0,")) {
      calls.push_back(Call::Read);
    } else if (line.starts_with("clone") || line.starts_with("fork(") ||
               line.starts_with("vfork(")) {
      calls.push_back(Call::Child);
    }
  }
  return calls;
}

// Runs the tool under a terminal, choosing the first PAK and the first rule file; each
// answer is typed once its prompt shows, so that every prompt is a read of its own.
RunResult run_at_terminal(const PhoneDir& t, const std::string& tool, const Dialogue& dialogue = FIRST_PAK_AND_RULES) {
  PtySession tty(t.dir_, tool);
  if (!tty.answer(dialogue)) {
    ADD_FAILURE() << "a prompt did not come\n" << tail(tty.screen());
  }
  return tty.finish(std::chrono::seconds(60));
}

// A rule file pairing the identifiers of `ids` two by two.
std::string rules_of(const std::vector<std::string>& ids) {
  std::string rules;
  for (std::size_t i = 0; i + 1 < ids.size(); i += 2) {
    rules += ids[i] + " " + ids[i + 1] + "\n";
  }
  return rules;
}

// Item tables of 1 MiB, each holding every identifier of `ids` twice.
Files tables_of(const std::vector<std::string>& ids, int count) {
  Files files;
  for (int i = 0; i < count; ++i) {
    files["Game/CSV/Item/Table" + std::to_string(i) + ".uasset"] = make_item_table(
        {.seed = static_cast<std::uint64_t>(i + 1), .size_bytes = 1u << 20, .ids = ids});
  }
  return files;
}

}  // namespace

TEST(ConsoleOutput, AWholeRunOfTwoThousandRulesWithoutPausesTakesFewWrites) {
  if (const std::string why = why_not_traceable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  PhoneDir t;
  const auto ids = make_item_ids(13, 4000);
  t.make_pak("g.pak", tables_of(ids, 3));
  t.write_rules("r.txt", rules_of(ids));

  // The filler of the tables pairs a name entry with another block once: a warning, so the
  // run asks before it writes the PAK.
  Dialogue dialogue = FIRST_PAK_AND_RULES;
  dialogue.emplace_back("仍要写回PAK吗？[y/N]", "y\n");
  const RunResult result = run_at_terminal(t, traced(t.dir_, fast_tool(), "write"), dialogue);
  ASSERT_EQ(0, result.exit_code) << tail(result.out) << result.err;
  EXPECT_TRUE(ends_with(result.out, on_terminal(closing_banner()))) << tail(result.out);
  EXPECT_EQ(3u * 2000, count_of(result.out, "    处理配置对: "));

  std::size_t writes = 0;
  for (const Call call : read_calls(t.dir_)) {
    writes += call == Call::Out || call == Call::Err ? 1 : 0;
  }
  std::cout << "writes to the terminal: " << writes << " for " << result.out.size() << " bytes\n";
  EXPECT_LE(writes, 300u);
}

TEST(ConsoleOutput, WithPausesEveryPauseFollowsTheWriteOfWhatCameBeforeIt) {
  if (const std::string why = why_not_traceable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  PhoneDir t;
  const auto ids = make_item_ids(5, 40);
  t.make_pak("g.pak", tables_of(ids, 1));
  t.write_rules("r.txt", rules_of(ids));

  const RunResult result = run_at_terminal(
      t,
      traced(t.dir_, real_tool(), "write,read,clock_nanosleep,nanosleep,clone,clone3,fork,vfork"));
  ASSERT_EQ(0, result.exit_code) << tail(result.out) << result.err;
  EXPECT_EQ(20u, count_of(result.out, "    处理配置对: "));

  // Between two pauses, prompts or child starts the console writes at most once, and
  // right before each pause it has written (every pause of the tool follows a redraw).
  // The first child after the last pause (of the last rule's record) is the re-import; it
  // and the read-back after it have a clock, redrawn once a second while they run. At a
  // terminal no step plays an animation: the parse has no bar, the unpack's row counts the
  // archive tool's entries, and the re-import's clock shows its time.
  const std::vector<Call> calls = read_calls(t.dir_);
  std::size_t last_pause = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    last_pause = calls[i] == Call::Pause ? i : last_pause;
  }
  std::size_t reimport = last_pause;
  while (reimport < calls.size() && calls[reimport] != Call::Child) {
    ++reimport;
  }
  std::size_t pauses = 0, writes_in_a_row = 0;
  for (std::size_t i = 0; i < reimport; ++i) {
    if (calls[i] == Call::Out) {
      ++writes_in_a_row;
      EXPECT_LE(writes_in_a_row, 1u) << "call " << i;
      continue;
    }
    if (calls[i] == Call::Pause) {
      ++pauses;
      EXPECT_EQ(1u, writes_in_a_row) << "pause at call " << i;
    }
    writes_in_a_row = 0;
  }
  EXPECT_EQ(20u, pauses);  // one pause a rule, and none for an animation
}
