#!/usr/bin/env bash
# Renders the program icon's PNG sizes from the SVG; run after changing the SVG and commit the result.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" it.corvalta.k7programmer.svg \
        --output "it.corvalta.k7programmer-$size.png"
done
