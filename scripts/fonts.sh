#!/bin/sh
# Copies the page's fonts (latin subsets, WOFF2) and their licences from the pinned npm packages
# into frontend/assets/fonts/. Run after `npm ci`; the copies are committed.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
mods="$here/node_modules"
out="$here/frontend/assets/fonts"
mkdir -p "$out"

# family package, file stem, weights
copy() {
  pkg=$1 stem=$2
  shift 2
  for w in "$@"; do
    cp "$mods/$pkg/files/$stem-latin-$w-normal.woff2" "$out/$stem-$w.woff2"
  done
  cp "$mods/$pkg/LICENSE" "$out/LICENSE-$stem.txt"
}
copy @fontsource/chakra-petch chakra-petch 500 600 700
copy @fontsource/ibm-plex-sans ibm-plex-sans 400 500 600
copy @fontsource/jetbrains-mono jetbrains-mono 400 500 600
copy @fontsource/cinzel cinzel 700

# One variable file covers weights 400 to 700.
cp "$mods/@fontsource-variable/roboto-condensed/files/roboto-condensed-latin-wght-normal.woff2" \
  "$out/roboto-condensed.woff2"
cp "$mods/@fontsource-variable/roboto-condensed/LICENSE" "$out/LICENSE-roboto-condensed.txt"
