#!/usr/bin/env python3
"""The soak: a collector on --listen with a tariff, a directory, alerts to a
local SMTP server and a webhook, and forwarding to PostgreSQL, fed 100 calls
a second for the whole run, the PBX's link dropped every 5 minutes (the PBX
sends its last lines again after it reconnects) and PostgreSQL restarted
twice. Every 10 s it samples the collector's resident memory, open file
descriptors and threads, the outbox, the database's write-ahead log and the
server's pg_wal, and scrapes its --metrics; a datagram socket in
NOTIFY_SOCKET takes its READY, STATUS and WATCHDOG messages (a 10 s
watchdog). At the end it prints the first and last value and the slope of
each, and checks that every call was stored and forwarded once, every alert
delivered once on each channel, the metrics' counters equal to what was
sent, and the pings never more than one interval late.

    soak.py --host BIN --minutes N --out FILE
The server comes from scripts/lib/pg_cluster.sh (SMDR_TEST_PG_* in the
environment); scripts/bench.sh --soak sets it up.
"""

import argparse
import datetime
import http.server
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RECEIVER = os.path.join(ROOT, "tests", "host", "smtp_receiver.py")
RATE = 100            # calls a second
EMERGENCY_EVERY = 1000  # one call in this many dials 112
SAMPLE_S = 10
DROP_EVERY_S = 300
RESENT_LINES = 50     # what the PBX sends again after a reconnect


def call_line(when, i):
    """The i-th call: distinct from every other by its number and pulses."""
    ext, number = (205, "112") if i % EMERGENCY_EVERY == EMERGENCY_EVERY - 1 else (200 + i % 7, "0%09d" % (914000000 + i))
    seconds = 1 + i % 3599
    return "%s 01 T004 N %d   %s  %02d:%02d'%02d  %05d" % (
        when.strftime("%d/%m/%y %H:%M"), ext, number, seconds // 3600, seconds // 60 % 60, seconds % 60,
        1 + i % 99998)


class Webhook:
    def __init__(self):
        self.keys = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers["Content-Length"]))
                owner.keys.append(self.headers.get("X-Idempotency-Key"))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class Feeder(threading.Thread):
    """The PBX: connects to the collector and sends RATE calls a second;
    every DROP_EVERY_S it drops the link, reconnects and sends its last
    RESENT_LINES lines again."""

    def __init__(self, port, seconds):
        super().__init__(daemon=True)
        self.port, self.seconds = port, seconds
        self.sent = 0  # distinct calls
        self.drops = 0
        self.done = threading.Event()

    def connect(self):
        while True:
            try:
                return socket.create_connection(("127.0.0.1", self.port), timeout=10)
            except OSError:
                time.sleep(0.2)

    def run(self):
        conn = self.connect()
        started = time.monotonic()
        next_drop = started + DROP_EVERY_S
        recent = []
        tick = 0
        while time.monotonic() - started < self.seconds:
            now = datetime.datetime.now()
            lines = [call_line(now, self.sent + k) for k in range(RATE // 10)]
            self.sent += len(lines)
            recent = (recent + lines)[-RESENT_LINES:]
            conn.sendall(("\r\n".join(lines) + "\r\n").encode())
            tick += 1
            if time.monotonic() >= next_drop:
                conn.close()
                self.drops += 1
                time.sleep(1)
                conn = self.connect()
                conn.sendall(("\r\n".join(recent) + "\r\n").encode())
                next_drop += DROP_EVERY_S
            time.sleep(max(0.0, started + tick * 0.1 - time.monotonic()))
        time.sleep(2)
        conn.close()
        self.done.set()


class NotifySocket(threading.Thread):
    """systemd's notification socket, as the collector sees it: keeps the
    time of every WATCHDOG=1 and the last STATUS=."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.pings, self.ready, self.status = [], 0, ""
        self.start()

    def run(self):
        while True:
            try:
                data = self.sock.recv(65536).decode()
            except OSError:
                return
            for line in data.split("\n"):
                if line == "WATCHDOG=1":
                    self.pings.append(time.monotonic())
                elif line == "READY=1":
                    self.ready += 1
                elif line.startswith("STATUS="):
                    self.status = line[7:]


def scrape(port):
    """{name with labels: value} of the collector's /metrics."""
    with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=10) as answer:
        text = answer.read().decode()
    values = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, _, value = line.rpartition(" ")
            values[re.sub(r'source="[^"]*",?', "", name).replace("{}", "")] = float(value)
    return values


def proc_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return int(fields["VmRSS"].split()[0]) * 1024, int(fields["Threads"])


def folder_bytes(path):
    total = 0
    for base, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(base, name))
            except OSError:
                pass
    return total


