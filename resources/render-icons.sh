#!/usr/bin/env bash
# Renders the program icon from its SVG into the PNG sizes the windows use.
# Run after changing velnara-tv.svg; the PNGs are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64; do
  rsvg-convert -w "$size" -h "$size" -f png -o "icon-$size.png" velnara-tv.svg
done
