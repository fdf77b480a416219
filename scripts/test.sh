#!/usr/bin/env bash
# Runs every test of the project: the Linux build and its tests, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the extra
# stages in scripts/test.d (Win32 under Wine, fuzz corpus replay, ...).
# Run as root on a fresh Debian machine it installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

# The machines have two cores; more jobs than that only add memory pressure.
export SMDR_JOBS=${SMDR_JOBS:-2}
jobs=$SMDR_JOBS
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev sqlite3 clang libclang-rt-14-dev binutils openssl
# The alerts' mail tests run a real SMTP server under Debian's python3; without
# it they print SKIPPED and the rest runs.
ensure_packages_or_skip python3-aiosmtpd || echo "SKIPPED: the alerts' mail tests (no python3-aiosmtpd)"
ensure_packages_or_skip nftables || echo "SKIPPED: the silent-link tests (no nftables)"

# Each stage's heading says how long the run has taken so far.
started=$SECONDS
step() { printf '\n== %s (at %d s)\n' "$*" $((SECONDS - started)); }

for preset in default sanitize; do
  step "build ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  step "tests ($preset)"
  # The tests wait on their processes, sockets and timers more than they
  # compute: one more at a time than the jobs keeps the cores busy.
  ctest --preset "$preset" -j$((jobs + 1))
done

for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  step "$(basename "$stage" .sh)"
  bash "$stage"
done

step "all tests passed"
