#!/usr/bin/env python3
"""Prints the benchmark table: every figure beside the floor of the same run.

  bench_table.py MODULE_JSON [HOST_RESULTS] [--web WEB_JSON] [--described DESCRIBED_JSON]
  bench_table.py --central CENTRAL_RESULTS

MODULE_JSON is Google Benchmark's JSON output of smdr_module_bench (with
repetitions; the medians are used). HOST_RESULTS, when given, holds
key=value lines written by scripts/bench.sh for the import figures.
WEB_JSON is the output of smdr_web_bench: each page beside its queries.
DESCRIBED_JSON is the output of smdr_described_bench: the described-layouts
module's framing and its whole Run over each shipped description's fixture,
each against its own floor passes, as the first module's figures.
"""
import json
import math
import sys

# Each figure's least ratio to its floor.
MODULE_TARGETS = {"framing": 0.5, "framing+tokens": 0.5, "parse/": 0.5, "run/": 0.25,
                  "described-framing": 0.5, "described/": 0.25}
IMPORT_TARGET = 0.5
# The identity check costs at most a fifth of the import; a re-import writes nothing.
CHECK_TARGET = 0.8
AGAIN_TARGET = 1.0
# Pricing is a lookup in memory: at most a fifth of the import.
TARIFF_TARGET = 0.8
FORWARD_TARGET = 0.5
# Comparing a store whose calls agree with the central store takes well
# under a second of the server's time at a million calls; the forwarder's
# whole check at most twice its statements run in psql.
RECONCILE_SERVER_TARGET_S = 0.5
RECONCILE_TARGET = 0.5
# Against what a user would use instead: the Python importer of bench/.
PYTHON_TARGET = 2.0
SHUFFLED_PYTHON_TARGET = 1.0
# An alert reaches its webhook within a tenth of a second of the line end
# for all but one in a hundred.
ALERT_P99_TARGET_MS = 100.0
# Peak memory counts as flat when the import of the big log needs at most
# this much more than the import of the small one.
FLAT_FACTOR = 1.10
FLAT_SLACK_KIB = 4096
# A page takes at most twice the time of its queries alone: its HTML and
# SVG cost no more than the queries.
WEB_TARGET = 0.5
WEB_PAGES = {"dashboard": "dashboard of one month", "calls": "call list of one extension since a date"}
# A central report takes at most 1.5 times its own queries run in psql; the
# pages are shown beside theirs without a target.
CENTRAL_TARGET = 1.5
CENTRAL_PAGES = {"dashboard": "dashboard of one month", "calls_first": "/calls, first page",
                 "calls_last": "/calls, last page", "extension": "/extensions/205",
                 "site_month": "/calls of one site and month", "small_site": "/calls of a small site",
                 "health": "/healthz"}


def target_of(name):
    for prefix, target in MODULE_TARGETS.items():
        if name == prefix or (prefix.endswith("/") and name.startswith(prefix)):
            return target
    return None


def medians(path):
    with open(path) as f:
        report = json.load(f)
    rows = {}
    repetitions = 0
    ratios = {}  # every repetition's ratio, per figure
    for bench in report["benchmarks"]:
        bench["run_name"] = bench.get("run_name", bench["name"]).replace("/manual_time", "")
        if bench.get("run_type") == "iteration":
            ratios.setdefault(bench["run_name"], []).append(bench["floor_ratio"])
            if bench["run_name"] == "floor":
                repetitions += 1
        if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
            continue
        if bench.get("error_occurred"):
            sys.exit(f"benchmark {bench['name']} failed: {bench.get('error_message')}")
        name = bench["run_name"]
        if bench.get("run_type") == "aggregate" or name not in rows:
            rows[name] = bench
    context = report.get("context", {})
    context["repetitions"] = repetitions
    context["widest"] = max(((max(r) - min(r), name) for name, r in ratios.items()), default=None)
    return context, rows


def rate(value):
    for unit, size in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if value >= size:
            return f"{value / size:.2f} {unit}"
    return f"{value:.0f}"


