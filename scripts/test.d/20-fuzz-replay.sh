#!/usr/bin/env bash
# The fuzz targets built with clang and libFuzzer, as scripts/fuzz.sh builds
# them, each run once over its saved corpus: keeps the fuzzing build working.
# The corpus also replays as ctest tests of the default and sanitize builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_packages_or_skip clang libclang-rt-14-dev || exit 0
scripts/fuzz.sh replay
