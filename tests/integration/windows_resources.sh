#!/bin/sh
# The Windows executable's resources build with MinGW's resource compiler and hold the icon
# group, the version record and the manifest. Usage: windows_resources.sh <config folder> <out>
set -eu
src=$1
out=$2
mkdir -p "$out"
# No MinGW compiler is installed, so the host's preprocessor stands in for it.
x86_64-w64-mingw32-windres --preprocessor=cpp --preprocessor-arg=-P -I "$src" \
  -i "$src/launcher.rc" -O coff -o "$out/launcher.res.o"
x86_64-w64-mingw32-windres -J coff -i "$out/launcher.res.o" -O rc -o "$out/launcher.decompiled.rc"
rc=$out/launcher.decompiled.rc
fail() { echo "windows resources: $1" >&2; exit 1; }
grep -q '^32512 14 ' "$rc" || fail "no icon group 32512"
[ "$(grep -c '/\* RT_ICON \*/' "$rc")" -eq 7 ] || fail "the icon group does not hold seven images"
grep -q '/\* RT_MANIFEST \*/' "$rc" || fail "no manifest"
for text in 'CompanyName", "Corvane AB' 'FileDescription", "Corvane Launcher' \
  'FileVersion", "0.3.6' 'ProductName", "Corvane Launcher' 'ProductVersion", "0.3.6'; do
  grep -q "$text" "$rc" || fail "version record lacks $text"
done
grep -q 'FILEVERSION 0, 3, 6, 0' "$rc" || fail "fixed file version is not 0.3.6.0"
grep -q 'BLOCK "000004b0"' "$rc" || fail "string table is not language neutral, code page 1200"
echo "windows resources: ok"
