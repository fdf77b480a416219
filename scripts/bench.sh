#!/usr/bin/env bash
# Measures the module and the host against the floors they cannot beat and
# prints one table. Every figure is a ratio to its floor measured in the same
# run, so the table holds on a busy machine; absolute rates are noisy.
#   scripts/bench.sh [--quick] [--central] [--soak]
# --quick: fewer repetitions and smaller logs, under a minute in all.
# --soak: only the soak (bench/soak.py): a collector fed 100 calls a second
# for 30 minutes (with --quick: 3), every 10 s its memory, descriptors,
# threads, outbox and write-ahead logs; not part of ./scripts/test.sh.
# --central: only the central store's reads (PostgreSQL), at 1 and 10
# million calls (with --quick: 100,000 and 1 million).
# Builds the `release` preset; generated data goes to build-release/bench-data.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 central_only=0 soak_only=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    --central) central_only=1 ;;
    --soak) soak_only=1 ;;
    *) echo "usage: $0 [--quick] [--central] [--soak]" >&2; exit 2 ;;
  esac
done

build=build-release
data=$build/bench-data
bin=$build/bin

if [ "$quick" = 1 ]; then
  repetitions=3 min_time=0.05 import_calls=100000 small_mb=10 big_mb=100 import_runs=1 live_calls=1000
  central_sizes=100000,1000000 central_runs=3
else
  repetitions=9 min_time=0.3 import_calls=1000000 small_mb=10 big_mb=1000 import_runs=3 live_calls=10000
  central_sizes=1000000,10000000 central_runs=5
fi

step() { printf '\n== %s\n' "$*" >&2; }

# The soak: its own build (the collector alone), a throwaway PostgreSQL
# cluster with durable settings, a local SMTP server (python3-aiosmtpd).
if [ "$soak_only" = 1 ]; then
  source scripts/lib/packages.sh
  source scripts/lib/pg_cluster.sh
  ensure_packages postgresql postgresql-client python3-aiosmtpd
  step "build (release)"
  cmake --preset release -DSMDR_BUILD_TESTS=OFF >/dev/null
  cmake --build --preset release -j2 --target smdr-host smdr_driver
  mkdir -p "$data"
  cluster=$(mktemp -d "${TMPDIR:-/tmp}/smdr-soak-pg.XXXXXX")
  trap pg_cluster_stop EXIT
  pg_cluster_start "$cluster"
  minutes=30
  [ "$quick" = 1 ] && minutes=3
  step "soak ($minutes minutes)"
  python3 bench/soak.py --host "$bin/smdr-host" --minutes "$minutes" --out "$data/soak.txt"
  exit $?
fi

step "build (release)"
# The benchmarks need no tests; ./scripts/test.sh builds those.
cmake --preset release -DSMDR_BUILD_TESTS=OFF >/dev/null
# Only what the figures run, so that another tool's build cannot stop them.
targets=(smdr_module_bench smdr-bench-stream)
for optional in smdr_described_bench smdr_storage_floor smdr-host smdr_driver smdr_web_bench smdr_central_bench; do
  if cmake --build --preset release --target help | grep "^\.\.\. $optional\$" >/dev/null; then
    targets+=("$optional")
  fi
done
cmake --build --preset release -j2 --target "${targets[@]}"
if [ ! -x "$bin/smdr_module_bench" ]; then
  echo "smdr_module_bench was not built: is Google Benchmark (libbenchmark-dev) installed?" >&2
  exit 1
fi
mkdir -p "$data"

# central_figures OUT: the central store's reads over rows made in a
# throwaway PostgreSQL cluster (durable settings), each beside its own
# queries in psql, with their plans in $data/central-plans.txt.
central_figures() {
  local out=$1
  source scripts/lib/pg_cluster.sh
  if [ ! -x "$bin/smdr-host" ] || [ ! -x "$bin/smdr_central_bench" ] || [ ! -x "$PG_BIN/initdb" ]; then
    echo "central=not measured (needs smdr-host, smdr_central_bench and the PostgreSQL server in $PG_BIN)" >>"$out"
    return
  fi
  step "central: report --pg and serve --pg over $central_sizes calls, each beside its queries in psql"
  local cluster
  cluster=$(mktemp -d "${TMPDIR:-/tmp}/smdr-bench-pg.XXXXXX")
  trap pg_cluster_stop EXIT
  pg_cluster_start "$cluster"
  python3 bench/central_bench.py --bin "$bin" --out "$out" --plans "$data/central-plans.txt" \
    --sizes "$central_sizes" --runs "$central_runs"
  pg_cluster_stop
  trap - EXIT
}

