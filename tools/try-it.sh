#!/usr/bin/env bash
# Builds the tool with a workspace under build/ and starts it there.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD/build/sample"
cmake -S . -B build -G Ninja -DROSEKIT_WORKSPACE_ROOT="$root/workspace" -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target rosekit
ln -sf app/rosekit build/rosekit
mkdir -p "$root"
cd "$root"
exec ../rosekit
