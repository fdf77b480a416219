#!/usr/bin/env python3
"""End-to-end tests of a collector's health: its /metrics scraped during a
run whose every line is known, `serve`'s /metrics, and systemd's
notifications read from a datagram socket in NOTIFY_SOCKET (READY=1,
STATUS=, WATCHDOG=1 that stops when a thread hangs, STOPPING=1). Python 3
standard library only; everything on loopback.

    health_test.py --host BIN [unittest args]
"""

import base64
import datetime
import os
import re
import signal
import socket
import subprocess
import threading
import time
import types
import urllib.error
import urllib.request

from host_test_case import HostTestCase, run_tests
from host_e2e_test import FIXTURE_LINES, read, wait_for
from alerts_test import Webhook, call_line

PATHS = types.SimpleNamespace()

# A version-1 stream of 14 lines: 5 calls (one to 112), one rejected line
# of each reason, and 5 lines that are no call lines.
STREAM = FIXTURE_LINES + [
    "32/01/08 10:00 04 T021 A 203   0981063619           00:01'00  00002",
    "02/01/08 10:00 04 T021 A 203   0981063619           00:61'00  00002",
    "02/01/08 11:00 01 T004 N 205   112                  00:00'30  00001",
]
STREAM_CALLS = 5
REASONS = ("date", "time", "duration", "no-pulses")


def parse_metrics(text):
    """{(name, ((label, value), ...)): value} of a text exposition."""
    samples = {}
    line_form = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$')
    label_form = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = line_form.match(line)
        assert match, "not a sample line: %r" % line
        labels = tuple(sorted(label_form.findall(match.group(3) or "")))
        samples[(match.group(1), labels)] = float(match.group(4))
    return samples


def closed_port():
    """A loopback port where nothing listens."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def sample(samples, name, **labels):
    return samples.get((name, tuple(sorted(labels.items()))))


def get(url, headers=None, timeout=5):
    """(status, headers, body) of a GET."""
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, dict(answer.headers), answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read().decode()


def logged(log_path, pattern, what, timeout=10):
    """The number the log's first line matching `pattern` holds in its group."""
    found = []

    def said():
        match = re.search(pattern, read(log_path))
        if match:
            found.append(int(match.group(1)))
        return bool(found)
    wait_for(said, timeout, what)
    return found[0]


def logged_metrics_port(log_path):
    return logged(log_path, r"metrics on https?://[^ ]*:(\d+)/metrics", "the metrics port in the log")


def logged_port(log_path):
    return logged(log_path, r"listening on (?:https?://)?[^ ]*:(\d+)", "the listening port in the log")


