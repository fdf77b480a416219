#!/usr/bin/env python3
"""End-to-end tests of smdr-host's promise that every call is stored once:
re-imports and replays add nothing, the import ledger accounts for every
line, rejected lines are kept, outputs count what they wrote, the spool
keeps live calls through a database outage, and the schema upgrades itself.
The real module in the real host, Python 3 standard library only.

    every_call_once_test.py --host BIN --sim BIN [unittest args]
"""

import hashlib
import os
import signal
import socket
import sqlite3
import subprocess
import time
import types

from host_test_case import SCHEMA_VERSION, HostTestCase, run_tests
from host_e2e_test import FIXTURE_CALLS, FIXTURE_LINES, logged_port, stored_rows, stream_lines, wait_for

PATHS = types.SimpleNamespace()

# The schema the first releases wrote (version 0: no user_version).
VERSION_0_SCHEMA = """
CREATE TABLE calls (id INTEGER PRIMARY KEY, call_date TEXT NOT NULL, call_start TEXT NOT NULL,
  duration_s INTEGER NOT NULL, extension TEXT NOT NULL, pulses INTEGER NOT NULL, dialed_number TEXT NOT NULL,
  call_kind INTEGER NOT NULL, reserved1 INTEGER NOT NULL, reserved2 INTEGER NOT NULL, source TEXT NOT NULL,
  received_at TEXT NOT NULL);
CREATE INDEX calls_by_date ON calls(call_date);
"""


def numbered_calls(count, first=0):
    """`count` distinct version-1 call lines with pulses, and their rows."""
    lines, rows = [], []
    for i in range(first, first + count):
        day, hour, minute = 1 + i // 1440 % 28, i // 60 % 24, i % 60
        number = "0%09d" % (915550000 + i)
        ext = 200 + i % 50
        lines.append("%02d/02/08 %02d:%02d 01 T004 N %d   %s  00:01'%02d  %05d"
                     % (day, hour, minute, ext, number, i % 60, i % 999 + 1))
        rows.append(("2008-02-%02d" % day, "2008-02-%02d %02d:%02d:00" % (day, hour, minute),
                     60 + i % 60, str(ext), i % 999 + 1, number))
    return lines, rows


def rows_so_far(db):
    """The stored rows while a collector may still be creating its tables."""
    try:
        return stored_rows(db)
    except sqlite3.Error:
        return []


def query(db, sql, *args):
    with sqlite3.connect(db, timeout=5) as conn:
        conn.text_factory = bytes
        return conn.execute(sql, args).fetchall()


