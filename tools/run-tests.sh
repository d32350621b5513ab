#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, when missing and when
# run as root) and runs every test twice: with g++ and libstdc++, and with clang++ and
# libc++ as on the phone. Warnings are errors in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."

# bindfs and fuse3: whole runs on a workspace that refuses permission changes, as a phone's
# shared storage does (tests/shared_storage_mount.h); python3 runs the Android check.
packages=(cmake ninja-build g++ clang libc++-dev libc++abi-dev googletest libgtest-dev
          libbenchmark-dev unicode-data qemu-user-static g++-i686-linux-gnu
          g++-aarch64-linux-gnu strace bindfs fuse3 python3)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "== installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "== missing packages (run as root to install them): ${missing[*]}" >&2
  fi
fi

# The phone's C library: the tool's sources compile against bionic's headers at API level 24.
android_check=../shared/android/check-api-level
if [[ -f $android_check ]]; then
  echo "== android api 24"
  cmake -S . -B build-android-check -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF \
    -DROSEKIT_BUILD_TOOLS=OFF >/dev/null
  python3 "$android_check" --api 24 build-android-check
else
  echo "== android api 24: skipped, $android_check is not here (bionic's headers come with it)"
fi

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  echo "== build $dir ($*)"
  cmake -S . -B "$dir" -G Ninja -DROSEKIT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

run_suite build-test-gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DROSEKIT_BUILD_BENCHMARKS=ON
run_suite build-test-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DROSEKIT_GTEST_FROM_SOURCE=ON
# AddressSanitizer and UndefinedBehaviorSanitizer: any report fails its test.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
run_suite build-test-sanitize -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize"
# The phone's processor: a static AArch64 build whose tests run under qemu-aarch64-static.
run_suite build-test-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DROSEKIT_GTEST_FROM_SOURCE=ON
# Fuzzing: each libFuzzer target for a bounded time over its committed seed corpus.
echo "== fuzz"
bash tools/run-fuzzers.sh "${ROSEKIT_FUZZ_SECONDS:-60}"
echo "== all tests passed"