def shown(ratio):
    """Two decimals, rounded down, so that a ratio just short of its target
    never reads as the target."""
    return f"{math.floor(ratio * 100) / 100:.2f}"


def line(figure, bytes_s, calls_s, floor_bytes_s, ratio, target, met):
    return f"| {figure} | {bytes_s} | {calls_s} | {floor_bytes_s} | {ratio} | {target} | {met} |"


def module_lines(rows, with_floor=True):
    if "floor" not in rows:
        sys.exit("no floor in the benchmark output")
    out = []
    # In the order the benchmarks were registered, whatever order they ended in.
    for name, bench in sorted(rows.items(), key=lambda item: item[1].get("family_index", 0)):
        # Each figure was timed in pairs with a floor pass: its rates over its
        # own passes, the floor's over the floor passes of the same pairs.
        # The floor's own row is the floor against itself, the noise of the run.
        bytes_s = rate(bench["figure_bytes_per_second"]) + "B/s"
        calls_s = rate(bench["figure_calls_per_second"]) + "/s"
        floor_s = rate(bench["floor_bytes_per_second"]) + "B/s"
        ratio = bench["floor_ratio"]
        target = target_of(name)
        if name == "floor":
            if with_floor:
                out.append(line("floor (ReadChar only; ratio: against itself)",
                                bytes_s, calls_s, floor_s, shown(ratio), "-", "-"))
            continue
        out.append(line(name, bytes_s, calls_s, floor_s, shown(ratio),
                        f">= {target:.2f}" if target else "-",
                        ("yes" if ratio >= target else "NO") if target else "-"))
    return out


def host_lines(path):
    values = read_values(path)
    if values.get("host") != "present":
        return [line("host import", "-", "-", "-", "-", f">= {IMPORT_TARGET:.2f}",
                     "not measured: " + values.get("host", "no smdr-host"))]
    out = []
    floor_calls = float(values["floor_calls_per_second"])
    host_calls = float(values["host_calls_per_second"])
    calls = values.get("import_calls", "?")
    out.append(line(f"storage floor ({calls} rows, the import's settings)",
                    "-", rate(floor_calls) + "/s", "-", "1.00", "-", "-"))
    ratio = host_calls / floor_calls
    out.append(line(f"smdr-host import ({calls} calls)",
                    rate(float(values["host_bytes_per_second"])) + "B/s",
                    rate(host_calls) + "/s", "-", shown(ratio), f">= {IMPORT_TARGET:.2f}",
                    "yes" if ratio >= IMPORT_TARGET else "NO"))
    out += yardstick_lines(values, calls, host_calls)
    if "keep_calls_per_second" in values:
        keep = float(values["keep_calls_per_second"])
        out.append(line(f"import with --keep-duplicates ({calls} calls)", "-", rate(keep) + "/s", "-",
                        shown(keep / floor_calls), "-", "-"))
        check = host_calls / keep
        out.append(line("the identity check: first import / --keep-duplicates", "-", "-", "-", shown(check),
                        f">= {CHECK_TARGET:.2f}", "yes" if check >= CHECK_TARGET else "NO"))
        again = float(values["again_calls_per_second"])
        out.append(line(f"re-import of the same {calls} calls (all duplicates)", "-", rate(again) + "/s", "-",
                        shown(again / floor_calls), f">= {AGAIN_TARGET:.2f}",
                        "yes" if again / floor_calls >= AGAIN_TARGET else "NO"))
        if "tariff_calls_per_second" in values:
            priced = float(values["tariff_calls_per_second"])
            ratio = priced / host_calls
            out.append(line(f"import priced with a 5,000-row tariff ({calls} calls) / without", "-",
                            rate(priced) + "/s", "-", shown(ratio), f">= {TARIFF_TARGET:.2f}",
                            "yes" if ratio >= TARIFF_TARGET else "NO"))
            rated = float(values["rate_calls_per_second"])
            out.append(line(f"smdr-host rate over {calls} stored calls", "-", rate(rated) + "/s", "-",
                            shown(rated / floor_calls), "-", "-"))
        other = float(values["other_calls_per_second"])
        out.append(line(f"import of {calls} other calls into a database holding {calls}", "-",
                        rate(other) + "/s", "-", shown(other / floor_calls), "-", "-"))
    small = int(values["rss_small_kib"])
    big = int(values["rss_big_kib"])
    flat = big <= max(small * FLAT_FACTOR, small + FLAT_SLACK_KIB)
    out.append(line(f"peak RSS, import of {values['small_log']}", "-", "-", "-",
                    f"{small / 1024:.1f} MiB", "-", "-"))
    out.append(line(f"peak RSS, import of {values['big_log']}", "-", "-", "-",
                    f"{big / 1024:.1f} MiB ({big / small:.2f}x)",
                    "flat", "yes" if flat else "NO"))
    return out + live_lines(values) + forward_lines(values) + alert_lines(values) + central_lines(values)


