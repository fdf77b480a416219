#!/usr/bin/env python3
"""The central store's reads at size: rows made in PostgreSQL itself, then
`report --pg` and the pages of `serve --pg`, each beside its own queries
run in psql, and the peak memory of both at every size.

  central_bench.py --bin DIR --out RESULTS --plans FILE --sizes N[,N...] --runs R

A report is timed as a process beside psql running its statements, each
connecting. A page is timed less an HTTP request for the style sheet, beside
one round of its statements in a psql session that runs them again and
again. The server comes from the environment of scripts/lib/pg_cluster.sh
(SMDR_TEST_PG_*). Appends key=value lines to RESULTS.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SCHEMA = "bench"
SITES = 10
YEAR = 2025
# The pages timed at the largest size: the dashboard of one month, the call
# list's first and last page, one extension's page.
PAGES = {"dashboard": "/?from=2025-06-01&to=2025-06-30", "calls_first": "/calls", "calls_last": "/calls?last=1",
         "extension": "/extensions/205", "site_month": "/calls?site=site3&since=2025-06-01&until=2025-06-30",
         "small_site": "/calls?site=small", "health": "/healthz"}


def env(name):
    return os.environ[name]


def psql(sql, timeout=3600):
    result = subprocess.run([os.path.join(env("SMDR_TEST_PG_BIN"), "psql"), "-X", "-q", "-A", "-t", "-v",
                             "ON_ERROR_STOP=1", "-c", "SET client_min_messages = warning", "-c", sql,
                             env("SMDR_TEST_PG_SUPER")], capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        sys.exit("psql failed: " + result.stderr)
    return result.stdout.strip()


def central(bin_dir):
    return ["--pg", env("SMDR_TEST_PG_CONNINFO"), "--pg-password-file", env("SMDR_TEST_PG_PASSWORD_FILE"),
            "--pg-schema", SCHEMA]


def make_schema(bin_dir, folder):
    """The central schema as forwarding makes it: one call forwarded."""
    db = os.path.join(folder, "seed.db")
    log = os.path.join(folder, "seed.log")
    with open(log, "w") as f:
        f.write("02/03/08 10:15 01 T013 N 201 0992052994 00:01'42 00043\r\n")
    host = os.path.join(bin_dir, "smdr-host")
    subprocess.run([host, "--input", log, "--layout", "VER 1", "--db", db, "--site", "seed", "--quiet"], check=True)
    subprocess.run([host, "forward", "--db", db, "--to", env("SMDR_TEST_PG_CONNINFO"), "--password-file",
                    env("SMDR_TEST_PG_PASSWORD_FILE"), "--schema", SCHEMA], check=True, stdout=subprocess.DEVNULL)


def fill(calls):
    """`calls` calls of ten sites spread over one year, and one small site
    with a call in a thousand, with each site's directory (100 extensions in
    10 departments) and tariff."""
    s = SCHEMA
    psql(f"TRUNCATE {s}.calls, {s}.call_keys; DELETE FROM {s}.extensions; DELETE FROM {s}.tariffs;"
         f" SELECT {s}.add_call_month(m) FROM generate_series(timestamp '{YEAR}-01-01', timestamp '{YEAR}-12-01',"
         " interval '1 month') m;"
         f" CREATE TEMP TABLE sites AS SELECT 'site' || n AS site FROM generate_series(0, {SITES - 1}) n"
         " UNION ALL SELECT 'small';"
         f" INSERT INTO {s}.extensions (store_id, site, extension, name, department) SELECT 'bench:' || site,"
         " site, e::text, 'Person ' || e, 'Department ' || (e % 10) FROM sites, generate_series(200, 299) e;"
         f" INSERT INTO {s}.tariffs (store_id, site, id, file_name, sha256, loaded_at, currency, rows)"
         f" SELECT 'bench:' || site, site, 1, 'tariff.csv', repeat('ab', 32), '{YEAR}-01-01T00:00:00Z', 'EUR', 5000"
         " FROM sites;"
         f" INSERT INTO {s}.calls (store_id, site, local_id, call_date, call_start, duration_s, extension, pulses,"
         " dialed_number, call_kind, reserved1, reserved2, source, received_at, destination, class, cost_cents,"
         f" tariff_id) SELECT 'bench:' || site, site, n / {SITES} + 1, start::date, start, (n * 7919) % 900 + 5,"
         f" (200 + (n / {SITES}) % 100)::text, 1 + (n % 7), '09' || lpad(((n * 104729) % 100000)::text, 5, '0'),"
         " 0, 0, 0, 'file:bench', start, 'Destination ' || (n % 50),"
         " (ARRAY['local', 'national', 'mobile', 'international'])[n % 4 + 1], (n * 31) % 500, 1"
         f" FROM generate_series(0::bigint, {calls - 1}) n,"
         f" LATERAL (SELECT CASE WHEN n % 1000 = 999 THEN 'small' ELSE 'site' || (n % {SITES}) END AS site) w,"
         f" LATERAL (SELECT timestamp '{YEAR}-01-01' +"
         f" (n::bigint * 31535999 / {calls}) * interval '1 second' AS start) s;"
         f" ANALYZE {s}.calls; ANALYZE {s}.extensions; ANALYZE {s}.tariffs; CHECKPOINT;")


def timed(command, stdout=subprocess.DEVNULL):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=stdout, stderr=subprocess.PIPE)
    return time.monotonic() - start


# How many times a page's statements run in one psql session.
REPEATS = 11


def repeated_script(path, times):
    """The script of `path` with its EXECUTE lines `times` times over."""
    with open(path) as f:
        lines = f.read().splitlines()
    executes = [line for line in lines if line.startswith("EXECUTE ")]
    others = [line for line in lines if not line.startswith("EXECUTE ") and line != "COMMIT;"]
    repeated = path + ".repeated"
    with open(repeated, "w") as f:
        f.write("\n".join(others + executes * times + ["COMMIT;"]) + "\n")
    return repeated


def psql_script(path):
    return [os.path.join(env("SMDR_TEST_PG_BIN"), "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", path,
            env("SMDR_TEST_PG_CONNINFO")]


def pg_env():
    with open(env("SMDR_TEST_PG_PASSWORD_FILE")) as f:
        return dict(os.environ, PGPASSWORD=f.read().strip())


def median_pair(first, second, runs):
    """Both, interleaved, `runs` times: the medians."""
    a, b = [], []
    for _ in range(runs):
        a.append(first())
        b.append(second())
    return statistics.median(a), statistics.median(b)


def peak_kib(command):
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def statements(bin_dir, what, value, script):
    subprocess.run([os.path.join(bin_dir, "smdr_central_bench"), "--pg", env("SMDR_TEST_PG_CONNINFO"),
                    "--password-file", env("SMDR_TEST_PG_PASSWORD_FILE"), "--schema", SCHEMA, what, value,
                    "--sql", script], check=True)


def plans(bin_dir, what, value, out, title):
    result = subprocess.run([os.path.join(bin_dir, "smdr_central_bench"), "--pg", env("SMDR_TEST_PG_CONNINFO"),
                             "--password-file", env("SMDR_TEST_PG_PASSWORD_FILE"), "--schema", SCHEMA, what, value,
                             "--plans"], check=True, capture_output=True, text=True)
    out.write(f"== {title}\n{result.stdout}\n")


class Server:
    def __init__(self, bin_dir):
        self.p = subprocess.Popen([os.path.join(bin_dir, "smdr-host"), "serve", *central(bin_dir), "--listen",
                                   "127.0.0.1:0"], stderr=subprocess.PIPE)
        line = b""
        while b"listening on" not in line:
            line = self.p.stderr.readline()
            if not line:
                sys.exit("serve --pg did not start")
        self.port = re.search(rb"127\.0\.0\.1:(\d+)", line).group(1).decode()

    def get(self, path):
        start = time.monotonic()
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=600) as answer:
            while answer.read(1 << 16):
                pass
            if answer.status != 200:
                sys.exit(f"{path} answered {answer.status}")
        return time.monotonic() - start

    def peak_kib(self):
        with open(f"/proc/{self.p.pid}/status") as f:
            return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))

    def stop(self):
        self.p.terminate()
        self.p.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--plans", required=True)
    parser.add_argument("--sizes", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]
    host = os.path.join(args.bin, "smdr-host")
    results = [f"central=present", f"central_sizes={','.join(map(str, sizes))}"]
    folder = tempfile.mkdtemp(prefix="smdr-central-bench-")
    make_schema(args.bin, folder)
    os.environ.update(pg_env())
    with open(args.plans, "w") as plan_file:
        for size in sizes:
            print(f"central: {size} calls", file=sys.stderr)
            start = time.monotonic()
            fill(size)
            results.append(f"central_{size}_fill_seconds={time.monotonic() - start:.1f}")
            total = psql(f"SELECT sum(pg_total_relation_size(relid)) FROM pg_partition_tree('{SCHEMA}.calls')")
            results.append(f"central_{size}_bytes={total}")
            for by in ("extension", "department"):
                script = os.path.join(folder, f"report-{by}.sql")
                statements(args.bin, "--report", by, script)
                report = [host, "report", *central(args.bin), "--by", by]
                host_s, psql_s = median_pair(lambda: timed(report), lambda: timed(psql_script(script)), args.runs)
                results.append(f"central_{size}_report_{by}_seconds={host_s:.3f}")
                results.append(f"central_{size}_report_{by}_psql_seconds={psql_s:.3f}")
                results.append(f"central_{size}_report_{by}_kib={peak_kib(report)}")
                if size == sizes[-1]:
                    plans(args.bin, "--report", by, plan_file, f"report --by {by}, {size} calls")
            results.append(f"central_{size}_calls_kib={peak_kib([host, 'calls', *central(args.bin), '--csv'])}")
            # A page against its statements, both without what is not them:
            # the page less a request for the style sheet (HTTP, no query),
            # the statements as one more round of them in a psql session
            # that runs them REPEATS times (no connection, no start-up).
            server = Server(args.bin)
            for name, path in PAGES.items():
                script = os.path.join(folder, f"page-{name}.sql")
                statements(args.bin, "--page", path, script)
                repeated = repeated_script(script, REPEATS)
                page, queries = [], []
                for _ in range(args.runs):
                    page.append(server.get(path) - server.get("/style.css"))
                    once = timed(psql_script(script))
                    queries.append((timed(psql_script(repeated)) - once) / (REPEATS - 1))
                results.append(f"central_{size}_page_{name}_seconds={max(statistics.median(page), 0.0001):.4f}")
                results.append(f"central_{size}_page_{name}_psql_seconds={max(statistics.median(queries), 0.0001):.4f}")
                if size == sizes[-1]:
                    plans(args.bin, "--page", path, plan_file, f"{path}, {size} calls")
            server.get("/calls.csv?site=site3")
            results.append(f"central_{size}_serve_kib={server.peak_kib()}")
            server.stop()
    with open(args.out, "a") as f:
        f.write("\n".join(results) + "\n")


if __name__ == "__main__":
    main()
