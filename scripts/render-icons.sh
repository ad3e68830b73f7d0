#!/usr/bin/env bash
# Renders the program icon's PNGs from res/icons/lumeta.svg. The PNGs are
# committed, so the build needs no SVG renderer; run this after changing the
# SVG (needs rsvg-convert, package librsvg2-bin).
set -euo pipefail
icons="$(cd "$(dirname "$0")/.." && pwd)/res/icons"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --output "$icons/lumeta-$size.png" \
        "$icons/lumeta.svg"
done
