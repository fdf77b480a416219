#!/usr/bin/env python3
"""End-to-end tests of smdr-host's alerts: rules over the real module's
stored calls, delivered to a real HTTP receiver and a real SMTP server
(Debian's aiosmtpd under /usr/bin/python3) on loopback, the outbox across a
kill and a restart, and reports sent on a schedule.

    alerts_test.py --host BIN [unittest args]
"""

import base64
import datetime
import email
import email.policy
import hashlib
import hmac
import http.server
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import threading
import time
import types
import unittest

from host_test_case import AFTER_VERSION_7, SCHEMA_VERSION, HostTestCase, run_tests
from host_e2e_test import logged_port, wait_for

PATHS = types.SimpleNamespace()
DEBIAN_PYTHON = "/usr/bin/python3"
RECEIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp_receiver.py")
SHIPPED_ALERTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "alerts.toml")
PAST_THE_END = "no answer within the time left before the collector ends"

DIRECTORY = "extension,name,department\r\n205,Petra Jurić,Reception\r\n201,Ana Horvat,Sales\r\n"


def call_line(when, ext, number, seconds=65, pulses=1):
    """A version-1 call line starting at `when` (a datetime)."""
    return "%s 01 T004 N %s   %s  %02d:%02d'%02d  %05d" % (
        when.strftime("%d/%m/%y %H:%M"), ext, number, seconds // 3600, seconds // 60 % 60, seconds % 60, pulses)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def has_aiosmtpd():
    return subprocess.run([DEBIAN_PYTHON, "-c", "import aiosmtpd"], capture_output=True).returncode == 0


def name_of_loopback():
    """A host name other than localhost that this machine resolves to
    127.0.0.1 (from /etc/hosts), or None."""
    for name in (socket.gethostname(), "vm", "runsc"):
        try:
            if name != "localhost" and socket.gethostbyname(name) == "127.0.0.1":
                return name
        except OSError:
            continue
    return None


# A silence of 2 s and a link down for 1 s, both to the webhook "hook".
SILENCE_RULES = ('[[rule]]\nname = "quiet"\nsilent_s = 2\nnotify = ["hook"]\n'
                 '[[rule]]\nname = "no-pbx"\nlink_down_s = 1\nnotify = ["hook"]\n')

class Webhook:
    """An HTTP receiver on loopback that keeps every POST; `status` is what
    it answers."""

    def __init__(self, port=0, status=200, before_answer=None):
        received = self.received = []
        self.paths = []
        owner = self
        self.status = status

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                received.append((dict(self.headers), body))
                owner.paths.append(self.path)
                if before_answer is not None:
                    before_answer(len(received))
                self.send_response(owner.status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def bodies(self):
        return [json.loads(body) for _, body in self.received]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class SilentServer:
    """A TCP server on loopback that accepts every connection, reads what it
    is sent and never answers: a hanging webhook or mail server."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def stop(self):
        self.sock.close()
        for conn in self.accepted:
            conn.close()


class AlertsEndToEnd(HostTestCase):
    prefix = "smdr-alerts-test-"

    def setUp(self):
        super().setUp()
        self.webhooks = []

    def tearDown(self):
        for hook in self.webhooks:
            hook.stop()
        super().tearDown()

    def syslog_socket(self, name="log.sock"):
        """A unix datagram socket in the test's folder, as a syslog daemon's."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(self.path(name))
        self.addCleanup(sock.close)
        return sock, self.path(name)

    def datagrams(self, sock, wait):
        """What arrives on `sock` within `wait` seconds of the last one."""
        got = []
        sock.settimeout(wait)
        while True:
            try:
                got.append(sock.recv(65536).decode("utf-8"))
            except socket.timeout:
                return got

    def start_sim(self, lines, password, port=0, name="sim"):
        """The PBX simulator on loopback, asking for `password`; its port."""
        calls = self.write(name + "-calls.smdr", "\r\n".join(lines) + "\r\n")
        password_file = self.write(name + "-password", password + "\n")
        os.chmod(password_file, 0o600)
        port_file = self.path(name + ".port")
        with open(self.path(name + ".err"), "wb") as err:
            p = subprocess.Popen([PATHS.sim, "--calls", calls, "--password-file", password_file,
                                  "--listen", "127.0.0.1:%d" % port, "--port-file", port_file],
                                 stdout=subprocess.DEVNULL, stderr=err)
        self.processes.append(p)
        wait_for(lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0, 10, "the simulator's port")
        with open(port_file) as f:
            return p, int(f.read())

    def read_text(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def webhook(self, port=0, status=200, before_answer=None):
        hook = Webhook(port, status, before_answer)
        self.webhooks.append(hook)
        return hook

    def smtp(self, *extra):
        if not has_aiosmtpd():
            self.skipTest("SKIPPED: %s has no aiosmtpd (Debian's python3-aiosmtpd)" % DEBIAN_PYTHON)
        folder = self.path("mail-%d" % len(self.processes))
        os.mkdir(folder)
        p = subprocess.Popen([DEBIAN_PYTHON, RECEIVER, folder, *extra], stdout=subprocess.PIPE)
        self.processes.append(p)
        port = int(p.stdout.readline())
        return port, folder

    def mails(self, folder):
        names = sorted(n for n in os.listdir(folder) if n.endswith(".eml"))
        result = []
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            with open(os.path.join(folder, name[:-4] + ".json")) as f:
                envelope = json.load(f)
            result.append((message, envelope))
        return result

    def host(self, *args):
        return subprocess.run([PATHS.host, *args], capture_output=True, timeout=60)

    def collector(self, *args, db=None):
        return [PATHS.host, "--layout", "VER 1", "--db", db or self.db, "--site", "office", *args]

    def listen(self, alerts, *extra, db=None):
        err_path = self.path("listen-%d.err" % len(self.processes))
        with open(err_path, "wb") as err:
            p = subprocess.Popen(self.collector("--listen", "127.0.0.1:0", "--read-timeout", "100", "--verbose",
                                                "--alerts", alerts, *extra, db=db),
                                 stdout=subprocess.DEVNULL, stderr=err)
        self.processes.append(p)
        return p, logged_port(err_path)

    def sql(self, query, *args, db=None):
        with sqlite3.connect(db or self.db) as conn:
            return conn.execute(query, args).fetchall()

    def alerts_file(self, text, name="alerts.toml"):
        return self.write(name, text)

    def hook_rules(self, port, extra_rules="", secret=None):
        secret_line = ""
        if secret is not None:
            secret_line = 'secret_file = "%s"\n' % self.write("hook.secret", secret + "\n")
        return self.alerts_file(
            '[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/alerts"\n%s\n'
            '[[rule]]\nname = "emergency"\nnumbers = ["112", "192", "193", "194"]\nnotify = ["hook"]\n%s'
            % (port, secret_line, extra_rules))

    def stop(self, p):
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)

    # --- rules and channels ------------------------------------------------------

    def test_the_emergency_calls_mail_and_webhook_carry_its_extension_name_and_number(self):
        port, folder = self.smtp()
        hook = self.webhook()
        alerts = self.alerts_file(
            '[[channel]]\nname = "desk"\nkind = "smtp"\nurl = "smtp://127.0.0.1:%d"\n'
            'from = "smdr@office.example"\nto = ["desk@office.example", "security@office.example"]\n\n'
            '[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/in"\nsecret_file = "%s"\n\n'
            '[[rule]]\nname = "emergency"\nnumbers = ["112"]\nnotify = ["desk", "hook"]\n'
            % (port, hook.port, self.write("hook.secret", "s3cret\n")))
        p, pbx_port = self.listen(alerts, "--directory", self.write("dir.csv", DIRECTORY))
        when = datetime.datetime(2024, 3, 4, 10, 15)
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        # A call that matches no rule, then the emergency call.
        pbx.sendall((call_line(when, "201", "0992052994") + "\r\n" +
                     call_line(when + datetime.timedelta(minutes=3), "205", "112", 65) + "\r\n").encode())
        wait_for(lambda: len(hook.received) == 1 and len(self.mails(folder)) == 1, 20, "the alert by mail and webhook")
        pbx.close()
        self.stop(p)

        headers, body = hook.received[0]
        sent = json.loads(body)
        self.assertEqual(headers["X-Idempotency-Key"], sent["alert_id"])
        self.assertEqual(headers["X-Signature-SHA256"], hmac.new(b"s3cret", body, hashlib.sha256).hexdigest())
        self.assertEqual((sent["rule"], sent["kind"], sent["site"]), ("emergency", "call", "office"))
        call = sent["call"]
        self.assertEqual((call["start"], call["extension"], call["name"], call["department"], call["dialled_number"],
                          call["duration_s"]),
                         ("2024-03-04 10:18:00", "205", "Petra Jurić", "Reception", "112", 65))

        message, envelope = self.mails(folder)[0]
        self.assertEqual(message["Subject"], "smdr-host: emergency - 205 Petra Jurić dialled 112")
        self.assertEqual(message["Message-ID"], "<%s@smdr-host>" % sent["alert_id"])
        self.assertEqual(envelope["to"], ["desk@office.example", "security@office.example"])
        self.assertEqual(envelope["from"], "smdr@office.example")
        text = message.get_body(("plain",)).get_content()
        for field in ("Extension:    205", "Name:         Petra Jurić", "Department:   Reception", "Dialled:      112",
                      "Start:        2024-03-04 10:18:00", "Duration:     0:01:05 (65 s)", sent["alert_id"]):
            self.assertIn(field, text)
        # One alert for two channels, both sent.
        self.assertEqual(self.sql("SELECT channel, state FROM alert_deliveries ORDER BY channel"),
                         [("desk", "sent"), ("hook", "sent")])

    def test_the_emergency_call_reaches_the_syslog_socket_once_with_its_priority_extension_name_and_number(self):
        log, log_path = self.syslog_socket()
        alerts = self.alerts_file(
            '[[channel]]\nname = "log"\nkind = "syslog"\nfacility = "local3"\nsocket = "%s"\n\n'
            '[[rule]]\nname = "emergency"\nnumbers = ["112"]\nnotify = ["log"]\n' % log_path)
        p, pbx_port = self.listen(alerts, "--directory", self.write("dir.csv", DIRECTORY))
        when = datetime.datetime(2024, 3, 4, 10, 15)
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        pbx.sendall((call_line(when, "201", "0992052994") + "\r\n" +
                     call_line(when + datetime.timedelta(minutes=3), "205", "112", 65) + "\r\n").encode())
        wait_for(lambda: self.sql("SELECT state FROM alert_deliveries") == [("sent",)], 20, "the syslog delivery")
        got = self.datagrams(log, 1.5)
        pbx.close()
        self.stop(p)
        [uid] = [r[0] for r in self.sql("SELECT uid FROM alerts")]
        self.assertEqual(len(got), 1, got)
        # local3 is facility 19, warning is severity 4: <19 * 8 + 4>.
        self.assertRegex(got[0], r"^<156>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d "
                                 r"\d\d:\d\d:\d\d smdr-host\[%d\]: " % p.pid)
        self.assertTrue(got[0].endswith(": smdr-host: emergency - 205 Petra Jurić dialled 112 (alert %s)" % uid), got[0])

    def test_alerts_test_says_whether_a_syslog_socket_took_the_message(self):
        log, log_path = self.syslog_socket()
        missing = self.path("no-daemon.sock")
        alerts = self.alerts_file(
            '[[channel]]\nname = "log"\nkind = "syslog"\nfacility = "daemon"\nsocket = "%s"\n'
            '[[channel]]\nname = "gone"\nkind = "syslog"\nsocket = "%s"\n' % (log_path, missing))
        result = self.host("alerts", "test", "--alerts", alerts)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["log (syslog): accepted",
                          "gone (syslog): refused: the syslog socket %s takes nothing: No such file or directory" % missing])
        got = self.datagrams(log, 0.5)
        self.assertEqual(len(got), 1, got)
        self.assertRegex(got[0], r"^<28>.* smdr-host\[\d+\]: smdr-host: test message from .* \(alert [0-9a-f]{32}\)$")

    def test_each_call_rule_hits_and_misses_on_stored_calls(self):
        hook = self.webhook()
        rules = (
            '[[rule]]\nname = "premium"\nnumber_prefixes = ["0900", "00"]\nnotify = ["hook"]\n'
            '[[rule]]\nname = "long"\nmin_duration_s = 3600\nnotify = ["hook"]\n'
            '[[rule]]\nname = "night"\noutside = "Mon-Fri 07:00-19:00"\nextensions = ["201"]\nnotify = ["hook"]\n'
            '[[rule]]\nname = "costly"\nmin_cost = "5.00"\nnotify = ["hook"]\n'
            '[[rule]]\nname = "mobile"\nclass = "mobile"\nnotify = ["hook"]\n')
        tariff = self.write("tariff.csv", "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                                          "valid_from\r\n09,Mobile,mobile,0,0.10,60,60,0,\r\n"
                                          "0900,Premium,premium,0,2.00,60,60,0,\r\n00,Abroad,international,0,1.00,60,60,0,\r\n"
                                          "0,National,national,0,0.05,60,60,0,\r\n")
        monday = datetime.datetime(2024, 3, 4, 10, 0)  # a Monday
        cases = [
            # (start, extension, number, seconds, rules expected)
            (monday, "202", "014567890", 60, []),
            (monday + datetime.timedelta(minutes=1), "202", "0900123456", 60, ["premium"]),
            (monday + datetime.timedelta(minutes=2), "202", "014567890", 3600, ["long"]),
            (monday + datetime.timedelta(minutes=3), "202", "014567890", 3599, []),
            (monday + datetime.timedelta(hours=10), "201", "014567890", 60, ["night"]),  # 20:00
            (monday + datetime.timedelta(hours=10, minutes=1), "202", "014567890", 60, []),
            (monday + datetime.timedelta(days=5), "201", "014567891", 60, ["night"]),  # Saturday 10:00
            (monday + datetime.timedelta(minutes=5), "201", "014567892", 60, []),
            (monday + datetime.timedelta(minutes=6), "202", "0044123456", 300, ["costly", "premium"]),
            (monday + datetime.timedelta(minutes=7), "202", "0044123457", 240, ["premium"]),  # 4.00
            (monday + datetime.timedelta(minutes=8), "202", "0981234567", 60, ["mobile"]),
        ]
        lines = [call_line(*case[:4]) for case in cases]
        alerts = self.alerts_file('[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n%s'
                                  % (hook.port, rules))
        result = subprocess.run(self.collector("--input", self.write("calls.smdr", "\r\n".join(lines) + "\r\n"),
                                               "--alerts", alerts, "--alert-imports", "--tariff", tariff, "--quiet"),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        got = sorted((b["call"]["start"], b["call"]["dialled_number"], b["rule"]) for b in hook.bodies())
        expected = sorted((start.strftime("%Y-%m-%d %H:%M:00"), number, rule)
                          for start, _, number, _, rules in cases for rule in rules)
        self.assertEqual(got, expected)
        costly = [b for b in hook.bodies() if b["rule"] == "costly"][0]["call"]
        self.assertEqual((costly["cost"], costly["cost_cents"], costly["class"], costly["destination"]),
                         ("5.00", 500, "international", "Abroad"))

    def test_the_toll_fraud_window_alerts_once_naming_its_calls(self):
        hook = self.webhook()
        tariff = self.write("tariff.csv", "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                                          "valid_from\r\n0900,Premium,premium,0,1.00,60,60,0,\r\n"
                                          "0,National,national,0,0.01,60,60,0,\r\n")
        night = datetime.datetime(2024, 3, 5, 1, 0)
        lines = [call_line(night + datetime.timedelta(minutes=10 * i), "230", "090055500%d" % i, 600) for i in range(5)]
        # Cheap calls in between count for little; the next night is a window of its own.
        lines.insert(2, call_line(night + datetime.timedelta(minutes=15), "231", "014567890", 60))
        lines += [call_line(night + datetime.timedelta(days=1, minutes=5 * i), "230", "09005550%02d" % i, 900)
                  for i in range(3)]
        alerts = self.alerts_file('[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n'
                                  '[[rule]]\nname = "toll-fraud"\ncost_per_hour = "25.00"\nnotify = ["hook"]\n'
                                  % hook.port)
        result = subprocess.run(self.collector("--input", self.write("night.smdr", "\r\n".join(lines) + "\r\n"),
                                               "--alerts", alerts, "--alert-imports", "--tariff", tariff, "--quiet"),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        windows = hook.bodies()
        self.assertEqual(len(windows), 2, windows)
        first = windows[0]["window"]
        # 10 + 10 + 0.01 passes nothing; the third premium call makes 30.01.
        self.assertEqual([c["dialled_number"] for c in first["calls"]],
                         ["0900555000", "0900555001", "014567890", "0900555002"])
        self.assertEqual((first["cost"], first["limit"], first["from"], first["to"]),
                         ("30.01", "25.00", "2024-03-05 01:00:00", "2024-03-05 01:20:00"))
        second = windows[1]["window"]
        self.assertEqual([c["dialled_number"] for c in second["calls"]], ["0900555000", "0900555001"])
        self.assertEqual(second["cost"], "30.00")
        self.assertEqual(self.sql("SELECT count(*) FROM alerts WHERE kind = 'window'"), [(2,)])

    def test_the_toll_fraud_window_is_the_same_whatever_order_the_calls_come_in(self):
        hook = self.webhook()
        tariff = self.write("tariff.csv", "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                                          "valid_from\r\n0900,Premium,premium,0,1.00,60,60,0,\r\n"
                                          "0,National,national,0,0.01,60,60,0,\r\n")
        alerts = self.alerts_file('[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n'
                                  '[[rule]]\nname = "toll-fraud"\ncost_per_hour = "50.00"\nnotify = ["hook"]\n'
                                  % hook.port)
        night = datetime.datetime(2024, 3, 5, 1, 0)
        calls = {
            # name: (start, number, seconds); 1.00 a minute
            "A": (night, "0900555001", 1800),                                     # 30.00, ends 01:30
            "B": (night + datetime.timedelta(minutes=5), "0900555002", 600),     # 10.00, ends 01:15
            "C": (night + datetime.timedelta(minutes=10), "0900555003", 660),    # 11.00, ends 01:21
            "D": (night + datetime.timedelta(minutes=40), "0900555004", 300),    # 5.00: no window of its own
            "E": (night + datetime.timedelta(days=1, hours=1), "0900555005", 1200),             # 20.00
            "F": (night + datetime.timedelta(days=1, hours=1, minutes=30), "0900555006", 1200),  # 20.00
            "G": (night + datetime.timedelta(days=1, hours=1, minutes=59), "0900555007", 660),   # 11.00
            "cheap": (night + datetime.timedelta(days=1, hours=4), "014567890", 60),
        }
        # A and B, C together pass 50.00 in the hour from 01:00; E, F, G in the hour to 02:59.
        expected = [("2024-03-05 01:00:00", "2024-03-05 01:10:00", "51.00", ["0900555001", "0900555002", "0900555003"]),
                    ("2024-03-06 02:00:00", "2024-03-06 02:59:00", "51.00", ["0900555005", "0900555006", "0900555007"])]
        orders = [
            ("start", ["A", "B", "C", "D", "E", "F", "G", "cheap"]),
            # A PBX prints a call when it ends.
            ("end", ["B", "C", "A", "D", "E", "F", "G", "cheap"]),
            ("shuffled", ["G", "D", "C", "cheap", "A", "F", "B", "E"]),
        ]
        runs = []
        for name, order in orders:
            db = self.path("%s.db" % name)
            p, pbx_port = self.listen(alerts, "--tariff", tariff, db=db)
            pbx = socket.create_connection(("127.0.0.1", pbx_port))
            pbx.sendall("".join(call_line(calls[call][0], "230", *calls[call][1:]) + "\r\n" for call in order).encode())
            runs.append((name, db, p, pbx))
        for name, db, p, pbx in runs:
            wait_for(lambda: self.sql("SELECT count(*) FROM calls", db=db) == [(len(calls),)], 15, "the calls of " + name)
            pbx.close()
            self.stop(p)
            with self.subTest(order=name):
                windows = [json.loads(body)["window"] for (body,) in
                           self.sql("SELECT json FROM alerts WHERE kind = 'window' ORDER BY event_time", db=db)]
                self.assertEqual([(w["from"], w["to"], w["cost"], [c["dialled_number"] for c in w["calls"]])
                                  for w in windows], expected)

    def test_a_file_import_raises_none_unless_alert_imports_and_a_skipped_duplicate_none(self):
        hook = self.webhook()
        alerts = self.hook_rules(hook.port)
        day = datetime.datetime(2024, 3, 4, 9, 0)
        first = self.write("a.smdr", call_line(day, "205", "112") + "\r\n")
        second = self.write("b.smdr", call_line(day, "205", "112") + "\r\n" +
                            call_line(day + datetime.timedelta(hours=1), "206", "194") + "\r\n")
        for path, flags, alerted in ((first, [], 0), (first, ["--alert-imports"], 0),
                                     (second, ["--alert-imports"], 1)):
            result = subprocess.run(self.collector("--input", path, "--alerts", alerts, "--quiet", *flags),
                                    capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(self.sql("SELECT count(*) FROM alerts"), [(alerted,)], (path, flags))
        self.assertEqual([b["call"]["dialled_number"] for b in hook.bodies()], ["194"])

    def test_an_alert_that_cannot_be_written_keeps_no_call_out_of_the_database(self):
        cases = [
            # (a trigger the test puts on the outbox, alerts kept, POSTs to a and to b, the error logged per alert)
            ("CREATE TRIGGER refused BEFORE INSERT ON alerts BEGIN SELECT RAISE(ABORT, 'the outbox is refused'); END",
             0, (0, 0), "could not be written: cannot write an alert: the outbox is refused; the call is stored"),
            ("CREATE TRIGGER refused BEFORE INSERT ON alert_deliveries WHEN NEW.channel = 'b'"
             " BEGIN SELECT RAISE(ABORT, 'channel b is refused'); END",
             2, (2, 0), "cannot write an alert's delivery to b: channel b is refused"),
        ]
        start = datetime.datetime(2024, 3, 4, 10, 0)
        lines = [call_line(start, "205", "112"), call_line(start + datetime.timedelta(minutes=1), "201", "014567890"),
                 call_line(start + datetime.timedelta(minutes=2), "206", "112")]
        for number, (trigger, kept, posts, logged) in enumerate(cases):
            with self.subTest(trigger=trigger):
                a, b = self.webhook(), self.webhook()
                alerts = self.alerts_file(
                    '[[channel]]\nname = "a"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n'
                    '[[channel]]\nname = "b"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n'
                    '[[rule]]\nname = "emergency"\nnumbers = ["112"]\nnotify = ["a", "b"]\n' % (a.port, b.port),
                    "alerts-%d.toml" % number)
                db = self.path("refused-%d.db" % number)
                p, pbx_port = self.listen(alerts, db=db)
                err_path = self.path("listen-%d.err" % (len(self.processes) - 1))
                wait_for(lambda: os.path.exists(db) and self.sql(
                    "SELECT count(*) FROM sqlite_master WHERE name = 'alert_deliveries'", db=db) == [(1,)], 10,
                    "the outbox")
                self.sql(trigger, db=db)
                pbx = socket.create_connection(("127.0.0.1", pbx_port))
                pbx.sendall(("\r\n".join(lines) + "\r\n").encode())
                wait_for(lambda: self.sql("SELECT count(*) FROM calls", db=db) == [(3,)], 10, "every call stored")
                wait_for(lambda: len(a.received) == posts[0], 10, "the alerts through a")
                pbx.close()
                self.stop(p)
                self.assertFalse(os.path.exists(db + ".spool"))
                self.assertEqual(self.sql("SELECT count(*) FROM alerts", db=db), [(kept,)])
                self.assertEqual((len(a.received), len(b.received)), posts)
                log = self.read_text(err_path)
                self.assertEqual(log.count(logged), 2, log)
                self.assertEqual(log.count("error: alerts: "), 2, log)

    # --- never lost, never twice -------------------------------------------------

    def test_a_receiver_down_for_a_while_gets_the_alert_once_when_back(self):
        port = free_port()
        alerts = self.hook_rules(port)
        p, pbx_port = self.listen(alerts)
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        pbx.sendall((call_line(datetime.datetime(2024, 3, 4, 11, 0), "205", "112") + "\r\n").encode())
        wait_for(lambda: self.sql("SELECT attempts FROM alert_deliveries") >= [(2,)], 20, "two failed attempts")
        self.assertEqual(self.sql("SELECT state FROM alert_deliveries"), [("pending",)])
        self.assertIn("Failed to connect to 127.0.0.1 port %d" % port, self.sql("SELECT last_error FROM alert_deliveries")[0][0])
        hook = self.webhook(port)
        wait_for(lambda: len(hook.received) == 1, 20, "the alert after the receiver came back")
        wait_for(lambda: self.sql("SELECT state FROM alert_deliveries") == [("sent",)], 10, "the mark")
        time.sleep(1.5)
        self.assertEqual(len(hook.received), 1)
        pbx.close()
        self.stop(p)
        listed = self.host("alerts", "--db", self.db, "--state", "sent", "--csv")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        rows = listed.stdout.decode().splitlines()
        self.assertEqual(len(rows), 2, rows)
        self.assertIn(hook.bodies()[0]["alert_id"], rows[1])
        self.assertEqual(self.host("alerts", "--db", self.db, "--state", "pending", "--csv").stdout.decode()
                         .splitlines()[1:], [])

    def test_a_collector_killed_with_alerts_pending_delivers_each_once_after_the_restart(self):
        port = free_port()
        alerts = self.hook_rules(port)
        p, pbx_port = self.listen(alerts)
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        start = datetime.datetime(2024, 3, 4, 12, 0)
        pbx.sendall("".join(call_line(start + datetime.timedelta(minutes=i), "205", "112") + "\r\n"
                            for i in range(3)).encode())
        wait_for(lambda: self.sql("SELECT count(*), max(attempts) >= 1 FROM alert_deliveries WHERE state = 'pending'") == [(3, 1)], 20,
                 "three failed deliveries")
        p.kill()
        p.wait()
        pbx.close()
        uids = sorted(r[0] for r in self.sql("SELECT uid FROM alerts"))
        hook = self.webhook(port)
        p, _ = self.listen(alerts)
        wait_for(lambda: len(hook.received) == 3, 20, "the pending alerts after the restart")
        wait_for(lambda: self.sql("SELECT count(*) FROM alert_deliveries WHERE state = 'sent'") == [(3,)], 10, "marks")
        time.sleep(1.5)
        self.stop(p)
        self.assertEqual(sorted(b["alert_id"] for b in hook.bodies()), uids)
        self.assertEqual(sorted(h["X-Idempotency-Key"] for h, _ in hook.received), uids)

    def test_a_delivery_accepted_while_another_process_holds_the_database_is_sent_once_and_logged_once(self):
        # The first POST is answered while another process holds the
        # database's write lock, past the collector's busy timeout and past
        # the 5 s the delivery thread once waited: the mark cannot be written.
        held = []

        def hold_the_database(count):
            if count != 1:
                return
            conn = sqlite3.connect(self.db, isolation_level=None, timeout=10, check_same_thread=False)
            conn.execute("BEGIN IMMEDIATE")
            held.append(time.monotonic())
            threading.Timer(6.0, lambda: (conn.execute("COMMIT"), conn.close(), held.append(time.monotonic()))).start()

        hook = self.webhook(before_answer=hold_the_database)
        p, pbx_port = self.listen(self.hook_rules(hook.port), "--busy-timeout", "1000")
        err_path = self.path("listen-%d.err" % (len(self.processes) - 1))
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        pbx.sendall((call_line(datetime.datetime(2024, 3, 4, 11, 30), "205", "112") + "\r\n").encode())
        wait_for(lambda: len(held) == 2, 20, "the lock taken and given back")
        wait_for(lambda: self.sql("SELECT state FROM alert_deliveries") == [("sent",)], 10, "the mark")
        # Twice the pause between passes, for a second POST to show.
        time.sleep(2)
        pbx.close()
        self.stop(p)
        self.assertEqual(len(hook.received), 1)
        self.assertEqual(self.sql("SELECT state, attempts FROM alert_deliveries"), [("sent", 1)])
        log = self.read_text(err_path)
        [uid] = [r[0] for r in self.sql("SELECT uid FROM alerts")]
        self.assertEqual(log.count("alert %s delivered to hook" % uid), 1, log)
        self.assertIn("cannot mark a delivery sent: database is locked", log)
        self.assertIn("alert %s to hook is marked sent now" % uid, log)

    def test_an_outbox_schema_upgrade_keeps_the_calls_of_the_version_before(self):
        hook = self.webhook()
        alerts = self.hook_rules(hook.port)
        day = datetime.datetime(2024, 3, 4, 9, 0)
        old = self.write("old.smdr", call_line(day, "201", "014567890") + "\r\n" +
                         call_line(day + datetime.timedelta(minutes=1), "205", "112") + "\r\n")
        self.assertEqual(subprocess.run(self.collector("--input", old, "--quiet"), timeout=60).returncode, 0)
        # Version 5, the one before the outbox: the same tables without it.
        with sqlite3.connect(self.db) as conn:
            conn.executescript(AFTER_VERSION_7 + "DROP TABLE alert_deliveries; DROP TABLE alerts; PRAGMA user_version = 5;")
        before = self.sql("SELECT * FROM calls ORDER BY id")
        new = self.write("new.smdr", call_line(day + datetime.timedelta(hours=2), "205", "112") + "\r\n")
        result = subprocess.run(self.collector("--input", new, "--alerts", alerts, "--alert-imports", "--quiet"),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.sql("PRAGMA user_version"), [(SCHEMA_VERSION,)])
        self.assertEqual([row[:len(before[0])] for row in self.sql("SELECT * FROM calls ORDER BY id")[:2]], before)
        self.assertEqual([b["call"]["start"] for b in hook.bodies()], ["2024-03-04 11:00:00"])

    def test_two_delivery_passes_at_once_send_each_queued_report_once(self):
        result = subprocess.run(self.collector("--input", self.write("day.smdr", call_line(
            datetime.datetime(2024, 3, 4, 9, 30), "205", "014567890") + "\r\n"), "--quiet"), capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        port = free_port()
        alerts = self.alerts_file('[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n' % port)
        for by in ("extension", "department", "day"):
            queued = self.host("report", "--db", self.db, "--by", by, "--alerts", alerts, "--send", "hook")
            self.assertEqual(queued.returncode, 0, queued.stderr)
        uids = sorted(r[0] for r in self.sql("SELECT uid FROM alerts"))
        self.assertEqual(len(uids), 3)
        # A receiver that takes half a second for each: both passes find all three due.
        hook = self.webhook(port, before_answer=lambda count: time.sleep(0.5))
        wait_for(lambda: self.sql("SELECT max(next_attempt_ms) FROM alert_deliveries")[0][0] <= time.time() * 1000, 5,
                 "every retry due")
        passes = [subprocess.Popen([PATHS.host, "alerts", "deliver", "--db", self.db, "--alerts", alerts],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
        outputs = [p.communicate(timeout=30) for p in passes]
        self.assertEqual([p.returncode for p in passes], [0, 0], outputs)
        self.assertEqual(sorted(h["X-Idempotency-Key"] for h, _ in hook.received), uids)
        delivered = sum(int(out.split()[0]) for out, _ in outputs)
        self.assertEqual(delivered, 3, outputs)
        self.assertEqual(self.sql("SELECT state, attempts FROM alert_deliveries"), [("sent", 2)] * 3)

    def test_an_outbox_of_the_version_before_is_upgraded_and_its_pending_delivery_sent(self):
        port = free_port()
        alerts = self.hook_rules(port)
        emergency = self.write("e.smdr", call_line(datetime.datetime(2024, 3, 4, 9, 0), "205", "112") + "\r\n")
        result = subprocess.run(self.collector("--input", emergency, "--alerts", alerts, "--alert-imports", "--quiet"),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.sql("SELECT state, attempts FROM alert_deliveries"), [("pending", 1)])
        # Version 7: the outbox without attachments and without each delivery's end.
        with sqlite3.connect(self.db) as conn:
            conn.executescript(AFTER_VERSION_7 + "UPDATE alert_deliveries SET next_attempt_ms = 0; PRAGMA user_version = 7;")
        calls = self.sql("SELECT * FROM calls ORDER BY id")
        hook = self.webhook(port)
        delivered = self.host("alerts", "deliver", "--db", self.db, "--alerts", alerts)
        self.assertEqual(delivered.returncode, 0, delivered.stderr)
        self.assertEqual(self.sql("PRAGMA user_version"), [(SCHEMA_VERSION,)])
        # An alert's 24 hours from when it was raised.
        self.assertEqual(self.sql("SELECT state, attempts, expires_ms - created_ms FROM alert_deliveries"),
                         [("sent", 2, 86400000)])
        self.assertEqual([b["call"]["dialled_number"] for b in hook.bodies()], ["112"])
        self.assertEqual([row[:len(calls[0])] for row in self.sql("SELECT * FROM calls ORDER BY id")], calls)

    # --- sources: silence and link ----------------------------------------------

    def test_a_silent_listener_alerts_once_and_clears_once(self):
        hook = self.webhook()
        alerts = self.hook_rules(hook.port, SILENCE_RULES)
        p, pbx_port = self.listen(alerts)
        wait_for(lambda: {b["kind"] for b in hook.bodies()} == {"silent", "link_down"}, 20, "silence and link alerts")
        time.sleep(2.5)
        self.assertEqual(sorted(b["kind"] for b in hook.bodies()), ["link_down", "silent"])
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        pbx.sendall((call_line(datetime.datetime(2024, 3, 4, 13, 0), "201", "014567890") + "\r\n").encode())
        wait_for(lambda: len(hook.received) == 4, 20, "the cleared alerts")
        time.sleep(1.5)
        pbx.close()
        self.stop(p)
        bodies = hook.bodies()
        self.assertEqual(sorted((b["rule"], b["kind"], b["cleared"]) for b in bodies[2:]),
                         [("no-pbx", "link_down", True), ("quiet", "silent", True)])
        self.assertTrue(all(b["source"] == "listen:127.0.0.1:0" for b in bodies))
        self.assertEqual(len(hook.received), 4)
        # The log names each once, with the program's name once on the line.
        with open(self.path("listen-0.err"), encoding="utf-8") as f:
            log = f.read()
        self.assertNotIn("warning: smdr-host:", log)
        raised = [re.fullmatch(r".* smdr-host: warning: alert (\S+( cleared)?) - .+ \(alert \S+\)", line)
                  for line in log.splitlines() if " warning: alert " in line]
        self.assertTrue(all(raised), log)
        self.assertEqual(sorted(m.group(1) for m in raised), ["no-pbx", "no-pbx cleared", "quiet", "quiet cleared"])

    def test_a_restart_during_a_silence_neither_alerts_again_nor_loses_the_clear(self):
        hook = self.webhook()
        alerts = self.hook_rules(hook.port, SILENCE_RULES)
        p, _ = self.listen(alerts)
        wait_for(lambda: {b["kind"] for b in hook.bodies()} == {"silent", "link_down"}, 20, "silence and link alerts")
        wait_for(lambda: self.sql("SELECT count(*) FROM alert_deliveries WHERE state = 'sent'") == [(2,)], 10, "marks")
        # Killed in the middle of the silence, and started again.
        p.kill()
        p.wait()
        opened = {b["kind"]: b for b in hook.bodies()}
        p, pbx_port = self.listen(alerts)
        err_path = self.path("listen-%d.err" % (len(self.processes) - 1))
        wait_for(lambda: self.read_text(err_path).count("is still open since") == 2, 10, "the open states read back")
        # Twice the silence and the link's limit: neither alerts again.
        time.sleep(4)
        self.assertEqual(sorted(b["kind"] for b in hook.bodies()), ["link_down", "silent"])
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        pbx.sendall((call_line(datetime.datetime(2024, 3, 4, 13, 0), "201", "014567890") + "\r\n").encode())
        wait_for(lambda: len(hook.received) == 4, 20, "the cleared alerts")
        time.sleep(1.5)
        pbx.close()
        self.stop(p)
        cleared = {b["kind"]: b for b in hook.bodies()[2:]}
        self.assertEqual(sorted((b["rule"], k, b["cleared"]) for k, b in cleared.items()),
                         [("no-pbx", "link_down", True), ("quiet", "silent", True)])
        # Each clear is of the state the first run opened, and counts its time.
        for kind in ("silent", "link_down"):
            self.assertEqual(cleared[kind]["since"], opened[kind]["since"], kind)
            self.assertGreaterEqual(cleared[kind]["seconds"], 4 + opened[kind]["seconds"], kind)
        self.assertEqual(len(hook.received), 4)

    def test_a_refused_login_alerts_once_while_it_lasts_and_clears_when_calls_come(self):
        hook = self.webhook()
        alerts = self.hook_rules(hook.port, '[[rule]]\nname = "pbx-login"\nlogin_refused = true\nnotify = ["hook"]\n')
        lines = [call_line(datetime.datetime(2024, 3, 4, 14, 0), "201", "014567890")]
        sim, sim_port = self.start_sim(lines, "right-secret-7")
        err_path = self.path("connect.err")
        env = dict(os.environ, SMDR_PASSWORD="wrong-secret-9")
        with open(err_path, "wb") as err:
            p = subprocess.Popen(self.collector("--connect", "127.0.0.1:%d" % sim_port, "--max-backoff", "1500",
                                                "--read-timeout", "200", "--log-language", "en", "--alerts", alerts),
                                 stdout=subprocess.DEVNULL, stderr=err, env=env)
        self.processes.append(p)
        wait_for(lambda: [b["kind"] for b in hook.bodies()] == ["login_refused"], 30, "the refused-login alert")
        # The PBX goes on refusing: two more logins, and no second alert.
        connects = self.read_text(self.path("sim.err")).count("client connected")
        wait_for(lambda: self.read_text(self.path("sim.err")).count("client connected") >= connects + 2, 20,
                 "two more logins")
        self.assertEqual(len(hook.received), 1)
        refused = hook.bodies()[0]
        self.assertEqual((refused["rule"], refused["cleared"], refused["source"]),
                         ("pbx-login", False, "pbx:127.0.0.1:%d" % sim_port))
        # The PBX's password is put right (the collector's own): the next
        # login brings the call, and the refusal clears once.
        sim.terminate()
        sim.wait(timeout=10)
        self.start_sim(lines, "wrong-secret-9", sim_port, "sim-right")
        wait_for(lambda: len(hook.received) == 2, 30, "the cleared alert")
        wait_for(lambda: self.sql("SELECT count(*) FROM calls") == [(1,)], 10, "the call")
        time.sleep(1.5)
        self.stop(p)
        cleared = hook.bodies()[1]
        self.assertEqual((cleared["rule"], cleared["kind"], cleared["cleared"], cleared["since"]),
                         ("pbx-login", "login_refused", True, refused["since"]))
        self.assertEqual(len(hook.received), 2)
        self.assertNotIn("wrong-secret-9", self.read_text(err_path) + json.dumps(hook.bodies()))

    # --- stopping ------------------------------------------------------------------

    def test_a_channel_url_is_shown_without_its_query_in_the_log_the_outbox_and_the_listing(self):
        refusing, taking = self.webhook(status=500), self.webhook()
        password = self.write("hook.password", "pa55word\n")
        alerts = self.alerts_file(
            '[[channel]]\nname = "desk"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/in?room=desk-7"\n'
            '[[channel]]\nname = "auth"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/in"\nuser = "smdr"\n'
            'password_file = "%s"\n'
            '[[rule]]\nname = "emergency"\nnumbers = ["112"]\nnotify = ["desk", "auth"]\n'
            % (refusing.port, taking.port, password))
        emergency = self.write("e.smdr", call_line(datetime.datetime(2024, 3, 4, 9, 0), "205", "112") + "\r\n")
        result = subprocess.run(self.collector("--input", emergency, "--alerts", alerts, "--alert-imports", "--verbose"),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The receiver was asked at its whole url.
        self.assertEqual(refusing.paths, ["/in?room=desk-7"])
        shown = "http://127.0.0.1:%d/in?... answered HTTP 500" % refusing.port
        self.assertEqual(self.sql("SELECT last_error FROM alert_deliveries WHERE channel = 'desk'"), [(shown,)])
        self.assertIn(shown, result.stderr.decode())
        listed = self.host("alerts", "--db", self.db, "--csv").stdout.decode()
        self.assertIn(shown, listed)
        tried = self.host("alerts", "test", "--alerts", alerts).stdout.decode()
        self.assertIn("desk (webhook): refused: " + shown, tried)
        # HTTP Basic with the password of its file.
        self.assertEqual(taking.received[0][0]["Authorization"], "Basic " + base64.b64encode(b"smdr:pa55word").decode())
        self.assertEqual(taking.received[1][0]["Authorization"], "Basic " + base64.b64encode(b"smdr:pa55word").decode())
        everything = result.stderr.decode() + listed + tried + json.dumps(self.sql("SELECT * FROM alert_deliveries"))
        self.assertNotIn("room=desk-7", everything)
        self.assertNotIn("pa55word", everything)

    def test_a_stopping_collector_with_hanging_channels_ends_and_keeps_their_deliveries(self):
        hanging_hook, hanging_mail = SilentServer(), SilentServer()
        self.addCleanup(hanging_hook.stop)
        self.addCleanup(hanging_mail.stop)
        alerts = self.alerts_file(
            '[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n'
            '[[channel]]\nname = "desk"\nkind = "smtp"\nurl = "smtp://127.0.0.1:%d"\nfrom = "a@b.example"\n'
            'to = ["c@d.example"]\n'
            '[[rule]]\nname = "emergency"\nnumbers = ["112"]\nnotify = ["desk", "hook"]\n'
            % (hanging_hook.port, hanging_mail.port))
        p, pbx_port = self.listen(alerts)
        pbx = socket.create_connection(("127.0.0.1", pbx_port))
        start = datetime.datetime(2024, 3, 4, 15, 0)
        pbx.sendall("".join(call_line(start + datetime.timedelta(minutes=i), "205", "112") + "\r\n"
                            for i in range(3)).encode())
        wait_for(lambda: hanging_hook.accepted or hanging_mail.accepted, 20, "a delivery under way")
        p.send_signal(signal.SIGTERM)
        # Ends by itself while both servers still hang: the mail server's
        # own timeout alone is a minute.
        self.assertEqual(p.wait(timeout=40), 0)
        pbx.close()
        rows = self.sql("SELECT state, attempts, coalesce(last_error, '') FROM alert_deliveries")
        self.assertEqual(sorted(r[0] for r in rows), ["pending"] * 6)
        self.assertIn(PAST_THE_END, [r[2] for r in rows if r[1] > 0])

    # --- mail servers ------------------------------------------------------------

    def test_a_mail_server_off_loopback_without_starttls_is_refused_unless_insecure(self):
        name = name_of_loopback()
        if name is None:
            self.skipTest("SKIPPED: no host name other than localhost resolves to 127.0.0.1 here")
        port, folder = self.smtp("--auth", "alerts:pa55word")
        password = self.write("mail.password", "pa55word\n")
        channel = ('[[channel]]\nname = "desk"\nkind = "smtp"\nurl = "smtp://%s:%d"\nfrom = "smdr@office.example"\n'
                   'to = ["desk@office.example"]\nuser = "alerts"\npassword_file = "%s"\n' % (name, port, password))
        strict = self.alerts_file(channel, "strict.toml")
        result = self.host("alerts", "test", "--alerts", strict)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("desk (smtp): refused: the mail server smtp://%s:%d offers no STARTTLS" % (name, port),
                      result.stdout.decode())
        self.assertEqual(self.mails(folder), [])
        allowed = self.alerts_file(channel + "insecure = true\n", "insecure.toml")
        result = self.host("alerts", "test", "--alerts", allowed)
        self.assertEqual((result.returncode, result.stdout.decode()), (0, "desk (smtp): accepted\n"), result.stderr)
        mails = self.mails(folder)
        self.assertEqual(len(mails), 1)
        self.assertTrue(mails[0][0]["Subject"].startswith("smdr-host: test message from "))
        self.assertNotIn(b"pa55word", result.stdout + result.stderr)

    def test_the_scheduled_report_arrives_as_mail_with_its_csv(self):
        port, folder = self.smtp()
        today = datetime.date.today()
        last_month_end = today.replace(day=1) - datetime.timedelta(days=1)
        in_period = datetime.datetime.combine(last_month_end.replace(day=3), datetime.time(9, 30))
        lines = [call_line(in_period, "205", "014567890", 120), call_line(in_period, "201", "0992052994", 60),
                 call_line(in_period.replace(day=last_month_end.day, hour=17), "201", "014567891", 30),
                 call_line(datetime.datetime.combine(today.replace(day=1), datetime.time(8, 0)), "205", "014", 30)]
        result = subprocess.run(self.collector("--input", self.write("month.smdr", "\r\n".join(lines) + "\r\n"),
                                               "--directory", self.write("dir.csv", DIRECTORY), "--quiet"),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        alerts = self.alerts_file('[[channel]]\nname = "monthly-report"\nkind = "smtp"\nurl = "smtp://127.0.0.1:%d"\n'
                                  'from = "smdr@office.example"\nto = ["manager@office.example"]\n' % port)
        # The command line of the packaged timer's service.
        sent = self.host("report", "--db", self.db, "--by", "department", "--period", "last-month",
                         "--alerts", alerts, "--send", "monthly-report")
        self.assertEqual((sent.returncode, sent.stdout), (0, b""), sent.stderr)
        local_csv = self.host("report", "--db", self.db, "--by", "department", "--period", "last-month", "--csv")
        table = self.host("report", "--db", self.db, "--by", "department", "--period", "last-month")
        mails = self.mails(folder)
        self.assertEqual(len(mails), 1)
        message = mails[0][0]
        first = last_month_end.replace(day=1).isoformat()
        self.assertEqual(message["Subject"], "smdr-host report by department: %s to %s"
                         % (first, last_month_end.isoformat()))
        self.assertEqual(message.get_body(("plain",)).get_content().replace("\r\n", "\n"),
                         table.stdout.decode().replace("\r\n", "\n"))
        attachments = list(message.iter_attachments())
        self.assertEqual([a.get_filename() for a in attachments], ["report.csv"])
        self.assertEqual(attachments[0].get_content().encode() if isinstance(attachments[0].get_content(), str)
                         else attachments[0].get_content(), local_csv.stdout)
        self.assertIn(b"Reception", local_csv.stdout)
        self.assertIn(b"(total),3,", local_csv.stdout)
        # It went through the outbox: sent, under the id of its Message-ID.
        self.assertEqual(self.sql("SELECT a.kind, a.rule, d.channel, d.state, '<' || a.uid || '@smdr-host>'"
                                  " FROM alerts a JOIN alert_deliveries d ON d.alert = a.id"),
                         [("report", "report", "monthly-report", "sent", message["Message-ID"])])
        # A period given twice is refused.
        both = self.host("calls", "--db", self.db, "--period", "today", "--since", "2024-01-01")
        self.assertEqual(both.returncode, 2, both.stderr)

    def test_a_report_sent_while_the_mail_server_is_down_is_queued_and_delivered_once_when_it_is_back(self):
        if not has_aiosmtpd():
            self.skipTest("SKIPPED: %s has no aiosmtpd (Debian's python3-aiosmtpd)" % DEBIAN_PYTHON)
        day = datetime.datetime(2024, 3, 4, 9, 30)
        result = subprocess.run(self.collector("--input", self.write("day.smdr", call_line(day, "205", "014567890", 120)
                                                                     + "\r\n"),
                                               "--directory", self.write("dir.csv", DIRECTORY), "--quiet"),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        port = free_port()
        channel = ('[[channel]]\nname = "monthly-report"\nkind = "smtp"\nurl = "smtp://127.0.0.1:%d"\n'
                   'from = "smdr@office.example"\nto = ["manager@office.example"]\n')
        alerts = self.alerts_file(channel % port)
        report = ["report", "--db", self.db, "--by", "department", "--alerts", alerts, "--send", "monthly-report"]
        # The mail server is down: queued, exit 0.
        queued = self.host(*report)
        self.assertEqual(queued.returncode, 0, queued.stderr)
        [(uid,)] = self.sql("SELECT uid FROM alerts")
        self.assertIn("it is queued as alert %s in %s" % (uid, self.db), queued.stderr.decode())
        listed = self.host("alerts", "--db", self.db, "--state", "pending", "--csv").stdout.decode().splitlines()
        self.assertEqual([(r.split(",")[1:5], r.split(",")[6]) for r in listed[1:]],
                         [(["report", "report", "monthly-report", "pending"], uid)])
        # It is back on its port: the next delivery pass sends the report, once.
        _, folder = self.smtp("--port", str(port))
        wait_for(lambda: self.sql("SELECT next_attempt_ms FROM alert_deliveries")[0][0] <= time.time() * 1000, 5,
                 "the next attempt due")
        pass_output = "%d delivered, 0 not delivered (tried again later), 0 given up\n"
        delivered = self.host("alerts", "deliver", "--db", self.db, "--alerts", alerts)
        self.assertEqual((delivered.returncode, delivered.stdout.decode()), (0, pass_output % 1), delivered.stderr)
        again = self.host("alerts", "deliver", "--db", self.db, "--alerts", alerts)
        self.assertEqual((again.returncode, again.stdout.decode()), (0, pass_output % 0), again.stderr)
        mails = self.mails(folder)
        self.assertEqual(len(mails), 1)
        self.assertEqual(mails[0][0]["Message-ID"], "<%s@smdr-host>" % uid)
        self.assertEqual(mails[0][0]["Subject"], "smdr-host report by department: all calls")
        table = self.host("report", "--db", self.db, "--by", "department")
        self.assertEqual(mails[0][0].get_body(("plain",)).get_content().replace("\r\n", "\n"),
                         table.stdout.decode().replace("\r\n", "\n"))
        sent = self.host("alerts", "--db", self.db, "--state", "sent", "--csv").stdout.decode().splitlines()
        self.assertEqual([r.split(",")[6] for r in sent[1:]], [uid])
        # --wait: exit 0 once the server took it.
        waited = self.host(*report, "--wait")
        self.assertEqual(waited.returncode, 0, waited.stderr)
        self.assertEqual(len(self.mails(folder)), 2)
        # --wait with the server down past a short lifetime: exit 1, given up.
        down = self.alerts_file(channel % free_port(), "down.toml")
        started = time.monotonic()
        lost = self.host("report", "--db", self.db, "--by", "department", "--alerts", down, "--send", "monthly-report",
                         "--wait", "--lifetime", "2")
        self.assertEqual(lost.returncode, 1, lost.stderr)
        self.assertIn("monthly-report did not take the output (alert ", lost.stderr.decode())
        self.assertIn(") within its lifetime: ", lost.stderr.decode())
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(self.sql("SELECT d.state FROM alert_deliveries d JOIN alerts a ON a.id = d.alert"
                                  " ORDER BY a.id"), [("sent",), ("sent",), ("failed",)])
        # --outbox names another database to queue in (made when missing).
        elsewhere = self.path("outbox.db")
        queued = self.host(*report, "--outbox", elsewhere)
        self.assertEqual(queued.returncode, 0, queued.stderr)
        self.assertEqual(self.sql("SELECT a.kind, d.channel FROM alerts a JOIN alert_deliveries d ON d.alert = a.id",
                                  db=elsewhere), [("report", "monthly-report")])
        self.assertEqual(self.sql("SELECT count(*) FROM alerts"), [(3,)])
        # A report of the central store has no outbox of its own to queue in.
        central = self.host("report", "--pg", "host=db.example dbname=calls", "--alerts", alerts, "--send",
                            "monthly-report")
        self.assertEqual(central.returncode, 2, central.stderr)
        self.assertIn(b"--send with --pg needs --outbox FILE", central.stderr)

    # --- a bad file ----------------------------------------------------------------

    def test_alerts_test_check_reads_the_file_and_the_files_it_names_and_sends_nothing(self):
        port, folder = self.smtp()
        hook = self.webhook()
        secret = self.path("hook.secret")
        text = ('[[channel]]\nname = "desk"\nkind = "smtp"\nurl = "smtp://127.0.0.1:%d"\nfrom = "a@b.example"\n'
                'to = ["c@d.example"]\n'
                '[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\nsecret_file = "%s"\n'
                '[[rule]]\nname = "emergency"\nnumbers = ["112"]\nnotify = ["desk", "hook"]\n'
                % (port, hook.port, secret))
        good = self.alerts_file(text)
        cases = [
            # (secret file written, extra text, exit status, what it says)
            (True, "", 0, "%s: 2 channels and 1 rule read; nothing sent\n" % good),
            (False, "", 2, "%s:11: cannot read %s: No such file or directory" % (good, secret)),
            (True, 'colour = "red"\n', 2, "%s:16: unknown key \"colour\"" % good),
        ]
        for has_secret, extra, status, says in cases:
            with self.subTest(has_secret=has_secret, extra=extra):
                if has_secret:
                    self.write("hook.secret", "s3cret\n")
                elif os.path.exists(secret):
                    os.remove(secret)
                self.alerts_file(text + extra)
                result = self.host("alerts", "test", "--check", "--alerts", good)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(says, (result.stdout + result.stderr).decode())
        time.sleep(0.5)
        self.assertEqual((self.mails(folder), hook.received), ([], []))

    def test_the_shipped_alerts_file_is_read_as_it_is_and_with_every_example_in_use(self):
        with open(SHIPPED_ALERTS, encoding="utf-8") as f:
            shipped = f.read()
        as_is = self.host("alerts", "test", "--check", "--alerts", SHIPPED_ALERTS)
        self.assertEqual((as_is.returncode, as_is.stdout.decode()),
                         (0, "%s: 1 channel and 0 rules read; nothing sent\n" % SHIPPED_ALERTS), as_is.stderr)
        self.assertIn('[[channel]]\nname = "monthly-report"\nkind = "smtp"\n', shipped)
        # Every example line ("#" and no space) in use, its secrets' files here.
        in_use = re.sub(r"(?m)^#(?=[^ \n])", "", shipped).replace("/etc/smdr-host/", self.dir + "/")
        for name in re.findall(r'(?m)^(?:password|secret)_file = "%s/([^"]+)"' % re.escape(self.dir), in_use):
            self.write(name, "s3cret\n")
        kinds = re.findall(r'(?m)^kind = "(\w+)"', in_use)
        self.assertEqual(sorted(set(kinds)), ["smtp", "syslog", "webhook"])
        for key in ("numbers", "number_prefixes", "outside", "min_duration_s", "min_cost", "cost_per_hour",
                    "silent_s", "link_down_s", "login_refused", "disk_full", "socket"):
            self.assertRegex(in_use, r"(?m)^%s = " % key)
        # Its cost rules need the tariff the collector prices with.
        tariff = self.write("tariff.csv", "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                                          "valid_from\r\n0,National,national,0,0.05,60,60,0,\r\n")
        result = self.host("alerts", "test", "--check", "--alerts", self.alerts_file(in_use, "in-use.toml"),
                           "--tariff", tariff)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), "%s: %d channels and %d rules read; nothing sent\n"
                         % (self.path("in-use.toml"), len(kinds), in_use.count("[[rule]]")))

    def test_a_rule_on_cost_or_class_without_a_tariff_is_refused_by_the_collector_and_the_check(self):
        channel = '[[channel]]\nname = "log"\nkind = "syslog"\n\n'
        tariff = self.write("tariff.csv", "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                                          "valid_from\r\n0,National,national,0,0.05,60,60,0,\r\n")
        empty = self.write("none.smdr", "")
        cases = [
            # (the rule, the criterion named)
            ('[[rule]]\nname = "toll-fraud"\ncost_per_hour = "50.00"\nnotify = ["log"]\n', "cost_per_hour"),
            ('[[rule]]\nname = "toll-fraud"\nnumbers = ["112"]\nmin_cost = "1.00"\nnotify = ["log"]\n', "min_cost"),
            ('[[rule]]\nname = "toll-fraud"\nclass = "premium"\nnotify = ["log"]\n', "class"),
        ]
        for rule, criterion in cases:
            with self.subTest(criterion=criterion):
                alerts = self.alerts_file(channel + '[[rule]]\nname = "sos"\nnumbers = ["112"]\nnotify = ["log"]\n\n'
                                          + rule)
                says = ('%s:10: the rule "toll-fraud" takes %s, which only calls priced with a tariff have, and no '
                        'tariff is set' % (alerts, criterion))
                settings = self.write("smdr-host.toml", 'alerts = "%s"\n' % alerts)
                priced = self.write("priced.toml", 'alerts = "%s"\ntariff = "%s"\n' % (alerts, tariff))
                runs = [
                    # (command line, exit status, refused)
                    (self.collector("--input", empty, "--alerts", alerts), 2, True),
                    (self.collector("--config", settings, "--input", empty), 2, True),
                    (self.collector("--input", empty, "--alerts", alerts, "--tariff", tariff), 0, False),
                    ([PATHS.host, "alerts", "test", "--check", "--alerts", alerts], 2, True),
                    ([PATHS.host, "alerts", "test", "--check", "--config", settings], 2, True),
                    ([PATHS.host, "alerts", "test", "--check", "--alerts", alerts, "--tariff", tariff], 0, False),
                    ([PATHS.host, "alerts", "test", "--check", "--config", priced], 0, False),
                ]
                for args, status, refused in runs:
                    if os.path.exists(self.db):
                        os.remove(self.db)
                    result = subprocess.run(args, capture_output=True, timeout=60)
                    self.assertEqual(result.returncode, status, (args, result.stderr))
                    self.assertEqual(says in result.stderr.decode(), refused, (args, result.stderr))
                    # A refused collector starts nothing.
                    if refused:
                        self.assertFalse(os.path.exists(self.db))

    def test_a_bad_alerts_file_is_refused_with_its_line(self):
        hook = '[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:9/"\n'
        cases = [
            (hook + '[[rule]]\nname = "e"\nnumbers = ["112"]\nnotify = ["hook", "pager"]\n', 8,
             'no channel named "pager"'),
            (hook + '[[rule]]\nname = "e"\nnumbers = ["112"]\nnotify = ["hook"]\ncolour = "red"\n', 9,
             'unknown key "colour"'),
            (hook + '[[rule]]\nname = "c"\nmin_cost = "1.505"\nnotify = ["hook"]\n', 7, "min_cost takes an amount"),
            (hook + '[[rule]]\nname = "l"\nmin_duration_s = "long"\nnotify = ["hook"]\n', 7, "min_duration_s takes"),
            (hook + '\n\n[[rule]\nname = "x"\n', 7, ""),
            # One delivery per channel and alert: a channel named twice is a typo.
            (hook + '[[rule]]\nname = "e"\nnumbers = ["112"]\nnotify = ["hook", "hook"]\n', 8,
             'the channel "hook" is named twice in notify'),
            # What a url holds is shown in messages: its credentials belong in files.
            ('[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://admin:pa55@127.0.0.1:9/in"\n', 4,
             "the url holds a user name or password before its host"),
            ('[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:9/in?room=7&token=pa55"\n', 4,
             'the url\'s query parameter "token" looks like a credential'),
            ('[[channel]]\nname = "desk"\nkind = "smtp"\nurl = "smtp://smdr:pa55@127.0.0.1:25"\n'
             'from = "a@b.example"\nto = ["c@d.example"]\n', 4, "the url holds a user name or password before its host"),
        ]
        for text, line, message in cases:
            with self.subTest(line=line, message=message):
                path = self.write("bad.toml", text)
                result = subprocess.run(self.collector("--input", self.write("none.smdr", ""), "--alerts", path),
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("%s:%d: %s" % (path, line, message), result.stderr.decode())
                self.assertFalse(os.path.exists(self.db))
                # The check a package's install runs says the same.
                checked = self.host("alerts", "test", "--check", "--alerts", path)
                self.assertEqual(checked.returncode, 2, checked.stdout)
                self.assertIn("%s:%d: %s" % (path, line, message), checked.stderr.decode())
                self.assertNotIn(b"pa55", result.stderr + checked.stdout + checked.stderr)


if __name__ == "__main__":
    run_tests(PATHS, "--host", "--sim")