if [ "$central_only" = 1 ]; then
  rm -f "$data/central.txt"
  central_figures "$data/central.txt"
  step "results"
  python3 bench/bench_table.py --central "$data/central.txt" | tee "$data/central-table.md"
  printf '\nthe query plans of the central reads: %s\n' "$data/central-plans.txt" >&2
  exit 0
fi

step "module: $repetitions interleaved repetitions of every figure"
"$bin/smdr_module_bench" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$data/module.json" --benchmark_out_format=json \
  >"$data/module.txt" 2>&1

# The described-layouts module: a row per shipped description (layouts/*.toml
# with its fixture in tests/layouts/), over the fixture repeated, against the
# same floor.
described_json=()
if [ -x "$bin/smdr_described_bench" ]; then
  step "described layouts: $repetitions interleaved repetitions over each shipped description's fixture"
  "$bin/smdr_described_bench" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$data/described.json" --benchmark_out_format=json \
    >"$data/described.txt" 2>&1
  described_json=(--described "$data/described.json")
fi

# A log is generated once per size and kept for the next run, until the
# generator changes.
generate_log() {  # generate_log FILE --calls N | --megabytes N
  local file=$1
  shift
  if [ ! -s "$file" ] || [ ! -s "$file.counts" ] || [ "$bin/smdr-bench-stream" -nt "$file" ]; then
    "$bin/smdr-bench-stream" --layout V1 "$@" --out "$file" >"$file.counts"
  fi
}
count_of() { sed -n "s/^$2=//p" "$1.counts"; }

host_samples=host/samples

# make_tariff N: a tariff of N rows with prefixes of 2 to 7 digits, every
# class and amount with four decimals; fixed seed, so the same every run.
make_tariff() {
  python3 - "$1" <<'PY'
import random, sys
rng = random.Random(2026)
classes = ["local", "national", "mobile", "international", "premium", "free", "other"]
print("prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,valid_from")
print(",Elsewhere,other,0.0100,0.5000,60,60,0,")
seen = set()
while len(seen) < int(sys.argv[1]) - 1:
    prefix = "0" + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 6)))
    if prefix in seen:
        continue
    seen.add(prefix)
    print("%s,Destination %s,%s,0.%04d,0.%04d,%d,%d,0.%04d," % (
        prefix, prefix, rng.choice(classes), rng.randint(0, 500), rng.randint(100, 9999),
        rng.choice([1, 30, 60]), rng.choice([1, 6, 60]), rng.randint(0, 100)))
PY
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# seconds_of COMMAND...: its wall time, its output discarded; stops the
# benchmark when it fails.
seconds_of() {
  local start=$EPOCHREALTIME
  if ! "$@" >/dev/null 2>"$data/command.err"; then
    echo "failed: $*" >&2
    cat "$data/command.err" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%f\n", b - a }'
}

# The yardsticks, what a user would use instead of smdr-host on the same log:
# our own small Python importer (bench/python_import.py: one regular
# expression, one table, one transaction, no duplicate check), and sqlite3's
# .import of the rows smdr-host stored, as CSV, into the calls table without
# its indexes. yardstick_python LOG DB, yardstick_csv CSV TABLE_SQL DB: seconds.
yardstick_python() {
  rm -f "$2" "$2-journal"
  seconds_of python3 bench/python_import.py "$1" "$2"
}
yardstick_csv() {
  rm -f "$3" "$3-journal"
  sqlite3 "$3" "$2"
  seconds_of sqlite3 "$3" ".mode csv" ".import $1 calls"
}

# run_import LOG DB: imports LOG with the host, its log lines kept in a file
# as an import would keep them; prints "seconds peak_kib". The logs are of
# layout 1, named, since their dates read as well in layout 5.
run_import() {  # run_import LOG DB [OPTION...]: into a fresh database
  rm -f "$2" "$2-journal" "$2-wal" "$2-shm"
  import_into "$@"
}

