#!/usr/bin/env bash
# Builds the exchange's fuzz target with clang and libFuzzer into build-fuzz/ (or
# $K7_FUZZ_BUILD_DIR) and runs it for $K7_FUZZ_SECONDS seconds (default 60) from the seed corpus
# in fuzz/corpus; a crash or a broken promise fails and leaves the input in the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${K7_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${K7_FUZZ_SECONDS:-60}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
werror=OFF
[[ ${CI:-} == true ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DK7_FUZZ=ON -DK7_WERROR="${K7_WERROR:-$werror}" \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_exchange
work="$build/fuzz/run"
mkdir -p "$work/corpus"
cd "$work"
# New inputs go to the scratch corpus; the seeds in the repository stay as they are.
"$build/fuzz/fuzz_exchange" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    corpus "$root/fuzz/corpus"
