#!/usr/bin/env bash
# Configures and builds into build/ (or $K7_BUILD_DIR): the targets named, or everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${K7_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" ${1:+--target "$@"}
