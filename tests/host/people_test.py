#!/usr/bin/env python3
"""People: accounts, logins, scopes, masked numbers and the access log, end
to end. The demo's sample imported at two sites (with the lines the module
refuses and the alerts two rules raise), accounts made with `smdr-host
users`, `smdr-host serve` on a loopback port read by plain HTTP and, for
the login flow, by headless Chromium. Python 3 standard library only.

    people_test.py --host BIN --samples DIR [--chromium BIN] [unittest args]

A test that needs Chromium ends with status 77 (skipped) when there is none.
"""

import argparse
import csv
import html.parser
import io
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from host_test_case import SCHEMA_VERSION, HostTestCase
import sample_pages
from page_browser import Browser

PATHS = argparse.Namespace()
SKIPPED = 77

# The accounts of the fixture: name -> (role, departments, sites, mail).
ACCOUNTS = {
    "ana": ("admin", [], [], ""),
    "marko": ("manager", ["sales"], ["hq"], "marko@example.hr"),  # the directory says Sales: any letter case
    "iva": ("manager", [], ["branch"], "iva@example.hr"),
    "desk": ("viewer", [], [], ""),
}
PASSWORD = "%s-pass-word"  # each account's password, by its name
SETTINGS = "mask_digits = { manager = 0, viewer = 3 }\n"
SITES = ("hq", "branch")


def chromium():
    found = PATHS.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
    return found if found and os.path.exists(found) else None


class Page(html.parser.HTMLParser):
    """What the tests read of a page: elements by id with their text, the call rows, the tables' rows."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.by_id, self.calls, self.tables, self.inputs = {}, [], {}, {}
        self._open, self._table, self._row = [], None, None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table" and "id" in attrs:
            self._table = attrs["id"]
            self.tables[self._table] = []
        if tag == "tr" and self._table is not None:
            self._row = {"attrs": attrs, "cells": []}
        if tag == "td" and self._row is not None:
            self._row["cells"].append("")
        if tag == "input" and "name" in attrs:
            self.inputs[attrs["name"]] = attrs.get("value", "")
        if "id" in attrs:
            attrs["text"] = ""
            self.by_id[attrs["id"]] = attrs
        self._open.append(attrs)

    def handle_endtag(self, tag):
        if tag == "tr" and self._row is not None:
            if self._row["cells"]:
                self.tables[self._table].append(self._row)
                if "data-call-id" in self._row["attrs"]:
                    self.calls.append(self._row)
            self._row = None
        if tag == "table":
            self._table = None
        if self._open:
            self._open.pop()

    def handle_data(self, data):
        if self._row is not None and self._row["cells"]:
            self._row["cells"][-1] += data
        for attrs in self._open:
            if "text" in attrs:
                attrs["text"] += data


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *_):
        return None


class Client:
    """One browser's worth of HTTP: its cookies, redirects not followed."""

    def __init__(self, base):
        self.base = base
        self.cookies = {}

    def request(self, path, data=None, headers=None):
        """(status, headers, body text)."""
        headers = dict(headers or {})
        if self.cookies:
            headers["Cookie"] = "; ".join("%s=%s" % item for item in self.cookies.items())
        body = urllib.parse.urlencode(data).encode() if data is not None else None
        opener = urllib.request.build_opener(NoRedirect)
        try:
            answer = opener.open(urllib.request.Request(self.base + path, data=body, headers=headers), timeout=20)
            status, answer_headers, text = answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            status, answer_headers, text = error.code, error.headers, error.read()
        for cookie in answer_headers.get_all("Set-Cookie") or []:
            name, _, rest = cookie.partition("=")
            value = rest.split(";", 1)[0]
            if "Max-Age=0" in cookie:
                self.cookies.pop(name, None)
            else:
                self.cookies[name] = value
        return status, answer_headers, text.decode("utf-8")

    def login(self, name, password=None, expect=303):
        status, _, form = self.request("/login")
        assert status == 200, (status, form)
        token = Page(form).inputs["login_token"]
        status, headers, text = self.request("/login", {"user": name, "password": password or PASSWORD % name,
                                                        "next": "/", "login_token": token})
        assert status == expect, (name, status, text)
        return status, headers, text


