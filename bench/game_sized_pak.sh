#!/usr/bin/env bash
# Whole runs of the tool on a game-sized zlib UE4 pak with the real archive tool (QuickBMS,
# i386, under the real qemu-i386-static, its public UE4 script as 解包.bms and 打包.bms),
# timed side by side with the least work that the same result needs when the item tables'
# names are known. In one go, on copies of one pak:
#   1. a first run (a rule file of equal-length identifiers from both item tables),
#   2. a repeat run on the PAK that run 1 proved (a second such rule file),
#   3. an undo (the rule-file menu's line "撤销…" after the rule files),
#   after each: the next start, from Enter to the PAK menu (then 0 to cancel);
#   4. the names-known bound, with plain commands: extract just the two tables (-f), copy
#      the PAK and fsync the copy, re-import the changed tables (-w -r), fsync the PAK, read
#      them back (-f); run before each of 1-3 and after 3 (the machine's load changes within
#      minutes), the fastest of the four counts.
# The extra storage of each run (bytes below the run folder above where it started,
# sampled every 0.2 s) is printed at its peak and at the run's end. After each run the
# tool's banner is required, and the PAK must list all its entries and read back the
# tables: changed by runs 1 and 2, and after the undo exactly those run 1 left. Any failure
# is said and the script exits 1.
#
#   bench/game_sized_pak.sh [--small] [--size-mib N] [--entries N] [--seed S]
#                           [--pauses SCALE] [--columns N] [--work DIR]
#   defaults: 512 MiB, 3000 entries, seed 7, pauses 0 (the tool's fixed pauses, which no
#   PAK size changes, left out), 48 columns, work folder build-game-pak/ of the repository.
#   --small: 32 MiB, 500 entries. The pak is kept in DIR/cache by its parameters.
#
# The tool is built in Release into DIR/build with the workspace "ws" of its working folder;
# QuickBMS and the UE4 script come from ROSEKIT_REAL_QUICKBMS_DIR and ROSEKIT_UE4PAK_DIR
# (default: ../shared/quickbms and ../shared/ue4pak beside the repository).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
size_mib=512 entries=3000 seed=7 pauses=0 columns=48 work=$repo/build-game-pak
while (($#)); do
  case $1 in
    --small) size_mib=32 entries=500 ;;
    --size-mib) size_mib=$2; shift ;;
    --entries) entries=$2; shift ;;
    --seed) seed=$2; shift ;;
    --pauses) pauses=$2; shift ;;
    --columns) columns=$2; shift ;;
    --work) work=$2; shift ;;
    *) echo "unknown argument: $1 (see the head of $0)" >&2; exit 2 ;;
  esac
  shift
done
quickbms_dir=${ROSEKIT_REAL_QUICKBMS_DIR:-$repo/../shared/quickbms}
ue4_dir=${ROSEKIT_UE4PAK_DIR:-$repo/../shared/ue4pak}
qemu=$(command -v qemu-i386-static || true)
for need in "$quickbms_dir/quickbms" "$ue4_dir/unreal_tournament_4.bms" "$ue4_dir/make_ue4_pak.py" "$ue4_dir/u4pak.py"; do
  [[ -r $need ]] || { echo "missing: $need" >&2; exit 2; }
