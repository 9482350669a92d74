#!/usr/bin/env bash
# Configures and builds into build/ (or $K7_BUILD_DIR): the targets named, or everything;
# compiler warnings are errors under CI=true (or K7_WERROR=ON), shown only otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${K7_BUILD_DIR:-$root/build}
werror=OFF
[[ ${CI:-} == true ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DK7_WERROR="${K7_WERROR:-$werror}" >/dev/null
cmake --build "$build" -j"$(nproc)" ${1:+--target "$@"}