def call_rows(text):
    """The rows of a calls CSV, as dicts."""
    return list(csv.DictReader(io.StringIO(text)))


class People(HostTestCase):
    prefix = "smdr-people-"

    def setUp(self):
        super().setUp()
        self.servers = []
        sample_pages.make_sample_database(PATHS.host, PATHS.samples, self.dir, self.db, site="hq")
        # The same office's calls again at a second site, with refused lines of its own.
        for log in (os.path.join(PATHS.samples, "sample.smdr"), self.write("refused.smdr", b"\r\n".join(
                sample_pages.REFUSED_LINES[:2]) + b"\r\n")):
            self.host("--input", log, "--layout", "VER 1", "--db", self.db, "--site", "branch", "--tariff",
                      os.path.join(PATHS.samples, "tariff.csv"), "--directory",
                      os.path.join(PATHS.samples, "directory.csv"), "--quiet", "--no-progress")
        for name, (role, departments, sites, mail) in ACCOUNTS.items():
            argv = ["users", "add", name, "--role", role, "--db", self.db]
            for department in departments:
                argv += ["--department", department]
            for site in sites:
                argv += ["--site", site]
            if mail:
                argv += ["--mail", mail]
            self.host(*argv, input=PASSWORD % name + "\n")
        self.settings = self.write("smdr-host.toml", SETTINGS)

    def tearDown(self):
        for server in self.servers:
            server.close()
        super().tearDown()

    def host(self, *argv, input=None, status=0):
        result = subprocess.run([PATHS.host, *argv], capture_output=True, text=True, timeout=60, input=input)
        self.assertEqual(result.returncode, status, (argv, result.stdout, result.stderr))
        return result

    def serve(self, *extra):
        server = sample_pages.Server(PATHS.host, "--db", self.db, "--config", self.settings, *extra)
        self.servers.append(server)
        return server.base

    def sql(self, query, *parameters):
        with sqlite3.connect(self.db) as conn:
            return conn.execute(query, parameters).fetchall()

    def in_scope(self, name, columns="c.id"):
        """The calls the account may see, by the SQL of the test itself."""
        _, departments, sites, _ = ACCOUNTS[name]
        where, values = ["1"], []
        if departments:
            where.append("lower(e.department) IN (%s)" % ",".join("?" * len(departments)))
            values += [d.lower() for d in departments]
        if sites:
            where.append("c.site IN (%s)" % ",".join("?" * len(sites)))
            values += sites
        return self.sql("SELECT %s FROM calls c LEFT JOIN extensions e ON e.extension = c.extension WHERE %s"
                        " ORDER BY c.call_start, c.id" % (columns, " AND ".join(where)), *values)

    def audit(self, *argv):
        return call_rows(self.host("audit", "--db", self.db, "--csv", *argv).stdout)

    # -- accounts

    def test_users_add_list_passwd_and_remove_keep_no_password_in_the_clear(self):
        listed = self.host("users", "list", "--db", self.db).stdout
        self.assertIn("marko  manager  sales", listed)
        self.assertIn("iva    manager  any          branch", listed)
        hashes = self.sql("SELECT name, password_hash FROM users ORDER BY name")
        self.assertEqual([name for name, _ in hashes], sorted(ACCOUNTS))
        for name, hash_ in hashes:
            self.assertTrue(hash_.startswith("$argon2id$v=19$m=65536,t=2,p=1$"), hash_)
        with open(self.db, "rb") as f:
            stored = f.read()
        for name in ACCOUNTS:
            self.assertNotIn((PASSWORD % name).encode(), stored)
        # Refusals: each changes nothing.
        for argv, input_, status, message in [
            (["users", "add", "ana", "--role", "viewer"], "another-password\n", 1, "has an account ana already"),
            (["users", "add", "new", "--role", "viewer"], "short\n", 2, "shorter than 8"),
            (["users", "add", "new", "--role", "boss"], "long-enough\n", 2, "--role"),
            (["users", "add", "new", "--role", "admin", "--site", "hq"], "long-enough\n", 2, "an admin sees every"),
            (["users", "add", "new", "--role", "viewer", "--mail", "a@b\r\nBcc: x@y"], "long-enough\n", 2, "--mail"),
            (["users", "add", "new one", "--role", "viewer"], "long-enough\n", 2, "name"),
            (["users", "remove", "nobody"], None, 1, "no account nobody"),
            (["users", "passwd", "nobody"], "long-enough\n", 1, "no account nobody"),
        ]:
            result = subprocess.run([PATHS.host, *argv, "--db", self.db], capture_output=True, text=True, timeout=30,
                                    input=input_)
            self.assertEqual(result.returncode, status, (argv, result.stderr))
            self.assertIn(message, result.stderr, argv)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM users")[0][0], len(ACCOUNTS))
        # --site and --department each take one value, as often as they are given, before the name or after it.
        self.host("users", "add", "--site", "hq", "--site", "branch", "zed", "--role", "viewer", "--department",
                  "Sales", "--db", self.db, input="long-enough\n")
        self.assertEqual(self.sql("SELECT kind, value FROM user_scopes s JOIN users u ON u.id = s.user_id"
                                  " WHERE u.name = 'zed' ORDER BY kind, value"),
                         [("department", "Sales"), ("site", "branch"), ("site", "hq")])
        self.host("users", "remove", "zed", "--db", self.db)
        # The password from a file; then a new one, and the old sessions end.
        base = self.serve()
        marko = Client(base)
        marko.login("marko")
        self.assertEqual(marko.request("/calls")[0], 200)
        new_password = self.write("new.pw", "a-new-pass-word\n")
        self.host("users", "passwd", "marko", "--password-file", new_password, "--db", self.db)
        self.assertEqual(marko.request("/calls")[0], 401)
        Client(base).login("marko", expect=403)
        Client(base).login("marko", "a-new-pass-word")
        self.assertNotIn("a-new-pass-word", "".join(h for _, h in self.sql("SELECT name, password_hash FROM users")))
        self.host("users", "remove", "marko", "--db", self.db)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM user_scopes s LEFT JOIN users u ON u.id = s.user_id"
                                  " WHERE u.id IS NULL")[0][0], 0)
        Client(base).login("marko", "a-new-pass-word", expect=403)

    # -- what each account sees

    def test_every_page_and_csv_as_an_admin_a_manager_and_a_viewer(self):
        base = self.serve()
        admin_csv = None
        clients = {}
        for name in ACCOUNTS:
            clients[name] = Client(base)
            clients[name].login(name)
        for name, client in clients.items():
            with self.subTest(account=name):
                role, departments, sites, _ = ACCOUNTS[name]
                masked = role == "viewer"
                expected = self.in_scope(name, "c.site, c.call_start, c.extension, c.dialed_number, c.cost_cents")
                self.assertGreater(len(expected), 0)
                # The CSV: exactly the calls in scope, numbers masked as the role says, costs whole.
                status, _, text = client.request("/calls.csv")
                self.assertEqual(status, 200)
                rows = call_rows(text)
                shown = [(r["site"], r["call_start"], r["extension"], r["dialed_number"]) for r in rows]
                wanted = [(s, t, x, n[:-3] + "XXX" if masked else n) for s, t, x, n, _ in expected]
                self.assertEqual(shown, wanted)
                self.assertEqual(sum(round(float(r["cost"]) * 100) for r in rows if r["cost"]),
                                 sum(c or 0 for *_, c in expected))
                if admin_csv is None:
                    admin_csv = shown
                else:  # a subset of the admin's, position for position
                    keys = {row[:3] for row in admin_csv}
                    self.assertTrue({row[:3] for row in shown} <= keys)
                # The dashboard over every call, its totals those of the scope.
                status, _, text = client.request("/?from=2026-01-01&to=2026-01-31")
                self.assertEqual(status, 200)
                page = Page(text)
                self.assertEqual(int(page.by_id["total-calls"]["data-value"]), len(expected))
                self.assertIn(name, page.by_id["signed-in"]["text"])
                # The call list's first page and its totals.
                status, _, text = client.request("/calls?limit=500&order=asc")
                self.assertEqual(status, 200)
                page = Page(text)
                self.assertEqual(int(page.by_id["match-calls"]["data-value"]), len(expected))
                ids = [int(r["attrs"]["data-call-id"]) for r in page.calls]
                self.assertEqual(ids, [r[0] for r in self.in_scope(name)][:500])
                numbers = [r["cells"][5] for r in page.calls]
                self.assertTrue(all(n.endswith("XXX") for n in numbers) if masked else
                                not any("X" in n for n in numbers), numbers[:5])
                # An extension of the scope, and one beyond it (Purchasing).
                for extension, site, mine in (("202", "hq", name != "iva"), ("204", "hq", name in ("ana", "desk")),
                                              ("204", "branch", name != "marko")):
                    status, _, text = client.request("/extensions/%s?site=%s" % (extension, site))
                    self.assertEqual(status, 200 if mine else 404, (extension, site))
                    if mine:
                        self.assertEqual(int(Page(text).by_id["total-calls"]["data-value"]), len(self.sql(
                            "SELECT 1 FROM calls WHERE extension = ? AND site = ?", extension, site)))
                # Sites and departments beyond the scope answer 404; a number prefix where digits are hidden, 400.
                for path in ("/?site=branch", "/calls?site=branch", "/calls.csv?site=branch", "/rejected?site=branch",
                             "/alerts?site=branch", "/calls?department=Purchasing"):
                    beyond = (bool(sites) and "branch" not in sites) or (
                        "department=" in path and bool(departments))
                    self.assertEqual(client.request(path)[0], 404 if beyond else 200, path)
                self.assertEqual(client.request("/calls?number_prefix=09")[0], 400 if masked else 200)
                self.assertEqual(client.request("/calls?sort=number")[0], 400 if masked else 200)
                # Rejected lines: their sites' to those who see whole numbers of every department.
                status, _, text = client.request("/rejected")
                page = Page(text)
                lines = [r for r in page.tables["rejected"] if "data-rejected-id" in r["attrs"]]
                if departments or masked:
                    self.assertEqual(lines, [])
                    self.assertIn("rejected-not-shown", page.by_id)
                else:
                    where = "1" if not sites else "site IN ('%s')" % "','".join(sites)
                    self.assertEqual(len(lines), self.sql("SELECT COUNT(*) FROM rejected WHERE " + where)[0][0])
                # Alerts: of their sites, and with departments only those about a call of them.
                status, _, text = client.request("/alerts")
                alerts = {r["attrs"]["data-alert"] for r in Page(text).tables["alerts"] if "data-alert" in r["attrs"]}
                where = ["1"]
                if sites:
                    where.append("a.site IN ('%s')" % "','".join(sites))
                if departments:
                    where.append("lower(e.department) IN ('%s')" % "','".join(departments))
                expected_alerts = {r[0] for r in self.sql(
                    "SELECT a.uid FROM alerts a LEFT JOIN calls c ON c.id = a.call_id LEFT JOIN extensions e"
                    " ON e.extension = c.extension WHERE " + " AND ".join(where))}
                self.assertEqual(alerts, expected_alerts)
        self.assertGreater(len(self.sql("SELECT 1 FROM alerts")), 0)

    def test_report_and_calls_as_a_user_are_scoped_masked_and_logged(self):
        for name in ("marko", "desk"):
            report = self.host("report", "--db", self.db, "--by", "extension", "--csv", "--as-user", name,
                               "--config", self.settings).stdout
            # The totals row's "(total)" stands in the first column (site, where there are several).
            extensions = {row["extension"] for row in call_rows(report) if "(total)" not in row.values()}
            self.assertEqual(extensions, {r[0] for r in self.in_scope(name, "DISTINCT c.extension")})
            calls = call_rows(self.host("calls", "--db", self.db, "--csv", "--as-user", name, "--config",
                                        self.settings).stdout)
            numbers = [r["dialed_number"] for r in calls]
            self.assertEqual(len(calls), len(self.in_scope(name)))
            if name == "desk":
                self.assertTrue(all(n.endswith("XXX") for n in numbers))
        self.host("calls", "--db", self.db, "--as-user", "marko", "--site", "branch", status=1)
        self.host("calls", "--db", self.db, "--as-user", "desk", "--config", self.settings, "--number-prefix", "09",
                  status=1)
        self.host("calls", "--db", self.db, "--as-user", "nobody", status=1)
        logged = [(r["user"], r["action"], r["rows"]) for r in self.audit()]
        self.assertEqual(logged, [
            ("marko", "report", str(len(self.in_scope("marko", "DISTINCT c.site, c.extension")))),
            ("marko", "calls", str(len(self.in_scope("marko")))),
            ("desk", "report", str(len(self.in_scope("desk", "DISTINCT c.site, c.extension")))),
            ("desk", "calls", str(len(self.in_scope("desk")))),
        ])

    # -- logins

    def test_login_logout_and_the_session_cookie_over_http(self):
        base = self.serve("--session-idle", "60", "--session-lifetime", "600")
        client = Client(base)
        # A browser without a session goes to the login page, a script gets the Basic challenge.
        status, headers, _ = client.request("/calls?extension=202", headers={"Accept": "text/html"})
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/login?next=%2Fcalls%3Fextension%3D202")
        status, headers, _ = client.request("/calls")
        self.assertEqual(status, 401)
        self.assertIn("Basic", headers["WWW-Authenticate"])
        status, headers, _ = client.request("/login")
        login_cookie = [c for c in headers.get_all("Set-Cookie") if c.startswith("smdr_login=")][0]
        self.assertIn("HttpOnly", login_cookie)
        self.assertIn("SameSite=Strict", login_cookie)
        token = Page(_).inputs["login_token"]
        # A login form posted from elsewhere, or without its cookie, is refused.
        self.assertEqual(Client(base).request("/login", {"user": "ana", "password": PASSWORD % "ana",
                                                         "login_token": token})[0], 403)
        self.assertEqual(client.request("/login", {"user": "ana", "password": PASSWORD % "ana", "login_token": token},
                                        headers={"Origin": "http://evil.example"})[0], 403)
        status, headers, _ = client.request("/login", {"user": "ana", "password": PASSWORD % "ana",
                                                       "login_token": token, "next": "//evil.example/x"})
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/")  # only a page of this server
        session = [c for c in headers.get_all("Set-Cookie") if c.startswith("smdr_session=")][0]
        for flag in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(flag, session)
        self.assertNotIn("Secure", session)  # plain HTTP on loopback
        self.assertEqual(client.request("/calls")[0], 200)
        token = client.cookies["smdr_session"]
        self.assertEqual(self.sql("SELECT COUNT(*) FROM sessions WHERE token_hash = ?", token)[0][0], 0)
        # Logout needs the session's form token.
        form_token = Page(client.request("/")[2]).inputs["form_token"]
        self.assertEqual(client.request("/logout", {"form_token": "0" * 64})[0], 403)
        self.assertEqual(client.request("/calls")[0], 200)
        status, headers, _ = client.request("/logout", {"form_token": form_token})
        self.assertEqual((status, headers["Location"]), (303, "/login?logged_out=1"))
        self.assertNotIn("smdr_session", client.cookies)
        client.cookies["smdr_session"] = token  # the old cookie is worth nothing now
        self.assertEqual(client.request("/calls")[0], 401)
        # Idle and lifetime limits, as if the time had passed.
        for column, seconds in (("seen_s", 61), ("created_s", 601)):
            client = Client(base)
            client.login("marko")
            self.assertEqual(client.request("/")[0], 200)
            with sqlite3.connect(self.db) as conn:
                conn.execute("UPDATE sessions SET %s = %s - ?" % (column, column), (seconds,))
            status, headers, _ = client.request("/calls", headers={"Accept": "text/html"})
            self.assertEqual(status, 303, column)
            self.assertTrue(headers["Location"].startswith("/login?ended=1&next="), headers["Location"])
            self.assertEqual(client.request("/calls")[0], 401)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM sessions")[0][0], 0)

    def test_a_brute_force_attempt_is_slowed_per_account_and_per_address(self):
        base = self.serve()
        client = Client(base)
        statuses = []
        for _ in range(3):
            status, _, form = client.request("/login")
            status, headers, _ = client.request("/login", {"user": "marko", "password": "guess",
                                                           "login_token": Page(form).inputs["login_token"]})
            statuses.append((status, headers.get("Retry-After")))
        self.assertEqual(statuses[:2], [(403, None), (403, None)])
        self.assertEqual(statuses[2], (429, "1"))
        # The right password is not even looked at while the wait lasts, nor over HTTP Basic.
        basic = {"Authorization": "Basic " + __import__("base64").b64encode(
            ("marko:" + PASSWORD % "marko").encode()).decode()}
        status, headers, _ = Client(base).request("/calls.csv", headers=basic)
        self.assertEqual((status, headers.get("Retry-After")), (429, "1"))
        time.sleep(1.1)
        status, _, form = client.request("/login")
        self.assertEqual(client.request("/login", {"user": "marko", "password": "guess 3",
                                                   "login_token": Page(form).inputs["login_token"]})[0], 403)
        status, _, form = client.request("/login")
        status, headers, _ = client.request("/login", {"user": "marko", "password": PASSWORD % "marko",
                                                       "login_token": Page(form).inputs["login_token"]})
        self.assertEqual((status, headers.get("Retry-After")), (429, "2"))  # 2 s after the third failure
        time.sleep(2.1)
        self.assertEqual(Client(base).request("/calls.csv", headers=basic)[0], 200)
        # Guesses at made-up names from one address are slowed too.
        guesses = [Client(base).request("/", headers={"Authorization": "Basic " + __import__("base64").b64encode(
            ("nobody%d:x" % i).encode()).decode()})[0] for i in range(3)]
        self.assertEqual(guesses, [401, 401, 429])
        actions = [(r["user"], r["action"]) for r in self.audit()]
        self.assertEqual(actions.count(("marko", "login-failed")), 3)
        self.assertEqual(actions.count(("marko", "login-refused")), 3)

    def test_the_access_log_holds_the_rows_of_a_session(self):
        base = self.serve()
        client = Client(base)
        status, _, form = client.request("/login")
        client.request("/login", {"user": "marko", "password": "wrong", "login_token": Page(form).inputs["login_token"]})
        client.login("marko")
        dashboard = Page(client.request("/?from=2026-01-01&to=2026-01-31")[2])
        calls = Page(client.request("/calls?extension=202&limit=5")[2])
        self.assertEqual(client.request("/calls.csv?extension=205")[0], 200)
        self.assertEqual(client.request("/extensions/204?site=hq")[0], 404)  # beyond the scope: not logged as seen
        form_token = Page(client.request("/alerts")[2]).inputs["form_token"]
        client.request("/logout", {"form_token": form_token})
        rows = self.audit("--user", "marko")
        shown = [(r["action"], r["what"], r["rows"]) for r in rows]
        self.assertEqual(shown, [
            ("login-failed", "login form", ""),
            ("login", "login form", ""),
            ("page", "/?from=2026-01-01&to=2026-01-31", dashboard.by_id["total-calls"]["data-value"]),
            ("page", "/calls?extension=202&limit=5", str(len(calls.calls))),
            ("export", "/calls.csv?extension=205", str(len(self.sql(
                "SELECT 1 FROM calls WHERE extension = '205' AND site = 'hq'")))),
            ("page", "/alerts", str(len(self.in_scope_alerts("marko")))),
            ("logout", "logout", ""),
        ])
        self.assertEqual({r["address"] for r in rows}, {"127.0.0.1"})
        self.assertEqual(len(calls.calls), 5)
        self.assertEqual(self.audit("--user", "ana"), [])
        first = int(self.sql("SELECT MIN(at_s) FROM access_log")[0][0])
        when = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(first + 3600))
        self.assertEqual(self.audit("--since", when), [])
        # Append-only: the database refuses to change a row.
        with self.assertRaises(sqlite3.DatabaseError):
            with sqlite3.connect(self.db) as conn:
                conn.execute("UPDATE access_log SET user_name = 'someone else'")

    def in_scope_alerts(self, name):
        _, departments, sites, _ = ACCOUNTS[name]
        return self.sql("SELECT a.id, d.channel FROM alerts a JOIN alert_deliveries d ON d.alert = a.id LEFT JOIN"
                        " calls c ON c.id = a.call_id LEFT JOIN extensions e ON e.extension = c.extension WHERE"
                        " a.site IN ('%s') AND lower(e.department) IN ('%s')" % ("','".join(sites),
                                                                                 "','".join(departments)))

    def test_the_password_file_of_before_is_one_admin_account(self):
        with sqlite3.connect(self.db) as conn:
            conn.executescript("DELETE FROM user_scopes; DELETE FROM users;")
        password = self.write("web-password", "file-pass-word\n")
        base = self.serve("--password-file", password)
        client = Client(base)
        client.login("admin", "file-pass-word")
        page = Page(client.request("/calls")[2])
        self.assertIn("admin", page.by_id["signed-in"]["text"])
        self.assertEqual(int(page.by_id["match-calls"]["data-value"]), self.sql("SELECT COUNT(*) FROM calls")[0][0])
        Client(base).login("someone", "file-pass-word", expect=403)
        self.assertEqual([(r["user"], r["action"]) for r in self.audit()][:3],
                         [("admin", "login"), ("admin", "page"), ("someone", "login-failed")])

    def test_a_database_of_each_version_before_with_rows_is_upgraded_and_keeps_them(self):
        from host_test_case import undo_steps_after
        for version in (11, 12, 13):
            with self.subTest(version=version):
                older = self.path("older-%d.db" % version)
                shutil.copy(self.db, older)
                with sqlite3.connect(older) as conn:
                    conn.executescript(undo_steps_after(version) + "PRAGMA user_version = %d;" % version)
                    before = conn.execute("SELECT COUNT(*), SUM(cost_cents) FROM calls").fetchone()
                    deliveries = conn.execute("SELECT COUNT(*) FROM alert_deliveries").fetchone()[0]
                    accounts = conn.execute("SELECT name FROM users ORDER BY name").fetchall() if version >= 12 else []
                self.assertGreater(before[0], 0)
                self.assertGreater(deliveries, 0)
                # users add upgrades it (as serve does: host_older_schemas), and keeps every row.
                self.host("users", "add", "zora", "--role", "admin", "--db", older, input="the-pass-word\n")
                with sqlite3.connect(older) as conn:
                    self.assertEqual(conn.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)
                    self.assertEqual(conn.execute("SELECT COUNT(*), SUM(cost_cents) FROM calls").fetchone(), before)
                    self.assertEqual(conn.execute("SELECT COUNT(*), COUNT(recipient) FROM alert_deliveries").fetchone(),
                                     (deliveries, 0))
                    self.assertEqual(conn.execute("SELECT name FROM users ORDER BY name").fetchall(),
                                     sorted(accounts + [("zora",)]))
                    self.assertEqual(conn.execute("SELECT COUNT(*) FROM pruned_ranges").fetchone(), (0,))

    def test_under_tls_the_session_cookie_is_secure(self):
        cert, key = self.path("cert.pem"), self.path("key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                              capture_output=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        base = self.serve("--tls-cert", cert, "--tls-key", key)
        self.assertTrue(base.startswith("https://"))
        context = __import__("ssl").create_default_context(cafile=cert)
        opener = urllib.request.build_opener(NoRedirect, urllib.request.HTTPSHandler(context=context))
        with opener.open(base + "/login", timeout=20) as answer:
            cookie = answer.headers["Set-Cookie"]
            token = Page(answer.read().decode()).inputs["login_token"]
        self.assertIn("Secure", cookie)
        request = urllib.request.Request(base + "/login", data=urllib.parse.urlencode(
            {"user": "ana", "password": PASSWORD % "ana", "login_token": token}).encode(),
            headers={"Cookie": cookie.split(";")[0]})
        try:
            opener.open(request, timeout=20)
            self.fail("a login answers 303")
        except urllib.error.HTTPError as answer:
            self.assertEqual(answer.code, 303)
            session = [c for c in answer.headers.get_all("Set-Cookie") if c.startswith("smdr_session=")][0]
        for flag in ("Secure", "HttpOnly", "SameSite=Strict"):
            self.assertIn(flag, session)

    # -- the login flow in a real browser

    def test_the_login_flow_in_chromium(self):
        if chromium() is None:
            self.skipTest("no chromium (the browser stage of scripts/test.sh installs it when run as root)")
        base = self.serve()
        with Browser(chromium(), self.dir) as browser:
            page = browser.open(base + "/calls?extension=202", 1280)
            self.assertTrue(page.location().startswith(base + "/login?next="), page.location())
            self.assertEqual(page.layout_problems(), [])
            page.load_after("document.querySelector('input[name=user]').value = 'marko';"
                            "document.querySelector('input[name=password]').value = '%s';"
                            "document.forms.login.submit()" % (PASSWORD % "marko"))
            self.assertEqual(page.location(), base + "/calls?extension=202", page.evaluate("document.body.textContent"))
            self.assertIn("marko", page.evaluate("document.getElementById('signed-in').textContent"))
            rows = page.evaluate("document.querySelectorAll('#calls tr[data-call-id]').length")
            self.assertEqual(rows, len(self.sql("SELECT 1 FROM calls WHERE extension = '202' AND site = 'hq'")))
            cookie = [c for c in browser.cookies() if c["name"] == "smdr_session"][0]
            self.assertTrue(cookie["httpOnly"])
            self.assertEqual(cookie["sameSite"], "Strict")
            self.assertNotIn("smdr_session", page.evaluate("document.cookie"))
            for width in (1280, 390):
                signed_in = browser.open(base + "/", width)
                self.assertEqual(signed_in.layout_problems(), [], width)
                signed_in.close()
            # A forged form token: refused, and the session goes on.
            page.load_after("document.querySelector('input[name=form_token]').value = 'f'.repeat(64);"
                            "document.getElementById('logout').click()")
            self.assertIn("does not belong to your session", page.evaluate("document.body.textContent"))
            page = browser.open(base + "/calls", 1280)
            self.assertEqual(page.location(), base + "/calls")
            # The logout button ends it.
            page.load_after("document.getElementById('logout').click()")
            self.assertEqual(page.location(), base + "/login?logged_out=1")
            self.assertEqual([c for c in browser.cookies() if c["name"] == "smdr_session"], [])
            page = browser.open(base + "/calls", 1280)
            self.assertTrue(page.location().startswith(base + "/login"), page.location())
            # An expired session: back to the login page, which says so.
            page.load_after("document.querySelector('input[name=user]').value = 'desk';"
                            "document.querySelector('input[name=password]').value = '%s';"
                            "document.forms.login.submit()" % (PASSWORD % "desk"))
            self.assertEqual(page.location(), base + "/calls")
            self.assertTrue(page.evaluate("Array.from(document.querySelectorAll('#calls td.number'))"
                                          ".every((td) => td.textContent.endsWith('XXX'))"))
            with sqlite3.connect(self.db) as conn:
                conn.execute("UPDATE sessions SET seen_s = seen_s - 1801")
            page = browser.open(base + "/calls", 1280)
            self.assertTrue(page.location().startswith(base + "/login?ended=1"), page.location())
            self.assertIn("Your session has ended", page.evaluate("document.getElementById('login-problem').textContent"))
        self.assertEqual([r["action"] for r in self.audit("--user", "marko")],
                         ["login", "page", "page", "page", "logout-refused", "page", "logout"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--chromium", default="")
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    PATHS.host = os.path.abspath(PATHS.host)
    PATHS.samples = os.path.abspath(PATHS.samples)
    if any("chromium" in name for name in rest) and chromium() is None:
        print("SKIPPED: no chromium (the browser stage of scripts/test.sh installs it when run as root)",
              file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
