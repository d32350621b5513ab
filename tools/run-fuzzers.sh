#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each for a fixed time
# over a copy of its committed seed corpus, so that the tree stays clean. Exits non-zero
# when a target finds a crash or a failed check; the input is kept in
# build-fuzz/artifacts/<target>/.
#
# Usage: tools/run-fuzzers.sh [seconds per target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi
targets=(rule_line_fuzzer duplicate_check_fuzzer record_replace_fuzzer complete_blocks_fuzzer)
build=build-fuzz

generator=()
if command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
echo "== build $build"
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DROSEKIT_BUILD_FUZZERS=ON \
  -DBUILD_TESTING=OFF -DROSEKIT_BUILD_TOOLS=OFF -DROSEKIT_WERROR=ON >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}"

# Corpus copies and the duplicate check's scratch files, in memory where the system has it.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
failed=()
for target in "${targets[@]}"; do
  echo "== fuzz $target for ${seconds}s"
  mkdir -p "$work/$target" "$build/artifacts/$target"
  cp -R "tests/fuzz/corpus/$target/." "$work/$target/"
  if ! TMPDIR="$work/tmp" "$build/tests/fuzz/$target" -max_total_time="$seconds" \
      -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target/" "$work/$target" >"$work/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$work/$target.log"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work/$target.log" || true
done

if ((${#failed[@]})); then
  echo "== fuzzing found problems in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "== no fuzz target found a problem"