class EveryCallOnce(HostTestCase):
    prefix = "smdr-once-test-"

    def host(self, *args, stdin=None, db=None):
        argv = [PATHS.host, "--layout", "VER 1", "--db", db or self.db, "--site", "test-site", *args]
        return subprocess.run(argv, input=stdin, capture_output=True, timeout=60)

    def start(self, *args, stdin=None, stderr=subprocess.DEVNULL):
        argv = [PATHS.host, "--layout", "VER 1", "--db", self.db, "--site", "test-site", *args]
        p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=stderr)
        self.processes.append(p)
        return p

    def import_ok(self, *args):
        result = self.host(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stderr.decode(errors="replace")

    # --- duplicates ---------------------------------------------------------

    def test_reimports_copies_and_overlaps_store_every_call_once(self):
        lines, calls = stream_lines(12)
        twice = lines[:3] + [lines[1]]
        cases = [
            # files imported one after the other, then the calls the store must hold
            ("the same file twice", [lines, lines], calls),
            ("a renamed copy", [lines, list(lines)], calls),
            ("a file holding a call twice, imported twice", [twice, twice],
             calls[:3] + [calls[1]]),
            ("two overlapping daily logs", [lines[:8], lines[4:]], calls),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                db = self.path(name.replace(" ", "-") + ".db")
                for i, file_lines in enumerate(files):
                    data = self.write("%s-%d.smdr" % (name.replace(" ", "-"), i), "\r\n".join(file_lines) + "\r\n")
                    result = self.host("--input", data, db=db)
                    self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(stored_rows(db)), sorted(expected))
        data = self.write("keep.smdr", "\r\n".join(lines) + "\r\n")
        for _ in range(2):
            self.assertEqual(self.host("--input", data, "--keep-duplicates").returncode, 0)
        self.assertEqual(len(stored_rows(self.db)), 2 * len(calls))

    def test_verbose_names_each_skipped_duplicate(self):
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        self.import_ok("--input", data, "--quiet")
        err = self.import_ok("--input", data, "--verbose", "--log", self.path("host.log"))
        with open(self.path("host.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertEqual(log.count("already stored, skipped"), len(FIXTURE_CALLS))
        self.assertIn("%d duplicates skipped" % len(FIXTURE_CALLS), err)

    def test_a_pbx_that_resends_its_buffer_after_a_reconnect_adds_nothing(self):
        lines, calls = numbered_calls(30)
        calls_file = self.write("sim.smdr", "\r\n".join(lines) + "\r\n")
        password = self.write("pw", "pbx-pass\n")
        os.chmod(password, 0o600)
        port_file = self.path("sim.port")
        sim = subprocess.Popen([PATHS.sim, "--calls", calls_file, "--password-file", password, "--port-file",
                                port_file, "--drop-after", "10,20", "--resend", "4"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(sim)
        wait_for(lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0, 10, "the simulator's port")
        with open(port_file) as f:
            port = int(f.read())
        host = self.start("--connect", "127.0.0.1:%d" % port, "--password-file", password, "--max-backoff", "200",
                          "--read-timeout", "100")
        wait_for(lambda: len(rows_so_far(self.db)) >= len(calls), 30, "every call")
        time.sleep(0.5)  # a late duplicate would land now
        host.send_signal(signal.SIGTERM)
        _, err = host.communicate(timeout=10)
        self.assertEqual(sorted(stored_rows(self.db)), sorted(calls))
        # Each logged-in session is an input of its own, and the replayed
        # lines of the later ones are counted as duplicates.
        sessions = query(self.db, "SELECT calls_stored, duplicates_skipped FROM imports ORDER BY id")
        self.assertEqual(sum(s for s, _ in sessions), len(calls))
        self.assertEqual(sum(d for _, d in sessions), 8, err)
        # Neither the login dialogue nor a line of a closed connection read
        # ahead is a line the module passed over.
        self.assertEqual(query(self.db, "SELECT line FROM rejected"), [])

    # --- the ledger and the summary -----------------------------------------

    def test_ledger_row_and_summary_line_per_input(self):
        first = self.write("a.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        lines, calls = stream_lines(5)
        # The last line ends without a line end, as many saved logs do.
        second = self.write("b.smdr", "\r\n".join(lines))
        err = self.import_ok("--input", first, second, "--quiet")
        summary = [line for line in err.splitlines() if "lines read" in line]
        self.assertEqual(len(summary), 3, err)
        self.assertIn("a.smdr: 11 lines read, 4 calls stored, 0 duplicates skipped, 2 rejected "
                      "(time 1, no-pulses 1)", summary[0])
        self.assertIn("b.smdr: 5 lines read, 5 calls stored", summary[1])
        self.assertIn("the last line had no line end", summary[1])
        self.assertIn("all 2 inputs: 16 lines read, 9 calls stored, 0 duplicates skipped, 2 rejected", summary[2])
        self.assertEqual(len(stored_rows(self.db)), len(FIXTURE_CALLS) + len(calls))
        rows = query(self.db, "SELECT source, file_size, file_sha256, status, lines_read, calls_stored,"
                              " duplicates_skipped, calls_rejected, site, finished_at IS NOT NULL FROM imports"
                              " ORDER BY id")
        for row, path, stored, rejected in zip(rows, [first, second], [4, 5], [2, 0]):
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(row, (("file:" + path).encode(), len(data), hashlib.sha256(data).hexdigest().encode(),
                                   b"complete", data.count(b"\n") + (not data.endswith(b"\n")), stored, 0,
                                   rejected, b"test-site", 1))
        again = self.import_ok("--input", first, "--quiet")
        self.assertRegex(again, r"already imported on \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ; 0 new calls")
        received = query(self.db, "SELECT DISTINCT received_at FROM calls")
        for (value,) in received:
            self.assertRegex(value.decode(), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

    # --- rejected lines -----------------------------------------------------

    def test_rejected_lines_are_kept_with_their_own_bytes_whatever_the_line_ends(self):
        rejected = {
            "02/01/08 25:10 07 T013 N 203   4640413              00:04'22  00028": "time",
            "31/02/08 09:10 07 T013 N 203   4640413              00:04'22  00028": "date",
            "02/01/08 09:12 07 T013 N 203   4640413              00:61'22  00028": "duration",
            "02/01/08 16:02 05 T011 N 203   0981063619           00:00'00  00000": "no-pulses",
        }
        good, _ = stream_lines(3)
        lines = [good[0], *rejected, good[1], "02/01/08 25:11 07 T013 N 203   4640413  00:04'22  00028", good[2]]
        expected = dict(rejected)
        expected["02/01/08 25:11 07 T013 N 203   4640413  00:04'22  00028"] = "time"
        for name, eol in [("crlf", "\r\n"), ("lf", "\n"), ("cr", "\r")]:
            with self.subTest(line_end=name):
                db = self.path(name + ".db")
                data = self.write(name + ".smdr", eol.join(lines) + eol)
                result = self.host("--input", data, db=db)
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = query(db, "SELECT line, reason, log_text, site FROM rejected ORDER BY id")
                self.assertEqual({r[0].decode(): r[1].decode() for r in rows}, expected)
                self.assertEqual(len(rows), len(expected))
                self.assertTrue(all(r[2] and r[3] == b"test-site" for r in rows))
                self.assertEqual(len(stored_rows(db)), 3)
        listing = subprocess.run([PATHS.host, "rejected", "--db", self.path("cr.db")], capture_output=True,
                                 timeout=30)
        if listing.returncode == 0:
            self.assertIn(b"25:10", listing.stdout)

    def test_a_line_the_module_passes_over_is_kept_as_not_a_call_once(self):
        lines, calls = stream_lines(7)
        good = lines[:3]
        # A call line with a stray byte: in front, an escape sequence in front,
        # a byte inside the number (0xFF separates tokens, as a control byte
        # does), a byte inside the duration.
        damaged = [b"X" + lines[3].encode(), b"\x1b[0m" + lines[4].encode(),
                   lines[5].encode().replace(b"09155", b"091\xff55"), lines[6].encode().replace(b"'", b"'7")]
        refused = b"02/01/08 25:10 07 T013 N 203   4640413              00:04'22  00028"
        # No call lines, and none kept: a heading with a date, a blank line,
        # column titles, a ruler, an internal call printed without duration.
        passed_over = [FIXTURE_LINES[0], "", FIXTURE_LINES[2], FIXTURE_LINES[3], FIXTURE_LINES[6]]
        stream = [l.encode() for l in passed_over] + [good[0], damaged[0], damaged[1]] + [refused] + \
            [good[1].encode(), damaged[2], damaged[3], good[2].encode()]
        stream = [l if isinstance(l, bytes) else l.encode() for l in stream]
        expected = {line: b"not-a-call" for line in damaged}
        expected[refused] = b"time"
        for name, eol in [("crlf", b"\r\n"), ("lf", b"\n"), ("cr", b"\r")]:
            with self.subTest(line_end=name):
                db = self.path(name + ".db")
                data = self.write(name + ".smdr", eol.join(stream) + eol)
                for run in range(2):
                    result = self.host("--input", data, db=db)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    # Counted in the summary at every import, kept once.
                    self.assertIn(b"%d calls stored, %d duplicates skipped, 5 rejected (time 1, not-a-call 4)"
                                  % (3 - 3 * run, 3 * run), result.stderr)
                    rows = query(db, "SELECT line, reason, log_text FROM rejected ORDER BY id")
                    self.assertEqual(sorted((r[0], r[1]) for r in rows), sorted(expected.items()))
                    self.assertEqual({r[2] for r in rows if r[1] == b"not-a-call"}, {b"not a call line"})
                self.assertEqual(query(db, "SELECT calls_rejected FROM imports"), [(5,), (5,)])
                self.assertEqual(stored_rows(db), [calls[0], calls[1], calls[2]])
        listing = subprocess.run([PATHS.host, "rejected", "--db", self.path("cr.db"), "--csv"], capture_output=True,
                                 timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        listed = [row for row in listing.stdout.split(b"\r\n")[1:] if row]
        self.assertEqual(sum(b",not-a-call," in row for row in listed), 4, listing.stdout)
        self.assertEqual(len(listed), 5)

    def test_on_a_live_source_a_line_that_is_no_call_is_kept_while_the_line_stays_open(self):
        lines, calls = stream_lines(2)
        log = self.path("host.log")
        host = self.start("--listen", "127.0.0.1:0", "--read-timeout", "100", "--log", log)
        wait_for(lambda: os.path.exists(log), 10, "the log file")
        pbx = socket.create_connection(("127.0.0.1", logged_port(log)))
        # A lone CR: the module waits for one more byte to tell CR LF from CR.
        pbx.sendall(b"X" + lines[0].encode() + b"\r")
        wait_for(lambda: query(self.db, "SELECT count(*) FROM rejected") == [(1,)], 10, "the line kept")
        pbx.sendall(lines[1].encode() + b"\r")
        wait_for(lambda: len(rows_so_far(self.db)) == 1, 10, "the call after it")
        pbx.close()
        host.send_signal(signal.SIGTERM)
        self.assertEqual(host.wait(timeout=10), 0)
        self.assertEqual(query(self.db, "SELECT reason, line FROM rejected"),
                         [(b"not-a-call", b"X" + lines[0].encode())])
        self.assertEqual(stored_rows(self.db), [calls[1]])
        with open(log, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("not a call line, kept with the rejected lines: X" + lines[0], text)
        self.assertIn("1 call stored, 0 duplicates skipped, 1 rejected (not-a-call 1)", text)

    # --- outputs tell the truth ---------------------------------------------

    def test_each_output_counts_only_what_it_wrote(self):
        lines, calls = numbered_calls(400)
        data = self.write("in.smdr", "\r\n".join(lines) + "\r\n")
        result = self.host("--input", data, "--csv", "/dev/full")
        self.assertEqual(result.returncode, 1)
        err = result.stderr.decode()
        stored = len(stored_rows(self.db))
        self.assertIn("calls stored: %d in %s, 0 in /dev/full (failed)" % (stored, self.db), err)
        self.assertIn("No space left on device", err)

    def test_a_reader_that_closes_standard_output_ends_the_run_quietly(self):
        lines, calls = numbered_calls(3000)
        data = self.write("in.smdr", "\r\n".join(lines) + "\r\n")
        argv = [PATHS.host, "--layout", "VER 1", "--db", self.db, "--input", data, "--csv", "-"]
        host = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.processes.append(host)
        host.stdout.readline()
        host.stdout.close()
        err = host.stderr.read()
        host.wait(timeout=30)
        self.assertEqual(host.returncode, 141)
        self.assertNotIn(b"error", err)
        self.assertNotIn(b"calls stored:", err)
        # What the database took before the stop is committed.
        self.assertGreater(len(stored_rows(self.db)), 0)

    # --- crashes --------------------------------------------------------------

    def test_sigkill_during_an_import_and_the_same_import_again_store_each_call_once(self):
        lines, calls = numbered_calls(30000)
        data = self.write("big.smdr", "\r\n".join(lines) + "\r\n")
        for delay in (0.05, 0.2, 0.4):
            host = self.start("--input", data)
            time.sleep(delay)
            host.kill()
            host.wait()
        self.import_ok("--input", data, "--quiet")
        self.assertEqual(sorted(stored_rows(self.db)), sorted(calls))
        self.assertEqual(query(self.db, "PRAGMA integrity_check"), [(b"ok",)])
        statuses = [s for (s,) in query(self.db, "SELECT status FROM imports ORDER BY id")]
        self.assertEqual(statuses[-1], b"complete")
        self.assertTrue(all(s in (b"interrupted", b"complete") for s in statuses))

    def test_a_second_signal_still_commits_what_an_import_stored(self):
        lines, calls = numbered_calls(30000)
        data = self.write("big.smdr", "\r\n".join(lines) + "\r\n")
        host = self.start("--input", data, stderr=subprocess.PIPE)
        time.sleep(0.3)
        host.send_signal(signal.SIGTERM)
        time.sleep(0.05)  # two signals at once would be one
        host.send_signal(signal.SIGTERM)
        _, err = host.communicate(timeout=30)
        self.assertEqual(host.returncode, 128 + signal.SIGTERM, err[-2000:])
        summary = [line for line in err.decode().splitlines() if "lines read" in line]
        self.assertEqual(len(summary), 1, err[-2000:])
        read = int(summary[0].split(": ")[2].split()[0])
        stored = len(stored_rows(self.db))
        ledger = query(self.db, "SELECT status, calls_stored FROM imports")
        self.assertEqual(ledger, [(b"interrupted", stored)])
        self.assertEqual(sorted(stored_rows(self.db)), sorted(calls[:stored]))
        # Lines are counted as the module read them: the calls it stored, and
        # at most the one it was framing.
        self.assertIn(read - stored, (0, 1))

    # --- the spool ------------------------------------------------------------

    def listen(self, *extra):
        """A --listen collector, its log in a file (a pipe nobody reads would
        block it); the port it listens on."""
        err_path = self.path("listen-%d.err" % len(self.processes))
        with open(err_path, "wb") as err:
            host = self.start("--listen", "127.0.0.1:0", "--read-timeout", "100", "--busy-timeout", "200",
                              "--verbose", *extra, stderr=err)
        return host, logged_port(err_path)

    def test_a_live_stream_into_a_locked_database_is_spooled_and_replayed(self):
        lines, calls = numbered_calls(60)
        self.assertEqual(self.host("--input", self.write("none.smdr", "")).returncode, 0)
        host, port = self.listen()
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(("\r\n".join(lines[:20]) + "\r\n").encode())
        wait_for(lambda: len(stored_rows(self.db)) == 20, 10, "the first calls")
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        spool = self.db + ".spool"
        try:
            pbx.sendall(("\r\n".join(lines[20:40]) + "\r\n").encode())
            wait_for(lambda: os.path.exists(spool) and open(spool).read().count("\n") == 20, 20, "the spool")
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        pbx.sendall(("\r\n".join(lines[40:]) + "\r\n").encode())
        wait_for(lambda: len(stored_rows(self.db)) == 60 and not os.path.exists(spool), 40, "the replay")
        pbx.close()
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=10)
        self.assertEqual(sorted(stored_rows(self.db)), sorted(calls))

    def test_a_stop_while_calls_wait_in_the_spool_says_the_same_count_in_both_lines(self):
        lines, calls = numbered_calls(30)
        self.assertEqual(self.host("--input", self.write("none.smdr", "")).returncode, 0)
        host, port = self.listen()
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(("\r\n".join(lines[:10]) + "\r\n").encode())
        wait_for(lambda: len(stored_rows(self.db)) == 10, 10, "the first calls")
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        spool = self.db + ".spool"
        try:
            pbx.sendall(("\r\n".join(lines[10:]) + "\r\n").encode())
            wait_for(lambda: os.path.exists(spool) and open(spool).read().count("\n") == 20, 20, "the spool")
            host.send_signal(signal.SIGTERM)
            host.wait(timeout=10)
        finally:
            holder.execute("ROLLBACK")
            holder.close()
            pbx.close()
        log = open(self.path("listen-0.err"), encoding="utf-8").read()
        # The input's line and the run's last line tell the same 30 calls.
        self.assertIn("30 lines read, 30 calls stored (20 of them in the spool %s), 0 duplicates skipped" % spool, log)
        self.assertIn("calls stored: 10 in %s and 20 in its spool %s (the database failed; the next start moves them "
                      "in)" % (self.db, spool), log)
        self.assertNotIn("(failed)", log)
        # And so it is: the next start moves them in.
        self.import_ok("--input", self.write("none2.smdr", ""))
        self.assertEqual(sorted(stored_rows(self.db)), sorted(calls))
        self.assertFalse(os.path.exists(spool))

    def test_a_spool_left_behind_is_replayed_first_also_after_a_kill_during_the_replay(self):
        lines, calls = numbered_calls(2000)
        self.assertEqual(self.host("--input", self.write("none.smdr", "")).returncode, 0)
        host, port = self.listen()
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        spool = self.db + ".spool"
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(("\r\n".join(lines) + "\r\n").encode())
        wait_for(lambda: os.path.exists(spool) and open(spool).read().count("\n") == len(lines), 60, "the spool")
        host.kill()
        host.wait()
        pbx.close()
        holder.execute("ROLLBACK")
        holder.close()
        # Killed while it replays: the spool is still there, nothing half done.
        replaying = self.start("--input", self.write("none2.smdr", ""))
        time.sleep(0.02)
        replaying.kill()
        replaying.wait()
        self.assertTrue(os.path.exists(spool) or len(stored_rows(self.db)) == len(calls))
        self.assertIn(len(stored_rows(self.db)), (0, len(calls)))
        err = self.import_ok("--input", self.write("none3.smdr", ""), "--verbose")
        self.assertFalse(os.path.exists(spool), err)
        self.assertEqual(sorted(stored_rows(self.db)), sorted(calls))

    # --- the schema upgrades itself -------------------------------------------

    def test_a_database_of_the_first_schema_is_upgraded_in_place(self):
        old_rows = [
            ("2008-01-02", "2008-01-02 08:02:00", 160, "201", 9, "0992052994", 105, 0, 0, "file:old.smdr",
             "2008-01-02 09:00:00"),
            ("2008-01-02", "2008-01-02 08:15:00", 682, "202", 35, "<script>", 105, 0, 0, "serial:/dev/ttyS0",
             "2008-01-02 09:01:00"),
        ]
        with sqlite3.connect(self.db) as conn:
            conn.executescript(VERSION_0_SCHEMA)
            conn.executemany("INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                             " call_kind, reserved1, reserved2, source, received_at)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", old_rows)
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        self.import_ok("--input", data, "--quiet")
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)
            kept = conn.execute("SELECT call_date, call_start, duration_s, extension, pulses, dialed_number,"
                                " call_kind, reserved1, reserved2, source, received_at, site FROM calls"
                                " WHERE id <= 2 ORDER BY id").fetchall()
            utc = [conn.execute("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', ?, 'utc')", (r[10],)).fetchone()[0]
                   for r in old_rows]
        self.assertEqual(kept, [r[:10] + (u, "test-site") for r, u in zip(old_rows, utc)])
        # The first old row is the fixture's first call at this site: the
        # upgraded rows take part in the identity rule.
        self.assertEqual(len(stored_rows(self.db)), 2 + len(FIXTURE_CALLS) - 1)

    def test_a_database_of_a_newer_schema_is_refused(self):
        with sqlite3.connect(self.db) as conn:
            conn.executescript(VERSION_0_SCHEMA + "PRAGMA user_version = 99;")
        result = self.host("--input", self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"schema version 99, newer than this smdr-host", result.stderr)
        self.assertEqual(query(self.db, "SELECT count(*) FROM calls"), [(0,)])


if __name__ == "__main__":
    run_tests(PATHS, "--host", "--sim")
