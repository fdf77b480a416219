#!/usr/bin/env python3
"""Reading the central PostgreSQL store: two sites forward into one server,
then report, calls, rejected and serve read it with --pg and must show what
the sites' own databases show, with each call's site.

    central_read_test.py --host BIN [unittest args]

The server comes from the environment, as for forward_test.py; without it
the tests that need it say SKIPPED and exit 77.
"""

import argparse
import csv
import io
import os
import sqlite3
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forward_test  # noqa: E402
from forward_test import FIXTURE_LINES, TARIFF, call_lines, pg_env  # noqa: E402

SERVERLESS = {"test_command_line_refusals"}
# The central schema of version 1, as the first forwarding releases made it
# (@ stands for the quoted schema), owned by the forwarding role.
V1_SCHEMA = """SET ROLE smdr; CREATE SCHEMA @;
CREATE TABLE @.schema_version (version integer NOT NULL); INSERT INTO @.schema_version VALUES (1);
CREATE TABLE @.calls (site text NOT NULL, local_id bigint NOT NULL, call_date date NOT NULL,
 call_start timestamp NOT NULL, duration_s integer NOT NULL, extension text NOT NULL, extension_bytes bytea,
 pulses integer NOT NULL, dialed_number text NOT NULL, dialed_number_bytes bytea, call_kind integer NOT NULL,
 reserved1 integer NOT NULL, reserved2 integer NOT NULL, source text NOT NULL, received_at timestamptz NOT NULL,
 import_id bigint, destination text, class text, cost_cents bigint, tariff_id bigint,
 forwarded_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, local_id));
CREATE INDEX calls_by_start ON @.calls (call_start);
CREATE TABLE @.rejected (site text NOT NULL, local_id bigint NOT NULL, source text NOT NULL,
 received_at timestamptz NOT NULL, reason text NOT NULL, log_text text NOT NULL, line bytea NOT NULL,
 import_id bigint, forwarded_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, local_id));
CREATE TABLE @.imports (site text NOT NULL, local_id bigint NOT NULL, source text NOT NULL, file_size bigint,
 file_sha256 text, file_identity text, end_offset bigint, layout text, started_at timestamptz NOT NULL,
 finished_at timestamptz, lines_read bigint NOT NULL, calls_stored bigint NOT NULL,
 duplicates_skipped bigint NOT NULL, calls_rejected bigint NOT NULL, status text NOT NULL, error text,
 forwarded_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, local_id));"""
# A call's site in the call table of a page.
SITE_CELL = '<td class="text" data-label="Site">%s</td>'
# Rejected lines written beside the collector's, one per site.
BETA_REJECTED = (b"03/02/08 10:99 07 T013 N 203 \x9a  4640413 00:04'22 00028", "time")


