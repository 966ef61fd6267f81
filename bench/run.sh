#!/bin/sh
# Builds what the benchmarks need (Release) and prints, from one run, each ratio beside its
# goal: start-up to the page's first paint against a bare window with a static page, the
# companion install of a large payload against the floor (curl + OpenSSL's sha256 + verify) and
# the durable floor (the download beside its hashing, plus writing and flushing the payload to a
# new file), and how soon the page shows "verifying" after the last byte of the payload left
# the server.
#
#   sh bench/run.sh [runs] [MiB]        (defaults: 7 start-ups, 256 MiB)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
mib=${2:-256}
out=$top/build/bench-run
keys=$top/build/bench-keys
build=$top/build/bench
port=${KESTRIX_BENCH_PORT:-27543} # below the ephemeral range
origin=https://127.0.0.1:$port

sh "$top/scripts/world-keys.sh" "$keys"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRIX_RELEASE_SERVER="$origin" -DKESTRIX_COMPANION_API="$origin" \
  -DKESTRIX_CA_FILE="$keys/ca.pem" -DKESTRIX_RELEASE_PUBKEY="$(cat "$keys/release.hex")" \
  -DKESTRIX_AUTOMATION=ON >/dev/null
cmake --build "$build" --target corvane-launcher kestrix-world bench_bare_window \
  bench_apply_update >/dev/null

rm -rf "$out"
mkdir -p "$out/payloads"
# The payload: incompressible bytes, made once per run.
head -c $((mib * 1024 * 1024)) /dev/urandom > "$out/payloads/big"
cat > "$out/world.json" <<JSON
{"sharing": true,
 "apps": {"companion": {"version": "1.5.0", "payload": "$out/payloads/big"},
          "launcher": {"version": "0.3.6", "payload": "$build/corvane-launcher"}}}
JSON
: > "$out/requests.jsonl"
"$build/tests/e2e/world/kestrix-world" --port "$port" --cert "$keys/server.pem" \
  --key "$keys/server.key" --sign-key "$keys/release.pem" --world "$out/world.json" \
  --requests "$out/requests.jsonl" --timing "$out/timing.txt" > "$out/world.log" 2>&1 &
world=$!
trap 'kill $world 2>/dev/null || true' EXIT INT TERM
sleep 0.3
kill -0 $world 2>/dev/null || { cat "$out/world.log"; echo "bench: the world server did not start" >&2; exit 1; }

echo "== start-up to first paint, and the page during a ${mib} MiB install"
xvfb-run -a -s '-screen 0 1280x800x24' \
  node "$top/bench/window.mjs" "$build/corvane-launcher" "$build/bench/bench_bare_window" \
  "$out" "$runs"

echo "== apply_update of ${mib} MiB against its floor and its durable floor"
"$build/bench/bench_apply_update" "$mib"
