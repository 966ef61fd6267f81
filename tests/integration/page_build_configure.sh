#!/bin/sh
# Configures the tree as a machine without em++ would (the lookup given an empty answer): the
# configure fails and says why, unless the stand-in page is asked for by name.
# Usage: page_build_configure.sh <source folder> <work folder>
set -u
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failed=0

if cmake -S "$src" -B "$work/without" -G Ninja -DKESTRIX_EMXX= -DKESTRIX_E2E=OFF \
  >"$work/without.log" 2>&1; then
  echo "FAIL a build without em++ configures"
  failed=1
elif grep -q "em++ not found: the page cannot be built" "$work/without.log"; then
  echo "ok   a build without em++ is refused and says why"
else
  echo "FAIL a build without em++ fails for another reason:"
  cat "$work/without.log"
  failed=1
fi

if cmake -S "$src" -B "$work/stand-in" -G Ninja -DKESTRIX_EMXX= -DKESTRIX_E2E=OFF \
  -DKESTRIX_STAND_IN_PAGE=ON >"$work/stand-in.log" 2>&1; then
  if grep -q "bundle/placeholder/launcher.js" "$work/stand-in/build.ninja"; then
    echo "ok   a build that asks for the stand-in page configures without em++ and bundles it"
  else
    echo "FAIL a build that asks for the stand-in page does not bundle it"
    failed=1
  fi
else
  echo "FAIL a build that asks for the stand-in page does not configure:"
  cat "$work/stand-in.log"
  failed=1
fi
exit $failed
