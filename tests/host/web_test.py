#!/usr/bin/env python3
"""End-to-end tests of `smdr-host serve`: a database filled by a real import
(then given costs, a directory and hostile rows with sqlite3), the server on
a loopback port, pages read by headless Chromium and by plain HTTP.
Python 3 standard library only.

    web_test.py --host BIN --data DIR [--chromium BIN] [unittest args]

A test that needs Chromium ends with status 77 (skipped) when there is none.
"""

import argparse
import base64
import csv
import datetime
import html.parser
import io
import json
import os
import shutil
import signal
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from host_test_case import HostTestCase

PATHS = argparse.Namespace()
SKIPPED = 77

HOSTILE_NUMBERS = ["<script>alert(1)</script>", '"><img src=x onerror=alert(1)>']
HOSTILE_NAME = "<img src=x onerror=alert(2)>"
DEPARTMENTS = ["Sales", "R&D", "Support"]
CALL_CSV_COLUMNS = ["site", "call_start", "duration_s", "extension", "name", "department", "dialed_number",
                    "destination", "class", "cost", "currency", "direction", "trunk", "caller_number",
                    "account_code", "pbx_cost"]


def classify(number):
    """The class, destination and cost per started minute (cents) the fixture's tariff gives."""
    if number.startswith("00"):
        return "international", "Abroad", 95
    if number.startswith("09"):
        return "mobile", "Mobile network", 23
    if number.startswith("0"):
        return "national", "Long distance", 12
    return "local", "Town", 4


