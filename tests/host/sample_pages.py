#!/usr/bin/env python3
"""The pages of `smdr-host serve` over the demo's sample, as a manager sees
them: the sample log imported as ./scripts/demo.sh does (priced with the
sample tariff, named with the sample directory), a few lines the module
refuses, and the alerts two rules raise on it, delivered to one channel
that takes them and one that is down. What the layout test measures and
./scripts/screenshots.sh shoots.

    sample_pages.py --host BIN --samples DIR --out DIR [--chromium BIN] [--width N ...]

writes OUT/PAGE-WIDTH.png for every page at every width (1280 and 390
unless --width is given) and prints each page's broken layout promises
(exit status 1 when there is one). Python 3 standard library only.
"""

import argparse
import http.server
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_browser import Browser  # noqa: E402

WIDTHS = (1280, 390)
# Each page: its name and the address it is shot at.
PAGES = [
    ("dashboard", "/"),
    ("calls", "/calls?since=2026-01-12&until=2026-01-12&order=asc&limit=10"),
    ("extension", "/extensions/205?limit=10"),
    ("rejected", "/rejected"),
    ("alerts", "/alerts"),
]
# Lines of the sample's layout (VER 1) the module refuses: an hour of 25, a
# 31 February, a minute of 61.
REFUSED_LINES = [
    b"12/01/26 25:11 05 T011 N 207   031188413            00:03'59  00008",
    b"31/02/26 09:40 02 T004 N 203   0915551234           00:01'12  00003",
    b"14/01/26 10:61 01 T002 N 205   00442079460000       00:12'40  00160",
]
# Two sites with long names, each with the sample's calls and one more: a
# long international number from an extension with a long name.
TWO_SITES = ("zagreb-headquarters", "split-harbour-office")
LONG_CALL = b"12/01/26 10:02 05 T010 N 299   00385915551234567    00:04'10  00042"
LONG_ENTRY = "299,Ana-Marija Horvat-Kova\u010devi\u0107,International Business Development\n"
TWO_SITE_PAGES = [
    ("sites-dashboard", "/"),
    ("sites-calls", "/calls?since=2026-01-12&until=2026-01-12&sort=number&order=asc&limit=40"),
    ("sites-extension-choice", "/extensions/201"),
    ("sites-extension", "/extensions/299?site=split-harbour-office"),
]
ALERT_RULES = """[[channel]]
name = "desk"
kind = "webhook"
url = "http://127.0.0.1:{desk}/alerts"

[[channel]]
name = "pager"
kind = "webhook"
url = "http://127.0.0.1:{pager}/page"

[[rule]]
name = "abroad"
class = "international"
extensions = ["205", "206", "207", "209"]
notify = ["desk", "pager"]

[[rule]]
name = "long-call"
min_duration_s = 600
notify = ["desk"]
"""


class _Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.end_headers()

    def log_message(self, *_):
        pass


def _closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_host(host, *args):
    result = subprocess.run([host, *args], capture_output=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("smdr-host %s: %s" % (" ".join(args[:2]), result.stderr.decode(errors="replace")))
    return result.stdout


def make_sample_database(host, samples, folder, db, site="demo"):
    """The demo's database with refused lines and alerts, at `db`."""
    receiver = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Receiver)
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    try:
        rules = os.path.join(folder, "alerts.toml")
        with open(rules, "w") as f:
            f.write(ALERT_RULES.format(desk=receiver.server_address[1], pager=_closed_port()))
        run_host(host, "--input", os.path.join(samples, "sample.smdr"), "--layout", "auto", "--db", db, "--site", site,
                 "--tariff", os.path.join(samples, "tariff.csv"), "--directory", os.path.join(samples, "directory.csv"),
                 "--alerts", rules, "--alert-imports", "--quiet", "--no-progress")
    finally:
        receiver.shutdown()
        receiver.server_close()
    refused = os.path.join(folder, "refused.smdr")
    with open(refused, "wb") as f:
        f.write(b"\r\n".join(REFUSED_LINES) + b"\r\n")
    run_host(host, "--input", refused, "--layout", "VER 1", "--db", db, "--site", site, "--quiet", "--no-progress")
    with sqlite3.connect(db) as conn:
        # A delivery given up, as 24 hours of a channel that stays down leave it.
        conn.execute("UPDATE alert_deliveries SET state = 'failed', attempts = 19, last_error = 'Failed to connect"
                     " to 127.0.0.1: Couldn''t connect to server' WHERE rowid = (SELECT MIN(rowid) FROM"
                     " alert_deliveries WHERE channel = 'pager')")
    return db


def make_two_site_database(host, samples, folder, db):
    """The sample's calls at each of TWO_SITES, in one database."""
    directory = os.path.join(folder, "directory.csv")
    with open(os.path.join(samples, "directory.csv"), encoding="utf-8") as f:
        entries = f.read()
    with open(directory, "w", encoding="utf-8") as f:
        f.write(entries + LONG_ENTRY)
    extra = os.path.join(folder, "long.smdr")
    with open(extra, "wb") as f:
        f.write(LONG_CALL + b"\r\n")
    for site in TWO_SITES:
        for log in (os.path.join(samples, "sample.smdr"), extra):
            run_host(host, "--input", log, "--layout", "VER 1", "--db", db, "--site", site, "--tariff",
                     os.path.join(samples, "tariff.csv"), "--directory", directory, "--quiet", "--no-progress")
    return db


class Server:
    """`smdr-host serve` on a free loopback port until closed."""

    def __init__(self, host, *args):
        self.process = subprocess.Popen([host, "serve", *args, "--listen", "127.0.0.1:0"], stderr=subprocess.PIPE,
                                        text=True)
        line = self.process.stderr.readline()
        if "listening on " not in line:
            self.close()
            raise RuntimeError("smdr-host serve did not start: " + line)
        self.base = line.split("listening on ")[1].split()[0].rstrip("/")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.process.stderr.close()


def shoot(chromium, base, pages, widths, out, folder):
    """Every page at every width into OUT/NAME-WIDTH.png; the problems found, as {(name, width): [...]}."""
    os.makedirs(out, exist_ok=True)
    found = {}
    with Browser(chromium, folder) as browser:
        for name, path in pages:
            for width in widths:
                page = browser.open(base + path, width)
                found[(name, width)] = page.layout_problems()
                page.screenshot(os.path.join(out, "%s-%d.png" % (name, width)))
                page.close()
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium") or shutil.which("chromium-browser"))
    parser.add_argument("--width", type=int, action="append")
    args = parser.parse_args()
    if not args.chromium:
        sys.exit("needs chromium (apt-get install chromium)")
    with tempfile.TemporaryDirectory(prefix="smdr-pages-") as folder:
        db = make_sample_database(args.host, args.samples, folder, os.path.join(folder, "calls.db"))
        server = Server(args.host, "--db", db)
        try:
            found = shoot(args.chromium, server.base, PAGES, args.width or WIDTHS, args.out, folder)
        finally:
            server.close()
    broken = 0
    for (name, width), problems in found.items():
        print("%s-%d.png%s" % (os.path.join(args.out, name), width, "" if not problems else ": %d problems" % len(problems)))
        for problem in problems:
            print("  " + problem)
        broken += len(problems)
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
