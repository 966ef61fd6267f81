#!/bin/sh
# Start-up's exit when the application cannot be built (here: no display to open), with the
# ERROR line, and without it when the filter turns it off. Usage: startup_exits.sh <launcher>
set -u
launcher=$1
fail() { echo "start-up exits: $1" >&2; exit 1; }

out=$(env -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 KESTRIX_LOG= "$launcher" 2>/dev/null)
code=$?
[ "$code" -eq 1 ] || fail "exit code $code without a display, expected 1"
echo "$out" | grep -q 'ERROR.*kestrix::commands.*the launcher could not run.*error.*cannot open display' ||
  fail "no ERROR line: $out"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 KESTRIX_LOG=kestrix::install=warn "$launcher" 2>/dev/null)
code=$?
[ "$code" -eq 1 ] || fail "exit code $code with ERROR filtered out, expected 1"
[ -z "$out" ] || fail "output although the filter turns the line off: $out"
echo "start-up exits: ok"