done
[[ -n $qemu ]] || { echo "qemu-i386-static is missing (Debian package qemu-user-static)" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
bench=$repo/bench
drive=(python3 "$bench/drive_tool.py")
failures=()
fail() { failures+=("$1"); echo "FAILED: $1" >&2; }
now() { echo "$EPOCHREALTIME"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# --- the tool, in Release, with a workspace of its own ---------------------------------
build=$work/build
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
command -v ninja > /dev/null && generator=(-G Ninja)
echo "== building the tool (Release, workspace \"ws\", pause scale $pauses) in $build"
cmake -S "$repo" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DROSEKIT_BUILD_TOOLS=OFF -DROSEKIT_WORKSPACE_ROOT=ws \
  -DROSEKIT_PAUSE_SCALE="$pauses" > "$work/configure.log"
CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$repo")} cmake --build "$build" --target rosekit -j2 > "$work/build.log" ||
  { tail -n 30 "$work/build.log" >&2; exit 1; }
tool=$build/app/rosekit

# --- the pak, made once for its parameters ----------------------------------------------
generator_digest=$(cat "$bench/make_game_sized_pak.py" "$ue4_dir/make_ue4_pak.py" "$ue4_dir/u4pak.py" | sha256sum | cut -c1-12)
cache=$work/cache/${size_mib}MiB-${entries}-seed${seed}-$generator_digest
if [[ ! -f $cache/done ]]; then
  echo "== making a ${size_mib} MiB, ${entries}-entry zlib UE4 pak in $cache"
  python3 "$bench/make_game_sized_pak.py" "$cache" --size-mib "$size_mib" --entries "$entries" \
    --seed "$seed" --ue4pak "$ue4_dir"
fi
pak=$cache/game.pak
pak_bytes=$(stat -c %s "$pak")
echo "== pak: $pak ($pak_bytes bytes, $entries entries)"

# --- rules: identifiers of 8 digits found in both tables, so that a run writes both ------
mapfile -t shared < <(grep -xFf "$cache/ids-ItemTable.txt" "$cache/ids-AvatarItemTable.txt" | grep -xE '[0-9]{8}' | head -n 40)
((${#shared[@]} == 40)) || { echo "too few shared identifiers in the tables" >&2; exit 1; }
rules_first="" rules_second=""
for i in $(seq 0 2 18); do rules_first+="${shared[i]} ${shared[i + 1]}"$'\n'; done
for i in $(seq 20 2 38); do rules_second+="${shared[i]} ${shared[i + 1]}"$'\n'; done

# --- run folders as on the phone ---------------------------------------------------------
runs=$work/runs
rm -rf "$runs"
setup() {
  local dir=$1
  mkdir -p "$dir/ws/pak" "$dir/ws/配置" "$dir/bin"
  printf '#!/bin/sh\n' > "$dir/bin/clear"
  chmod +x "$dir/bin/clear"
  ln -s "$qemu" "$dir/qemu-i386"
  ln -s "$(realpath "$quickbms_dir/quickbms")" "$dir/quickbms"
  cp "$ue4_dir/unreal_tournament_4.bms" "$dir/解包.bms"
  cp "$ue4_dir/unreal_tournament_4.bms" "$dir/打包.bms"
  cp "$pak" "$dir/ws/pak/game.pak"
}
tool_dir=$runs/tool bound_dir=$runs/bound check_dir=$runs/check
setup "$tool_dir"
setup "$bound_dir"
mkdir -p "$check_dir"
printf '%s' "$rules_first" > "$tool_dir/ws/配置/第一次.txt"
printf '%s' "$rules_second" > "$tool_dir/ws/配置/第二次.txt"

# The two tables as the PAK in `dir` holds them now, into `out`, by QuickBMS -f; and the
# PAK's entry count by u4pak. Prints "<digest of both tables> <entries>", or fails.
read_back() {
  local dir=$1 out=$2
  rm -rf "$out" && mkdir -p "$out"
  (cd "$dir" && ./qemu-i386 quickbms -f "*ItemTable.uexp" 解包.bms ws/pak/game.pak "$out/" > "$out.log" 2>&1 < /dev/null) || return 1
  local n
  n=$(find "$out" -type f | wc -l)
  ((n == 2)) || return 1
  local listed
  listed=$(python3 "$ue4_dir/u4pak.py" list "$dir/ws/pak/game.pak" | wc -l) || return 1
  echo "$(cd "$out" && find . -type f | sort | xargs sha256sum | sha256sum | cut -c1-16) $listed"
}

# --- the names-known bound -------------------------------------------------------------
# The tables are changed between the timed steps (in place of the tool's engine stage) by
# swapping the first rule's identifiers, a change of equal length.
bound_times=()
bound_once() {
  local dir=$bound_dir label=$1
  rm -rf "$dir/tables" "$dir/back"
  mkdir -p "$dir/tables" "$dir/back"
  local t0 t1 t2 t3 t4 t5
  cd "$dir"
  t0=$(now)
  ./qemu-i386 quickbms -f "*ItemTable.uexp" 解包.bms ws/pak/game.pak tables/ > extract.log 2>&1 < /dev/null || { fail "bound: -f extract"; cd "$repo"; return; }
  t1=$(now)
  { cp ws/pak/game.pak ws/pak/game.pak.bak && sync ws/pak/game.pak.bak; } || { fail "bound: copy"; cd "$repo"; return; }
  t2=$(now)
  python3 - "${shared[0]}" "${shared[1]}" tables <<'PY'
import sys
from pathlib import Path
a, b = sys.argv[1].encode(), sys.argv[2].encode()
for p in Path(sys.argv[3]).rglob("*ItemTable.uexp"):
    data = p.read_bytes()
    changed = data.replace(a, b"\0" * len(a)).replace(b, a).replace(b"\0" * len(a), b)
    assert changed != data and len(changed) == len(data)
    p.write_bytes(changed)
PY
  t3=$(now)
  ./qemu-i386 quickbms -w -r 打包.bms ws/pak/game.pak tables/ > reimport.log 2>&1 < /dev/null || { fail "bound: re-import"; cd "$repo"; return; }
  sync ws/pak/game.pak
  t4=$(now)
  ./qemu-i386 quickbms -f "*ItemTable.uexp" 解包.bms ws/pak/game.pak back/ > back.log 2>&1 < /dev/null || { fail "bound: read-back"; cd "$repo"; return; }
  diff -r tables back > /dev/null || fail "bound: the tables did not read back as written"
  t5=$(now)
  rm -f ws/pak/game.pak.bak
  cd "$repo"
  local extract copy reimport back total
  extract=$(seconds "$t0" "$t1") copy=$(seconds "$t1" "$t2") reimport=$(seconds "$t3" "$t4") back=$(seconds "$t4" "$t5")
  total=$(awk -v a="$extract" -v b="$copy" -v c="$reimport" -v d="$back" 'BEGIN { printf "%.2f", a + b + c + d }')
  bound_times+=("$total")
  printf '   bound (%s): extract %s s, copy+fsync %s s, re-import+sync %s s, read-back %s s: %s s\n' \
    "$label" "$extract" "$copy" "$reimport" "$back" "$total"
}

# --- one start of the tool -------------------------------------------------------------
declare -A fig
baseline=""
tool_run() {
  local name=$1; shift
  local result=$runs/$name.result
  "${drive[@]}" --tool "$tool" --dir "$tool_dir" --columns "$columns" --result "$result" \
    --transcript "$runs/$name.transcript" "$@" || true
  local key value
  while IFS='=' read -r key value; do fig[$name.$key]=$value; done < "$result"
  [[ -z ${fig[$name.failure]} ]] || fail "$name: ${fig[$name.failure]} (see $runs/$name.transcript)"
  [[ ${fig[$name.exit]} == 0 ]] || fail "$name: exit status ${fig[$name.exit]}"
}
unpacked_left() {
  local folder=$tool_dir/ws/dat/dat解包
  local files=0 bytes=0
  if [[ -d $folder ]]; then
    files=$(find "$folder" -type f | wc -l)
    bytes=$(du -sb "$folder" | cut -f1)
  fi
  echo "$files $bytes"
}
run_and_check() {
  local name=$1 expect=$2; shift 2
  echo "== $name"
  tool_run "$name" "$@"
  [[ ${fig[$name.banner]} == 1 ]] || fail "$name: no closing banner (see $runs/$name.transcript)"
  if [[ $name == undo ]]; then
    [[ ${fig[$name.undone]} == 1 ]] || fail "undo: it did not say it read back equal"
  fi
  read -r "fig[$name.left_files]" "fig[$name.left_bytes]" < <(unpacked_left)
  local state
  if ! state=$(read_back "$tool_dir" "$check_dir/$name"); then
    fail "$name: the PAK does not read back its two tables"
    state="- -"
  fi
  read -r "fig[$name.tables]" "fig[$name.listed]" <<< "$state"
  [[ ${fig[$name.listed]} == "$entries" ]] || fail "$name: the PAK lists ${fig[$name.listed]} entries, not $entries"
  case $expect in
    changed) [[ ${fig[$name.tables]} != "$previous" ]] || fail "$name: the tables did not change" ;;
    first) [[ ${fig[$name.tables]} == "${fig[first.tables]:-}" ]] || fail "$name: the tables are not those the first run left" ;;
  esac
  previous=${fig[$name.tables]}
  printf '   work %s s, peak extra %s bytes, left %s bytes, unpacked files left: %s (%s bytes)\n' \
    "${fig[$name.work]}" "$((fig[$name.peak] - baseline))" "$((fig[$name.after] - baseline))" \
    "${fig[$name.left_files]}" "${fig[$name.left_bytes]}"
  tool_run "$name-next-start" --to-menu
  printf '   next start: Enter to the PAK menu %s s\n' "${fig[$name-next-start.to_menu]}"
}

previous=$(read_back "$tool_dir" "$check_dir/original") || { fail "the fresh PAK does not read back"; previous="-"; }
previous=${previous%% *}
baseline=$("${drive[@]}" --bytes "$tool_dir")
echo "== names-known bound"
bound_once "before the first run"
run_and_check first changed --rules 第一次.txt
bound_once "before the repeat run"
run_and_check repeat changed --rules 第二次.txt
bound_once "before the undo"
run_and_check undo first --undo
bound_once "after the undo"

# --- the table -------------------------------------------------------------------------
bound=$(printf '%s\n' "${bound_times[@]}" | sort -g | head -n 1)
tables_bytes=$(find "$check_dir/original" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "") printf "%.2fx", a / b; else printf "-" }'; }
echo
echo "zlib UE4 pak: $(mib "$pak_bytes"), $entries entries; tables $(mib "$tables_bytes"); pause scale $pauses; $(nproc) cores"
printf '%-34s %10s %10s %14s %14s %14s %12s\n' "" "seconds" "/ bound" "peak extra" "left at end" "unpacked left" "next start"
for name in first repeat undo; do
  printf '%-34s %10s %10s %14s %14s %14s %11ss\n' "$name" "${fig[$name.work]}" "$(ratio "${fig[$name.work]}" "$bound")" \
    "$(mib $((fig[$name.peak] - baseline)))" "$(mib $((fig[$name.after] - baseline)))" \
    "$( ((fig[$name.left_files] > 0)) && echo "yes, $(mib "${fig[$name.left_bytes]}")" || echo no)" \
    "${fig[$name-next-start.to_menu]}"
done
printf '%-34s %10s   (all four: %s)\n' "names-known bound (fastest)" "$bound" "${bound_times[*]}"
echo
limit=$((pak_bytes + tables_bytes))
verdict() { [[ $1 == 1 ]] && echo "met" || echo "NOT met"; }
for name in repeat undo; do
  met=$(awk -v a="${fig[$name.work]}" -v b="$bound" 'BEGIN { print (a != "" && a <= 1.4 * b) ? 1 : 0 }')
  echo "goal: $name at most 1.4x the bound: $(ratio "${fig[$name.work]}" "$bound") ($(verdict "$met"))"
done
met=$(( ${fig[repeat.peak]} - baseline <= limit ? 1 : 0 ))
echo "goal: peak extra storage of the repeat run at most PAK + tables ($(mib "$limit")): $(mib $((${fig[repeat.peak]} - baseline))) ($(verdict "$met"))"
for name in first repeat undo; do
  met=$(( fig[$name.left_files] == 0 ? 1 : 0 ))
  echo "goal: no unpacked files left after the $name run: $(verdict "$met")"
  met=$(awk -v a="${fig[$name-next-start.to_menu]}" 'BEGIN { print (a != "" && a <= 1) ? 1 : 0 }')
  echo "goal: next start after the $name run shows the PAK menu within 1 s: ${fig[$name-next-start.to_menu]} s ($(verdict "$met"))"
done
echo "transcripts: $runs/*.transcript"
if ((${#failures[@]})); then
  echo
  echo "THE BENCHMARK FAILED (its figures do not stand):"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "all runs reached their banner and the PAK read back as expected"