def csv_rows(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8"))))


class CentralReading(forward_test.PgHarness):

    def central(self, password_file=None):
        return ["--pg", self.pg["SMDR_TEST_PG_CONNINFO"], "--pg-password-file",
                password_file or self.pg["SMDR_TEST_PG_PASSWORD_FILE"], "--pg-schema", self.schema]

    def host_out(self, *args):
        result = self.run_host(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def two_sites(self):
        """alpha and beta, priced, each with rejected lines, forwarded into
        one schema. Returns their database paths."""
        alpha, beta = self.path("alpha.db"), self.path("beta.db")
        # A call line with a stray byte in front: a rejected line of the host's own reason.
        log = self.write("alpha.log", "\r\n".join(FIXTURE_LINES) + "\r\n" + call_lines(40) + "X" + call_lines(1, 90))
        self.host_out("--input", log, "--db", alpha, "--site", "alpha", "--quiet", "--tariff", TARIFF)
        log = self.write("beta.log", call_lines(30, 40))
        self.host_out("--input", log, "--db", beta, "--site", "beta", "--quiet", "--tariff", TARIFF)
        with sqlite3.connect(beta) as conn:
            # Bytes that are no UTF-8 come back from the central store unchanged.
            conn.execute("UPDATE calls SET extension = ? WHERE id = 3", (b"2\xff1",))
            conn.execute("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
                         " ('beta', 'file:beta.log', '2024-05-01T10:00:01Z', ?, 'bad time', ?)",
                         (BETA_REJECTED[1], BETA_REJECTED[0]))
        for db in (alpha, beta):
            self.host_out("forward", "--db", db, *self.to())
        return alpha, beta

    def test_reports_of_the_central_store_are_the_sums_of_the_sites(self):
        alpha, beta = self.two_sites()
        # Each site's extensions are rows of their own: the sites' own rows, the site first.
        central = csv_rows(self.host_out("report", *self.central(), "--by", "extension", "--csv"))
        local = [csv_rows(self.host_out("report", "--db", db, "--by", "extension", "--csv")) for db in (alpha, beta)]
        self.assertEqual(central[0], ["site"] + local[0][0])
        self.assertEqual(sorted(central[1:-1]),
                         sorted([site] + row for site, rows in zip(("alpha", "beta"), local) for row in rows[1:-1]))
        self.assertEqual([row[0] for row in central[1:-1]], sorted(row[0] for row in central[1:-1]))
        self.assertEqual(central[-1][:2] + central[-1][4:5], ["(total)", "", str(sum(int(rows[-1][3]) for rows in local))])
        for by in ("class", "day"):
            with self.subTest(by=by):
                central = csv_rows(self.host_out("report", *self.central(), "--by", by, "--csv"))
                local = [csv_rows(self.host_out("report", "--db", db, "--by", by, "--csv")) for db in (alpha, beta)]
                self.assertEqual(central[0], local[0][0])
                header = central[0]
                sums = {}
                for rows in local:
                    for row in rows[1:]:
                        key = tuple(row[:header.index("calls")])
                        total = sums.setdefault(key, [0, 0, 0, 0])
                        for i, name in enumerate(("calls", "duration_s", "pulses")):
                            total[i] += int(row[header.index(name)])
                        total[3] += round(float(row[header.index("cost")]) * 100)
                got = {tuple(row[:header.index("calls")]): [int(row[header.index("calls")]),
                                                            int(row[header.index("duration_s")]),
                                                            int(row[header.index("pulses")]),
                                                            round(float(row[header.index("cost")]) * 100)]
                       for row in central[1:]}
                self.assertEqual(got, sums)
        # One site of the central store is that site's own report, in the
        # currency of the tariff it forwarded.
        for by in ("extension", "destination", "department", "hour"):
            with self.subTest(by=by, site="alpha"):
                central = csv_rows(self.host_out("report", *self.central(), "--site", "alpha", "--by", by, "--csv"))
                local = csv_rows(self.host_out("report", "--db", alpha, "--by", by, "--csv"))
                self.assertEqual(central, local)
                self.assertEqual({row[-1] for row in local[1:]}, {"EUR"})
        table = self.host_out("report", *self.central()).decode()
        self.assertIn("Sites:   alpha, beta\n", table)
        # The header names each site's tariff.
        tariffs = [line for line in table.splitlines() if "tariff.csv" in line]
        self.assertEqual([("(alpha," in line, "(beta," in line, "EUR)" in line[-5:]) for line in tariffs],
                         [(True, False, True), (False, True, True)])
        top = self.host_out("report", *self.central(), "--site", "beta", "--top", "calls", "--csv")
        self.assertEqual([row[0] for row in csv_rows(top)[1:]], ["beta"] * 10)

    def test_calls_lists_exactly_the_central_rows_with_their_site(self):
        alpha, beta = self.two_sites()
        rows = csv_rows(self.host_out("calls", *self.central(), "--csv"))
        header = rows[0]
        self.assertEqual(header[:4], ["site", "call_start", "duration_s", "extension"])
        wanted = ("site", "call_start", "duration_s", "extension", "dialed_number", "destination", "class", "cost")
        got = [tuple(row[header.index(name)] for name in wanted) for row in rows[1:]]
        central = []
        for line in self.psql(
                "SELECT site, to_char(call_start, 'YYYY-MM-DD HH24:MI:SS'), duration_s, extension, dialed_number,"
                " coalesce(destination, ''), coalesce(class, ''),"
                " coalesce(to_char(cost_cents / 100.0, 'FM999990.00'), '')"
                ' FROM "%s".calls WHERE extension_bytes IS NULL ORDER BY call_start, site, local_id'
                % self.schema).splitlines():
            central.append(tuple(line.split("|")))
        # The module's texts are Windows-1250: the byte 0xFF shows as U+02D9.
        self.assertEqual([row for row in got if row[3] != "2\u02d91"], central)
        self.assertEqual(len(got), int(self.psql('SELECT count(*) FROM "%s".calls' % self.schema)))
        self.assertEqual({row[0] for row in got}, {"alpha", "beta"})
        # A site and a period, pushed down to the server, give the site's own
        # rows of that period, the bytes of its extension included.
        for args in ([], ["--since", "2008-02-03 10:35", "--until", "2008-02-03 10:50"], ["--class", "mobile"]):
            with self.subTest(args=args):
                central = csv_rows(self.host_out("calls", *self.central(), "--site", "beta", "--csv", *args))
                local = csv_rows(self.host_out("calls", "--db", beta, "--csv", *args))
                self.assertGreater(len(local), 1)
                self.assertEqual([row[:-1] for row in central], [row[:-1] for row in local])
        self.assertIn("2\u02d91".encode(), self.host_out("calls", *self.central(), "--site", "beta"))
        # A directory loaded at a site names that site's callers once it is
        # forwarded; a new load replaces it whole there too.
        for entries, wanted in (("201,Ana,Sales\n202,Ivo,Sales\n", {("201", "Ana"), ("202", "Ivo")}),
                                ("201,Ana,Sales\n", {("201", "Ana")})):
            with self.subTest(entries=entries):
                self.host_out("directory", "--db", alpha, "--load",
                              self.write("alpha.csv", "extension,name,department\n" + entries))
                self.host_out("forward", "--db", alpha, *self.to())
                named = csv_rows(self.host_out("calls", *self.central(), "--csv", "--department", "Sales"))
                self.assertEqual({(row[0], row[3], row[4]) for row in named[1:]},
                                 {("alpha",) + entry for entry in wanted})
                # Whatever the letter case, as on a local database.
                self.assertEqual(csv_rows(self.host_out("calls", *self.central(), "--csv", "--department", "sALES")),
                                 named)
                self.assertEqual(len(named) - 1, sum(1 for row in rows[1:]
                                                     if row[0] == "alpha" and row[3] in {e for e, _ in wanted}))
                local = csv_rows(self.host_out("report", "--db", alpha, "--by", "department", "--csv"))
                central = csv_rows(self.host_out("report", *self.central(), "--site", "alpha", "--by", "department",
                                                 "--csv"))
                self.assertEqual(central, local)

    def test_rejected_lists_the_lines_of_both_sites(self):
        alpha, beta = self.two_sites()
        central = csv_rows(self.host_out("rejected", *self.central(), "--csv"))
        local = [csv_rows(self.host_out("rejected", "--db", db, "--csv")) for db in (alpha, beta)]
        self.assertEqual(central[0], local[0][0])
        self.assertEqual(sorted(map(tuple, central[1:])), sorted(map(tuple, local[0][1:] + local[1][1:])))
        self.assertEqual({row[1] for row in central[1:]}, {"alpha", "beta"})
        self.assertEqual([row[1:4] for row in central[1:] if row[3] == "not-a-call"],
                         [["alpha", "file:" + self.path("alpha.log"), "not-a-call"]])
        beta_only = csv_rows(self.host_out("rejected", *self.central(), "--site", "beta", "--csv"))
        self.assertEqual(beta_only, local[1])
        since = csv_rows(self.host_out("rejected", *self.central(), "--until", "2024-05-01", "--csv"))
        self.assertEqual([row[1:4] for row in since[1:]], [["beta", "file:beta.log", "time"]])

    def test_exact_bytes_come_back_whichever_bytea_form_the_server_sends(self):
        self.two_sites()
        reads = (("rejected", "--csv"), ("calls", "--site", "beta", "--csv"), ("calls", "--site", "beta"))
        for form in ("hex", "escape"):
            env = dict(os.environ, PGOPTIONS="-c bytea_output=%s" % form)
            for read in reads:
                with self.subTest(form=form, read=read[0]):
                    result = self.run_host(read[0], *self.central(), *read[1:], env=env)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, self.host_out(read[0], *self.central(), *read[1:]))
                    if read[0] == "calls":
                        self.assertIn("2\u02d91".encode(), result.stdout)
        # The rejected line's own bytes, 0x9a among them, not the text shown for them.
        env = dict(os.environ, PGOPTIONS="-c bytea_output=escape")
        lines = self.run_host("rejected", *self.central(), "--site", "beta", "--jsonl", env=env)
        self.assertEqual(lines.returncode, 0, lines.stderr)
        self.assertEqual(lines.stdout, self.host_out("rejected", *self.central(), "--site", "beta", "--jsonl"))

    def test_serve_answers_with_the_calls_of_both_sites(self):
        self.two_sites()
        p = self.start("serve", *self.central(), "--listen", "127.0.0.1:0")
        seen = self.wait_for_stderr(p, "/ (the central store", 30).decode()
        port = seen.split("http://127.0.0.1:")[1].split("/")[0]

        def get(path):
            with urllib.request.urlopen("http://127.0.0.1:%s%s" % (port, path), timeout=30) as answer:
                self.assertEqual(answer.status, 200)
                return answer.read()

        # The page's CSV is the command's, call for call.
        expected = csv_rows(self.host_out("calls", *self.central(), "--csv"))
        listed = csv_rows(get("/calls.csv"))
        self.assertEqual(listed[0][0], "site")
        self.assertGreater(len(listed), 70)
        self.assertEqual(listed, expected)
        page = get("/calls?limit=500&since=2008-02-03&until=2008-12-31").decode()
        self.assertEqual(page.count(SITE_CELL % "beta"), 30)
        self.assertEqual(page.count(SITE_CELL % "alpha"), 40)
        self.assertIn(">Site</th>", page)
        narrowed = get("/calls?limit=500&site=alpha").decode()
        self.assertEqual(narrowed.count(SITE_CELL % "beta"), 0)
        self.assertGreater(narrowed.count(SITE_CELL % "alpha"), 40)
        # Calls forwarded after the server started show on the next request.
        gamma = self.path("gamma.db")
        self.host_out("--input", self.write("gamma.log", call_lines(5, 100)), "--db", gamma, "--site", "gamma",
                      "--quiet")
        self.host_out("forward", "--db", gamma, *self.to())
        self.assertEqual(get("/calls?limit=500").decode().count(SITE_CELL % "gamma"), 5)
        self.assertIn(b"beta", get("/rejected"))
        p.terminate()
        self.assertEqual(p.wait(timeout=30), 0)

    def serve_central(self):
        """serve --pg on a free port; a function that GETs a path and gives its status and text."""
        p = self.start("serve", *self.central(), "--listen", "127.0.0.1:0")
        seen = self.wait_for_stderr(p, "/ (the central store", 30).decode()
        port = seen.split("http://127.0.0.1:")[1].split("/")[0]

        def get(path):
            try:
                with urllib.request.urlopen("http://127.0.0.1:%s%s" % (port, path), timeout=30) as answer:
                    return answer.status, answer.read().decode()
            except urllib.error.HTTPError as refused:
                return refused.code, refused.read().decode()
        return p, get

    def test_an_extension_is_a_sites_own_in_reports_and_pages(self):
        alpha, beta = self.two_sites()
        for db, entry in ((alpha, "201,Ana Horvat,Management"), (beta, "201,Zoran Drugi,Logistics")):
            self.host_out("directory", "--db", db, "--load",
                          self.write("directory.csv", "extension,name,department\n" + entry + "\n"))
            self.host_out("forward", "--db", db, *self.to())
        counts = {site: int(self.psql('SELECT count(*) FROM "%s".calls WHERE site = \'%s\' AND extension = \'201\''
                                      % (self.schema, site))) for site in ("alpha", "beta")}
        self.assertGreater(min(counts.values()), 0)
        rows = csv_rows(self.host_out("report", *self.central(), "--by", "extension", "--csv"))
        self.assertEqual(rows[0][:5], ["site", "extension", "name", "department", "calls"])
        named = [row[:5] for row in rows[1:] if row[1] == "201"]
        self.assertEqual(named, [["alpha", "201", "Ana Horvat", "Management", str(counts["alpha"])],
                                 ["beta", "201", "Zoran Drugi", "Logistics", str(counts["beta"])]])
        table = self.host_out("report", *self.central()).decode().splitlines()
        self.assertEqual([line.split()[:5] for line in table if " 201 " in line],
                         [["alpha", "201", "Ana", "Horvat", "Management"], ["beta", "201", "Zoran", "Drugi", "Logistics"]])
        by_site = csv_rows(self.host_out("report", *self.central(), "--by", "site", "--csv"))
        self.assertEqual([row[:2] for row in by_site[1:]],
                         [[site, self.psql('SELECT count(*) FROM "%s".calls WHERE site = \'%s\'' % (self.schema, site))]
                          for site in ("alpha", "beta")] + [["(total)", str(self.central_count())]])
        p, get = self.serve_central()
        status, page = get("/?from=2008-02-01&to=2008-02-29")
        self.assertEqual(status, 200)
        for site in ("alpha", "beta"):
            self.assertIn('<a href="/?from=2008-02-01&amp;to=2008-02-29&amp;site=%s">%s</a>' % (site, site), page)
        self.assertIn('Ana Horvat</span> <span class="site">alpha</span>', page)
        self.assertIn('Zoran Drugi</span> <span class="site">beta</span>', page)
        status, page = get("/extensions/201")
        self.assertEqual(status, 200)
        self.assertIn("site-choice", page)
        self.assertIn(">Ana Horvat</td>", page)
        self.assertIn(">Zoran Drugi</td>", page)
        status, page = get("/extensions/201?site=beta&limit=500")
        self.assertEqual(status, 200)
        self.assertIn("Zoran Drugi, Logistics", page)
        self.assertNotIn("Ana Horvat", page)
        self.assertEqual(page.count("data-call-id="), counts["beta"])
        self.assertIn('id="total-calls" data-value="%d"' % counts["beta"], page)
        status, page = get("/alerts")
        self.assertEqual((status, "no-outbox" in page), (200, True))
        p.terminate()
        self.assertEqual(p.wait(timeout=30), 0)

    def test_a_database_of_two_sites_reads_the_same_locally_and_centrally(self):
        db = self.path("both.db")
        self.host_out("--input", self.write("north.log", call_lines(40)), "--db", db, "--site", "north", "--quiet",
                      "--tariff", TARIFF)
        self.host_out("--input", self.write("south.log", call_lines(30, 40)), "--db", db, "--site", "south", "--quiet",
                      "--tariff", TARIFF)
        self.host_out("directory", "--db", db, "--load",
                      self.write("directory.csv", "extension,name,department\n201,Ana,Sales\n202,Ivo,Support\n"))
        self.host_out("forward", "--db", db, *self.to())
        # Both sites' calls are named and priced centrally as the database does.
        for args in (["calls", "--csv"], ["calls", "--csv", "--department", "Sales"],
                     ["report", "--by", "extension", "--csv"], ["report", "--by", "department", "--csv"],
                     ["report", "--by", "site", "--csv"], ["report", "--by", "extension", "--site", "north", "--csv"]):
            with self.subTest(args=args):
                local = self.host_out(args[0], "--db", db, *args[1:])
                self.assertEqual(self.host_out(args[0], *self.central(), *args[1:]), local)
                self.assertGreater(local.count(b"\r\n"), 2)
        named = csv_rows(self.host_out("calls", *self.central(), "--csv", "--department", "Sales"))
        self.assertEqual({row[0] for row in named[1:]}, {"north", "south"})
        # The table the same under headers that name each site's tariff centrally.
        central, local = (self.host_out("report", *where).decode().split("\n\n", 1)
                          for where in (self.central(), ["--db", db]))
        self.assertEqual(central[1], local[1])
        self.assertIn("Site ", central[1])
        self.assertEqual([line for line in central[0].splitlines() if "tariff.csv" in line][1].split()[1], "(south,")

    def test_serve_answers_503_while_the_server_is_away_and_the_next_page_after(self):
        self.two_sites()
        p, status = self.serve_central()
        before = status("/calls?limit=500&site=beta")
        self.assertEqual(before[0], 200)
        self.assertEqual(before[1].count(SITE_CELL % "beta"), 30)
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "stop"], check=True, timeout=60)
        for path in ("/calls?limit=500&site=beta", "/", "/extensions/201", "/calls.csv", "/rejected"):
            with self.subTest(path=path, server="stopped"):
                self.assertEqual(status(path)[0], 503)
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "start"], check=True, timeout=60)
        self.assertEqual(status("/calls?limit=500&site=beta"), before)
        self.assertEqual(status("/")[0], 200)
        self.assertIn("beta", status("/rejected")[1])
        p.terminate()
        self.assertEqual(p.wait(timeout=30), 0)

    def test_a_store_of_the_first_version_with_rows_is_upgraded_in_place(self):
        # The central schema as the first forwarding releases made it, with
        # calls of two sites in two months.
        self.psql(V1_SCHEMA.replace("@", '"%s"' % self.schema))
        self.psql('SET ROLE smdr; INSERT INTO "{0}".calls (site, local_id, call_date, call_start, duration_s,'
                  ' extension, pulses, dialed_number, call_kind, reserved1, reserved2, source, received_at,'
                  ' cost_cents, tariff_id, forwarded_at) SELECT s, n, d::date, d, 60 + n, \'20\' || (n % 3), 1,'
                  ' \'0992\' || n, 0, 0, 0, \'file:old\', now(), 10 * n, 1, now() + n * interval \'1 second\''
                  ' FROM (VALUES (\'old1\'), (\'old2\')) sites(s), generate_series(1, 6) n,'
                  ' LATERAL (SELECT timestamp \'2007-11-20 09:00\' + n * interval \'5 days\' AS d) start;'
                  ' INSERT INTO "{0}".rejected (site, local_id, source, received_at, reason, log_text, line)'
                  ' VALUES (\'old1\', 1, \'file:old\', \'2007-12-01 10:00Z\', \'time\', \'bad\', \'\\x4142\')'
                  .format(self.schema))
        before = self.psql('SELECT site, local_id, to_char(call_start, \'YYYY-MM-DD HH24:MI:SS\'), cost_cents'
                           ' FROM "%s".calls ORDER BY 1, 2' % self.schema)
        gamma = self.path("gamma.db")
        self.host_out("--input", self.write("gamma.log", call_lines(5, 100)), "--db", gamma, "--site", "gamma",
                      "--quiet", "--tariff", TARIFF)
        self.host_out("forward", "--db", gamma, *self.to())
        self.assertEqual(self.psql('SELECT max(version) FROM "%s".schema_version' % self.schema),
                         str(forward_test.CENTRAL_VERSION))
        self.assertEqual(self.psql('SELECT site, local_id, to_char(call_start, \'YYYY-MM-DD HH24:MI:SS\'),'
                                   ' cost_cents FROM "%s".calls WHERE site LIKE \'old%%\' ORDER BY 1, 2'
                                   % self.schema), before)
        # Each month in a partition of its own, the old rows' ids in the
        # order they had arrived, then the new ones'.
        partitions = self.psql("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
                               " WHERE i.inhparent = '\"%s\".calls'::regclass ORDER BY 1" % self.schema).split()
        self.assertEqual(partitions, ["calls_2007_11", "calls_2007_12", "calls_2008_02"])
        self.assertEqual(self.psql('SELECT count(*) FROM "%s".calls_2007_12' % self.schema), "8")
        ids = self.psql('SELECT id FROM "%s".calls ORDER BY site = \'gamma\', forwarded_at, site, local_id'
                        % self.schema).split()
        self.assertEqual([int(i) for i in ids], list(range(1, 18)))
        # Read as any store: the old sites' rows and the new one's.
        old = csv_rows(self.host_out("calls", *self.central(), "--site", "old2", "--csv"))
        self.assertEqual([(row[1], row[3], row[9]) for row in old[1:]],
                         [("2007-11-%02d 09:00:00" % (20 + 5 * n) if n < 3 else
                           "2007-12-%02d 09:00:00" % (5 * n - 10), "20%d" % (n % 3), "%d.%02d" % divmod(10 * n, 100))
                          for n in range(1, 7)])
        report = csv_rows(self.host_out("report", *self.central(), "--by", "day", "--csv"))
        self.assertEqual(report[-1][:2], ["(total)", "17"])
        self.assertEqual(sum(int(row[1]) for row in report[1:-1]), 17)
        self.assertEqual(csv_rows(self.host_out("rejected", *self.central(), "--csv"))[1][1], "old1")
        # Forwarding again changes nothing; a call of a new month gets its
        # partition as it arrives.
        self.host_out("forward", "--db", gamma, *self.to())
        self.assertEqual(self.central_count(), 17)
        with sqlite3.connect(gamma) as conn:
            conn.execute("INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                         " call_kind, reserved1, reserved2, source, received_at, site) VALUES ('2009-03-01',"
                         " '2009-03-01 08:00:00', 30, '201', 1, '123', 0, 0, 0, 'file:x', '2026-01-01T00:00:00Z',"
                         " 'gamma')")
        self.host_out("forward", "--db", gamma, *self.to())
        self.assertEqual(self.psql('SELECT count(*) FROM "%s".calls_2009_03' % self.schema), "1")

    def test_a_wrong_password_or_a_missing_schema_is_a_clear_error(self):
        self.two_sites()
        wrong = self.write("wrong.password", "not-the-password\n")
        os.chmod(wrong, 0o600)
        for command in ("report", "calls", "rejected", "serve"):
            with self.subTest(command=command):
                result = self.run_host(command, *self.central(wrong), timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"password authentication failed", result.stderr)
                self.assertNotIn(b"not-the-password", result.stderr + result.stdout)
        missing = self.run_host("report", "--pg", self.pg["SMDR_TEST_PG_CONNINFO"], "--pg-password-file",
                                self.pg["SMDR_TEST_PG_PASSWORD_FILE"], "--pg-schema", self.schema + "_none")
        self.assertEqual(missing.returncode, 1, missing.stderr)
        self.assertIn(b"has no schema", missing.stderr)

    def test_command_line_refusals(self):
        secret = "s3cr3t-pw"
        db = self.path("calls.db")
        cases = [
            # (arguments, exit status, text in stderr)
            (["report", "--pg", "postgresql://smdr:%s@127.0.0.1/db" % secret], 2, "--pg-password-file"),
            (["calls", "--pg", "host=127.0.0.1 password=%s" % secret], 2, "holds a password"),
            (["serve", "--pg", "host=127.0.0.1 password=%s" % secret], 2, "holds a password"),
            (["rejected", "--pg", "host=127.0.0.1 'unbalanced %s" % secret], 2, "does not parse"),
            (["report", "--pg", "host=127.0.0.1", "--db", db], 2, "excludes"),
            (["serve", "--pg", "host=127.0.0.1", "--db", db], 2, "excludes"),
            (["calls", "--pg", "host=127.0.0.1", "--pg-schema", "bad-name"], 2, "plain name"),
            (["rejected", "--pg-schema", "smdr"], 2, "requires --pg"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                result = self.run_host(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text.encode(), result.stderr)
                self.assertNotIn(secret.encode(), result.stderr + result.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    args, rest = parser.parse_known_args()
    forward_test.PATHS.__dict__.update(vars(args))
    names = [arg.split(".")[-1] for arg in rest if not arg.startswith("-")]
    missing = [name for name, value in pg_env().items() if not value]
    if missing and (not names or any(name not in SERVERLESS for name in names)):
        print("SKIPPED: no PostgreSQL server to test against (%s not set; scripts/test.d/50-postgresql.sh starts "
              "a throwaway one)" % ", ".join(missing))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