import_into() {  # import_into LOG DB [OPTION...]: into the database as it is
  local log=$1 db=$2 timing
  shift 2
  rm -f "$db.log"
  timing=$(mktemp)
  if ! /usr/bin/time -f "%e %M" -o "$timing" \
    "$bin/smdr-host" --input "$log" --layout "VER 1" --db "$db" --log "$db.log" --no-progress "$@" \
    >/dev/null 2>&1; then
    echo "smdr-host failed to import $log:" >&2
    cat "$timing" >&2
    exit 1
  fi
  tail -1 "$timing"
  rm -f "$timing" "$db.log"
}

host_figures() {
  local out=$1
  if [ ! -x "$bin/smdr-host" ]; then
    echo "host=not built ($bin/smdr-host is missing)" >"$out"
    return
  fi
  if [ ! -x "$bin/smdr_storage_floor" ]; then
    echo "host=no storage floor (SQLite development files missing?)" >"$out"
    return
  fi
  local calls_log=$data/calls-$import_calls.log
  local small_log=$data/log-${small_mb}mb.log big_log=$data/log-${big_mb}mb.log
  local db=$data/import.db
  step "host: generating logs"
  generate_log "$calls_log" --calls "$import_calls"
  generate_log "$small_log" --megabytes "$small_mb"
  generate_log "$big_log" --megabytes "$big_mb"
  local stored bytes
  stored=$(count_of "$calls_log" stored_calls)
  bytes=$(count_of "$calls_log" bytes)

  # The same calls in random order, their dates over 30 years: the backlogs
  # of several branches imported in any order.
  local shuffled_log=$data/calls-$import_calls-shuffled.log
  generate_log "$shuffled_log" --calls "$import_calls" --shuffled \
    --minutes-between $((30 * 525960 / import_calls))

  # Each round: smdr-host, the Python importer, sqlite3's .import and the
  # storage floor, on the time-ordered log and then on the shuffled one.
  step "host: $import_runs rounds of $import_calls calls, each import beside the yardsticks and the storage floor"
  local host_times=() floor_times=() python_times=() csv_times=()
  local shuffled_times=() shuffled_floor_times=() shuffled_python_times=() shuffled_csv_times=()
  local i rows log kind table_sql csv=$data/calls.csv
  for ((i = 0; i < import_runs; i++)); do
    for kind in ordered shuffled; do
      log=$calls_log
      [ "$kind" = shuffled ] && log=$shuffled_log
      local host_t floor_t python_t csv_t
      host_t=$(run_import "$log" "$db" | cut -d' ' -f1)
      rows=$(sqlite3 "$db" "SELECT count(*) FROM calls")
      if [ "$rows" != "$stored" ]; then
        echo "smdr-host stored $rows calls of $log; the log holds $stored" >&2
        exit 1
      fi
      # The floor inserts the very rows the host stored, into the host's schema.
      rm -f "$db.floor" "$db.floor-wal" "$db.floor-shm"
      floor_t=$("$bin/smdr_storage_floor" --from "$db" --db "$db.floor" | sed -n 's/.*seconds=//p')
      rm -f "$db.floor" "$db.floor-wal" "$db.floor-shm"
      python_t=$(yardstick_python "$log" "$db.python")
      rows=$(sqlite3 "$db.python" "SELECT count(*) FROM calls")
      if [ "$rows" != "$stored" ]; then
        echo "the Python importer stored $rows calls of $log; the log holds $stored" >&2
        exit 1
      fi
      sqlite3 -csv "$db" "SELECT * FROM calls ORDER BY id" >"$csv"
      table_sql=$(sqlite3 "$db" "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'calls'")
      csv_t=$(yardstick_csv "$csv" "$table_sql" "$db.csv")
      rm -f "$db.python" "$db.csv" "$csv"
      if [ "$kind" = ordered ]; then
        host_times+=("$host_t") floor_times+=("$floor_t") python_times+=("$python_t") csv_times+=("$csv_t")
      else
        shuffled_times+=("$host_t") shuffled_floor_times+=("$floor_t")
        shuffled_python_times+=("$python_t") shuffled_csv_times+=("$csv_t")
      fi
    done
  done
  local host_s floor_s python_s csv_s
  host_s=$(printf '%s\n' "${host_times[@]}" | median)
  floor_s=$(printf '%s\n' "${floor_times[@]}" | median)
  python_s=$(printf '%s\n' "${python_times[@]}" | median)
  csv_s=$(printf '%s\n' "${csv_times[@]}" | median)
  local shuffled_s shuffled_floor_s shuffled_python_s shuffled_csv_s
  shuffled_s=$(printf '%s\n' "${shuffled_times[@]}" | median)
  shuffled_floor_s=$(printf '%s\n' "${shuffled_floor_times[@]}" | median)
  shuffled_python_s=$(printf '%s\n' "${shuffled_python_times[@]}" | median)
  shuffled_csv_s=$(printf '%s\n' "${shuffled_csv_times[@]}" | median)

  # The identity check: the same first import without it, the same calls
  # again (every one a duplicate, nothing written), and a different set of
  # calls into a database that holds the first.
  step "host: the identity check, $import_runs runs of each"
  local other_log=$data/calls-$import_calls-other.log
  generate_log "$other_log" --calls "$import_calls" --seed 2008
  local keep_times=() again_times=() other_times=()
  for ((i = 0; i < import_runs; i++)); do
    keep_times+=("$(run_import "$calls_log" "$db" --keep-duplicates | cut -d' ' -f1)")
    run_import "$calls_log" "$db" >/dev/null
    cp "$db" "$db.first"
    again_times+=("$(import_into "$calls_log" "$db" | cut -d' ' -f1)")
    rows=$(sqlite3 "$db" "SELECT count(*) FROM calls")
    if [ "$rows" != "$stored" ]; then
      echo "the re-import stored calls again: $rows rows for $stored calls" >&2
      exit 1
    fi
    cp "$db.first" "$db" && rm -f "$db-wal" "$db-shm"
    other_times+=("$(import_into "$other_log" "$db" | cut -d' ' -f1)")
    rm -f "$db.first"
  done
  local keep_s again_s other_s other_stored
  keep_s=$(printf '%s\n' "${keep_times[@]}" | median)
  again_s=$(printf '%s\n' "${again_times[@]}" | median)
  other_s=$(printf '%s\n' "${other_times[@]}" | median)
  other_stored=$(count_of "$other_log" stored_calls)

  # Call accounting: the same import priced with a tariff of 5,000 rows, and
  # the stored calls priced again by `smdr-host rate`.
  step "host: pricing with a 5000-row tariff, $import_runs runs of each"
  local tariff=$data/tariff-5000.csv
  make_tariff 5000 >"$tariff"
  local tariff_times=() rate_times=() timing
  for ((i = 0; i < import_runs; i++)); do
    tariff_times+=("$(run_import "$calls_log" "$db" --tariff "$tariff" | cut -d' ' -f1)")
    rows=$(sqlite3 "$db" "SELECT count(*) FROM calls WHERE cost_cents IS NOT NULL")
    if [ "$rows" -lt $((stored / 2)) ]; then
      echo "the 5000-row tariff priced only $rows of $stored calls" >&2
      exit 1
    fi
    timing=$(mktemp)
    /usr/bin/time -f "%e" -o "$timing" "$bin/smdr-host" rate --db "$db" --tariff "$host_samples/tariff.csv" >/dev/null
    rate_times+=("$(tail -1 "$timing")")
    rm -f "$timing"
  done
  local tariff_s rate_s
  tariff_s=$(printf '%s\n' "${tariff_times[@]}" | median)
  rate_s=$(printf '%s\n' "${rate_times[@]}" | median)

  step "host: peak memory of the imports of ${small_mb} MB and ${big_mb} MB"
  local small_kib big_kib
  small_kib=$(run_import "$small_log" "$db" | cut -d' ' -f2)
  big_kib=$(run_import "$big_log" "$db" | cut -d' ' -f2)
  rm -f "$db" "$db-journal" "$db-wal" "$db-shm"

  {
    echo "host=present"
    echo "import_calls=$stored"
    awk -v s="$stored" -v b="$bytes" -v t="$host_s" \
      'BEGIN { printf "host_calls_per_second=%f\nhost_bytes_per_second=%f\n", s / t, b / t }'
    awk -v s="$stored" -v b="$bytes" -v t="$floor_s" \
      'BEGIN { printf "floor_calls_per_second=%f\nfloor_bytes_per_second=%f\n", s / t, b / t }'
    for figure in "python $python_s" "csv $csv_s" "shuffled $shuffled_s" "shuffled_floor $shuffled_floor_s" \
      "shuffled_python $shuffled_python_s" "shuffled_csv $shuffled_csv_s"; do
      set -- $figure
      awk -v n="$1" -v s="$stored" -v t="$2" 'BEGIN { printf "%s_calls_per_second=%f\n", n, s / t }'
    done
    awk -v s="$stored" -v t="$keep_s" 'BEGIN { printf "keep_calls_per_second=%f\n", s / t }'
    awk -v s="$stored" -v t="$again_s" 'BEGIN { printf "again_calls_per_second=%f\n", s / t }'
    awk -v s="$other_stored" -v t="$other_s" 'BEGIN { printf "other_calls_per_second=%f\n", s / t }'
    awk -v s="$stored" -v t="$tariff_s" 'BEGIN { printf "tariff_calls_per_second=%f\n", s / t }'
    awk -v s="$stored" -v t="$rate_s" 'BEGIN { printf "rate_calls_per_second=%f\n", s / t }'
    echo "small_log=${small_mb} MB"
    echo "big_log=${big_mb} MB"
    echo "rss_small_kib=$small_kib"
    echo "rss_big_kib=$big_kib"
  } >"$out"
}