def make_database(path):
    """A real import of two sample streams, then what the rating would add."""
    for stream, layout in (("v1.smdr", "VER 1"), ("v5.smdr", "VER 5")):
        result = subprocess.run(
            [PATHS.host, "--input", os.path.join(PATHS.data, stream), "--layout", layout, "--db", path, "--quiet"],
            capture_output=True, timeout=60)
        assert result.returncode == 0, result.stderr
    today = datetime.date.today()
    with sqlite3.connect(path) as conn:
        conn.execute("INSERT INTO tariffs (id, file_name, sha256, loaded_at, currency)"
                     " VALUES (1, 'tariff.csv', 'ab', '2000-01-01T00:00:00Z', 'EUR')")
        extensions = [r[0] for r in conn.execute("SELECT DISTINCT extension FROM calls ORDER BY 1")]
        for i, ext in enumerate(extensions[:-2]):
            name = HOSTILE_NAME if ext == "202" else "Person %s" % ext
            conn.execute("INSERT INTO extensions VALUES (?, ?, ?)", (ext, name, DEPARTMENTS[i % 3]))
        site = conn.execute("SELECT site FROM calls LIMIT 1").fetchone()[0]
        for n, number in enumerate(HOSTILE_NUMBERS):
            conn.execute(
                "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind,"
                " reserved1, reserved2, source, received_at, site) VALUES"
                " ('2000-01-03', ?, 61, '201', 3, ?, 0, 0, 0, 'file:hostile', '2000-01-03T10:00:00Z', ?)",
                ("2000-01-03 10:0%d:00" % n, number, site))
        # One call today, for the dashboard's default period.
        conn.execute(
            "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind,"
            " reserved1, reserved2, source, received_at, site) VALUES (?, ?, 125, '201', 2, '0991234567', 0, 0, 0,"
            " 'file:today', '2000-01-01T00:00:00Z', ?)",
            (today.isoformat(), today.isoformat() + " 09:30:00", site))
        for call_id, number, duration in conn.execute("SELECT id, dialed_number, duration_s FROM calls").fetchall():
            if call_id % 9 == 0:
                continue  # unrated
            klass, destination, per_minute = classify(number)
            conn.execute("UPDATE calls SET class = ?, destination = ?, cost_cents = ?, tariff_id = 1 WHERE id = ?",
                         (klass, destination, per_minute * ((duration + 59) // 60), call_id))
        for n, line in enumerate([b"28/12/99 25:10 07 T013 N 203 4640413 00:04'22 00028",
                                  b"<script>alert(3)</script>\xe8", b"03/01/00 09:15 01 T004 N 201 0992052994"]):
            conn.execute("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
                         " (?, 'file:v1.smdr', ?, 'time', ?, ?)",
                         (site, "2000-01-0%dT08:00:00Z" % (n + 2), "refused <line> %d" % n, line))


class Dom(html.parser.HTMLParser):
    """What the tests read from a page: elements by id, call rows, links by rel, every tag seen."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags, self.by_id, self.rows, self.rel, self.text = [], {}, [], {}, ""
        self.tables = {}  # table id -> rows of cell texts (the call table's rows go to self.rows)
        self._table = None
        self._open = []  # [attrs, text parts] of elements being read
        self._row = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if tag == "table" and "id" in attrs:
            self._table = attrs["id"]
            self.tables[self._table] = []
        if tag == "tr" and "data-call-id" in attrs:
            self._row = {"id": int(attrs["data-call-id"]), "cells": []}
        elif tag == "tr" and self._table not in (None, "calls"):
            self._row = {"id": None, "cells": []}
        if tag == "td" and self._row is not None:
            self._row["cells"].append("")
        if tag == "a" and "rel" in attrs:
            self.rel[attrs["rel"]] = attrs["href"]
        if "id" in attrs:
            self.by_id[attrs["id"]] = attrs
            attrs["text"] = ""
        self._open.append(attrs)

    def handle_endtag(self, tag):
        if tag == "tr" and self._row is not None:
            if self._row["id"] is not None:
                self.rows.append(self._row)
            elif self._row["cells"]:
                self.tables[self._table].append(self._row["cells"])
            self._row = None
        if tag == "table":
            self._table = None
        if self._open:
            self._open.pop()

    def handle_data(self, data):
        self.text += data
        if self._row is not None and self._row["cells"]:
            self._row["cells"][-1] += data
        for attrs in self._open:
            if "text" in attrs:
                attrs["text"] += data


def chromium():
    found = PATHS.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
    return found if found and os.path.exists(found) else None


NO_CHROMIUM = "no chromium (the browser stage of scripts/test.sh installs it when run as root)"
BROWSER_TESTS = set()


def needs_chromium(test):
    BROWSER_TESTS.add(test.__name__)

    def run(self):
        if chromium() is None:
            self.skipTest(NO_CHROMIUM)
        test(self)
    run.__name__ = test.__name__
    return run


class ServeTest(HostTestCase):
    prefix = "smdr-web-"

    def setUp(self):
        super().setUp()
        make_database(self.db)

    def tearDown(self):
        # Servers get SIGTERM first; the base class kills what still runs.
        for server in self.processes:
            if server.poll() is None:
                server.send_signal(signal.SIGTERM)
                try:
                    server.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            server.stderr.close()
        super().tearDown()

    # -- the server and the two ways of reading it

    def serve(self, *extra, db=None):
        server = subprocess.Popen([PATHS.host, "serve", "--db", db or self.db, "--listen", "127.0.0.1:0", *extra],
                                  stderr=subprocess.PIPE, text=True)
        self.processes.append(server)
        line = server.stderr.readline()
        self.assertIn("listening on ", line)
        base = line.split("listening on ")[1].split()[0].rstrip("/")
        self.assertTrue(base.startswith(("http://127.0.0.1:", "https://127.0.0.1:")), line)
        return base

    def fetch(self, url, headers=None, context=None):
        """(status, headers, body bytes), 4xx included."""
        request = urllib.request.Request(url, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=20, context=context) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def browse(self, url):
        """The DOM as headless Chromium built it, serialised."""
        profile = tempfile.mkdtemp(dir=self.dir)
        argv = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--virtual-time-budget=3000", "--dump-dom", url]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        result = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        shutil.rmtree(profile, ignore_errors=True)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertIn("</html>", result.stdout)
        return result.stdout

    def sql(self, query, *parameters):
        with sqlite3.connect(self.db) as conn:
            return conn.execute(query, parameters).fetchall()

    def ids(self, where="1", *parameters):
        return {r[0] for r in self.sql(
            "SELECT c.id FROM calls c LEFT JOIN extensions e ON e.extension = c.extension WHERE " + where,
            *parameters)}

    # -- the pages

    @needs_chromium
    def test_dashboard_totals_equal_the_sql_sums(self):
        base = self.serve()
        today = datetime.date.today()
        month = (today.replace(day=1).isoformat(), today.isoformat()[:8] + "31")
        for query, since, until in (("from=2000-01-01&to=2000-01-31", "2000-01-01", "2000-01-31"),
                                    ("from=1999-12-01&to=2000-02-29", "1999-12-01", "2000-02-29"),
                                    ("", *month)):
            dom = Dom(self.browse(base + "/?" + query))
            calls, seconds, cents, unrated = self.sql(
                "SELECT COUNT(*), SUM(duration_s), SUM(cost_cents), SUM(cost_cents IS NULL) FROM calls"
                " WHERE call_start BETWEEN ? AND ?", since + " 00:00:00", until + " 23:59:59")[0]
            shown = {k: int(dom.by_id["total-" + k]["data-value"]) for k in ("calls", "duration", "unrated")}
            self.assertEqual(shown, {"calls": calls, "duration": seconds, "unrated": unrated}, query)
            if cents is None:  # without costs the page shows calls and durations only
                self.assertNotIn("total-cost", dom.by_id, query)
            else:
                self.assertEqual(int(dom.by_id["total-cost"]["data-value"]), cents, query)
            self.assertGreater(calls, 0, query)
        # The top lists of January 2000: by cost, then by calls.
        dom = Dom(self.browse(base + "/?from=2000-01-01&to=2000-01-31"))
        january = "c.call_start BETWEEN '2000-01-01' AND '2000-01-31 23:59:59'"
        for table, key, name in (("top-extensions", "c.extension", "MAX(e.name)"),
                                 ("top-departments", "e.department", "''"),
                                 ("top-destinations", "c.destination", "MAX(c.class)")):
            expected = self.sql(
                "SELECT %s, %s, COUNT(*) FROM calls c LEFT JOIN extensions e ON e.extension = c.extension"
                " WHERE %s GROUP BY %s ORDER BY COALESCE(SUM(c.cost_cents), 0) DESC, COUNT(*) DESC, 1 LIMIT 10"
                % (key, name, january, key))
            shown = [(row[0], int(row[1].replace(",", ""))) for row in dom.tables[table]]
            label = {"top-extensions": lambda k, n: "%s %s" % (k, n) if n else k,
                     "top-departments": lambda k, n: k if k is not None else "not in the directory",
                     "top-destinations": lambda k, n: "%s %s" % (k, n) if k is not None else "unrated"}[table]
            self.assertEqual(shown, [(label(k, n), calls) for k, n, calls in expected], table)
        self.assertTrue(dom.by_id["total-cost"]["text"].endswith(" EUR"), dom.by_id["total-cost"])
        # The rejected lines of the period, through the dashboard's link.
        rejected = self.browse(base + dom.by_id["rejected-link"]["href"])
        expected = self.sql("SELECT COUNT(*) FROM rejected WHERE received_at BETWEEN '2000-01-01' AND '2000-01-31T23:59:59Z'")
        self.assertEqual(rejected.count("data-rejected-id="), expected[0][0])
        self.assertGreater(expected[0][0], 0)

    def test_an_empty_month_opens_on_the_month_of_the_latest_call_and_says_so(self):
        base = self.serve()
        dom = Dom(self.fetch(base + "/")[2].decode())  # the fixture has a call today
        self.assertNotIn("period-note", dom.by_id)
        self.assertGreater(int(dom.by_id["total-calls"]["data-value"]), 0)
        with sqlite3.connect(self.db) as conn:
            conn.execute("DELETE FROM calls WHERE source = 'file:today'")
        latest = self.sql("SELECT MAX(call_start) FROM calls")[0][0]
        self.assertNotEqual(latest[:7], datetime.date.today().isoformat()[:7])
        month = latest[:7]
        calls, seconds = self.sql("SELECT COUNT(*), SUM(duration_s) FROM calls WHERE substr(call_start, 1, 7) = ?",
                                  month)[0]
        dom = Dom(self.fetch(base + "/")[2].decode())
        self.assertEqual((int(dom.by_id["total-calls"]["data-value"]), int(dom.by_id["total-duration"]["data-value"])),
                         (calls, seconds))
        self.assertIn("month of the latest call", dom.by_id["period-note"]["text"])
        day = datetime.date.fromisoformat(latest[:10])
        self.assertIn("%d %s %d" % (day.day, day.strftime("%b"), day.year), dom.by_id["period-note"]["text"])
        self.assertEqual(dom.by_id["period-note"]["text"].count(latest[11:16]), 1)
        # A period asked for is shown as asked, empty or not.
        for query in ("period=this_month", "from=%s-01&to=%s-01" % (month, month)):
            dom = Dom(self.fetch(base + "/?" + query)[2].decode())
            self.assertNotIn("period-note", dom.by_id, query)
        self.assertEqual(int(Dom(self.fetch(base + "/?period=this_month")[2].decode())
                             .by_id["total-calls"]["data-value"]), 0)
        # A database without calls keeps this month.
        empty = self.path("empty.db")
        with sqlite3.connect(self.db) as conn:
            conn.execute("VACUUM INTO ?", (empty,))
        with sqlite3.connect(empty) as conn:
            conn.execute("DELETE FROM calls")
        dom = Dom(self.fetch(self.serve(db=empty) + "/")[2].decode())
        self.assertNotIn("period-note", dom.by_id)
        self.assertEqual(int(dom.by_id["total-calls"]["data-value"]), 0)

    @needs_chromium
    def test_filters_narrow_the_list_to_exactly_the_matching_calls(self):
        base = self.serve()
        cases = [
            ({"extension": "201"}, "c.extension = '201'"),
            ({"department": "R&D"}, "e.department = 'R&D'"),
            ({"number_prefix": "09"}, "c.dialed_number LIKE '09%'"),
            ({"class": "international"}, "c.class = 'international'"),
            ({"min_cost": "1.5"}, "c.cost_cents >= 150"),
            ({"min_duration": "600"}, "c.duration_s >= 600"),
            ({"since": "2000-01-03", "until": "2000-01-03 12:00"},
             "c.call_start BETWEEN '2000-01-03 00:00:00' AND '2000-01-03 12:00:59'"),
            ({"extension": "201", "class": "mobile", "since": "1999-12-30"},
             "c.extension = '201' AND c.class = 'mobile' AND c.call_start >= '1999-12-30 00:00:00'"),
            ({"number_prefix": "99999"}, "0"),
        ]
        for parameters, where in cases:
            query = urllib.parse.urlencode({**parameters, "limit": 500})
            dom = Dom(self.browse(base + "/calls?" + query))
            self.assertNotIn("next", dom.rel, parameters)
            self.assertEqual({row["id"] for row in dom.rows}, self.ids(where), parameters)
            # The same filter on the command line names the same calls.
            options = [item for name, value in parameters.items() for item in ("--" + name.replace("_", "-"), value)]
            listed = subprocess.run([PATHS.host, "calls", "--db", self.db, "--jsonl", *options],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertEqual({json.loads(line)["id"] for line in listed.stdout.splitlines()}, self.ids(where),
                             parameters)

    @needs_chromium
    def test_paging_visits_every_call_once_in_order(self):
        base = self.serve()
        total = self.sql("SELECT COUNT(*) FROM calls")[0][0]
        orders = [("start", "desc", "c.call_start DESC, c.id DESC"),
                  ("duration", "asc", "c.duration_s ASC, c.id ASC"),
                  ("extension", "asc", "c.extension ASC, c.call_start ASC, c.id ASC"),
                  ("number", "desc", "c.dialed_number DESC, c.id DESC"),
                  ("cost", "desc", "COALESCE(c.cost_cents, -1) DESC, c.id DESC")]
        for sort, order, sql_order in orders:
            expected = [r[0] for r in self.sql("SELECT c.id FROM calls c ORDER BY " + sql_order)]
            # Chromium for the first order; the others by plain HTTP, the same HTML.
            read = (lambda url: self.browse(url)) if sort == "start" else (
                lambda url: self.fetch(url)[2].decode())
            seen, url = [], base + "/calls?sort=%s&order=%s&limit=97" % (sort, order)
            while url:
                dom = Dom(read(url))
                seen += [row["id"] for row in dom.rows]
                url = base + dom.rel["next"] if "next" in dom.rel else None
                self.assertLess(len(seen), total + 100, "paging does not end")
            self.assertEqual(seen, expected, sort)
            # And backwards from the last page.
            back, url = [], base + "/calls?sort=%s&order=%s&limit=97&last=1" % (sort, order)
            while url:
                dom = Dom(self.fetch(url)[2].decode())
                back = [row["id"] for row in dom.rows] + back
                url = base + dom.rel["prev"] if "prev" in dom.rel else None
                self.assertLess(len(back), total + 100, "paging does not end")
            self.assertEqual(back, expected, sort)

    def test_csv_holds_the_sql_rows_of_the_filter(self):
        base = self.serve()
        for query, where in (("", "1"), ("extension=201&min_duration=100", "c.extension = '201' AND c.duration_s >= 100"),
                             ("class=mobile&department=Sales", "c.class = 'mobile' AND e.department = 'Sales'")):
            status, headers, body = self.fetch(base + "/calls.csv?" + query)
            self.assertEqual(status, 200)
            self.assertTrue(headers["Content-Type"].startswith("text/csv"))
            rows = list(csv.reader(io.StringIO(body.decode(), newline="")))
            self.assertEqual(rows[0], CALL_CSV_COLUMNS)
            expected = [[r[0], r[1], str(r[2]), r[3], r[4], "" if r[5] is None else "%d.%02d" % divmod(r[5], 100),
                         r[6] or ""]
                        for r in self.sql("SELECT c.site, c.call_start, c.duration_s, c.extension, c.dialed_number,"
                                          " c.cost_cents, t.currency FROM calls c LEFT JOIN extensions e ON"
                                          " e.extension = c.extension LEFT JOIN tariffs t ON t.id = c.tariff_id"
                                          " WHERE " + where + " ORDER BY c.call_start, c.id")]
            self.assertEqual([[r[0], r[1], r[2], r[3], r[6], r[9], r[10]] for r in rows[1:]], expected, query)
            self.assertGreater(len(expected), 0, query)

    def test_csv_is_the_file_the_calls_command_writes_with_formulas_kept_text(self):
        with sqlite3.connect(self.db) as conn:
            conn.execute("UPDATE extensions SET department = '=cmd|x', name = '@SUM(A1)' WHERE extension = '201'")
            conn.execute("UPDATE calls SET dialed_number = '+38514640413' WHERE id = (SELECT MIN(id) FROM calls"
                         " WHERE extension = '201')")
        base = self.serve()
        for parameters in ({}, {"extension": "201"}, {"department": "=cmd|x", "min_cost": "0.10"},
                           {"since": "2000-01-03", "until": "2000-01-04 12:00", "number_prefix": "0"},
                           {"class": "mobile"}):
            with self.subTest(parameters=parameters):
                body = self.fetch(base + "/calls.csv?" + urllib.parse.urlencode(parameters))[2]
                options = [item for name, value in parameters.items()
                           for item in ("--" + name.replace("_", "-"), value)]
                listed = subprocess.run([PATHS.host, "calls", "--db", self.db, "--csv", *options],
                                        capture_output=True, timeout=30)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                self.assertEqual(body, listed.stdout)
                self.assertGreater(body.count(b"\r\n"), 1)
        rows = list(csv.DictReader(io.StringIO(self.fetch(base + "/calls.csv?extension=201")[2].decode(),
                                               newline="")))
        self.assertTrue(rows)
        self.assertEqual({r["department"] for r in rows}, {"'=cmd|x"})
        self.assertEqual({r["name"] for r in rows}, {"'@SUM(A1)"})
        self.assertIn("'+38514640413", [r["dialed_number"] for r in rows])
        self.assertNotIn("=cmd|x", [r["department"] for r in rows])

    @needs_chromium
    def test_hostile_bytes_show_as_text_and_make_no_element(self):
        base = self.serve()
        pages = ["/calls?extension=201&since=2000-01-03&until=2000-01-03&limit=500", "/extensions/201?since=2000-01-03",
                 "/extensions/202", "/rejected", "/?from=2000-01-01&to=2000-01-31"]
        for page in pages:
            text = self.browse(base + page)
            dom = Dom(text)
            self.assertNotIn("script", dom.tags, page)
            self.assertNotIn("img", dom.tags, page)
            self.assertNotIn("onerror", text.replace("onerror=alert", ""), page)
        dom = Dom(self.browse(base + pages[0]))
        numbers = [row["cells"][5] for row in dom.rows]
        for number in HOSTILE_NUMBERS:
            self.assertIn(number, numbers)
        self.assertIn(HOSTILE_NAME, Dom(self.browse(base + "/extensions/202")).text)
        self.assertIn("<script>alert(3)</script>\u010d", Dom(self.browse(base + "/rejected")).text)
        for page in ("/calls", "/"):
            status, headers, _ = self.fetch(base + page)
            self.assertEqual(status, 200)
            self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_bad_parameters_get_400_with_a_plain_message(self):
        base = self.serve()
        cases = [
            ("/calls?since=2000-02-30", "since"),
            ("/calls?since=2000-01-05&until=2000-01-04", "since lies after until"),
            ("/calls?min_cost=1.234", "min_cost"),
            ("/calls?min_cost=-1", "min_cost"),
            ("/calls?min_duration=ten", "min_duration"),
            ("/calls?number_prefix=09%25", "number_prefix"),
            ("/calls?class=cheap", "class"),
            ("/calls?limit=501", "limit"),
            ("/calls?sort=colour", "sort"),
            ("/calls?after=zz.1", "after"),
            ("/calls?extension=" + "1" * 101, "extension"),
            ("/calls?department=a%09b", "department"),
            ("/calls?min_duration=10000001", "min_duration"),
            ("/calls?evil=%3Cscript%3E", "no such query parameter"),
            ("/calls?extension=1&extension=2", "twice"),
            ("/calls?since=%ZZ", "%-escape"),
            ("/?from=2000-01-01", "from and to"),
            ("/?period=next_year", "period"),
            ("/rejected?before=x", "before"),
        ]
        for path, message in cases:
            status, headers, body = self.fetch(base + path)
            self.assertEqual(status, 400, path)
            self.assertTrue(headers["Content-Type"].startswith("text/plain"), path)
            self.assertIn(message, body.decode(), path)
            self.assertNotIn(b"<", body, path)
        port = base.rsplit(":", 1)[1]
        for host, status in (("127.0.0.1:" + port, 200), ("localhost:" + port, 200),
                             ("attacker.example:" + port, 400), ("127.0.0.1:1", 400)):
            self.assertEqual(self.fetch(base + "/healthz", {"Host": host})[0], status, host)
        status, _, _ = self.fetch(base + "/calls?q=" + "x" * 5000)
        self.assertEqual(status, 413)
        for path in ("/etc/passwd", "/../calls.db", "/calls/", "/extensions/201/x", "/style.css/..%2f",
                     "/extensions/999"):
            self.assertEqual(self.fetch(base + path)[0], 404, path)

    def test_healthz_names_the_last_stored_call_and_new_calls_show_on_the_next_load(self):
        base = self.serve()
        last = self.sql("SELECT call_start FROM calls ORDER BY id DESC LIMIT 1")[0][0]
        status, _, body = self.fetch(base + "/healthz")
        self.assertEqual((status, body.decode()), (200, "ok: last call stored started %s, received 2000-01-01T00:00:00Z\n" % last))
        before = self.fetch(base + "/calls.csv")[2].count(b"\n")
        # A collector writes while the server reads.
        result = subprocess.run([PATHS.host, "--input", os.path.join(PATHS.data, "vc.smdr"), "--layout", "VER C",
                                 "--db", self.db, "--quiet"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        added = self.sql("SELECT COUNT(*) FROM calls WHERE source LIKE '%vc.smdr'")[0][0]
        self.assertGreater(added, 0)
        self.assertEqual(self.fetch(base + "/calls.csv")[2].count(b"\n"), before + added)
        last = self.sql("SELECT call_start FROM calls ORDER BY id DESC LIMIT 1")[0][0]
        self.assertIn("started %s," % last, self.fetch(base + "/healthz")[2].decode())

    def test_pages_follow_a_collector_while_it_writes(self):
        live = os.path.join(self.dir, "live.db")
        with open(os.path.join(PATHS.data, "v1.smdr"), "rb") as f:
            lines = f.read().split(b"\r\n")
        collector = subprocess.Popen([PATHS.host, "--input", "-", "--layout", "VER 1", "--db", live, "--quiet"],
                                     stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            def stored():
                try:
                    with sqlite3.connect(live, timeout=1) as conn:
                        return conn.execute("SELECT COUNT(*) FROM calls").fetchone()[0]
                except sqlite3.Error:
                    return 0
            def wait_for_more_than(count):
                deadline = time.monotonic() + 20
                while stored() <= count:
                    self.assertLess(time.monotonic(), deadline, "the collector stored nothing")
                    time.sleep(0.05)
                return stored()
            collector.stdin.write(b"\r\n".join(lines[:80]) + b"\r\n")
            collector.stdin.flush()
            first = wait_for_more_than(0)
            base = self.serve(db=live)
            csv_rows = lambda: self.fetch(base + "/calls.csv")[2].count(b"\n") - 1
            shown = csv_rows()  # the collector may commit again meanwhile
            self.assertTrue(first <= shown <= stored(), (first, shown))
            collector.stdin.write(b"\r\n".join(lines[80:]) + b"\r\n")
            collector.stdin.flush()
            later = wait_for_more_than(first)
            deadline = time.monotonic() + 20
            while csv_rows() < later:  # the collector commits in batches; the page follows each
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            self.assertIsNone(collector.poll(), "the collector is still writing")
        finally:
            collector.stdin.close()
            collector.wait(timeout=30)
        self.assertEqual(csv_rows(), stored())

    def test_without_costs_the_pages_show_calls_and_durations(self):
        plain = os.path.join(self.dir, "plain.db")
        result = subprocess.run([PATHS.host, "--input", os.path.join(PATHS.data, "v1.smdr"), "--layout", "VER 1",
                                 "--db", plain, "--quiet"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        base = self.serve(db=plain)
        with sqlite3.connect(plain) as conn:
            calls, seconds = conn.execute("SELECT COUNT(*), SUM(duration_s) FROM calls"
                                          " WHERE call_date BETWEEN '1999-12-01' AND '2000-01-31'").fetchone()
        dom = Dom(self.fetch(base + "/?from=1999-12-01&to=2000-01-31")[2].decode())
        self.assertEqual((int(dom.by_id["total-calls"]["data-value"]), int(dom.by_id["total-duration"]["data-value"])),
                         (calls, seconds))
        self.assertNotIn("total-cost", dom.by_id)
        self.assertNotIn("EUR", dom.text)
        for page in ("/calls", "/extensions/201"):
            dom = Dom(self.fetch(base + page)[2].decode())
            self.assertGreater(len(dom.rows), 0, page)
            self.assertEqual({len(row["cells"]) for row in dom.rows}, {7}, page)  # no class, destination, cost; the site
            self.assertNotIn("Cost", dom.text, page)

    def test_sigterm_stops_the_server_cleanly(self):
        self.serve()
        server = self.processes[-1]
        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=10), 0)
        self.assertIn("stopping", server.stderr.read())

    def test_a_password_guards_every_page(self):
        password_file = os.path.join(self.dir, "web-password")
        with open(password_file, "w") as f:
            f.write("s3cret-Pass\n")
        base = self.serve("--password-file", password_file)
        right = {"Authorization": "Basic " + base64.b64encode(b"anyone:s3cret-Pass").decode()}
        wrong = {"Authorization": "Basic " + base64.b64encode(b"anyone:s3cret-Pas").decode()}
        # The style sheet is the login page's too: open, and it holds nothing of the calls.
        status, _, sheet = self.fetch(base + "/style.css")
        self.assertEqual(status, 200)
        self.assertNotIn(b"Person", sheet)
        self.assertTrue(sheet.startswith(b":root {"), sheet[:40])
        for path in ("/", "/calls", "/calls.csv", "/extensions/201", "/rejected", "/healthz", "/nothing"):
            for headers in ({}, wrong, {"Authorization": "Bearer s3cret-Pass"}):
                status, answer_headers, body = self.fetch(base + path, headers)
                self.assertEqual(status, 401, (path, headers))
                self.assertIn("Basic", answer_headers["WWW-Authenticate"])
                self.assertNotIn(b"Person", body)
            self.assertEqual(self.fetch(base + path, right)[0], 404 if path == "/nothing" else 200, path)
        self.processes[-1].send_signal(signal.SIGTERM)
        self.processes[-1].wait(timeout=10)
        self.assertNotIn("s3cret", self.processes[-1].stderr.read())

    def test_https_with_a_certificate(self):
        cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                               "-keyout", key, "-out", cert], capture_output=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        base = self.serve("--tls-cert", cert, "--tls-key", key)
        self.assertTrue(base.startswith("https://"))
        context = ssl.create_default_context(cafile=cert)
        status, _, body = self.fetch(base + "/healthz", context=context)
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"ok: "))

    def test_on_the_default_port_a_host_header_without_it_is_answered(self):
        # urllib, as a browser, leaves the scheme's default port out of Host.
        if os.geteuid() != 0:
            self.skipTest("binding port 80 needs root")
        server = subprocess.Popen([PATHS.host, "serve", "--db", self.db, "--listen", "127.0.0.1:80"],
                                  stderr=subprocess.PIPE, text=True)
        self.processes.append(server)
        line = server.stderr.readline()
        if "cannot listen" in line:
            self.skipTest("port 80 of 127.0.0.1 is taken: " + line.strip())
        self.assertIn("listening on http://127.0.0.1:80/", line)
        for url in ("http://127.0.0.1/healthz", "http://localhost/healthz", "http://127.0.0.1:80/healthz"):
            self.assertEqual(self.fetch(url)[0], 200, url)
        self.assertEqual(self.fetch("http://127.0.0.1/healthz", headers={"Host": "evil.example"})[0], 400)
        # Elsewhere the port stays part of the name.
        base = self.serve()
        self.assertEqual(self.fetch(base + "/healthz")[0], 200)
        self.assertEqual(self.fetch(base + "/healthz", headers={"Host": "127.0.0.1"})[0], 400)

    def test_unsafe_binds_and_unusable_databases_are_refused_at_start(self):
        password_file = os.path.join(self.dir, "pw")
        with open(password_file, "w") as f:
            f.write("pw\n")
        newer, older = os.path.join(self.dir, "newer.db"), os.path.join(self.dir, "older.db")
        for path, version in ((newer, 99), (older, 3)):
            shutil.copy(self.db, path)
            with sqlite3.connect(path) as conn:
                conn.execute("PRAGMA user_version = %d" % version)
        cases = [
            (["--listen", "0.0.0.0:0"], 2, "needs --password-file"),
            (["--listen", "[::]:0", "--password-file", password_file], 2, "--insecure-http"),
            (["--listen", "127.0.0.1:0", "--tls-cert", password_file], 2, "go together"),
            (["--db", os.path.join(self.dir, "missing.db")], 1, "no database at"),
            (["--db", newer], 1, "version 99"),
            (["--db", older], 1, "version 3"),
        ]
        for argv, status, message in cases:
            if "--db" not in argv:
                argv = ["--db", self.db, *argv]
            result = subprocess.run([PATHS.host, "serve", *argv, *([] if "--listen" in argv else
                                                                   ["--listen", "127.0.0.1:0"])],
                                    capture_output=True, text=True, timeout=20)
            self.assertEqual(result.returncode, status, (argv, result.stderr))
            self.assertIn(message, result.stderr, argv)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--chromium", default="")
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    # One browser test asked for by name (as ctest does): skipped as a whole.
    if chromium() is None and any(name.split(".")[-1] in BROWSER_TESTS for name in rest):
        print("SKIPPED: " + NO_CHROMIUM, file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