def psql(sql):
    out = subprocess.run([os.path.join(os.environ["SMDR_TEST_PG_BIN"], "psql"), "-X", "-A", "-t", "-q", "-c", sql,
                          os.environ["SMDR_TEST_PG_SUPER"]], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return out.stdout.strip()


def local(db, sql):
    with sqlite3.connect(db, timeout=30) as conn:
        return conn.execute(sql).fetchone()[0]


def restart_server():
    """PostgreSQL stopped, away for 20 s, started again."""
    subprocess.run([os.environ["SMDR_TEST_PG_CTL"], "stop"], check=True, timeout=120)
    time.sleep(20)
    subprocess.run([os.environ["SMDR_TEST_PG_CTL"], "start"], check=True, timeout=120)


def slope_per_hour(points):
    """Least squares slope of (seconds, value) points, per hour."""
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    den = sum((t - mx) ** 2 for t, _ in points)
    return 0.0 if den == 0 else sum((t - mx) * (v - my) for t, v in points) / den * 3600


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--minutes", type=float, required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    seconds = args.minutes * 60
    work = tempfile.mkdtemp(prefix="smdr-soak-")
    db = os.path.join(work, "soak.db")
    log = os.path.join(work, "soak.log")
    data_dir = os.path.dirname(os.environ["SMDR_TEST_PG_CTL"])

    mail_folder = os.path.join(work, "mail")
    os.mkdir(mail_folder)
    smtp = subprocess.Popen(["/usr/bin/python3", RECEIVER, mail_folder], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    smtp_port = int(smtp.stdout.readline())
    hook = Webhook()
    alerts = os.path.join(work, "alerts.toml")
    with open(alerts, "w") as f:
        f.write('[[channel]]\nname = "desk"\nkind = "smtp"\nurl = "smtp://127.0.0.1:%d"\nfrom = "smdr@example.com"\n'
                'to = ["desk@example.com"]\n\n[[channel]]\nname = "hook"\nkind = "webhook"\n'
                'url = "http://127.0.0.1:%d/alerts"\n\n[[rule]]\nname = "emergency"\nnumbers = ["112"]\n'
                'notify = ["desk", "hook"]\n' % (smtp_port, hook.port))
    notify = NotifySocket(os.path.join(work, "notify.sock"))
    env = dict(os.environ, NOTIFY_SOCKET=os.path.join(work, "notify.sock"), WATCHDOG_USEC="10000000")
    collector = subprocess.Popen(
        [args.host, "--listen", "127.0.0.1:0", "--layout", "VER 1", "--db", db, "--site", "soak", "--read-timeout", "200",
         "--tariff", os.path.join(ROOT, "host", "samples", "tariff.csv"),
         "--directory", os.path.join(ROOT, "host", "samples", "directory.csv"), "--alerts", alerts,
         "--forward", os.environ["SMDR_TEST_PG_CONNINFO"], "--forward-password-file",
         os.environ["SMDR_TEST_PG_PASSWORD_FILE"], "--forward-schema", "soak", "--log", log,
         "--metrics", "127.0.0.1:0"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    port = metrics_port = None
    deadline = time.monotonic() + 20
    while (port is None or metrics_port is None) and time.monotonic() < deadline:
        time.sleep(0.1)
        if os.path.exists(log):
            text = open(log).read()
            match = re.search(r"listening on 127\.0\.0\.1:(\d+)", text)
            port = int(match.group(1)) if match else None
            match = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/metrics", text)
            metrics_port = int(match.group(1)) if match else None
    if port is None or metrics_port is None:
        sys.exit("the collector did not listen")

    feeder = Feeder(port, seconds)
    feeder.start()
    started = time.monotonic()
    restarts = [seconds / 3, 2 * seconds / 3]
    samples = []  # (s, rss, fds, threads, outbox, wal, pg_wal, stored, backlog)
    next_sample = started
    while not feeder.done.is_set():
        now = time.monotonic()
        if restarts and now - started >= restarts[0]:
            restarts.pop(0)
            threading.Thread(target=restart_server, daemon=True).start()
        if now >= next_sample:
            rss, threads = proc_status(collector.pid)
            fds = len(os.listdir("/proc/%d/fd" % collector.pid))
            outbox = local(db, "SELECT count(*) FROM alert_deliveries WHERE state = 'pending'")
            wal = os.path.getsize(db + "-wal") if os.path.exists(db + "-wal") else 0
            pg_wal = folder_bytes(os.path.join(data_dir, "data", "pg_wal"))
            stored = local(db, "SELECT count(*) FROM calls")
            backlog = local(db, "SELECT count(*) FROM calls WHERE forwarded = 0")
            scraped = scrape(metrics_port)
            samples.append((round(now - started), rss, fds, threads, outbox, wal, pg_wal, stored, backlog))
            print("%5d s  rss %6.1f MiB  fds %3d  threads %2d  outbox %3d  wal %6.1f MiB  pg_wal %6.1f MiB  "
                  "calls %7d  backlog %6d" % (samples[-1][0], rss / 2**20, fds, threads, outbox, wal / 2**20,
                                              pg_wal / 2**20, stored, backlog), flush=True)
            next_sample += SAMPLE_S
        time.sleep(0.5)

    # Everything sent is stored, forwarded and delivered before the stop.
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        if (local(db, "SELECT count(*) FROM calls WHERE forwarded = 0") == 0
                and local(db, "SELECT count(*) FROM alert_deliveries WHERE state = 'pending'") == 0
                and local(db, "SELECT count(*) FROM calls") >= feeder.sent):
            break
        time.sleep(1)
    metrics = scrape(metrics_port)
    collector.send_signal(signal.SIGTERM)
    code = collector.wait(timeout=120)
    time.sleep(1)

    stored = local(db, "SELECT count(*) FROM calls")
    distinct = local(db, "SELECT count(*) FROM (SELECT DISTINCT call_start, extension, dialed_number, duration_s,"
                         " pulses FROM calls)")
    central = int(psql("SELECT count(*) FROM soak.calls"))
    central_keys = int(psql("SELECT count(DISTINCT (store_id, local_id)) FROM soak.calls"))
    alerts_raised = local(db, "SELECT count(*) FROM alerts")
    deliveries = local(db, "SELECT count(*) FROM alert_deliveries WHERE state = 'sent'")
    mails = [n for n in os.listdir(mail_folder) if n.endswith(".eml")]
    mail_ids = set()
    for name in mails:
        with open(os.path.join(mail_folder, name), "rb") as f:
            match = re.search(rb"Message-ID: <([^@>]+)@", f.read())
            mail_ids.add(match.group(1) if match else name)
    smtp.terminate()

    names = ["resident memory (MiB)", "open fds", "threads", "outbox pending", "database WAL (MiB)",
             "PostgreSQL pg_wal (MiB)"]
    scale = [2**20, 1, 1, 1, 2**20, 2**20]
    report = ["soak: %.0f min at %d calls/s, %d link drops, PostgreSQL restarted %d times" % (
        args.minutes, RATE, feeder.drops, 2 - len(restarts))]
    report.append("%-26s %10s %10s %12s" % ("", "first", "last", "slope/hour"))
    for k, name in enumerate(names):
        series = [(s[0], s[k + 1] / scale[k]) for s in samples]
        report.append("%-26s %10.1f %10.1f %12.2f" % (name, series[0][1], series[-1][1], slope_per_hour(series)))
    after_minute = [s[1] for s in samples if s[0] >= 60]
    if after_minute:
        report.append("resident memory after the first minute: %.1f to %.1f MiB (%+.1f%% of the first)" % (
            after_minute[0] / 2**20, max(after_minute) / 2**20, (max(after_minute) / after_minute[0] - 1) * 100))
    checks = [
        ("calls sent", feeder.sent, "stored", stored),
        ("calls stored", stored, "distinct", distinct),
        ("calls stored", stored, "central rows", central),
        ("central rows", central, "central keys", central_keys),
        ("alerts raised", alerts_raised, "calls to 112 sent", feeder.sent // EMERGENCY_EVERY),
        ("deliveries sent", deliveries, "2 per alert", 2 * alerts_raised),
        ("mails received", len(mails), "distinct Message-IDs", len(mail_ids)),
        ("mails received", len(mails), "alerts", alerts_raised),
        ("webhooks received", len(hook.keys), "distinct keys", len(set(hook.keys))),
        ("webhooks received", len(hook.keys), "alerts", alerts_raised),
        ("metrics: lines read", metrics.get("smdr_lines_read_total", -1), "sent with the resent ones",
         feeder.sent + feeder.drops * RESENT_LINES),
        ("metrics: calls stored", metrics.get("smdr_calls_stored_total", -1), "stored", stored),
        ("metrics: duplicates skipped", metrics.get("smdr_duplicates_skipped_total", -1), "lines resent",
         feeder.drops * RESENT_LINES),
        ("metrics: deliveries sent", sum(v for k, v in metrics.items() if k.startswith("smdr_deliveries_total")
                                         and 'result="sent"' in k), "deliveries", deliveries),
        ("READY=1 received", notify.ready, "once", 1),
    ]
    gaps = [b - a for a, b in zip(notify.pings, notify.pings[1:])]
    report.append("WATCHDOG=1 every 5 s: %d pings, the longest gap %.1f s; the last STATUS: %s" % (
        len(notify.pings), max(gaps) if gaps else 0, notify.status))
    checks.append(("pings' longest gap under 10 s", int(bool(gaps) and max(gaps) < 10), "true", 1))
    failed = 0
    for a, x, b, y in checks:
        ok = x == y
        failed += not ok
        report.append("%-4s %s %d, %s %d" % ("ok" if ok else "FAIL", a, int(x), b, int(y)))
    report.append("collector exit status %d" % code)
    text = "\n".join(report) + "\n"
    print(text)
    with open(args.out, "w") as f:
        f.write(text)
        f.write("\nsamples: s rss fds threads outbox wal pg_wal stored backlog\n")
        for s in samples:
            f.write(" ".join(str(v) for v in s) + "\n")
    if failed or code != 0:
        print("the collector's log and database are kept in %s" % work)
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
