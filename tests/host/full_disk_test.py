#!/usr/bin/env python3
"""A live collector on a disk that fills up, on a real small file system: a
tmpfs of a few MiB mounted for each test and filled by it. The calls that
neither the database nor the spool takes wait in memory and are stored
once each when space is freed; the log and an alert say that the disk is
full; a spool on another disk takes the calls meanwhile; a start on a full
disk says so. Needs root to mount (else SKIPPED, exit 77). Python 3
standard library only.

    full_disk_test.py --host BIN [unittest args]
"""

import errno
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import types

from host_test_case import HostTestCase, run_tests
from host_e2e_test import wait_for
from every_call_once_test import numbered_calls

PATHS = types.SimpleNamespace()
SKIPPED = 77
DISK_MIB = 16


def text(lines):
    return "".join(line + "\r\n" for line in lines).encode()


def can_mount():
    """Why a tmpfs cannot be mounted here, or None."""
    if os.geteuid() != 0:
        return "mounting a tmpfs needs root"
    folder = tempfile.mkdtemp(prefix="smdr-mount-probe-")
    try:
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder], capture_output=True)
        if result.returncode != 0:
            return "cannot mount a tmpfs: " + result.stderr.decode(errors="replace").strip()
        subprocess.run(["umount", folder], check=True)
        return None
    finally:
        os.rmdir(folder)


def count(db, sql="SELECT count(*) FROM calls"):
    try:
        with sqlite3.connect(db, timeout=5) as conn:
            return conn.execute(sql).fetchone()[0]
    except sqlite3.Error:
        return -1


