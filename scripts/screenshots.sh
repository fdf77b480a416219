#!/usr/bin/env bash
# The screenshots in docs/screenshots/: the dashboard and the call list of
# `smdr-host serve`, over the demo's database (host/samples/sample.smdr
# priced with the sample tariff and named with the sample directory), taken
# with headless Chromium. The dashboard is the one `/` opens on.
#
#   ./scripts/screenshots.sh                    build (preset default), then shoot
#   ./scripts/screenshots.sh --no-build BUILD   with an existing build folder
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
if [ "${1:-}" = "--no-build" ]; then
  build=${2:-build}
else
  cmake --preset default >/dev/null
  cmake --build --preset default -j2 --target smdr-host smdr_driver
fi
host="$build/bin/smdr-host"
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "needs chromium (apt-get install chromium)" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

samples=host/samples
"$host" --input "$samples/sample.smdr" --layout auto --db "$work/calls.db" --site demo --tariff "$samples/tariff.csv" \
  --directory "$samples/directory.csv" --quiet --no-progress

"$host" serve --db "$work/calls.db" --listen 127.0.0.1:0 2>"$work/serve.log" &
server=$!
for _ in $(seq 50); do
  grep -q "listening on" "$work/serve.log" && break
  sleep 0.1
done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/serve.log" | head -n 1)
[ -n "$base" ] || { cat "$work/serve.log" >&2; exit 1; }

sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
shoot() {  # URL FILE HEIGHT
  "$browser" --headless "${sandbox[@]}" --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile-$2" --hide-scrollbars --window-size=1280,"$3" \
    --virtual-time-budget=3000 --screenshot="docs/screenshots/$2" "$1" 2>/dev/null
  echo "docs/screenshots/$2"
}
mkdir -p docs/screenshots
shoot "$base/" dashboard.png 1480
shoot "$base/calls?since=2026-01-12&until=2026-01-12&order=asc&limit=20" calls.png 1140
