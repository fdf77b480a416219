#!/usr/bin/env python3
"""Retention in a local database: `smdr-host prune` over calls of more than
three years (a real import), with the rejected lines, the alerts and the
access log beside them; deleted or anonymised, the ids noted for the
forwarder. And the managers' own reports, mailed to a real SMTP server.
Python 3 standard library only.

    retention_test.py --host BIN --samples DIR [unittest args]
"""

import argparse
import csv
import datetime
import email
import email.policy
import http.server
import io
import json
import os
import sqlite3
import subprocess
import threading
import unittest

from host_test_case import HostTestCase, run_tests
import sample_pages

PATHS = argparse.Namespace()
DEBIAN_PYTHON = "/usr/bin/python3"
RECEIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp_receiver.py")
DIRECTORY = "extension,name,department\r\n201,Ana Horvat,Sales\r\n202,Ivo Babić,Support\r\n"


def call_line(when, ext, number, seconds=65):
    """A version-1 call line starting at `when` (a datetime)."""
    return "%s 01 T004 N %s   %s  %02d:%02d'%02d  %05d" % (
        when.strftime("%d/%m/%y %H:%M"), ext, number, seconds // 3600, seconds // 60 % 60, seconds % 60, 1)


def months_before(day, months):
    index = day.year * 12 + day.month - 1 - months
    year, month = index // 12, index % 12 + 1
    last = (datetime.date(year + month // 12, month % 12 + 1, 1) - datetime.timedelta(days=1)).day
    return datetime.date(year, month, min(day.day, last))


class Retention(HostTestCase):
    prefix = "smdr-retention-"

    def setUp(self):
        super().setUp()
        self.today = datetime.date.today()
        self.cutoff = months_before(self.today, 24)

    def host(self, *argv, status=0, input=None):
        result = subprocess.run([PATHS.host, *argv], capture_output=True, text=True, timeout=60, input=input)
        self.assertEqual(result.returncode, status, (argv, result.stdout, result.stderr))
        return result

    def sql(self, query, *parameters):
        with sqlite3.connect(self.db) as conn:
            return conn.execute(query, parameters).fetchall()

    def collect(self):
        """A call on the 15th of each of the last 40 months and one either side of the cutoff, with an alert
        each, delivered; lines the module refuses, two of them received long ago; access log rows old and new."""
        calls = []
        for months in range(40, -1, -1):
            day = months_before(self.today.replace(day=15), months)
            if day <= self.today:
                calls.append(datetime.datetime.combine(day, datetime.time(9, 30)))
        calls += [datetime.datetime.combine(self.cutoff, datetime.time(0, 0)) - datetime.timedelta(minutes=1),
                  datetime.datetime.combine(self.cutoff, datetime.time(0, 0))]
        calls.sort()
        lines = [call_line(when, "201" if i % 2 else "202", "09%08d" % (1234560 + i), 65 + i)
                 for i, when in enumerate(calls)]
        hook = http.server.ThreadingHTTPServer(("127.0.0.1", 0), sample_pages._Receiver)
        threading.Thread(target=hook.serve_forever, daemon=True).start()
        try:
            rules = self.write("alerts.toml", '[[channel]]\nname = "hook"\nkind = "webhook"\n'
                                              'url = "http://127.0.0.1:%d/in"\n\n[[rule]]\nname = "every-call"\n'
                                              'min_duration_s = 1\nnotify = ["hook"]\n' % hook.server_address[1])
            self.host("--input", self.write("calls.smdr", "\r\n".join(lines) + "\r\n"), "--layout", "VER 1", "--db",
                      self.db, "--site", "hq", "--tariff", os.path.join(PATHS.samples, "tariff.csv"), "--directory",
                      self.write("directory.csv", DIRECTORY), "--alerts", rules, "--alert-imports", "--quiet",
                      "--no-progress")
        finally:
            hook.shutdown()
            hook.server_close()
        self.host("--input", self.write("refused.smdr", b"\r\n".join(sample_pages.REFUSED_LINES) + b"\r\n"),
                  "--layout", "VER 1", "--db", self.db, "--site", "hq", "--quiet", "--no-progress")
        old = (self.cutoff - datetime.timedelta(days=1)).isoformat() + "T12:00:00Z"
        now = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
        with sqlite3.connect(self.db) as conn:
            conn.execute("UPDATE rejected SET received_at = ? WHERE id IN (SELECT id FROM rejected ORDER BY id LIMIT 2)",
                         (old,))
            for at in (now - 400 * 86400, now - 100 * 86400, now):
                conn.execute("INSERT INTO access_log (at_s, user_name, address, action, what, rows)"
                             " VALUES (?, 'ana', '127.0.0.1', 'page', '/calls', 3)", (at,))
        self.assertEqual(self.sql("SELECT COUNT(*) FROM alerts WHERE kind = 'call'")[0][0], len(calls))
        self.assertEqual(self.sql("SELECT COUNT(*) FROM alert_deliveries WHERE state = 'sent'")[0][0], len(calls))
        return calls

    def old_ids(self):
        return [r[0] for r in self.sql("SELECT id FROM calls WHERE call_start < ? ORDER BY id",
                                       self.cutoff.isoformat() + " 00:00:00")]

    def test_prune_deletes_what_is_past_the_retention_and_notes_the_ids(self):
        calls = self.collect()
        settings = self.write("smdr-host.toml", 'db = "%s"\nretention_months = 24\naudit_retention_months = 12\n'
                                                % self.db)
        old = self.old_ids()
        self.assertEqual(len(old), len([c for c in calls if c.date() < self.cutoff]))
        self.assertGreater(len(old), 12)
        before = self.sql("SELECT (SELECT COUNT(*) FROM calls), (SELECT COUNT(*) FROM rejected),"
                          " (SELECT COUNT(*) FROM alerts), (SELECT COUNT(*) FROM access_log)")
        # --dry-run counts and changes nothing; the database is the settings' own.
        dry = self.host("prune", "--config", settings, "--dry-run").stdout
        self.assertIn("calls that started before %s: %d would be deleted, %d kept"
                      % (self.cutoff, len(old), len(calls) - len(old)), dry)
        self.assertIn("rejected lines received before %s: 2 would be deleted" % self.cutoff, dry)
        self.assertIn("access log rows before %s: 1 would be deleted" % months_before(self.today, 12), dry)
        self.assertEqual(self.sql("SELECT (SELECT COUNT(*) FROM calls), (SELECT COUNT(*) FROM rejected),"
                                  " (SELECT COUNT(*) FROM alerts), (SELECT COUNT(*) FROM access_log)"), before)
        done = self.host("prune", "--config", settings).stdout
        self.assertIn("%d deleted, %d kept" % (len(old), len(calls) - len(old)), done)
        kept = self.sql("SELECT call_start FROM calls ORDER BY call_start")
        self.assertEqual([k[0] for k in kept], [c.strftime("%Y-%m-%d %H:%M:00") for c in calls
                                                if c.date() >= self.cutoff])
        self.assertEqual(kept[0][0], self.cutoff.isoformat() + " 00:00:00")  # the cutoff's first minute stays
        # The ids are noted, under the store id, exactly: every id in a range is gone, every id gone is in one.
        store_id = self.sql("SELECT value FROM store_meta WHERE key = 'store_id'")[0][0]
        ranges = self.sql("SELECT store_id, first_id, last_id, how, before FROM pruned_ranges WHERE kind = 'calls'")
        self.assertEqual({(r[0], r[3], r[4]) for r in ranges}, {(store_id, "deleted", self.cutoff.isoformat())})
        covered = [i for _, first, last, _, _ in ranges for i in range(first, last + 1)]
        self.assertEqual(sorted(covered), old)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM rejected")[0][0], before[0][1] - 2)
        self.assertEqual(len(self.sql("SELECT 1 FROM pruned_ranges WHERE kind = 'rejected'")), 1)
        # The alerts of the pruned calls went with them; the rest stay, with their deliveries.
        self.assertEqual(self.sql("SELECT COUNT(*) FROM alerts")[0][0], len(calls) - len(old))
        self.assertEqual(self.sql("SELECT COUNT(*) FROM alerts a LEFT JOIN calls c ON c.id = a.call_id"
                                  " WHERE c.id IS NULL")[0][0], 0)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM alert_deliveries d LEFT JOIN alerts a ON a.id = d.alert"
                                  " WHERE a.id IS NULL")[0][0], 0)
        self.assertEqual(self.sql("SELECT COUNT(*) FROM access_log")[0][0], 2)
        # A session past its limits goes; a live one stays.
        with sqlite3.connect(self.db) as conn:
            now = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
            conn.execute("INSERT INTO sessions VALUES ('stale', 1, ?, ?, '127.0.0.1'), ('live', 1, ?, ?, '127.0.0.1')",
                         (now - 50000, now - 50000, now, now))
        # Again: nothing more goes, and nothing is noted twice.
        again = self.host("prune", "--config", settings).stdout
        self.assertIn("0 deleted", again)
        self.assertEqual(len(self.sql("SELECT 1 FROM pruned_ranges")), len(ranges) + 1)

        self.assertEqual(self.sql("SELECT token_hash FROM sessions"), [("live",)])
        # A log imported again brings its old calls back, until the next prune.
        self.host("--input", self.path("calls.smdr"), "--layout", "VER 1", "--db", self.db, "--site", "hq", "--quiet",
                  "--no-progress")
        self.assertEqual(len(self.old_ids()), len(old))
        self.host("prune", "--config", settings)
        self.assertEqual(self.old_ids(), [])
        # Those were the newest calls, and the newest rejected line is old too: the ids a prune deleted are never
        # taken again (a central store holds the pruned calls, or their keys, under them).
        with sqlite3.connect(self.db) as conn:
            conn.execute("UPDATE rejected SET received_at = ? WHERE id = (SELECT max(id) FROM rejected)",
                         ((self.cutoff - datetime.timedelta(days=3)).isoformat() + "T08:00:00Z",))
        self.host("prune", "--config", settings)
        top = dict(self.sql("SELECT kind, max(last_id) FROM pruned_ranges GROUP BY kind"))
        self.assertGreater(top["calls"], self.sql("SELECT max(id) FROM calls")[0][0])
        self.assertGreater(top["rejected"], self.sql("SELECT coalesce(max(id), 0) FROM rejected")[0][0])
        recent = datetime.datetime.combine(self.today, datetime.time(0, 5))
        self.host("--input", self.write("today.smdr", call_line(recent, "201", "0913333333") + "\r\n"), "--layout",
                  "VER 1", "--db", self.db, "--site", "hq", "--quiet", "--no-progress")
        self.host("--input", self.path("refused.smdr"), "--layout", "VER 1", "--db", self.db, "--site", "hq",
                  "--quiet", "--no-progress")
        self.assertEqual(self.sql("SELECT id FROM calls WHERE dialed_number = '0913333333'"), [(top["calls"] + 1,)])
        self.assertEqual(self.sql("SELECT min(id) FROM rejected WHERE import_id = (SELECT max(id) FROM imports)"),
                         [(top["rejected"] + 1,)])
        # The reports read what is left.
        report = self.host("report", "--db", self.db, "--by", "day", "--csv").stdout
        self.assertNotIn((self.cutoff - datetime.timedelta(days=1)).isoformat(), report)

    def test_anonymised_calls_keep_cost_duration_extension_and_destination_and_are_not_rated_again(self):
        calls = self.collect()
        settings = self.write("smdr-host.toml", 'retention_months = 24\nanonymise = true\nanonymise_digits = 4\n')
        old = self.old_ids()
        columns = "id, duration_s, extension, destination, class, cost_cents, tariff_id, dialed_number"
        before = {r[0]: r for r in self.sql("SELECT %s FROM calls" % columns)}
        done = self.host("prune", "--db", self.db, "--config", settings).stdout
        self.assertIn("%d anonymised" % len(old), done)
        after = {r[0]: r for r in self.sql("SELECT %s FROM calls" % columns)}
        self.assertEqual(set(after), set(before))
        for call_id, row in after.items():
            if call_id in old:
                self.assertEqual(row[:7], before[call_id][:7])
                self.assertEqual(row[7], before[call_id][7][:-4] + "XXXX")
            else:
                self.assertEqual(row, before[call_id])
        self.assertEqual(self.sql("SELECT COUNT(*) FROM calls WHERE forwarded = 0 AND call_start < ?",
                                  self.cutoff.isoformat())[0][0], 0)
        self.assertEqual({r[0] for r in self.sql("SELECT how FROM pruned_ranges WHERE kind = 'calls'")}, {"anonymised"})
        # Pricing again with another tariff changes the calls kept whole, never the anonymised ones.
        dearer = self.write("dearer.csv", "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                                          "valid_from\r\n09,Mobile,mobile,0,9.00,60,60,0,\r\n,Other,other,0,9.00,60,60,0,\r\n")
        self.host("rate", "--db", self.db, "--tariff", dearer)
        rated = {r[0]: r for r in self.sql("SELECT %s FROM calls" % columns)}
        for call_id in old:
            self.assertEqual(rated[call_id], after[call_id])
        self.assertTrue(any(rated[i][5] != after[i][5] for i in after if i not in old))
        # Anonymising again changes nothing more.
        self.host("prune", "--db", self.db, "--config", settings)
        self.assertEqual({r[0]: r[7] for r in self.sql("SELECT %s FROM calls" % columns)},
                         {i: r[7] for i, r in rated.items()})
        self.assertEqual(len(calls), len(rated))

    def test_bad_retention_settings_are_refused_with_their_line(self):
        for text, message in (("retention_months = -1\n", "from 0 to 1200"),
                              ("retention_months = \"two years\"\n", "whole number"),
                              ("anonymise = 1\n", "true or false"),
                              ("mask_digits = 3\n", "{ manager = 0, viewer = 3 }"),
                              ("mask_digits = { admin = 3 }\n", "an admin sees whole numbers"),
                              ("mask_digits = { boss = 3 }\n", "not `boss`")):
            settings = self.write("bad.toml", 'site = "hq"\n' + text)
            result = self.host("prune", "--db", self.db, "--config", settings, status=2)
            self.assertIn("bad.toml:2:", result.stderr)
            self.assertIn(message, result.stderr)
            # The collector reading the same file refuses it too, before it starts.
            result = self.host("--config", settings, "--input", "/dev/null", status=2)
            self.assertIn("bad.toml:2:", result.stderr)
            self.assertIn(message, result.stderr)

    def test_each_manager_is_mailed_the_report_of_their_own_scope_masked(self):
        if subprocess.run([DEBIAN_PYTHON, "-c", "import aiosmtpd"], capture_output=True).returncode != 0:
            self.skipTest("%s has no aiosmtpd (Debian's python3-aiosmtpd)" % DEBIAN_PYTHON)
        self.collect()
        folder = self.path("mail")
        os.mkdir(folder)
        receiver = subprocess.Popen([DEBIAN_PYTHON, RECEIVER, folder], stdout=subprocess.PIPE)
        self.processes.append(receiver)
        port = int(receiver.stdout.readline())
        receiver.stdout.close()
        for name, role, scope, mail in (("ana", "admin", [], ""), ("sales", "manager", ["--department", "Sales"],
                                                                   "sales@office.example"),
                                        ("support", "manager", ["--department", "support"], "support@office.example"),
                                        ("quiet", "manager", [], ""), ("desk", "viewer", [], "desk@office.example")):
            self.host("users", "add", name, "--role", role, *scope, *(["--mail", mail] if mail else []), "--db",
                      self.db, input="pass-word-%s\n" % name)
        alerts = self.write("report.toml", '[[channel]]\nname = "monthly-report"\nkind = "smtp"\n'
                                           'url = "smtp://127.0.0.1:%d"\nfrom = "smdr@office.example"\n'
                                           'to = ["everyone@office.example"]\n' % port)
        settings = self.write("smdr-host.toml", "mask_digits = { manager = 2, viewer = 3 }\n")
        sent = self.host("report", "--db", self.db, "--top", "calls", "--limit", "1000", "--alerts", alerts,
                         "--send", "monthly-report", "--send-to-managers", "--config", settings)
        self.assertEqual(sent.stdout, "")
        mails = []
        for name in sorted(n for n in os.listdir(folder) if n.endswith(".eml")):
            with open(os.path.join(folder, name), "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            with open(os.path.join(folder, name[:-4] + ".json")) as f:
                mails.append((message, json.load(f)["to"]))
        self.assertEqual(sorted(to for _, to in mails), [["sales@office.example"], ["support@office.example"]])
        for message, to in mails:
            department = "Sales" if to == ["sales@office.example"] else "Support"
            self.assertEqual(message["To"], to[0])
            attachment = list(message.iter_attachments())[0].get_content()
            rows = list(csv.DictReader(io.StringIO(attachment if isinstance(attachment, str) else attachment.decode())))
            expected = self.sql("SELECT c.dialed_number FROM calls c JOIN extensions e ON e.extension = c.extension"
                                " WHERE e.department = ?", department)
            self.assertEqual(sorted(r["dialed_number"] for r in rows), sorted(n[:-2] + "XX" for n, in expected))
            self.assertEqual({r["department"] for r in rows}, {department})
            self.assertNotIn(expected[0][0], message.as_string())
        # Queued through the outbox, each to its one address; logged in the access log.
        self.assertEqual(sorted(self.sql("SELECT d.recipient, d.state FROM alert_deliveries d JOIN alerts a"
                                         " ON a.id = d.alert WHERE a.kind = 'report'")),
                         [("sales@office.example", "sent"), ("support@office.example", "sent")])
        logged = self.host("audit", "--db", self.db, "--csv").stdout
        self.assertEqual(sorted((r["user"], r["action"]) for r in csv.DictReader(io.StringIO(logged))
                                if r["action"] == "mailed"), [("sales", "mailed"), ("support", "mailed")])
        # Without --send it is refused; a webhook channel cannot take a report to one person.
        self.host("report", "--db", self.db, "--send-to-managers", status=2)
        hook = self.write("hook.toml", '[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:9/x"\n')
        self.host("report", "--db", self.db, "--alerts", hook, "--send", "hook", "--send-to-managers", status=2)


if __name__ == "__main__":
    run_tests(PATHS, "--host", "--samples")