def yardstick_lines(values, calls, host_calls):
    """The import beside what a user would use instead, on a time-ordered
    log and on the same calls shuffled over 30 years."""
    if "python_calls_per_second" not in values:
        return []
    out = []
    for kind, prefix, host, target in (("time-ordered", "", host_calls, PYTHON_TARGET),
                                       ("shuffled", "shuffled_", None, SHUFFLED_PYTHON_TARGET)):
        python = float(values[prefix + "python_calls_per_second"])
        csv = float(values[prefix + "csv_calls_per_second"])
        if host is None:
            host = float(values["shuffled_calls_per_second"])
            floor = float(values["shuffled_floor_calls_per_second"])
            out.append(line(f"storage floor, {kind} ({calls} rows, full schema)", "-", rate(floor) + "/s", "-",
                            "-", "-", "-"))
        out.append(line(f"Python importer, {kind} log (one regex, one table, one transaction)", "-",
                        rate(python) + "/s", "-", "1.00", "-", "-"))
        out.append(line(f"sqlite3 .import of the same rows as CSV, no index, {kind}", "-", rate(csv) + "/s", "-",
                        shown(csv / python), "-", "-"))
        out.append(line(f"smdr-host import / Python importer, {kind} log", "-", rate(host) + "/s", "-",
                        shown(host / python), f">= {target:.2f}", "yes" if host / python >= target else "NO"))
    return out


def live_lines(values):
    """One call at a time over a socket to its commit, beside an fsync."""
    if values.get("live") != "present":
        return []
    return [line(f"live: line end on the socket to commit, p50 / p99 ({values['live_calls']} calls)", "-", "-", "-",
                 f"{float(values['live_p50_ms']):.3f} / {float(values['live_p99_ms']):.3f} ms", "-", "-"),
            line(f"fsync of one {int(values.get('fsync_page_bytes', 4096)) // 1024} KiB page (the database's)"
                 " on the same disk, p50 / p99", "-", "-", "-",
                 f"{float(values['fsync_p50_ms']):.3f} / {float(values['fsync_p99_ms']):.3f} ms", "-", "-")]


def alert_lines(values):
    """A call's line end to its webhook delivery, beside a bare POST."""
    if values.get("alert") != "present":
        return [line("alert: line end to webhook delivery", "-", "-", "-", "-", "-", "not measured")]
    count = values["alert_count"]
    p50, p99 = float(values["alert_p50_ms"]), float(values["alert_p99_ms"])
    post50, post99 = float(values["post_p50_ms"]), float(values["post_p99_ms"])
    return [
        line(f"plain HTTP POST to the same receiver, p50 / p99 of {count}", "-", "-", "-",
             f"{post50:.1f} / {post99:.1f} ms", "-", "-"),
        line(f"alert: a call's line end to its webhook delivery, p50 / p99 of {count}", "-", "-", "-",
             f"{p50:.1f} / {p99:.1f} ms", f"p99 <= {ALERT_P99_TARGET_MS:.0f} ms",
             "yes" if p99 <= ALERT_P99_TARGET_MS else "NO"),
    ]


