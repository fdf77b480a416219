#!/usr/bin/env python3
"""The pages a manager works with, by plain HTTP over the database of
web_test.py: what every matching call comes to beside a page of them, the
alerts and their deliveries, the rejected lines with their own bytes and
their time basis, and two sites in one database whose extensions stay
apart on every page. Python 3 standard library only.

    pages_test.py --host BIN --data DIR [unittest args]
"""

import argparse
import html.parser
import os
import sqlite3
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_test  # noqa: E402
from web_test import Dom, make_database  # noqa: E402

HOSTILE_RULE = "<img src=x onerror=alert(4)>"


class Rows(html.parser.HTMLParser):
    """The rows of the table with `table_id`: each row's attributes and its cells' texts; and every tag seen."""

    def __init__(self, text, table_id):
        super().__init__(convert_charrefs=True)
        self.table_id, self.rows, self.tags, self.inputs = table_id, [], [], []
        self.texts = {}  # element id -> its text
        self._in_table = False
        self._row = None
        self._ids = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if tag == "input":
            self.inputs.append(attrs.get("name"))
        if tag == "table":
            self._in_table = attrs.get("id") == self.table_id
        if self._in_table and tag == "tr" and self._row is None:
            self._row = {"attrs": attrs, "cells": [], "links": []}
        if self._row is not None and tag == "td":
            self._row["cells"].append("")
        if self._row is not None and tag == "a":
            self._row["links"].append(attrs.get("href"))
        self._ids.append(attrs.get("id"))

    def handle_endtag(self, tag):
        if tag == "tr" and self._row is not None:
            if self._row["cells"]:
                self.rows.append(self._row)
            self._row = None
        if tag == "table":
            self._in_table = False
        if self._ids:
            self._ids.pop()

    def handle_data(self, data):
        if self._row is not None and self._row["cells"]:
            self._row["cells"][-1] += data
        for element in self._ids:
            if element:
                self.texts[element] = self.texts.get(element, "") + data


