#!/bin/sh
# The main job on this machine: a demo launcher pointed at a local release server and
# companion server (one HTTPS process on loopback, with a CA, certificate and release key made
# here). With a display the launcher opens on it; without one it runs under Xvfb and walks the
# road by itself (INSTALL, LAUNCH), writing a screenshot of each step to build/run/.
set -eu

# The launcher as the demo runs it: its output kept in the file <log> and shown here as it
# grows, and the server (process $DEMO_WORLD) stopped as soon as the launcher exits. The log is
# a file, not a pipe: a companion the launcher starts inherits it and writes on after the
# launcher has gone, and through a pipe it would keep the reader, and so this script and the
# server, alive for as long as it runs. The walk starts the launcher this way too:
#   demo.sh --run-launcher <log> <launcher> [arguments]
run_launcher() {
  log=$1
  shift
  "$@" >"$log" 2>&1 &
  launcher=$!
  tail -n +1 -f --pid=$launcher "$log" &
  shown=$!
  code=0
  wait $launcher || code=$?
  wait $shown || true
  if [ -n "${DEMO_WORLD:-}" ]; then
    kill "$DEMO_WORLD" 2>/dev/null || true
  fi
  return $code
}
if [ "${1:-}" = --run-launcher ]; then
  shift
  code=0
  run_launcher "$@" || code=$?
  exit $code
fi

top=$(cd "$(dirname "$0")/.." && pwd)
run=$top/build/run
keys=$run/keys
# Below the kernel's ephemeral range, so no outgoing connection can be holding it.
port=${KESTRIX_DEMO_PORT:-27443}
origin=https://127.0.0.1:$port
build=$top/build/demo

sh "$top/scripts/world-keys.sh" "$keys"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRIX_RELEASE_SERVER="$origin" -DKESTRIX_COMPANION_API="$origin" \
  -DKESTRIX_CA_FILE="$keys/ca.pem" -DKESTRIX_RELEASE_PUBKEY="$(cat "$keys/release.hex")" \
  -DKESTRIX_AUTOMATION=ON >/dev/null
cmake --build "$build" --target corvane-launcher kestrix-world demo-Skarnet-healthy \
  demo-Orlune-healthy

# A fresh install root each run, so the demo starts with nothing installed.
rm -rf "$run/localappdata" "$run/payloads" "$run"/*.png
mkdir -p "$run/localappdata" "$run/payloads"
cp "$build/tests/e2e/world/demo-Skarnet-healthy" "$run/payloads/Skarnet-1.5.0"
cp "$build/tests/e2e/world/demo-Orlune-healthy" "$run/payloads/Orlune-2.1.0"
# The launcher is published at its own version, so the demo finds itself current.
version=$(sed -n 's/^project(corvane_launcher VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
echo "the running release" > "$run/payloads/launcher-$version"
# Padding after the program changes nothing in it, and lets the progress bar be seen a moment.
head -c 16777216 /dev/zero >> "$run/payloads/Skarnet-1.5.0"
cat > "$run/world.json" <<JSON
{"sharing": true,
 "apps": {"companion": {"version": "1.5.0", "payload": "$run/payloads/Skarnet-1.5.0"},
          "orlune": {"version": "2.1.0", "payload": "$run/payloads/Orlune-2.1.0"},
          "launcher": {"version": "$version", "payload": "$run/payloads/launcher-$version"}}}
JSON
: > "$run/requests.jsonl"

"$build/tests/e2e/world/kestrix-world" --port "$port" --cert "$keys/server.pem" \
  --key "$keys/server.key" --sign-key "$keys/release.pem" --world "$run/world.json" \
  --requests "$run/requests.jsonl" > "$run/world.log" 2>&1 &
world=$!
trap 'kill $world 2>/dev/null || true' EXIT INT TERM
# Up once it says so; a busy machine gets ten seconds.
tries=0
until grep -q 'world: serving' "$run/world.log" 2>/dev/null; do
  tries=$((tries + 1))
  if ! kill -0 $world 2>/dev/null || [ $tries -gt 100 ]; then
    cat "$run/world.log"
    echo "demo: the world server did not start" >&2
    exit 1
  fi
  sleep 0.1
done

export LOCALAPPDATA="$run/localappdata"
export DEMO_WORLD=$world
if [ -n "${DISPLAY:-}" ]; then
  echo "demo: release and companion server at $origin; install root $LOCALAPPDATA"
  code=0
  run_launcher "$run/launcher.log" "$build/corvane-launcher" || code=$?
  wait $world 2>/dev/null || true
  echo "demo: the launcher exited with code $code; the server has stopped"
else
  echo "demo: no display; walking the road under Xvfb, screenshots in $run"
  xvfb-run -a -s '-screen 0 1280x800x24' \
    node "$top/tests/e2e/demo_walk.mjs" "$build/corvane-launcher" "$run" "$top/scripts/demo.sh"
fi
echo "demo: requests the servers saw:"
cut -c1-160 "$run/requests.jsonl"