class FullDisk(HostTestCase):
    prefix = "smdr-full-disk-test-"

    def setUp(self):
        super().setUp()
        self.disk = self.path("disk")
        os.mkdir(self.disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % DISK_MIB, "tmpfs", self.disk], check=True)
        self.db = os.path.join(self.disk, "calls.db")

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        subprocess.run(["umount", "-l", self.disk])
        super().tearDown()

    def fill(self):
        """Writes a file into the disk until it takes no byte more."""
        fd = os.open(os.path.join(self.disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            for size in (1 << 20, 4096, 1):
                try:
                    while True:
                        os.write(fd, b"\0" * size)
                except OSError as error:
                    self.assertEqual(error.errno, errno.ENOSPC)
        finally:
            os.close(fd)

    def free(self):
        os.remove(os.path.join(self.disk, "filler"))

    def collector(self, *extra):
        """A --listen collector into self.db, its log in the test's folder
        (not on the disk that fills); its process, the PBX's connection and
        the log's path."""
        log = self.path("collector-%d.log" % len(self.processes))
        with open(log, "wb") as err:
            host = subprocess.Popen([PATHS.host, "--listen", "127.0.0.1:0", "--layout", "VER 1", "--db", self.db,
                                     "--site", "office", "--read-timeout", "100", "--log-language", "en", *extra],
                                    stdout=subprocess.DEVNULL, stderr=err)
        self.processes.append(host)
        port = []

        def bound():
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", self.read(log))
            if found:
                port.append(int(found.group(1)))
            return bool(found) or host.poll() is not None
        wait_for(bound, 10, "the listening port")
        self.assertIsNone(host.poll(), self.read(log))
        return host, socket.create_connection(("127.0.0.1", port[0])), log

    def read(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, host, pbx):
        pbx.close()
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=30)

    def numbers(self):
        with sqlite3.connect(self.db, timeout=5) as conn:
            return [n for (n,) in conn.execute("SELECT dialed_number FROM calls ORDER BY dialed_number")]

    def syslog_socket(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(self.path("log.sock"))
        self.addCleanup(sock.close)
        return sock

    def datagram(self, sock, timeout):
        sock.settimeout(timeout)
        return sock.recv(65536).decode("utf-8", errors="replace")

    def test_a_full_disk_keeps_the_calls_in_memory_and_stores_each_once_after_space_is_freed(self):
        lines, rows = numbered_calls(60)
        expected = sorted(r[5] for r in rows)
        sock = self.syslog_socket()
        alerts = self.write("alerts.toml", '[[channel]]\nname = "log"\nkind = "syslog"\nsocket = "%s"\n'
                            '[[rule]]\nname = "disk"\ndisk_full = true\nnotify = ["log"]\n' % self.path("log.sock"))
        host, pbx, log = self.collector("--alerts", alerts)
        pbx.sendall(text(lines[:20]))
        wait_for(lambda: count(self.db) == 20, 10, "the first 20 calls")
        self.fill()
        pbx.sendall(text(lines[20:50]))
        # The database refuses, the spool beside it too: the calls wait in memory.
        full = "the disk holding %s is full" % self.db
        wait_for(lambda: "keeping the calls in memory" in self.read(log), 10, "the calls kept in memory")
        self.assertIn("cannot commit the calls in %s: %s" % (self.db, full), self.read(log))
        self.assertIn("cannot append to the spool %s.spool: the disk holding %s.spool is full" % (self.db, self.db),
                      self.read(log))
        # The alert cannot wait in the outbox on that disk: it goes out at once.
        alert = self.datagram(sock, 10)
        self.assertIn("smdr-host: disk - " + full + ": the calls from listen:127.0.0.1:", alert)
        self.assertIn(" wait in the spool or in memory until it has room", alert)
        self.assertEqual(count(self.db), 20)
        # Still reading meanwhile.
        pbx.sendall(text(lines[50:60]))
        wait_for(lambda: self.read(log).count("Call received") >= 60, 10, "the calls read while the disk is full")
        self.assertEqual(count(self.db), 20)
        self.free()
        wait_for(lambda: count(self.db) == 60, 15, "the calls kept in memory, stored")
        wait_for(lambda: "the database takes calls again" in self.read(log), 10, "the log of it")
        self.assertIn("the database takes calls again: 40 calls moved from the spool and from memory, 40 of them"
                      " from memory (0 were there already)", self.read(log))
        cleared = self.datagram(sock, 10)
        self.assertIn("smdr-host: disk cleared - the disk holding %s takes the calls from listen:" % self.db, cleared)
        # The alert sent from memory is in the outbox now, as sent, with its clear.
        wait_for(lambda: count(self.db, "SELECT count(*) FROM alert_deliveries WHERE state = 'sent'") == 2, 10,
                 "both alerts marked sent in the outbox")
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("SELECT kind FROM alerts ORDER BY id").fetchall(),
                             [("disk_full",), ("disk_full_cleared",)])
        self.stop(host, pbx)
        self.assertEqual(host.returncode, 0, self.read(log)[-3000:])
        self.assertEqual(self.numbers(), expected)
        self.assertFalse(os.path.exists(self.db + ".spool"))
        self.assertIn("60 lines read, 60 calls stored, 0 duplicates skipped, 0 rejected", self.read(log))

    def test_a_spool_on_another_disk_takes_the_calls_while_the_database_disk_is_full(self):
        lines, rows = numbered_calls(30)
        spool_dir = self.path("spool")
        os.mkdir(spool_dir)
        spool = os.path.join(spool_dir, "calls.db.spool")
        # Given in the settings file, as the service would.
        settings = self.write("settings.toml", 'spool = "%s"\n' % spool_dir)
        host, pbx, log = self.collector("--config", settings)
        pbx.sendall(text(lines[:10]))
        wait_for(lambda: count(self.db) == 10, 10, "the first 10 calls")
        self.fill()
        pbx.sendall(text(lines[10:30]))

        def spooled():
            if not os.path.exists(spool):
                return 0
            with open(spool) as f:
                return sum(1 for _ in f)
        wait_for(lambda: spooled() == 20, 10, "20 calls in the spool on the other disk")
        self.assertIn("cannot commit the calls in %s: the disk holding %s is full; keeping the calls in %s"
                      % (self.db, self.db, spool), self.read(log))
        self.assertNotIn("in memory", self.read(log))
        self.assertFalse(os.path.exists(self.db + ".spool"))
        self.free()
        wait_for(lambda: count(self.db) == 30, 40, "the spooled calls, stored")
        wait_for(lambda: not os.path.exists(spool), 10, "the spool removed")
        self.stop(host, pbx)
        self.assertEqual(host.returncode, 0, self.read(log)[-3000:])
        self.assertEqual(self.numbers(), sorted(r[5] for r in rows))

    def test_a_pbx_that_reconnects_while_the_disk_is_full_gets_a_ledger_row_per_connection(self):
        """The first connection ends and the second begins while the
        database takes no writes: once there is room both rows are in the
        ledger with their counts, and each call is under its own row."""
        lines, rows = numbered_calls(17)
        host, pbx, log = self.collector()
        pbx.sendall(text(lines[:5]))
        wait_for(lambda: count(self.db) == 5, 10, "the first calls")
        self.fill()
        pbx.sendall(text(lines[5:10]))
        wait_for(lambda: self.read(log).count("Call received") >= 10, 10, "the calls read on the full disk")
        pbx.close()
        wait_for(lambda: "closed the connection" in self.read(log), 10, "the first connection's end")
        port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", self.read(log)).group(1))
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(text(lines[10:15]))
        wait_for(lambda: self.read(log).count("Call received") >= 15, 10, "the second connection's calls")
        self.assertIn("the ledger row of this connection waits for the database: ", self.read(log))
        self.free()
        wait_for(lambda: count(self.db) == 15, 15, "the calls kept in memory, stored")
        pbx.sendall(text(lines[15:]))
        wait_for(lambda: count(self.db) == 17, 10, "the calls after the disk had room")
        # The PBX closes the second connection too before the stop: both
        # rows end complete.
        pbx.close()
        wait_for(lambda: self.read(log).count("closed the connection") >= 2, 10, "the second connection's end")
        self.stop(host, pbx)
        self.assertEqual(host.returncode, 0, self.read(log)[-3000:])
        with sqlite3.connect(self.db) as conn:
            ledger = conn.execute("SELECT id, calls_stored, status FROM imports ORDER BY id").fetchall()
            self.assertEqual([(stored, status) for _, stored, status in ledger],
                             [(10, "complete"), (7, "complete")])
            under = conn.execute("SELECT dialed_number, import_id FROM calls ORDER BY dialed_number").fetchall()
        self.assertEqual(under, [(row[5], ledger[0][0] if i < 10 else ledger[1][0]) for i, row in enumerate(rows)])

    def test_beyond_what_memory_keeps_each_call_lost_is_named_and_counted(self):
        lines, rows = numbered_calls(10025 + 5)
        host, pbx, log = self.collector()
        pbx.sendall(text(lines[:5]))
        wait_for(lambda: count(self.db) == 5, 10, "the first calls")
        self.fill()
        pbx.sendall(text(lines[5:]))
        wait_for(lambda: self.read(log).count("a call is lost") == 25, 30, "the 25 calls beyond the 10,000")
        lost = [line for line in self.read(log).splitlines() if "a call is lost" in line]
        self.assertIn("error: a call is lost: 10000 calls wait in memory already, as many as it keeps (extension",
                      lost[0])
        # The newest are the ones lost: each named with its number.
        for line, row in zip(lost, rows[-25:]):
            self.assertIn(", %s, %s, %d s)" % (row[1], row[5], row[2]), line)
        self.free()
        wait_for(lambda: count(self.db) == 10005, 30, "the 10,000 calls kept in memory, stored")
        self.stop(host, pbx)
        self.assertEqual(self.numbers(), sorted(r[5] for r in rows[:10005]))
        self.assertIn("10030 lines read, 10005 calls stored, 0 duplicates skipped, 0 rejected, 25 calls lost",
                      self.read(log))
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("SELECT calls_stored, error FROM imports").fetchall(),
                             [(10005, "25 calls lost: neither the database nor the spool took them, and memory"
                                      " held as many as it keeps")])

    def test_a_start_on_a_full_disk_says_the_disk_is_full(self):
        lines, _ = numbered_calls(10)
        calls = self.write("calls.smdr", text(lines))
        made = subprocess.run([PATHS.host, "--input", calls, "--layout", "VER 1", "--db", self.db],
                              capture_output=True, timeout=30)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.fill()
        fresh = os.path.join(self.disk, "fresh.db")
        cases = [
            ("a database not made yet", ["--input", calls, "--db", fresh], fresh),
            ("an import into the database there", ["--input", calls, "--db", self.db], self.db),
            ("a live collector", ["--listen", "127.0.0.1:0", "--db", self.db], self.db),
        ]
        for name, argv, db in cases:
            with self.subTest(name):
                result = subprocess.run([PATHS.host, "--layout", "VER 1", *argv], capture_output=True, timeout=30)
                err = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, 1, err)
                self.assertIn("the disk holding %s is full" % db, err)
                self.assertNotIn("disk I/O error", err)
        report = subprocess.run([PATHS.host, "report", "--db", self.db], capture_output=True, timeout=30)
        self.assertEqual(report.returncode, 1)
        self.assertIn("cannot read the database %s: the disk holding %s is full" % (self.db, self.db),
                      report.stderr.decode(errors="replace"))


if __name__ == "__main__":
    why = can_mount()
    if why is not None:
        print("SKIPPED: " + why, file=sys.stderr)
        sys.exit(SKIPPED)
    run_tests(PATHS, "--host")
