#!/usr/bin/env bash
# The web pages in a real browser: installs Chromium when run as root, then
# runs the tests of `smdr-host serve` that drive it (label web_browser) in
# the default build. Without Chromium those tests were skipped by ctest;
# here they run, or the stage says why not.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
if ! ensure_packages_or_skip chromium; then
  echo "SKIPPED: the browser tests of smdr-host serve (no chromium; run as root to install it)"
  exit 0
fi
ctest --preset default -L web_browser --no-tests=error
