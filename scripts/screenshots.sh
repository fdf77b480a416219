#!/usr/bin/env bash
# The screenshots in docs/screenshots/: every page of `smdr-host serve`
# (dashboard, calls, an extension, rejected lines, alerts) at 1280 and at
# 390 px, over the demo's sample (host/samples/sample.smdr priced with the
# sample tariff and named with the sample directory, with a few refused
# lines and the alerts of two rules), taken with headless Chromium by
# tests/host/sample_pages.py, the same pages and the same way as the layout
# test of ./scripts/test.sh (which puts its own into build/screenshots/).
# It prints each file and stops with status 1 when a page breaks one of the
# layout promises that test checks.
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
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "needs chromium (apt-get install chromium)" >&2; exit 1; }

mkdir -p docs/screenshots
python3 tests/host/sample_pages.py --host "$build/bin/smdr-host" --samples host/samples --out docs/screenshots \
  --chromium "$browser"
