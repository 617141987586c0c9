#!/usr/bin/env bash
# Renders the program icon (the product mark on a light rounded tile, drawn in
# icon-source.svg) into every size the desktop needs. Needs rsvg-convert
# (librsvg2-bin) and ImageMagick. Run it after changing icon-source.svg and
# commit the output.
set -euo pipefail
cd "$(dirname "$0")"
src=icon-source.svg
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$src" -o "${size}x${size}.png"
done
rsvg-convert -w 256 -h 256 "$src" -o "128x128@2x.png"
# Windows icon: the six sizes of the icon group.
convert 16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 256x256.png icon.ico
# The window icon: 32 x 32, 8-bit RGBA without premultiplication, 4,096 bytes.
convert 32x32.png -depth 8 rgba:window-icon-32x32.rgba
test "$(stat -c %s window-icon-32x32.rgba)" -eq 4096