def forward_lines(values):
    """Forwarding a backlog to PostgreSQL beside a COPY of the same rows."""
    if values.get("forward") != "present":
        return [line("forward to PostgreSQL", "-", "-", "-", "-", f">= {FORWARD_TARGET:.2f}",
                     values.get("forward", "not measured"))]
    calls = values["forward_calls"]
    copy_calls = float(values["copy_calls_per_second"])
    forward_calls = float(values["forward_calls_per_second"])
    ratio = forward_calls / copy_calls
    return [
        line(f"PostgreSQL COPY floor ({calls} rows, one COPY)", "-", rate(copy_calls) + "/s", "-", "1.00", "-", "-"),
        line(f"smdr-host forward (backlog of {calls} calls)", "-", rate(forward_calls) + "/s", "-", shown(ratio),
             f">= {FORWARD_TARGET:.2f}", "yes" if ratio >= FORWARD_TARGET else "NO"),
        line("bytes per call: local SQLite file, PostgreSQL calls table with its indexes", "-", "-", "-",
             f"{values['local_row_bytes']} B, {values['central_row_bytes']} B", "-", "-"),
    ] + reconcile_lines(values)


def reconcile_lines(values):
    """forward --check of a store whose calls agree, beside its statements in
    psql and beside the digests computed from the columns in psql."""
    if "reconcile_check_seconds" not in values:
        return []
    calls = values["forward_calls"]
    first = float(values["reconcile_first_seconds"])
    check = float(values["reconcile_check_seconds"])
    server = float(values["reconcile_psql_seconds"])
    grouped = float(values["reconcile_grouped_seconds"])
    computed = float(values["reconcile_computed_seconds"])
    ratio = server / check
    return [
        line(f"the comparison's statements in psql ({calls} calls that agree)", "-", f"{server:.3f} s", "-", "1.00",
             f"<= {RECONCILE_SERVER_TARGET_S:.1f} s", "yes" if server <= RECONCILE_SERVER_TARGET_S else "NO"),
        line("the same comparison in psql, the rows' digests summed", "-", f"{grouped:.3f} s", "-",
             shown(server / grouped), "-", "-"),
        line("the same comparison in psql, the digests computed from the columns", "-", f"{computed:.3f} s", "-",
             shown(server / computed), "-", "-"),
        line("smdr-host forward of the same, first after the backlog (the database computes its digests)", "-",
             f"{first:.3f} s", "-", shown(server / first), "-", "-"),
        line(f"smdr-host forward --check then ({calls} calls that agree, nothing sent)", "-", f"{check:.3f} s", "-",
             shown(ratio), f">= {RECONCILE_TARGET:.2f}", "yes" if ratio >= RECONCILE_TARGET else "NO"),
    ]


def read_values(path):
    values = {}
    with open(path) as f:
        for entry in f:
            key, _, value = entry.strip().partition("=")
            if key:
                values[key] = value
    return values


def central_lines(values):
    """The central store's reads, each beside its own queries in psql, and
    the peak memory of report --pg and serve --pg at every size."""
    if values.get("central") != "present":
        return ["", "| central read | - | - | - | - | - | " + values.get("central", "not measured") + " |"]
    sizes = [int(size) for size in values["central_sizes"].split(",")]
    out = ["", "| central read (PostgreSQL) | calls | smdr-host | its queries in psql | ratio | target | met? |",
           "|---|---:|---:|---:|---:|---:|---|"]

    def timed(title, key, size, target=True):
        host = float(values[f"central_{size}_{key}_seconds"])
        psql = float(values[f"central_{size}_{key}_psql_seconds"])
        ratio = host / psql
        met = ("yes" if ratio <= CENTRAL_TARGET else "NO") if target else "-"
        out.append(f"| {title} | {size:,} | {host * 1e3:.1f} ms | {psql * 1e3:.1f} ms | {ratio:.2f} | "
                   f"{f'<= {CENTRAL_TARGET:.1f}' if target else '-'} | {met} |")

    for size in sizes:
        for by in ("extension", "department"):
            timed(f"report --pg --by {by}", f"report_{by}", size)
    for name, title in CENTRAL_PAGES.items():
        timed(f"serve --pg: {title} (less HTTP; psql: one more round in a session)", f"page_{name}", sizes[-1],
              target=False)
    for what, key in (("report --pg --by extension", "report_extension"), ("calls --pg --csv (every call)", "calls"),
                      ("serve --pg after its pages and a site's /calls.csv", "serve")):
        kib = [int(values[f"central_{size}_{key}_kib"]) for size in sizes]
        flat = kib[-1] <= max(kib[0] * FLAT_FACTOR, kib[0] + FLAT_SLACK_KIB)
        out.append(f"| peak RSS, {what} | {' / '.join(f'{size:,}' for size in sizes)} | "
                   f"{' / '.join(f'{k / 1024:.1f} MiB' for k in kib)} | - | - | flat | {'yes' if flat else 'NO'} |")
    for size in sizes:
        total = int(values[f"central_{size}_bytes"])
        out.append(f"| central calls with indexes: size, rows made in {values[f'central_{size}_fill_seconds']} s | "
                   f"{size:,} | {total / 2**20:.0f} MiB ({total // size} B a call) | - | - | - | - |")
    return out


