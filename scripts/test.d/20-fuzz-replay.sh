#!/usr/bin/env bash
# The fuzz targets built with clang and libFuzzer, as scripts/fuzz.sh builds
# them, each run once over its saved corpus: keeps the fuzzing build working.
# Every corpus also replays as ctest tests of the default and sanitize
# builds. The web pages' target is left to `scripts/fuzz.sh web`: its
# fuzzing build is the whole host compiled once more with clang, about three
# minutes of this command for a harness that the two builds' replay of its
# corpus compiles and runs already.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_packages_or_skip clang libclang-rt-14-dev || exit 0
scripts/fuzz.sh replay plain network description matcher tariff alerts