host_figures "$data/host.txt"

# live_figures OUT: a live source, one call at a time over a socket into a
# database on disk, each commit awaited by a reader; beside an fsync of one
# page on the same disk. Appends key=value lines to OUT.
live_figures() {
  local out=$1
  if [ ! -x "$bin/smdr-host" ]; then
    echo "live=not measured (smdr-host is missing)" >>"$out"
    return
  fi
  step "live: $live_calls calls one at a time over --listen, each awaited until committed"
  echo "live=present" >>"$out"
  python3 bench/live_latency.py "$bin/smdr-host" "$data/live.db" "$live_calls" >>"$out"
  rm -f "$data/live.db" "$data/live.db-wal" "$data/live.db-shm" "$data/live.db.log"
}

live_figures "$data/host.txt"

# forward_figures OUT: forwards a backlog of the import's calls to a throwaway
# PostgreSQL cluster (durable settings) with `smdr-host forward`, each run
# beside the floor: a COPY of the same rows into the same table. Appends
# key=value lines to OUT.
forward_figures() {
  local out=$1
  source scripts/lib/pg_cluster.sh
  if [ ! -x "$bin/smdr-host" ] || [ ! -x "$PG_BIN/initdb" ] || ! command -v sqlite3 >/dev/null; then
    echo "forward=not measured (needs smdr-host, sqlite3 and the PostgreSQL server in $PG_BIN)" >>"$out"
    return
  fi
  local calls_log=$data/calls-$import_calls.log backlog=$data/forward-backlog.db copy=$data/forward.copy
  local db=$data/forward.db
  step "forward: $import_runs forwards of a backlog of $import_calls calls to PostgreSQL, each beside a COPY"
  generate_log "$calls_log" --calls "$import_calls"
  run_import "$calls_log" "$backlog" >/dev/null
  sqlite3 "$backlog" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
  local stored
  stored=$(sqlite3 "$backlog" "SELECT count(*) FROM calls")
  local cluster
  cluster=$(mktemp -d "${TMPDIR:-/tmp}/smdr-bench-pg.XXXXXX")
  trap pg_cluster_stop EXIT
  pg_cluster_start "$cluster"
  local psql=("$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "$SMDR_TEST_PG_SUPER")
  local columns="store_id, site, local_id, call_date, call_start, duration_s, extension, extension_bytes, pulses,"
  columns+=" dialed_number, dialed_number_bytes, call_kind, reserved1, reserved2, source, received_at,"
  columns+=" import_id, destination, class, cost_cents, tariff_id"
  local forward_times=() floor_times=() i start rows central_bytes=0
  local again_times=() check_times=() psql_times=() grouped_times=() computed_times=() store checked
  for ((i = 0; i < import_runs; i++)); do
    rm -f "$db" "$db-wal" "$db-shm"
    cp "$backlog" "$db"
    "${psql[@]}" -c "SET client_min_messages = warning" -c "DROP SCHEMA IF EXISTS bench CASCADE" -c "CHECKPOINT"
    start=$EPOCHREALTIME
    "$bin/smdr-host" forward --db "$db" --to "$SMDR_TEST_PG_CONNINFO" \
      --password-file "$SMDR_TEST_PG_PASSWORD_FILE" --schema bench >/dev/null
    forward_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    rows=$("${psql[@]}" -A -t -c "SELECT count(*) FROM bench.calls")
    # The calls are partitioned by month: the parent holds no rows itself.
    central_bytes=$("${psql[@]}" -A -t -c "SELECT (SELECT sum(pg_total_relation_size(inhrelid)) FROM pg_inherits
      WHERE inhparent = 'bench.calls'::regclass)::bigint / count(*) FROM bench.calls")
    if [ "$rows" != "$stored" ]; then
      echo "smdr-host forwarded $rows calls; the backlog holds $stored" >&2
      exit 1
    fi
    # The comparison of what both hold, once every call is there and the
    # server has vacuumed (as autovacuum does after a backlog): forward
    # --check, beside the very statements it runs on the server in psql,
    # beside the same comparison summing the rows' digests then (no running
    # sums kept), and beside it with the digests computed from the columns
    # then (no digest kept with the rows).
    "${psql[@]}" -c "VACUUM ANALYZE bench.calls, bench.rejected, bench.imports"
    store=$(sqlite3 "$db" "SELECT value FROM store_meta WHERE key = 'store_id'")
    # The first comparison after the backlog computes the database's
    # digests and keeps them; the next computes only what came since.
    start=$EPOCHREALTIME
    checked=$("$bin/smdr-host" forward --db "$db" --to "$SMDR_TEST_PG_CONNINFO" \
      --password-file "$SMDR_TEST_PG_PASSWORD_FILE" --schema bench)
    again_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    if ! grep -q "^forwarded 0 calls, 0 rejected lines and 0 imports" <<<"$checked"; then
      echo "forward again after the forward: $checked" >&2
      exit 1
    fi
    start=$EPOCHREALTIME
    checked=$("$bin/smdr-host" forward --check --db "$db" --to "$SMDR_TEST_PG_CONNINFO" \
      --password-file "$SMDR_TEST_PG_PASSWORD_FILE" --schema bench)
    check_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    if ! grep -q "$stored calls agree with the central store" <<<"$checked"; then
      echo "forward --check after the forward: $checked" >&2
      exit 1
    fi
    local statements="" grouped="" computed="" table expression
    for table in calls rejected imports; do
      statements+="SELECT max(local_id) FROM bench.$table WHERE store_id = '$store';"
      if [ "$table" = calls ]; then
        statements+="SELECT bucket, rows, digest FROM bench.call_digests WHERE store_id = '$store'"
        statements+=" AND bucket BETWEEN 0 AND $(((stored - 1) / 8192)) AND rows <> 0;"
      else
        statements+="SELECT (local_id - 1) / 8192, count(*), sum(row_hash) FROM bench.$table"
        statements+=" WHERE store_id = '$store' AND local_id BETWEEN 1 AND $stored GROUP BY 1;"
      fi
      grouped+="SELECT max(local_id) FROM bench.$table WHERE store_id = '$store';"
      grouped+="SELECT (local_id - 1) / 8192, count(*), sum(row_hash) FROM bench.$table WHERE store_id = '$store'"
      grouped+=" AND local_id BETWEEN 1 AND $stored GROUP BY 1;"
      expression=$("${psql[@]}" -A -t -c "SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d JOIN pg_attribute a
        ON a.attrelid = d.adrelid AND a.attnum = d.adnum WHERE d.adrelid = 'bench.$table'::regclass
        AND a.attname = 'row_hash'")
      computed+="SELECT max(local_id) FROM bench.$table WHERE store_id = '$store';"
      computed+="SELECT (local_id - 1) / 8192, count(*), sum($expression) FROM bench.$table WHERE store_id = '$store'"
      computed+=" AND local_id BETWEEN 1 AND $stored GROUP BY 1;"
    done
    start=$EPOCHREALTIME
    "${psql[@]}" -c "$statements" >/dev/null
    psql_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    start=$EPOCHREALTIME
    "${psql[@]}" -c "$grouped" >/dev/null
    grouped_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    start=$EPOCHREALTIME
    "${psql[@]}" -c "$computed" >/dev/null
    computed_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    # The floor: the very rows, copied into the very table (its key trigger
    # with it), in one COPY.
    [ -s "$copy" ] || "${psql[@]}" -c "\\copy (SELECT $columns FROM bench.calls) TO '$copy'"
    "${psql[@]}" -c "TRUNCATE bench.calls, bench.call_keys" -c "CHECKPOINT"
    start=$EPOCHREALTIME
    "${psql[@]}" -c "\\copy bench.calls ($columns) FROM '$copy'"
    floor_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
  done
  pg_cluster_stop
  trap - EXIT
  rm -f "$db" "$db-wal" "$db-shm" "$copy"
  local forward_s floor_s
  forward_s=$(printf '%s\n' "${forward_times[@]}" | median)
  floor_s=$(printf '%s\n' "${floor_times[@]}" | median)
  {
    echo "forward=present"
    echo "forward_calls=$stored"
    awk -v s="$stored" -v t="$forward_s" 'BEGIN { printf "forward_calls_per_second=%f\n", s / t }'
    awk -v s="$stored" -v t="$floor_s" 'BEGIN { printf "copy_calls_per_second=%f\n", s / t }'
    echo "local_row_bytes=$(awk -v b="$(stat -c %s "$backlog")" -v s="$stored" 'BEGIN { printf "%d", b / s }')"
    echo "central_row_bytes=$central_bytes"
    echo "reconcile_first_seconds=$(printf '%s\n' "${again_times[@]}" | median)"
    echo "reconcile_check_seconds=$(printf '%s\n' "${check_times[@]}" | median)"
    echo "reconcile_psql_seconds=$(printf '%s\n' "${psql_times[@]}" | median)"
    echo "reconcile_grouped_seconds=$(printf '%s\n' "${grouped_times[@]}" | median)"
    echo "reconcile_computed_seconds=$(printf '%s\n' "${computed_times[@]}" | median)"
  } >>"$out"
}

forward_figures "$data/host.txt"
central_figures "$data/host.txt"

# Alerts: a call's line end on a socket to its webhook delivery on loopback,
# beside a plain POST of the same kind to the same receiver.
alert_count=1000
[ "$quick" = 1 ] && alert_count=200
if [ -x "$bin/smdr-host" ]; then
  step "alerts: $alert_count calls, each from its line end to its webhook delivery"
  python3 bench/alert_latency.py --host "$bin/smdr-host" --count "$alert_count" --dir "$data" >>"$data/host.txt"
fi

# The web pages over a database of a million calls (made once, kept in
# $data), each beside the queries it runs, timed alone; and their plans.
web_args=()
if [ -x "$bin/smdr_web_bench" ]; then
  step "web: the dashboard and a call page, $repetitions interleaved repetitions, each beside its queries"
  "$bin/smdr_web_bench" --db "$data/web-calls.db" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$data/web.json" --benchmark_out_format=json \
    >"$data/web.txt" 2>&1
  "$bin/smdr_web_bench" --db "$data/web-calls.db" --plans >"$data/web-plans.txt"
  web_args=(--web "$data/web.json")
fi

step "results"
python3 bench/bench_table.py "$data/module.json" "$data/host.txt" "${web_args[@]}" "${described_json[@]}" \
  | tee "$data/table.md"
if [ -s "$data/web-plans.txt" ]; then
  printf '\nthe query plans of the pages: %s\n' "$data/web-plans.txt" >&2
fi
printf '\nmachine: %s, %s CPUs, load %s\n' \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$data/table.md"
