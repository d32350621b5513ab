#!/usr/bin/env bash
# Peak memory of whole runs of the tool on big inputs, measured with GNU time (Debian
# package "time"): a rule file of many rules, a rule file of one long rule line, two of a
# long malformed line (the figure also gives the bytes the run printed), a 1 GiB
# item table, and a 2 GiB file in the rule folder beside the rule file chosen (the menu
# counts its lines). The rule files go to the test build without pauses (tests/rosekit_fast: the
# real tool pauses 50 ms a rule), the table to the one with the real pauses and the real
# re-import time limit (tests/rosekit_real). The archive tool is the native build behind
# a pass-through emulator; its own peak is measured apart, since the figure for the tool
# covers its children as well.
#
#   bench/peak_memory.sh [build folder] [rule file MiB] [table MiB] [listed file GiB]
#   (defaults: build 200 1024 2; 0 skips that input; the build needs BUILD_TESTING and
#   ROSEKIT_BUILD_TOOLS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rule_mib=${2:-200}
table_mib=${3:-1024}
listed_gib=${4:-2}
fast_tool=$(realpath "$build/tests/rosekit_fast")
real_tool=$(realpath "$build/tests/rosekit_real")
quickbms=$(realpath "$build/tools/quickbms")
time_bin=/usr/bin/time
[[ -x $time_bin ]] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }
[[ -x $fast_tool && -x $real_tool && -x $quickbms ]] ||
  { echo "build $build first (rosekit_fast, rosekit_real, quickbms)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/rosekit-peak-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One name-table entry: 4-byte length, the digits, a NUL, a 4-byte hash without digits.
entry() { printf "\\x$(printf %02x $((${#1} + 1)))\\0\\0\\0%s\\0%s" "$1" "$2"; }

# A working folder laid out as on the phone; the emulator logs the archive tool's peak.
setup() {
  local dir=$1
  mkdir -p "$dir/ws/pak" "$dir/ws/配置" "$dir/bin" "$dir/content/Game/CSV/Item"
  printf '#!/bin/sh\n' > "$dir/bin/clear"
  cp "$quickbms" "$dir/quickbms"
  cp tools/解包.bms tools/打包.bms "$dir/"
  cat > "$dir/qemu-i386" <<SCRIPT
#!/bin/sh
program=\$1; shift
exec $time_bin -f %M -a -o archive-tool-peak.txt "./\$program" "\$@"
SCRIPT
  chmod +x "$dir/qemu-i386" "$dir/bin/clear"
}

# An item table of `mib` MiB (sparse zeros) with a few entries of 101 and 202 spread over it.
make_table() {
  local file=$1 mib=$2
  printf '\x15\0\0\0/Game/CSV/Item/Table' > "$file"
  truncate -s "${mib}M" "$file"
  local step=$((mib * 1024 * 1024 / 8)) i
  for i in 1 2 3 4 5 6 7; do
    { if ((i % 2)); then entry 101 aaaa; else entry 202 bbbb; fi; } |
      dd of="$file" bs=1 seek=$((i * step)) conv=notrunc status=none
  done
}

# Runs `tool` in `dir` with the answers Enter, 1, 1 (and 2 at a duplicate menu) and prints
# its peak, the archive tool's, the bytes it printed and the last line of the run.
measure() {
  local name=$1 dir=$2 tool=$3
  mkfifo "$dir/printed.fifo"
  wc -c < "$dir/printed.fifo" > "$dir/printed.txt" &
  local counter=$!
  (cd "$dir" && PATH="$dir/bin:$PATH" "$time_bin" -f '%M %e' -o tool-peak.txt \
     "$tool" <<< $'\n1\n1\n2\n' 2> err.txt | tee printed.fifo | tail -c 4000 > out.txt) || true
  wait "$counter"
  local printed
  printed=$(< "$dir/printed.txt")
  local last
  last=$(grep -a -v '^\s*$' "$dir/out.txt" | tail -n 1 | sed 's/\x1b\[[0-9;]*m//g')
  read -r peak seconds < "$dir/tool-peak.txt"
  local archive_peak
  archive_peak=$(sort -n "$dir/archive-tool-peak.txt" 2>/dev/null | tail -n 1) || true  # no unpack without rules
  printf '%-40s tool and children %8d KiB  archive tool alone %8s KiB  %7s s  printed %10d bytes  last line: %s\n' \
    "$name" "$peak" "${archive_peak:-0}" "$seconds" "$printed" "$last"
}

small_pak() {
  local dir=$1
  make_table "$dir/content/Game/CSV/Item/ItemTable.uasset" 1
  "$quickbms" -c tools/打包.bms "$dir/ws/pak/g.pak" "$dir/content/" > /dev/null
  rm -rf "$dir/content"
}

echo "rule files of $rule_mib MiB, item table of $table_mib MiB, listed file of $listed_gib GiB"

if ((rule_mib > 0)); then
  dir=$work/many-rules
  setup "$dir"
  small_pak "$dir"
  { echo '[101, 202],'
    awk -v bytes=$((rule_mib * 1024 * 1024)) \
      'BEGIN { for (n = 1000000; total < bytes; n++) { line = "[" n ", " n + 50000000 "],"; total += length(line) + 1; print line } }'
  } > "$dir/ws/配置/rules.txt"
  measure "rule file of many rules" "$dir" "$fast_tool"
  rm -rf "$dir"

  dir=$work/one-line
  setup "$dir"
  small_pak "$dir"
  { printf '101 202 '; head -c $((rule_mib * 1024 * 1024)) /dev/zero | tr '\0' 'x'; } > "$dir/ws/配置/rules.txt"
  measure "rule file of one line" "$dir" "$fast_tool"
  rm -rf "$dir"

  for fill in x 1; do  # letters are refused at once, digits might still become a rule
    dir=$work/one-malformed-line
    setup "$dir"
    small_pak "$dir"
    { printf '# one line that is no rule\n'; head -c $((rule_mib * 1024 * 1024)) /dev/zero | tr '\0' "$fill"; } > "$dir/ws/配置/rules.txt"
    measure "rule file of one malformed line ($fill$fill$fill…)" "$dir" "$fast_tool"
    rm -rf "$dir"
  done
fi

if ((table_mib > 0)); then
  dir=$work/big-table
  setup "$dir"
  make_table "$dir/content/Game/CSV/Item/ItemTable.uasset" "$table_mib"
  "$quickbms" -c tools/打包.bms "$dir/ws/pak/g.pak" "$dir/content/" > /dev/null
  rm -rf "$dir/content"
  echo '[101, 202],' > "$dir/ws/配置/rules.txt"
  measure "item table of $table_mib MiB" "$dir" "$real_tool"
  rm -rf "$dir"
fi

if ((listed_gib > 0)); then
  dir=$work/listed-file
  setup "$dir"
  small_pak "$dir"
  echo '[101, 202],' > "$dir/ws/配置/rules.py"  # ".py" first in the menu: the one chosen
  truncate -s "${listed_gib}G" "$dir/ws/配置/big.txt"  # sparse: no room on disk
  measure "rule folder with a $listed_gib GiB file" "$dir" "$fast_tool"
  rm -rf "$dir"
fi
