#!/usr/bin/env bash
# Turns resources/icon.svg into resources/icon.ico (16-256 px) and the PNG
# sizes installed for desktops. Needs rsvg-convert (librsvg2-bin) and
# ImageMagick (imagemagick).
set -euo pipefail
resources=$(cd "$(dirname "$0")/../resources" && pwd)
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$resources/icon.svg" -o "$resources/icon-$size.png"
done
convert "$resources"/icon-{16,32,48,64,128,256}.png "$resources/icon.ico"
ls -l "$resources"
