#!/bin/sh
# Renders the icon sources to the 32x32 PNGs the program loads from icon/ (needs ImageMagick).
set -eu
cd "$(dirname "$0")"
for svg in *.svg; do
    convert -background none -density 96 "$svg" -resize 32x32 "PNG32:../${svg%.svg}.png"
done
