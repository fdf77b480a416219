#!/usr/bin/env python3
"""People and retention in the central PostgreSQL store: accounts kept
there for serve --pg, each reader's scope in the central SQL, numbers
masked as in a site's database; prune --pg dropping whole months of calls
of more than three years, and a forward after it that brings nothing back.

    central_people_test.py --host BIN [unittest args]

The server comes from the environment, as for forward_test.py; without it
the tests say SKIPPED and exit 77.
"""

import csv
import datetime
import io
import os
import sqlite3
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import forward_test  # noqa: E402
from forward_test import TARIFF  # noqa: E402
from retention_test import call_line, months_before  # noqa: E402

DIRECTORY = "extension,name,department\r\n201,Ana Horvat,Sales\r\n202,Ivo Babić,Support\r\n"


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *_):
        return None


class CentralPeople(forward_test.PgHarness):
    def central(self):
        return ["--pg", self.pg["SMDR_TEST_PG_CONNINFO"], "--pg-password-file", self.pg["SMDR_TEST_PG_PASSWORD_FILE"],
                "--pg-schema", self.schema]

    def host_out(self, *args, stdin=None, status=0):
        result = self.run_host(*args, stdin=stdin)
        self.assertEqual(result.returncode, status, (args, result.stderr))
        return result.stdout.decode()

    def site(self, name, calls):
        """A site's database of `calls` (datetimes), priced and named, forwarded; its path."""
        db = self.path(name + ".db")
        lines = [call_line(when, "201" if i % 2 else "202", "09%08d" % (4440000 + i), 65 + i)
                 for i, when in enumerate(calls)]
        self.host_out("--input", self.write(name + ".smdr", "\r\n".join(lines) + "\r\n"), "--layout", "VER 1",
                      "--db", db, "--site", name, "--tariff", TARIFF, "--directory",
                      self.write(name + "-directory.csv", DIRECTORY), "--quiet")
        self.host_out("forward", "--db", db, *self.to())
        return db

    def months(self):
        """The month partitions of the central calls, by their names."""
        return self.psql("SELECT string_agg(c.relname, ',' ORDER BY c.relname) FROM pg_inherits i JOIN pg_class c"
                         " ON c.oid = i.inhrelid WHERE i.inhparent = '\"%s\".calls'::regclass" % self.schema).split(",")

    def test_accounts_in_the_central_store_scope_and_mask_what_serve_pg_shows(self):
        today = datetime.date.today()
        when = [datetime.datetime.combine(today.replace(day=1), datetime.time(8, m)) for m in range(20)]
        self.site("alpha", when)
        self.site("beta", when)
        for argv, password in ((["sales", "--role", "manager", "--department", "SALES", "--site", "alpha"], "sales-pass"),
                               (["desk", "--role", "viewer"], "desk-pass-word")):
            self.host_out("users", "add", *argv, *self.central(), stdin=(password + "\n").encode())
        self.assertIn("sales  manager  SALES", self.host_out("users", "list", *self.central()))
        settings = self.write("smdr-host.toml", "mask_digits = { manager = 0, viewer = 3 }\n")
        p = self.start("serve", *self.central(), "--listen", "127.0.0.1:0", "--config", settings)
        seen = self.wait_for_stderr(p, "/ (the central store", 30).decode()
        self.assertIn("login", seen)
        base = "http://127.0.0.1:%s" % seen.split("http://127.0.0.1:")[1].split("/")[0]
        opener = urllib.request.build_opener(NoRedirect)

        def get(path, name, password):
            request = urllib.request.Request(base + path, headers={"Authorization": "Basic " + __import__(
                "base64").b64encode(("%s:%s" % (name, password)).encode()).decode()})
            try:
                with opener.open(request, timeout=30) as answer:
                    return answer.status, answer.read().decode()
            except urllib.error.HTTPError as refused:
                return refused.code, refused.read().decode()

        status, text = get("/calls.csv", "sales", "sales-pass")
        self.assertEqual(status, 200)
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(len(rows), 10)  # alpha's 201, Sales: every other call of twenty
        self.assertEqual({(r["site"], r["extension"], r["department"]) for r in rows}, {("alpha", "201", "Sales")})
        self.assertEqual(get("/calls?site=beta", "sales", "sales-pass")[0], 404)
        self.assertEqual(get("/extensions/202?site=alpha", "sales", "sales-pass")[0], 404)
        status, text = get("/calls.csv", "desk", "desk-pass-word")
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(len(rows), 40)
        self.assertTrue(all(r["dialed_number"].endswith("XXX") and "X" not in r["dialed_number"][:-3] for r in rows))
        self.assertEqual(get("/calls.csv", "desk", "wrong")[0], 401)
        # The access log is the central store's, and audit --pg reads it.
        audit = list(csv.DictReader(io.StringIO(self.host_out("audit", *self.central(), "--csv"))))
        self.assertEqual([(r["user"], r["action"], r["rows"]) for r in audit if r["action"] == "export"],
                         [("sales", "export", "10"), ("desk", "export", "40")])
        self.assertEqual([r["user"] for r in audit if r["action"] == "login-failed"], ["desk"])
        self.assertEqual(self.psql('SELECT count(*) FROM "%s".access_log' % self.schema), str(len(audit)))
        # report --as-user reads the central store the same way.
        report = self.host_out("calls", *self.central(), "--as-user", "sales", "--csv")
        self.assertEqual(len(list(csv.DictReader(io.StringIO(report)))), 10)

    def test_prune_pg_drops_whole_months_and_a_forward_after_it_sends_nothing_back(self):
        today = datetime.date.today()
        cutoff = months_before(today, 24)
        calls = [datetime.datetime.combine(months_before(today.replace(day=15), m), datetime.time(9, 0))
                 for m in range(40, 0, -1)]
        calls += [datetime.datetime.combine(cutoff, datetime.time(0, 0)) - datetime.timedelta(minutes=1),
                  datetime.datetime.combine(cutoff, datetime.time(0, 0))]
        calls.sort()
        db = self.site("alpha", calls)
        self.assertEqual(self.central_count(), len(calls))
        months_before_prune = self.months()
        cutoff_month = "calls_" + cutoff.strftime("%Y_%m")
        old_months = [m for m in months_before_prune if m < cutoff_month]
        self.assertGreater(len(old_months), 12)
        dry = self.host_out("prune", *self.central(), "--retention-months", "24", "--dry-run")
        self.assertIn("monthly partitions would be dropped whole: %d" % len(old_months), dry)
        self.assertEqual(self.months(), months_before_prune)
        self.psql("INSERT INTO \"%s\".sessions VALUES ('stale', 1, 0, 0, '127.0.0.1'),"
                  " ('live', 1, extract(epoch FROM now())::bigint, extract(epoch FROM now())::bigint, '127.0.0.1')"
                  % self.schema)
        done = self.host_out("prune", *self.central(), "--retention-months", "24")
        self.assertEqual(self.psql('SELECT token_hash FROM "%s".sessions' % self.schema), "live")
        old = [c for c in calls if c.date() < cutoff]
        self.assertIn("calls that started before %s: %d deleted, %d kept" % (cutoff, len(old), len(calls) - len(old)),
                      done)
        self.assertEqual(self.months(), [m for m in months_before_prune if m >= cutoff_month])
        self.assertEqual(self.psql('SELECT min(call_start) FROM "%s".calls' % self.schema),
                         cutoff.isoformat() + " 00:00:00")  # the boundary month keeps its later calls
        self.assertEqual(self.central_count(), len(calls) - len(old))
        self.assertEqual(self.psql('SELECT kind || \' \' || before FROM "%s".pruned_before' % self.schema).split("\n"),
                         ["calls %s 00:00:00" % cutoff, "rejected %s 00:00:00" % cutoff])
        # The site keeps its calls longer (36 months), and sends the pruned ones again, as a re-rating would:
        # the central store takes none of them back.
        self.host_out("prune", "--db", db, "--retention-months", "36")
        with sqlite3.connect(db) as conn:
            resent = conn.execute("UPDATE calls SET forwarded = 0 WHERE call_start < ?",
                                  (cutoff.isoformat(),)).rowcount
        self.assertGreater(resent, 0)
        self.host_out("forward", "--db", db, *self.to())
        self.assertEqual(self.central_count(), len(calls) - len(old))
        self.assertEqual(self.psql('SELECT count(*) FROM "%s".calls WHERE call_start < \'%s\'' % (self.schema, cutoff)),
                         "0")
        # (A month sent again gets its partition back, empty: the next prune drops it again.)
        self.host_out("prune", *self.central(), "--retention-months", "24")
        self.assertEqual(self.months(), [m for m in months_before_prune if m >= cutoff_month])
        # Pruned alike at the site: a forward finds nothing to send.
        self.host_out("prune", "--db", db, "--retention-months", "24")
        self.assertIn("forwarded 0 calls", self.host_out("forward", "--db", db, *self.to()))
        status = self.host_out("status", "--db", db)
        self.assertIn("not forwarded: 0 calls", status)
        self.assertEqual(self.central_count(), len(calls) - len(old))

    def test_what_a_prune_took_at_either_end_is_neither_a_restore_nor_sent_again(self):
        today = datetime.date.today()
        calls = [datetime.datetime.combine(months_before(today.replace(day=15), m), datetime.time(9, 0))
                 for m in range(40, 0, -1)]

        def store_id(db):
            with sqlite3.connect(db) as conn:
                return conn.execute("SELECT value FROM store_meta WHERE key = 'store_id'").fetchone()[0]

        def unforwarded(db):
            return forward_test.local_count(db, "forwarded = 0")

        def agrees(db):
            check = self.run_host("forward", "--db", db, *self.to(), "--check")
            out = check.stdout.decode()
            self.assertEqual(check.returncode, 0, (db, out, check.stderr))
            self.assertIn("agree with the central store", out)
            self.assertNotIn("restored", out)

        def forwards_nothing(db):
            run = self.run_host("forward", "--db", db, *self.to())
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("forwarded 0 calls", run.stdout.decode())
            self.assertEqual(run.stderr.decode(), "")  # no restore, no difference warned about
            self.assertEqual(unforwarded(db), 0)

        # Deleted at the site, kept centrally: not a restore (no new store id), nothing to copy back.
        alpha = self.site("alpha", calls)
        alpha_id = store_id(alpha)
        self.host_out("prune", "--db", alpha, "--retention-months", "24")
        kept = forward_test.local_count(alpha)
        self.assertLess(kept, len(calls))
        agrees(alpha)
        forwards_nothing(alpha)
        self.assertEqual(store_id(alpha), alpha_id)
        self.assertIn("copied 0 calls back", self.host_out("forward", "--db", alpha, *self.to(), "--pull-missing"))
        self.assertEqual(forward_test.local_count(alpha), kept)
        # Anonymised at the site: its masked numbers are not taken for calls the central store holds otherwise.
        beta = self.site("beta", calls)
        self.host_out("prune", "--db", beta, "--config", self.write("beta.toml", "retention_months = 24\nanonymise = true\n"))
        agrees(beta)
        forwards_nothing(beta)
        # Pruned centrally (30 months; whole months dropped), kept at a site: nothing of it is sent again, forward
        # after forward; and a site that sends its old calls only after that prune compares alike.
        delta = self.site("delta", calls)
        self.host_out("prune", *self.central(), "--retention-months", "30")
        held = self.central_count()
        gamma = self.site("gamma", calls)
        self.assertEqual(self.central_count(), held + len(calls))
        for db in (alpha, beta, delta, gamma, delta):
            agrees(db)
            forwards_nothing(db)
        self.assertEqual(self.central_count(), held + len(calls))
        # A call the central store lost (as a restore of an older dump loses it: the row and its key) is still found
        # and sent, among all that.
        calls_there = '"%s".calls' % self.schema
        delta_id = store_id(delta)
        self.psql("WITH lost AS (DELETE FROM %s WHERE store_id = '%s' AND local_id > (SELECT max(local_id) - 2 FROM %s"
                  " WHERE store_id = '%s') RETURNING store_id, local_id) DELETE FROM \"%s\".call_keys k USING lost l"
                  " WHERE k.store_id = l.store_id AND k.local_id = l.local_id"
                  % (calls_there, delta_id, calls_there, delta_id, self.schema))
        self.assertEqual(self.central_count(), held + len(calls) - 2)
        self.assertIn("sent again", self.run_host("forward", "--db", delta, *self.to()).stderr.decode())
        agrees(delta)
        self.assertEqual(self.central_count(), held + len(calls))

    def test_anonymising_centrally_masks_as_the_host_masks(self):
        cases = [("0912345678", 3, "0912345XXX"), ("112", 3, "XXX"), ("*21#0991234", 4, "*21#099XXXX"),
                 ("0991234#", 3, "0991XXX#"), ("12#3", 2, "1X#X"), ("", 3, ""), ("0912345678", 0, "0912345678")]
        today = datetime.date.today()
        old = datetime.datetime.combine(months_before(today, 30), datetime.time(10, 0))
        self.site("alpha", [old, old + datetime.timedelta(minutes=5), datetime.datetime.combine(today.replace(day=1),
                                                                                                datetime.time(8, 0))])
        for number, digits, masked in cases:
            self.assertEqual(self.psql("SELECT \"%s\".masked_number('%s', %d)" % (self.schema, number, digits)),
                             masked, (number, digits))
        before = self.psql('SELECT string_agg(dialed_number, \',\' ORDER BY local_id) FROM "%s".calls' % self.schema)
        settings = self.write("smdr-host.toml", "retention_months = 24\nanonymise = true\n")
        self.host_out("prune", *self.central(), "--config", settings)
        after = self.psql('SELECT string_agg(dialed_number, \',\' ORDER BY local_id) FROM "%s".calls' % self.schema)
        first, second, third = before.split(",")
        self.assertEqual(after.split(","), [first[:-3] + "XXX", second[:-3] + "XXX", third])
        self.assertEqual(self.psql('SELECT count(*) FROM "%s".calls' % self.schema), "3")
        self.assertEqual(self.psql('SELECT kind FROM "%s".pruned_before' % self.schema).split("\n"),
                         ["anonymised", "rejected"])

    def test_a_central_store_of_each_version_before_with_rows_is_upgraded_when_an_account_is_added(self):
        self.site("alpha", [datetime.datetime.combine(datetime.date.today().replace(day=1), datetime.time(8, m))
                            for m in range(5)])
        s = '"%s"' % self.schema
        self.host_out("users", "add", "ana", "--role", "admin", *self.central(), stdin=b"ana-pass-word\n")
        undo = {9: "DROP TABLE {s}.pruned_before; DROP FUNCTION {s}.masked_number(text, integer);",
                8: "DROP TABLE {s}.users, {s}.user_scopes, {s}.sessions, {s}.login_failures, {s}.access_log;"
                   " DROP FUNCTION {s}.access_log_append_only();"}
        for version in (8, 7):
            with self.subTest(version=version):
                self.psql("".join(undo[v] for v in range(forward_test.CENTRAL_VERSION, version, -1)).format(s=s) +
                          " DELETE FROM {s}.schema_version WHERE version > {v}".format(s=s, v=version))
                before = self.psql("SELECT count(*), sum(cost_cents) FROM %s.calls" % s)
                accounts = self.psql("SELECT string_agg(name, ',' ORDER BY name) FROM %s.users" % s) \
                    if version == 8 else ""
                self.host_out("users", "add", "ivo%d" % version, "--role", "viewer", *self.central(),
                              stdin=b"ivo-pass-word\n")
                self.assertEqual(self.psql("SELECT max(version) FROM %s.schema_version" % s),
                                 str(forward_test.CENTRAL_VERSION))
                self.assertEqual(self.psql("SELECT count(*), sum(cost_cents) FROM %s.calls" % s), before)
                names = self.psql("SELECT string_agg(name, ',' ORDER BY name) FROM %s.users" % s).split(",")
                self.assertEqual(names, sorted((accounts.split(",") if accounts else []) + ["ivo%d" % version]))
                self.assertTrue(self.psql("SELECT min(password_hash) FROM %s.users" % s).startswith("$argon2id$"))
        # The access log takes no UPDATE there either.
        self.psql("INSERT INTO %s.access_log (at_s, user_name, address, action, what) VALUES (1, 'a', 'b', 'c', 'd')"
                  % s)
        self.assertFalse(self.psql_ok("UPDATE %s.access_log SET user_name = 'x'" % s))


if __name__ == "__main__":
    # The forwarding tests' main: --host, and SKIPPED (77) without a server.
    forward_test.main()