class NotifySocket:
    """A datagram socket standing in for systemd's notification socket: it
    keeps every message with the time it arrived."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.2)
        self.messages = []  # (monotonic time, one "KEY=value" line)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.receive, daemon=True)
        self.thread.start()

    def receive(self):
        while self.running:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            now = time.monotonic()
            with self.lock:
                for line in data.decode().split("\n"):
                    if line:
                        self.messages.append((now, line))

    def lines(self, prefix=""):
        with self.lock:
            return [(t, m) for t, m in self.messages if m.startswith(prefix)]

    def pings(self, since=0):
        return [t for t, _ in self.lines("WATCHDOG=1") if t >= since]

    def close(self):
        self.running = False
        self.sock.close()


class Health(HostTestCase):
    prefix = "smdr-health-test-"

    def setUp(self):
        super().setUp()
        self.hooks = []
        self.notify = None

    def tearDown(self):
        super().tearDown()
        for hook in self.hooks:
            hook.stop()
        if self.notify:
            self.notify.close()

    def webhook(self, status=200):
        hook = Webhook(0, status)
        self.hooks.append(hook)
        return hook

    def alerts(self, port):
        return self.write("alerts.toml", '[[channel]]\nname = "hook"\nkind = "webhook"\n'
                                         'url = "http://127.0.0.1:%d/alerts"\n\n'
                                         '[[rule]]\nname = "emergency"\nnumbers = ["112"]\nnotify = ["hook"]\n' % port)

    def collector(self, *args, env=None, log="host.log"):
        argv = [PATHS.host, "--layout", "VER 1", "--db", self.db, "--site", "office", "--listen", "127.0.0.1:0",
                "--read-timeout", "100", "--log", self.path(log), *args]
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.processes.append(p)
        return p

    def scrape(self, port):
        status, headers, body = get("http://127.0.0.1:%d/metrics" % port)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers.get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
        return parse_metrics(body)

    def send(self, port, lines, hold=None):
        """Sends the lines on one connection; closes it unless `hold`."""
        conn = socket.create_connection(("127.0.0.1", port), timeout=5)
        conn.sendall(("\r\n".join(lines) + "\r\n").encode("latin-1"))
        if hold is None:
            conn.close()
        return conn

    def count_calls(self):
        import sqlite3
        try:
            with sqlite3.connect(self.db, timeout=1) as db:
                return db.execute("SELECT count(*) FROM calls").fetchone()[0]
        except sqlite3.Error:
            return 0

    def stop(self, p):
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=30)
        return p.returncode, err.decode(errors="replace")

    # --- metrics ---------------------------------------------------------------

    def test_a_scrape_during_a_known_run_counts_every_line_call_duplicate_rejection_and_delivery(self):
        hook = self.webhook(status=500)
        p = self.collector("--metrics", "127.0.0.1:0", "--alerts", self.alerts(hook.port))
        port = logged_port(self.path("host.log"))
        metrics = logged_metrics_port(self.path("host.log"))
        source = "listen:127.0.0.1:0"
        first = self.scrape(metrics)
        self.assertEqual(sample(first, "smdr_link_up", source=source), 0)
        self.assertEqual(sample(first, "smdr_lines_read_total", source=source), 0)

        # One connection sends the stream and stays: the link is up.
        conn = self.send(port, STREAM, hold=True)
        wait_for(lambda: self.count_calls() == STREAM_CALLS, 10, "the stream's calls")
        wait_for(lambda: sample(self.scrape(metrics), "smdr_lines_read_total", source=source) == len(STREAM), 5,
                 "every line counted")
        during = self.scrape(metrics)
        self.assertEqual(sample(during, "smdr_link_up", source=source), 1)
        self.assertEqual(sample(during, "smdr_calls_stored_total", source=source), STREAM_CALLS)
        self.assertEqual(sample(during, "smdr_duplicates_skipped_total", source=source), 0)
        for reason in REASONS:
            self.assertEqual(sample(during, "smdr_lines_rejected_total", source=source, reason=reason), 1, reason)
        self.assertLessEqual(sample(during, "smdr_last_call_age_seconds"), 5)
        # The receiver refuses the alert's first attempt, then takes it.
        wait_for(lambda: sample(self.scrape(metrics), "smdr_deliveries_total", channel="hook", result="failed") == 1,
                 10, "a failed attempt counted")
        self.assertEqual(sample(self.scrape(metrics), "smdr_outbox_pending"), 1)
        hook.status = 200
        wait_for(lambda: sample(self.scrape(metrics), "smdr_deliveries_total", channel="hook", result="sent") == 1,
                 10, "the delivery counted")
        conn.close()
        wait_for(lambda: sample(self.scrape(metrics), "smdr_link_up", source=source) == 0, 5, "the link down")

        # A reconnect sends its buffer again, and two new calls.
        now = datetime.datetime.now().replace(second=0, microsecond=0)
        fresh = [call_line(now, "206", "014440001"), call_line(now, "207", "014440002")]
        self.send(port, STREAM + fresh)
        wait_for(lambda: self.count_calls() == STREAM_CALLS + 2, 10, "the new calls")
        wait_for(lambda: sample(self.scrape(metrics), "smdr_lines_read_total", source=source) == 2 * len(STREAM) + 2,
                 5, "every line of both connections counted")
        wait_for(lambda: sample(self.scrape(metrics), "smdr_link_up", source=source) == 0, 5, "the link down again")
        after = self.scrape(metrics)
        self.assertEqual(sample(after, "smdr_calls_stored_total", source=source), STREAM_CALLS + 2)
        self.assertEqual(sample(after, "smdr_duplicates_skipped_total", source=source), STREAM_CALLS)
        for reason in REASONS:
            self.assertEqual(sample(after, "smdr_lines_rejected_total", source=source, reason=reason), 2, reason)
        # The repeated emergency call was a duplicate: no second alert.
        self.assertEqual(sample(after, "smdr_deliveries_total", channel="hook", result="sent"), 1)
        self.assertEqual(sample(after, "smdr_deliveries_total", channel="hook", result="failed"), 1)
        self.assertEqual(sample(after, "smdr_outbox_pending"), 0)
        self.assertEqual(len(hook.received), 2)
        self.assertEqual(sample(after, "smdr_spool_calls"), 0)
        self.assertEqual(sample(after, "smdr_database_size_bytes"), os.path.getsize(self.db))
        modules = [dict(labels) for (name, labels), value in after.items() if name == "smdr_module_info" and value == 1]
        self.assertEqual(len(modules), 1)
        self.assertEqual((modules[0]["name"], modules[0]["layout"]), ("libsmdr_driver.so", "VER 1"))
        self.assertRegex(modules[0]["version"], r"^sha256:[0-9a-f]{16}$")
        self.assertGreater(sample(after, "process_resident_memory_bytes"), 1e6)
        # The scrape's own connection is open while it is answered.
        self.assertIn(sample(after, "process_open_fds") - len(os.listdir("/proc/%d/fd" % p.pid)), (0, 1))

        # The summary lines say the same, connection by connection; and
        # `status` reads the outbox and the spool the metrics read.
        code, _ = self.stop(p)
        self.assertEqual(code, 0)
        summaries = re.findall(r"(listen:\S*|all 2 inputs): (\d+) lines read, (\d+) calls stored, "
                               r"(\d+) duplicates skipped, (\d+) rejected", read(self.path("host.log")))
        self.assertEqual([tuple(map(int, s[1:])) for s in summaries],
                         [(len(STREAM), STREAM_CALLS, 0, 4), (len(STREAM) + 2, 2, STREAM_CALLS, 4),
                          (sample(after, "smdr_lines_read_total", source=source),
                           sample(after, "smdr_calls_stored_total", source=source),
                           sample(after, "smdr_duplicates_skipped_total", source=source),
                           sum(sample(after, "smdr_lines_rejected_total", source=source, reason=r) for r in REASONS))])
        status = subprocess.run([PATHS.host, "status", "--db", self.db], capture_output=True, text=True, timeout=30)
        self.assertIn("spool:         0 calls waiting\n", status.stdout)
        self.assertIn("alerts:        0 deliveries pending\n", status.stdout)

    def test_metrics_follow_the_listen_rules_of_serve(self):
        pw = self.write("metrics.password", "scrape-secret\n")
        for args, message in [
            (["--metrics", "0.0.0.0:0"], "--metrics 0.0.0.0:0 is reachable from other machines: it needs "
                                         "--metrics-password-file FILE"),
            (["--metrics", "0.0.0.0:0", "--metrics-password-file", pw],
             "it needs --metrics-tls-cert and --metrics-tls-key, or --metrics-insecure-http"),
            (["--metrics-password-file", pw], "go with --metrics HOST:PORT"),
            (["--metrics", "127.0.0.1:0", "--metrics-tls-cert", pw], "--metrics-tls-cert and --metrics-tls-key go together"),
            (["--metrics", "nowhere"], "--metrics"),
        ]:
            with self.subTest(args=args):
                result = subprocess.run([PATHS.host, "--layout", "VER 1", "--listen", "127.0.0.1:0", "--db", self.db,
                                         *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)

        p = self.collector("--metrics", "127.0.0.1:0", "--metrics-password-file", pw)
        port = logged_metrics_port(self.path("host.log"))
        url = "http://127.0.0.1:%d" % port

        def basic(password):
            return {"Authorization": "Basic " + base64.b64encode(b"prometheus:" + password).decode()}
        for what, path, headers, status in [
            ("no password", "/metrics", {}, 401),
            ("a wrong password", "/metrics", basic(b"guess"), 401),
            ("another host name", "/metrics", {**basic(b"scrape-secret"), "Host": "evil.example:%d" % port}, 400),
            ("another page", "/calls", basic(b"scrape-secret"), 404),
            ("the password", "/metrics", basic(b"scrape-secret"), 200),
        ]:
            with self.subTest(what):
                got, _, body = get(url + path, headers)
                self.assertEqual(got, status, body)
                self.assertEqual("smdr_calls_stored_total" in body, status == 200)
        self.assertNotIn("scrape-secret", read(self.path("host.log")))

        # A port another process holds: the collector says so and ends (4).
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        result = subprocess.run([PATHS.host, "--layout", "VER 1", "--listen", "127.0.0.1:0", "--db", self.path("b.db"),
                                 "--metrics", "127.0.0.1:%d" % taken.getsockname()[1]],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 4, result.stderr)
        taken.close()
        self.assertIn("cannot serve the metrics on 127.0.0.1:", result.stderr)
        self.assertEqual(self.stop(p)[0], 0)

    def test_serve_counts_its_requests_by_page_and_status(self):
        now = datetime.datetime.now().replace(second=0, microsecond=0)
        imported = subprocess.run([PATHS.host, "--layout", "VER 1", "--input", self.write("in.smdr", "\r\n".join(
            STREAM + [call_line(now, "206", "014440001")]) + "\r\n"), "--db", self.db, "--quiet"], capture_output=True,
                                  timeout=30)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        err = open(self.path("serve.err"), "wb")
        p = subprocess.Popen([PATHS.host, "serve", "--db", self.db, "--listen", "127.0.0.1:0"],
                             stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        self.processes.append(p)
        port = logged_port(self.path("serve.err"))
        url = "http://127.0.0.1:%d" % port
        for path, status in [("/calls", 200), ("/calls", 200), ("/extensions/201", 200), ("/nowhere", 404),
                             ("/calls?since=never", 400)]:
            self.assertEqual(get(url + path)[0], status, path)
        got, headers, body = get(url + "/metrics")
        self.assertEqual(got, 200, body)
        self.assertEqual(headers.get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
        samples = parse_metrics(body)
        for page, status, count in [("/calls", "200", 2), ("/extensions/", "200", 1), ("other", "404", 1),
                                    ("/calls", "400", 1)]:
            self.assertEqual(sample(samples, "smdr_http_requests_total", page=page, status=status), count, page)
        self.assertEqual(sample(samples, "smdr_database_size_bytes"), os.path.getsize(self.db))
        self.assertLessEqual(sample(samples, "smdr_last_call_age_seconds"), 60)
        # The scrape itself counts, once answered.
        self.assertEqual(sample(parse_metrics(get(url + "/metrics")[2]), "smdr_http_requests_total", page="/metrics",
                                status="200"), 1)
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)

    # --- systemd's notifications -------------------------------------------------

    def notified(self, hang=None, watchdog_usec=1000000):
        self.notify = NotifySocket(self.path("notify.sock"))
        env = dict(os.environ, NOTIFY_SOCKET=self.notify.path, WATCHDOG_USEC=str(watchdog_usec))
        env.pop("WATCHDOG_PID", None)
        if hang:
            env["SMDR_TEST_HANG"] = hang
        return env

    def test_ready_status_pings_while_idle_and_stopping_at_sigterm(self):
        env = self.notified()
        p = self.collector(env=env)
        port = logged_port(self.path("host.log"))
        wait_for(lambda: self.notify.lines("READY=1"), 5, "READY=1")
        ready_at = self.notify.lines("READY=1")[0][0]
        self.assertIn("STATUS=listen:127.0.0.1:0 (no PBX connected); 0 calls today; no call stored yet",
                      [m for _, m in self.notify.lines("STATUS=")])
        # No PBX for longer than the bound (2 s): waiting by design, the pings go on.
        time.sleep(3)
        pings = self.notify.pings(ready_at)
        self.assertGreaterEqual(len(pings), 4)
        gaps = [b - a for a, b in zip([ready_at] + pings, pings)]
        self.assertLess(max(gaps), 1.2, gaps)
        now = datetime.datetime.now().replace(second=0, microsecond=0)
        conn = self.send(port, [call_line(now, "206", "014440001")], hold=True)
        wait_for(lambda: any("(PBX connected); 1 calls today; last call stored " in m
                             for _, m in self.notify.lines("STATUS=")), 10, "the STATUS line with the call")
        conn.close()
        p.send_signal(signal.SIGTERM)
        wait_for(lambda: self.notify.lines("STOPPING=1"), 5, "STOPPING=1")
        self.assertEqual(p.wait(timeout=30), 0)
        self.assertEqual(len(self.notify.lines("READY=1")), 1)

    def assert_pings_stop(self, p, thread, trigger):
        wait_for(lambda: len(self.notify.pings()) >= 2, 5, "the first pings")
        triggered = time.monotonic()
        trigger()
        # The bound is twice WATCHDOG_USEC (2 s): the pings stop after it.
        def stopped():
            pings = self.notify.pings()
            return time.monotonic() - pings[-1] > 2.5
        wait_for(stopped, 8, "the pings to stop")
        last = self.notify.pings()[-1]
        self.assertLess(last - triggered, 4.5)
        wait_for(lambda: "watchdog: the %s thread has been inside one step for" % thread in read(self.path("host.log")),
                 5, "the log naming the thread")
        p.kill()
        _, err = p.communicate(timeout=10)
        self.assertIn("test hook: the %s thread hangs here" % thread, err.decode(errors="replace"))

    def test_a_hung_reader_stops_the_watchdog(self):
        p = self.collector(env=self.notified(hang="reader"))
        port = logged_port(self.path("host.log"))
        self.assert_pings_stop(p, "reading", lambda: self.send(port, ["x"], hold=True))

    def test_a_hung_writer_stops_the_watchdog(self):
        p = self.collector(env=self.notified(hang="writer"))
        port = logged_port(self.path("host.log"))
        now = datetime.datetime.now().replace(second=0, microsecond=0)
        self.assert_pings_stop(p, "writing", lambda: self.send(port, [call_line(now, "206", "014440001")], hold=True))

    def test_a_hung_forwarder_stops_the_watchdog(self):
        p = self.collector("--forward", "host=127.0.0.1 port=%d dbname=central user=smdr" % closed_port(),
                           env=self.notified(hang="forwarder"))
        port = logged_port(self.path("host.log"))
        now = datetime.datetime.now().replace(second=0, microsecond=0)
        self.assert_pings_stop(p, "forwarding", lambda: self.send(port, [call_line(now, "206", "014440001")], hold=True))

    def test_a_hung_delivery_stops_the_watchdog(self):
        hook = self.webhook()
        p = self.collector("--alerts", self.alerts(hook.port), env=self.notified(hang="delivery"))
        port = logged_port(self.path("host.log"))
        now = datetime.datetime.now().replace(second=0, microsecond=0)
        self.assert_pings_stop(p, "delivery", lambda: self.send(port, [call_line(now, "205", "112")], hold=True))
        self.assertEqual(hook.received, [])

    def test_a_forwarder_retrying_an_absent_server_keeps_the_pings(self):
        p = self.collector("--forward", "host=127.0.0.1 port=%d dbname=central user=smdr" % closed_port(),
                           env=self.notified())
        port = logged_port(self.path("host.log"))
        now = datetime.datetime.now().replace(second=0, microsecond=0)
        wait_for(lambda: self.notify.lines("READY=1"), 5, "READY=1")
        self.send(port, [call_line(now, "206", "014440001")], hold=True)
        wait_for(lambda: "forwarding to PostgreSQL failed" in read(self.path("host.log")), 10, "the outage logged")
        # The backoff (1 s, 2 s, 4 s) is a wait by design.
        since = time.monotonic()
        time.sleep(4)
        pings = self.notify.pings(since)
        self.assertGreaterEqual(len(pings), 6)
        self.assertLess(max(b - a for a, b in zip([since] + pings, pings)), 1.2)
        wait_for(lambda: any("forward lag 1 calls" in m for _, m in self.notify.lines("STATUS=")), 10,
                 "the lag in the status")
        self.assertEqual(self.stop(p)[0], 0)


if __name__ == "__main__":
    run_tests(PATHS, "--host")
