#!/bin/sh
# Start-up's exit when the application cannot be built (here: no display to open), with the
# ERROR line, and without it when the filter turns it off; start-up's signal dispositions,
# whatever the launcher was started with. Usage: startup_exits.sh <launcher>
set -u
launcher=$1
fail() { echo "start-up exits: $1" >&2; exit 1; }

tmp=$(mktemp -d) || fail "no temporary folder"
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

out=$(env -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 KESTRIX_LOG= "$launcher" 2>/dev/null)
code=$?
[ "$code" -eq 1 ] || fail "exit code $code without a display, expected 1"
echo "$out" | grep -q 'ERROR.*kestrix::commands.*the launcher could not run.*error.*cannot open display' ||
  fail "no ERROR line: $out"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 KESTRIX_LOG=kestrix::install=warn "$launcher" 2>/dev/null)
code=$?
[ "$code" -eq 1 ] || fail "exit code $code with ERROR filtered out, expected 1"
[ -z "$out" ] || fail "output although the filter turns the line off: $out"

# The first log line (the WSL one, written before anything else starts) goes to a pipe whose
# reader has gone, with SIGPIPE at its default: the write fails and start-up goes on to its
# usual exit. Descriptor 5 is the pipe's only end, opened beside a reader that is then closed.
mkfifo "$tmp/gone" || fail "no fifo"
exec 4<>"$tmp/gone" 5>"$tmp/gone" 4<&-
env --default-signal=PIPE -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 KESTRIX_LOG= WSL_DISTRO_NAME= \
  "$launcher" >&5 2>/dev/null
code=$?
exec 5>&-
[ "$code" -eq 1 ] || fail "exit code $code with the log on a closed pipe, expected 1"

# Started as a shell's background job is, with SIGINT and SIGQUIT ignored (the hand-over's
# restart): once running, the launcher ignores neither, and Ctrl-C ends it.
command -v Xvfb >/dev/null || fail "Xvfb is needed for the running launcher"
mkfifo "$tmp/display" "$tmp/log" || fail "no fifo"
Xvfb -displayfd 6 -nolisten tcp -screen 0 1280x800x24 6>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
read -r display <"$tmp/display" || fail "Xvfb did not start"
env --ignore-signal=INT,QUIT -u WAYLAND_DISPLAY DISPLAY=":$display" NO_COLOR=1 KESTRIX_LOG= \
  WSL_DISTRO_NAME= LOCALAPPDATA="$tmp/local" "$launcher" >"$tmp/log" 2>/dev/null &
pid=$!
exec 7<"$tmp/log"
# Its first line is written after the dispositions are set.
read -r first <&7 || fail "the launcher ended without a line"
# SIGINT and SIGQUIT neither ignored, nor caught, nor blocked on the main thread: at their
# defaults, so SIGINT ends the process.
for field in SigIgn SigCgt SigBlk; do
  mask=$(sed -n "s/^$field:[[:space:]]*//p" "/proc/$pid/status")
  low=$(printf %s "$mask" | cut -c16)
  if [ -z "$low" ] || [ $((0x$low & 6)) -ne 0 ]; then
    kill -KILL "$pid"
    fail "SIGINT or SIGQUIT not at its default while running ($field $mask)"
  fi
done
kill -INT "$pid"
wait "$pid"
code=$?
exec 7<&-
[ "$code" -eq 130 ] || fail "exit code $code after SIGINT, expected 130 (ended by SIGINT)"
echo "start-up exits: ok"
