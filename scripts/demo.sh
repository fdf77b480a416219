#!/usr/bin/env bash
# The main job in one command: builds the module and smdr-host, imports the
# sample SMDR log of an office PBX into a fresh SQLite database (the layout
# found by the module itself, every call priced with the sample tariff and
# directory), then shows what the import came to, the stored calls, the cost
# per department and the report per extension.
#
#   ./scripts/demo.sh                    build (preset default) and run
#   ./scripts/demo.sh --no-build BUILD   run with an existing build folder
# It builds the module, smdr-host and the PBX simulator smdr-pbx-sim with
# every core, or with SMDR_JOBS of them (as scripts/package.sh takes it).
# Run as root on a fresh Debian machine it installs the build packages that
# are missing first; as another user it names them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

build=build
if [ "${1:-}" = "--no-build" ]; then
  build=${2:-build}
else
  ensure_packages "${BUILD_PACKAGES[@]}"
  cmake --preset default >/dev/null
  cmake --build --preset default -j"${SMDR_JOBS:-$(nproc)}" --target smdr-host smdr-pbx-sim smdr_driver
fi
host="$build/bin/smdr-host"
samples=host/samples
sample=$samples/sample.smdr

out="$build/demo"
rm -rf "$out" && mkdir -p "$out"
db="$out/calls.db"

echo "== importing $sample into $db (layout: auto), priced with $samples/tariff.csv"
"$host" --input "$sample" --layout auto --db "$db" --site demo --tariff "$samples/tariff.csv" \
  --directory "$samples/directory.csv" --log "$out/host.log" --no-progress 2>&1 |
  sed 's/^[0-9-]* [0-9:]* smdr-host: /   /'
echo "   log: $out/host.log ($(wc -l <"$out/host.log") lines)"

echo
echo "== stored calls (the first 10)"
"$host" calls --db "$db" --limit 10

echo
echo "== cost per department"
"$host" report --db "$db" --by department

echo
echo "== report per extension"
"$host" report --db "$db"

echo
echo "== the most dialled numbers"
"$host" report --db "$db" --top destinations --limit 5
