#!/usr/bin/env bash
# The main job in one command: builds the module and smdr-host, imports a
# sample SMDR log into a fresh SQLite database, then prints the stored calls
# and the report per extension.
#
#   ./scripts/demo.sh                    build (preset default) and run
#   ./scripts/demo.sh --no-build BUILD   run with an existing build folder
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

sample=tests/data/v1.smdr
[ -s "$sample" ] || sample=host/samples/sample.smdr

out="$build/demo"
rm -rf "$out" && mkdir -p "$out"
db="$out/calls.db"

echo "== importing $sample into $db"
"$host" --input "$sample" --db "$db" --log "$out/host.log" --no-progress
echo "   log: $out/host.log ($(wc -l <"$out/host.log") lines); its first lines:"
head -n 4 "$out/host.log" | sed 's/^/   /'

echo
echo "== stored calls (the first 15)"
query="SELECT call_start, duration_s, extension, pulses, dialed_number FROM calls ORDER BY id LIMIT 15"
if command -v sqlite3 >/dev/null; then
  sqlite3 -header -column "$db" "$query"
  echo "($(sqlite3 "$db" 'SELECT COUNT(*) FROM calls') calls in all)"
else
  python3 - "$db" "$query" <<'PY'
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1])
for row in conn.execute(sys.argv[2]):
    print("  ".join(str(v) for v in row))
print("(%d calls in all)" % conn.execute("SELECT COUNT(*) FROM calls").fetchone()[0])
PY
fi

echo
echo "== report per extension"
"$host" report --db "$db"

echo
echo "== the most dialled numbers"
"$host" report --db "$db" --top destinations --limit 5
