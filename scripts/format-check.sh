#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the root .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
git ls-files -z -- '*.cpp' '*.h' | xargs -0 "$clang_format" --dry-run -Werror