def web_lines(path):
    """One row per page: the medians of the page's time, its queries' time
    and their ratio, each pair taken back to back."""
    with open(path) as f:
        report = json.load(f)
    rows = {}
    for bench in report["benchmarks"]:
        if bench.get("error_occurred"):
            sys.exit(f"benchmark {bench['name']} failed: {bench.get('error_message')}")
        if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
            continue
        name = bench.get("run_name", bench["name"]).replace("/manual_time", "")
        if bench.get("run_type") == "aggregate" or name not in rows:
            rows[name] = bench
    out = ["", "| web page | request | page | its queries alone | ratio (queries / page) | target | met? |",
           "|---|---|---:|---:|---:|---:|---|"]
    for page, title in WEB_PAGES.items():
        bench = rows.get(f"web/{page}")
        if bench is None:
            out.append(f"| {title} | - | - | - | - | >= {WEB_TARGET:.2f} | not measured |")
            continue
        ratio = bench["queries_ratio"]
        out.append(f"| {title} ({int(bench['database_calls']):,} calls) | `{bench.get('label', '?')}` | "
                   f"{bench['page_seconds'] * 1e3:.3f} ms | {bench['queries_seconds'] * 1e3:.3f} ms | "
                   f"{shown(ratio)} | >= {WEB_TARGET:.2f} | {'yes' if ratio >= WEB_TARGET else 'NO'} |")
    return out


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["--central"] and len(arguments) == 2:
        for entry in central_lines(read_values(arguments[1])):
            print(entry)
        return
    described = None
    if "--described" in arguments:
        at = arguments.index("--described")
        if at + 1 >= len(arguments):
            sys.exit(__doc__)
        described = arguments[at + 1]
        del arguments[at:at + 2]
    web = None
    if "--web" in arguments:
        at = arguments.index("--web")
        if at + 1 >= len(arguments):
            sys.exit(__doc__)
        web = arguments[at + 1]
        del arguments[at:at + 2]
    if len(arguments) not in (1, 2):
        sys.exit(__doc__)
    sys.argv[1:] = arguments
    context, rows = medians(sys.argv[1])
    print(line("figure", "bytes/s", "calls/s", "floor bytes/s (same pairs)", "ratio to floor",
               "target", "met?"))
    print("|---|---:|---:|---:|---:|---:|---|")
    for entry in module_lines(rows):
        print(entry)
    if described:
        # Each row beside the floor passes of its own pairs, as above.
        for entry in module_lines(medians(described)[1], with_floor=False):
            print(entry)
    if len(sys.argv) == 3:
        for entry in host_lines(sys.argv[2]):
            print(entry)
    if web:
        for entry in web_lines(web):
            print(entry)
    loads = context.get("load_avg", [])
    print(f"\nmedians of {context.get('repetitions', '?')} repetitions (interleaved) on "
          f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"load {', '.join(f'{x:.2f}' for x in loads)}")
    if context["widest"]:
        spread, name = context["widest"]
        print(f"widest spread of one figure's ratio between its repetitions: {spread:.2f} ({name})")


if __name__ == "__main__":
    main()
