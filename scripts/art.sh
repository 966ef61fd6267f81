#!/bin/sh
# Renders the page's art from its SVG sources (frontend/assets/src/, written by scripts/art.py)
# into the files the page loads: 8-bit RGBA PNG, or baseline JPEG for the two map pictures.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick; the rendered files are committed.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
src="$here/frontend/assets/src"
out="$here/frontend/assets"
mkdir -p "$out/logo" "$out/backgrounds"

png() { # source name, output path, width, height
  rsvg-convert -w "$3" -h "$4" -f png "$src/$1.svg" -o "$out/$2.tmp.png"
  # Fixed 8-bit RGBA and no time stamps, so a render is byte-for-byte repeatable.
  convert "$out/$2.tmp.png" -define png:color-type=6 -define png:bit-depth=8 -strip \
    "PNG32:$out/$2"
  rm "$out/$2.tmp.png"
}
jpg() {
  rsvg-convert -w "$3" -h "$4" -f png "$src/$1.svg" -o "$out/$2.tmp.png"
  convert "$out/$2.tmp.png" -background '#0c0d13' -flatten -strip -interlace none \
    -quality 82 "$out/$2"
  rm "$out/$2.tmp.png"
}

png corvane-flame logo/corvane-flame.png 92 150
png corvane-mark logo/corvane-mark.png 1024 1024
png skarnet-mark logo/skarnet-mark.png 1024 1024
png skarnet-wordmark logo/skarnet-wordmark.png 1044 172
png orlune-medallion logo/orlune-medallion.png 505 544
jpg hero-map backgrounds/hero-map.jpg 2200 1540
jpg brakkon-stack-map backgrounds/brakkon-stack-map.jpg 768 768
png brakkon-stack-census backgrounds/brakkon-stack-census.png 768 768
png brakkon-stack-heat backgrounds/brakkon-stack-heat.png 512 512