class ManagerPages(web_test.ServeTest):
    """ServeTest's server, database and helpers; only the tests below run (by name)."""

    def page(self, base, path, status=200):
        code, _, body = self.fetch(base + path)
        self.assertEqual(code, status, path)
        return body.decode()

    # -- the call list's totals

    def test_the_call_list_totals_every_matching_call_beside_its_page(self):
        base = self.serve()
        cases = [
            ({}, "1"),
            ({"extension": "201"}, "c.extension = '201'"),
            ({"class": "mobile", "min_cost": "0.5"}, "c.class = 'mobile' AND c.cost_cents >= 50"),
            ({"department": "Sales", "since": "2000-01-03"},
             "e.department = 'Sales' AND c.call_start >= '2000-01-03 00:00:00'"),
            ({"number_prefix": "99999"}, "0"),
        ]
        for parameters, where in cases:
            with self.subTest(parameters=parameters):
                dom = Dom(self.page(base, "/calls?" + urllib.parse.urlencode({**parameters, "limit": 3})))
                [(calls, seconds, cents, unrated)] = self.sql(
                    "SELECT COUNT(*), COALESCE(SUM(c.duration_s), 0), COALESCE(SUM(c.cost_cents), 0),"
                    " SUM(c.cost_cents IS NULL) FROM calls c LEFT JOIN extensions e ON e.extension = c.extension"
                    " WHERE " + where)
                shown = {k: int(dom.by_id["match-" + k]["data-value"]) for k in ("calls", "duration", "cost", "unrated")}
                self.assertEqual(shown, {"calls": calls, "duration": seconds, "cost": cents, "unrated": unrated or 0})
                self.assertEqual(len(dom.rows), min(calls, 3))
                self.assertIn("%d on this page" % len(dom.rows), dom.text)
        self.assertGreater(self.sql("SELECT COUNT(*) FROM calls WHERE extension = '201'")[0][0], 3)

    # -- the alerts

    def add_alerts(self):
        """135 alerts of calls (two channels each, sent to the desk, pending or failed at the hook) and one of a
        silent PBX; returns the deliveries as (uid, channel, state) newest first."""
        with sqlite3.connect(self.db) as conn:
            calls = conn.execute("SELECT id, call_start, site FROM calls ORDER BY id LIMIT 135").fetchall()
            self.assertEqual(len(calls), 135)
            for n, (call_id, start, site) in enumerate(calls):
                rule = HOSTILE_RULE if n == 7 else ("abroad" if n % 2 else "long-call")
                conn.execute("INSERT INTO alerts (uid, site, rule, kind, call_id, raised_at, event_time, subject,"
                             " body, json) VALUES (?, ?, ?, 'call', ?, '2026-01-01T10:00:00Z', ?, 'subject', '', '{}')",
                             ("u%03d" % n, site, rule, call_id, start))
                alert = conn.execute("SELECT last_insert_rowid()").fetchone()[0]
                conn.execute("INSERT INTO alert_deliveries (alert, channel, state, attempts, created_ms,"
                             " next_attempt_ms, sent_at) VALUES (?, 'desk', 'sent', 1, 0, 0, '2026-01-01T10:00:01Z')",
                             (alert,))
                conn.execute("INSERT INTO alert_deliveries (alert, channel, state, attempts, created_ms,"
                             " next_attempt_ms, last_error) VALUES (?, 'hook', ?, ?, 0, 0, 'HTTP 503 <b>')",
                             (alert, "failed" if n % 5 == 0 else "pending", 19 if n % 5 == 0 else 2))
            conn.execute("INSERT INTO alerts (uid, site, rule, kind, call_id, raised_at, event_time, subject, body,"
                         " json) VALUES ('silent', 'hq', 'pbx-silent', 'silent', NULL, '2026-01-01T10:00:00Z',"
                         " '1999-01-01 10:00:00', ?, '', '{}')", ("no call for 3600 s <script>",))
            conn.execute("INSERT INTO alert_deliveries (alert, channel, state, attempts, created_ms,"
                         " next_attempt_ms) VALUES (last_insert_rowid(), 'desk', 'pending', 0, 0, 0)")
        return self.sql("SELECT a.uid, d.channel, d.state FROM alerts a JOIN alert_deliveries d ON d.alert = a.id"
                        " ORDER BY a.event_time DESC, a.id DESC, d.channel DESC")

    def alert_pages(self, base, query):
        """Every row of /alerts?QUERY, page after page: (uid, channel, cells, links)."""
        seen, path = [], "/alerts?" + query
        while path:
            text = self.page(base, path)
            rows = Rows(text, "alerts")
            seen += [(r["attrs"]["data-alert"], r["attrs"]["data-channel"], r["cells"], r["links"])
                     for r in rows.rows if "data-alert" in r["attrs"]]
            path = Dom(text).rel.get("next")
            self.assertLess(len(seen), 1000, "paging does not end")
        return seen

    def test_the_alerts_page_shows_every_delivery_with_its_rule_state_and_call(self):
        deliveries = self.add_alerts()
        base = self.serve()
        seen = self.alert_pages(base, "")
        self.assertEqual([(uid, channel) for uid, channel, _, _ in seen], [(u, c) for u, c, _ in deliveries])
        self.assertGreater(len(seen), 200)  # more than one page
        states = {(u, c): s for u, c, s in deliveries}
        for uid, channel, cells, links in seen:
            self.assertIn(states[(uid, channel)], cells)
        # A call's alert names its rule and links to the caller; the silent PBX's says what happened.
        by_uid = {uid: (cells, links) for uid, channel, cells, links in seen}
        [(extension, number, rule)] = self.sql("SELECT c.extension, c.dialed_number, a.rule FROM alerts a JOIN calls c"
                                               " ON c.id = a.call_id WHERE a.uid = 'u001'")
        cells, links = by_uid["u001"]
        self.assertIn(rule, cells[1])
        self.assertIn("%s \u2192 %s" % (extension, number), cells[3])
        self.assertEqual(links, ["/extensions/" + extension])
        self.assertIn("no call for 3600 s <script>", by_uid["silent"][0][3])
        self.assertIn(HOSTILE_RULE, by_uid["u007"][0][1])
        for state in ("pending", "sent", "failed"):
            with self.subTest(state=state):
                text = self.page(base, "/alerts?state=" + state)
                self.assertEqual(int(Dom(text).by_id["alerts-" + state]["data-value"]),
                                 sum(1 for _, _, s in deliveries if s == state))
                rows = self.alert_pages(base, "state=" + state)
                self.assertEqual([(u, c) for u, c, _, _ in rows], [(u, c) for u, c, s in deliveries if s == state])
                # The command lists the same deliveries, oldest first.
                listed = subprocess.run([web_test.PATHS.host, "alerts", "--db", self.db, "--state", state, "--csv"],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                header, *lines = [line.split(",") for line in listed.stdout.splitlines()]
                at = header.index("alert_id"), header.index("channel")
                self.assertEqual([(line[at[0]], line[at[1]]) for line in lines][::-1],
                                 [(u, c) for u, c, _, _ in rows])
        # Texts from a rules file, a channel or a subject make no element.
        tags = Rows(self.page(base, "/alerts"), "alerts").tags
        self.assertNotIn("img", tags)
        self.assertNotIn("script", tags)
        self.assertNotIn("b", tags)
        for path, message in (("/alerts?state=lost", "state"), ("/alerts?after=zz", "after"),
                              ("/alerts?since=2000-02-30", "since"), ("/alerts?site=a%01b", "site"),
                              ("/alerts?sort=rule", "no such query parameter")):
            with self.subTest(path=path):
                self.assertIn(message, self.page(base, path, 400))

    # -- the rejected lines

    def test_the_rejected_lines_keep_their_columns_and_say_their_time_is_utc(self):
        with sqlite3.connect(self.db) as conn:
            conn.execute("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
                         " ('branch', 'file:b', '2000-01-09T08:00:00Z', 'date', 'bad date', ?)",
                         (b"31/02/00 09:40 02 T004 N 203   0915551234           00:01'12  00003",))
        base = self.serve()
        text = self.page(base, "/rejected")
        # Control bytes show as \xNN, as everywhere a PBX's bytes are shown.
        lines = ["".join("\\x%02x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7F else c for c in row[0].decode("cp1250"))
                 for row in self.sql("SELECT line FROM rejected ORDER BY id DESC")]
        shown = Pre(text).lines
        self.assertEqual(shown, lines)
        rows = Rows(text, "rejected")
        self.assertIn("Received (UTC)", text)
        self.assertEqual(rows.rows[0]["cells"][0], "Sun 9 Jan 2000 08:00:00")
        footer = rows.texts["time-basis"]
        self.assertIn("UTC", footer)
        self.assertNotIn("times are the PBX's local time", footer)
        # One site's lines only.
        text = self.page(base, "/rejected?site=branch")
        self.assertEqual(Pre(text).lines, [lines[0]])
        self.assertEqual(Rows(text, "rejected").inputs.count("site"), 1)
        self.assertIn("site", self.page(base, "/rejected?site=a%01b", 400))
        # The calls pages keep the PBX's time.
        self.assertIn("PBX's local time", Rows(self.page(base, "/calls"), "calls").texts["time-basis"])

    # -- two sites in one database

    def two_sites(self):
        db = self.path("sites.db")
        for site in ("zagreb", "split"):
            result = subprocess.run([web_test.PATHS.host, "--input", os.path.join(web_test.PATHS.data, "v1.smdr"),
                                     "--layout", "VER 1", "--db", db, "--site", site, "--quiet"],
                                    capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
        with sqlite3.connect(db) as conn:
            conn.execute("INSERT INTO extensions VALUES ('201', 'Ana', 'Sales')")
            # Split's 201 made a few more calls.
            conn.execute("INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                         " call_kind, reserved1, reserved2, source, received_at, site) SELECT call_date, call_start,"
                         " duration_s + 1, extension, pulses, dialed_number, 0, 0, 0, 'file:more', received_at, 'split'"
                         " FROM calls WHERE site = 'split' AND extension = '201'")
        self.db = db
        return db

    def test_two_sites_in_one_database_keep_their_extensions_apart_on_every_page(self):
        db = self.two_sites()
        base = self.serve(db=db)
        # The month with most of 201's calls.
        month = self.sql("SELECT substr(call_start, 1, 7) FROM calls WHERE extension = '201' GROUP BY 1"
                         " ORDER BY COUNT(*) DESC, 1 LIMIT 1")[0][0]
        first, last = month + "-01", month + "-28"
        span = "from=%s&to=%s" % (first, last)
        between = (first + " 00:00:00", last + " 23:59:59")
        # The dashboard: each site's calls, and each site's extensions.
        text = self.page(base, "/?" + span)
        per_site = [(r["cells"][0], int(r["cells"][1].replace(",", ""))) for r in Rows(text, "per-site").rows]
        self.assertEqual(per_site, self.sql("SELECT site, COUNT(*) FROM calls WHERE call_start BETWEEN ? AND ?"
                                            " GROUP BY site ORDER BY site", *between))
        top = Rows(text, "top-extensions").rows
        tops = [(r["cells"][0], int(r["cells"][1].replace(",", ""))) for r in top]
        for site in ("split", "zagreb"):
            [(calls,)] = self.sql("SELECT COUNT(*) FROM calls WHERE extension = '201' AND site = ? AND call_start"
                                  " BETWEEN ? AND ?", site, *between)
            self.assertIn(("201 Ana " + site, calls), tops)
            self.assertIn("/extensions/201?site=%s&since=%s&until=%s" % (site, first, last),
                          [link for r in top for link in r["links"]])
        # One site's dashboard is that site's calls alone.
        dom = Dom(self.page(base, "/?site=split&" + span))
        [(calls, seconds)] = self.sql("SELECT COUNT(*), SUM(duration_s) FROM calls WHERE site = 'split' AND"
                                      " call_start BETWEEN ? AND ?", *between)
        self.assertEqual((int(dom.by_id["total-calls"]["data-value"]), int(dom.by_id["total-duration"]["data-value"])),
                         (calls, seconds))
        self.assertIn("site-note", dom.by_id)
        # An extension without a site: the sites that have it, to choose from.
        text = self.page(base, "/extensions/201")
        choice = Rows(text, "sites").rows
        self.assertEqual([(r["cells"][0], r["cells"][1], int(r["cells"][3])) for r in choice],
                         [(site, "Ana", calls) for site, calls in
                          self.sql("SELECT site, COUNT(*) FROM calls WHERE extension = '201' GROUP BY site"
                                   " ORDER BY site")])
        self.assertEqual([r["links"][0] for r in choice], ["/extensions/201?site=split", "/extensions/201?site=zagreb"])
        self.assertEqual(Dom(text).rows, [])
        # An extension of a site: its calls only, every one.
        for site in ("split", "zagreb"):
            with self.subTest(site=site):
                dom = Dom(self.page(base, "/extensions/201?limit=500&site=" + site))
                self.assertEqual({row["id"] for row in dom.rows},
                                 {r[0] for r in self.sql("SELECT id FROM calls WHERE extension = '201' AND site = ?",
                                                         site)})
                self.assertIn("Extension 201 at " + site, dom.text)
                self.assertEqual(int(dom.by_id["total-calls"]["data-value"]), len(dom.rows))
                # The call list of a site, with a field for it, links to that site's extensions.
                text = self.page(base, "/calls?limit=500&site=" + site)
                rows = Rows(text, "calls")
                self.assertIn("site", rows.inputs)
                calls = [r for r in rows.rows if "data-call-id" in r["attrs"]]
                self.assertEqual({int(r["attrs"]["data-call-id"]) for r in calls},
                                 {r[0] for r in self.sql("SELECT id FROM calls WHERE site = ?", site)})
                self.assertEqual({r["links"][0].split("?")[1] for r in calls}, {"site=" + site})
        for path in ("/?site=a%01b", "/extensions/201?site=" + "x" * 101, "/calls?site=a%01b"):
            with self.subTest(path=path):
                self.assertIn("site", self.page(base, path, 400))
        self.assertEqual(self.fetch(base + "/extensions/201?site=nowhere")[0], 404)

    def test_a_store_of_one_site_shows_no_site_choice_and_no_site_in_its_links(self):
        base = self.serve()
        self.assertEqual(self.sql("SELECT COUNT(DISTINCT site) FROM calls"), [(1,)])
        text = self.page(base, "/extensions/201")
        self.assertNotIn("site-choice", text)
        self.assertGreater(len(Dom(text).rows), 0)
        for path in ("/", "/calls", "/extensions/201"):
            with self.subTest(path=path):
                text = self.page(base, path)
                self.assertNotIn("site=", text)
                self.assertNotIn("per-site", text)
                self.assertNotIn('name="site"', text)


class Pre(html.parser.HTMLParser):
    """The texts of the <pre class="line"> elements."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.lines, self._in = [], False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        if tag == "pre" and dict(attrs).get("class") == "line":
            self._in = True
            self.lines.append("")

    def handle_endtag(self, tag):
        if tag == "pre":
            self._in = False

    def handle_data(self, data):
        if self._in:
            self.lines[-1] += data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--data", required=True)
    args, rest = parser.parse_known_args()
    web_test.PATHS.__dict__.update(vars(args), chromium="")
    # The class runs ServeTest's fixture; without names only its own tests run.
    own = ["ManagerPages." + name for name in vars(ManagerPages) if name.startswith("test_")]
    names = [arg for arg in rest if not arg.startswith("-")]
    unittest.main(argv=[sys.argv[0], *rest, *([] if names else own)], verbosity=2)


if __name__ == "__main__":
    main()
