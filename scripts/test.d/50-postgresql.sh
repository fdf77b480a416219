#!/usr/bin/env bash
# Forwarding to PostgreSQL against a real server: installs PostgreSQL when
# run as root, starts a throwaway cluster in a temporary folder (as an
# unprivileged user, on a unix socket there and a loopback port), runs the
# tests labelled postgresql of the default build against it, and removes it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
source scripts/lib/pg_cluster.sh

if ! ensure_packages_or_skip postgresql postgresql-client; then
  echo "SKIPPED: the PostgreSQL forwarding tests (no PostgreSQL server could be installed)"
  exit 0
fi
if [ ! -x "$PG_BIN/initdb" ]; then
  echo "SKIPPED: the PostgreSQL forwarding tests ($PG_BIN/initdb is missing: another PostgreSQL version?)"
  exit 0
fi
if [ "$(id -u)" -eq 0 ] && ! id nobody >/dev/null 2>&1; then
  echo "SKIPPED: the PostgreSQL forwarding tests (no user nobody to run the server as)"
  exit 0
fi

jobs=${SMDR_JOBS:-2}
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs" --target smdr-host smdr_driver

cluster=$(mktemp -d "${TMPDIR:-/tmp}/smdr-pg.XXXXXX")
trap pg_cluster_stop EXIT
pg_cluster_start "$cluster" fast
timeout 900 ctest --preset default -L postgresql
