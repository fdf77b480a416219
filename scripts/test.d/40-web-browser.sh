#!/usr/bin/env bash
# The web pages in a real browser: installs Chromium when run as root, then
# runs the tests of `smdr-host serve` that drive it (label web_browser) in
# the default build: the pages' DOM, the login flow (the session cookie,
# logout, a forged form token, an expired session), and every page at 1280
# and 390 px measured for its layout, with its screenshot left in
# build/screenshots/.
# Without Chromium those tests were skipped by ctest; here they run, or the
# stage says why not.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
if ! ensure_packages_or_skip chromium; then
  echo "SKIPPED: the browser tests of smdr-host serve (no chromium; run as root to install it)"
  exit 0
fi
rm -rf build/screenshots
ctest --preset default -L web_browser --no-tests=error
echo "the pages as Chromium drew them: $(ls build/screenshots/*.png | wc -l) screenshots in build/screenshots/"
