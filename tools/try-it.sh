#!/bin/sh
# Builds ROSEKIT with a sample workspace under build/ and starts it there.
#
# usage: tools/try-it.sh [--native] [--no-run] [seed]
#   --native  run the native archive tool behind the pass-through emulator even where the
#             real qemu-i386 and the i386 build are available
#   --no-run  lay everything out but do not start the tool
#   seed      seed of the sample workspace (default 134)
#
# Layout it makes (every run starts from a fresh sample, in a working folder made anew):
#   build/app/rosekit, build/rosekit         the tool, built for the workspace below
#   build/sample/                            the working folder the tool starts in:
#     qemu-i386, quickbms, 解包.bms, 打包.bms
#     workspace/pak/*.pak, workspace/配置/, workspace/dat/
#     pak-content/                           the files packed into the sample PAK
# On a fresh Debian machine, run as root, it installs what is missing with apt-get.
set -eu

native=no
run=yes
seed=134
for arg in "$@"; do
  case $arg in
    --native) native=yes ;;
    --no-run) run=no ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]* | '') echo "try-it: unknown argument: $arg" >&2; exit 2 ;;
    *) seed=$arg ;;
  esac
done

cd "$(dirname "$0")/.."
repo=$PWD
build=$repo/build
sample=$build/sample
workspace=$sample/workspace

say() { printf 'try-it: %s\n' "$*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# 1. Tools: command -> Debian package.
missing=""
for pair in cmake:cmake ninja:ninja-build g++:g++ qemu-i386-static:qemu-user-static \
            i686-linux-gnu-g++:g++-i686-linux-gnu; do
  have "${pair%%:*}" || missing="$missing ${pair#*:}"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ] && have apt-get; then
    say "installing:$missing"
    apt-get update -qq
    # One by one, so that a package this machine lacks costs only itself.
    for package in $missing; do
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$package" \
        || say "could not install $package"
    done
  else
    say "missing:$missing (run as root on Debian to install them with apt-get)"
  fi
fi
for tool in cmake ninja g++; do
  have "$tool" || { say "cannot build without $tool"; exit 1; }
done

# 2. Build the tool, the archive tool (native, and i386 when the cross compiler is there) and
#    the sample generator. Tests are not built here; without GoogleTest they are switched off.
testing=""
if [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ]; then
  testing="-DBUILD_TESTING=OFF"
fi
# shellcheck disable=SC2086 # $testing is one option or nothing
cmake -S "$repo" -B "$build" -G Ninja -DROSEKIT_WORKSPACE_ROOT="$workspace" $testing >/dev/null
targets="rosekit quickbms rosekit_make_sample"
if ninja -C "$build" -t targets all | grep -q '^quickbms_i386:'; then
  targets="$targets quickbms_i386"
fi
# shellcheck disable=SC2086 # one word per target
ninja -C "$build" -j "${JOBS:-2}" $targets
ln -sfn app/rosekit "$build/rosekit"

# 3. A fresh sample in a fresh working folder: no record files or journal of earlier tries.
rm -rf "$sample"
mkdir -p "$sample"
"$build/tools/rosekit_make_sample" "$workspace" "$sample/pak-content" "$seed"

# 4. The working folder: emulator, archive tool and the two scripts.
rm -f "$sample/qemu-i386" "$sample/quickbms"
if [ "$native" = no ] && have qemu-i386-static && [ -x "$build/tools/i386/quickbms" ]; then
  cp "$(command -v qemu-i386-static)" "$sample/qemu-i386"
  cp "$build/tools/i386/quickbms" "$sample/quickbms"
  say "emulator: the real qemu-i386 ($(command -v qemu-i386-static)) runs the static i386 build"
else
  cp "$repo/tools/quickbms/qemu-i386-passthrough.sh" "$sample/qemu-i386"
  cp "$build/tools/quickbms" "$sample/quickbms"
  if [ "$native" = yes ]; then
    say "emulator: pass-through script running the native build (--native)"
  else
    say "emulator: pass-through script running the native build" \
        "(qemu-user-static or g++-i686-linux-gnu is missing)"
  fi
fi
chmod +x "$sample/qemu-i386" "$sample/quickbms"
cp "$repo/tools/解包.bms" "$repo/tools/打包.bms" "$sample/"
say "workspace: $workspace"
say "to check the result afterwards, see tools/TRY_IT.md"

# 5. Start the tool in the working folder.
if [ "$run" = yes ]; then
  cd "$sample"
  exec "$build/app/rosekit"
fi
say "ready: cd build/sample && ../app/rosekit"
