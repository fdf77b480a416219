#!/usr/bin/env python3
"""End-to-end tests of smdr-host: the real module, loaded by the real host,
fed from files, stdin, a pseudo-terminal, TCP and the PBX simulator on
127.0.0.1. Python 3 standard library only.

    host_e2e_test.py --host BIN --sim BIN --no-run-module LIB --data DIR [unittest args]
"""

import csv
import io
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import time
import types
import tty

from host_test_case import HostTestCase, run_tests

PATHS = types.SimpleNamespace()
SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def with_layout(args):
    """Collecting runs name their layout, as live sources must; subcommands
    and runs that name one already are left alone."""
    args = list(args)
    if "--layout" in args or any(str(a).startswith("--layout=") for a in args) or (args and args[0] in ('report', 'detect', 'calls', 'rejected', 'rate', 'directory', 'serve', 'forward', 'status')):
        return args
    return ["--layout", "VER 1", *args]

# A small version-1 stream and the calls the host must store from it: date,
# start, duration in seconds, extension, pulses, dialled number.
FIXTURE_LINES = [
    "      SMDR CALL RECORD        02/01/08        PAGE    1",
    "",
    "Date     Time  Ln Trk  C Ext   Number               Duration  Pulse St",
    "-------- ----- -- ---- - ----- -------------------- -------- ------ --",
    "02/01/08 08:02 01 T004 N 201   0992052994           00:02'40  00009",
    "02/01/08 08:15 05 T016 A 202   014567890            00:11'22  00035",
    "02/01/08 08:40 08      P 204   216",
    "02/01/08 09:05 01 T028 N 201   0992052994           00:05'54  00018",
    "02/01/08 25:10 07 T013 N 203   4640413              00:04'22  00028",
    "02/01/08 16:02 05 T011 N 203   0981063619           00:00'00  00000",
    "31/12/49 23:59 04 T021 A 203   0981063619           99:59'59  00002 TR",
]
FIXTURE_CALLS = [
    ("2008-01-02", "2008-01-02 08:02:00", 160, "201", 9, "0992052994"),
    ("2008-01-02", "2008-01-02 08:15:00", 682, "202", 35, "014567890"),
    ("2008-01-02", "2008-01-02 09:05:00", 354, "201", 18, "0992052994"),
    ("2049-12-31", "2049-12-31 23:59:00", 359999, "203", 2, "0981063619"),
]


def stream_lines(count):
    """`count` distinct call lines with pulses, and their stored rows."""
    lines, calls = [], []
    for i in range(count):
        minute, ext = i % 60, 200 + i % 7
        number = "0%09d" % (915550000 + i)
        lines.append("03/02/08 10:%02d 01 T004 N %d   %s  00:01'%02d  %05d" % (minute, ext, number, i % 60, i + 1))
        calls.append(("2008-02-03", "2008-02-03 10:%02d:00" % minute, 60 + i % 60, str(ext), i + 1, number))
    return lines, calls


def stored_rows(db, order="id"):
    if not os.path.exists(db):
        return []
    with sqlite3.connect(db) as conn:
        conn.text_factory = bytes
        rows = conn.execute(
            "SELECT call_date, call_start, duration_s, extension, pulses, dialed_number FROM calls ORDER BY " + order
        ).fetchall()
    return [(r[0].decode(), r[1].decode(), r[2], r[3].decode("latin-1"), r[4], r[5].decode("latin-1")) for r in rows]


def row_count(db):
    try:
        with sqlite3.connect(db, timeout=1) as conn:
            return conn.execute("SELECT COUNT(*) FROM calls").fetchone()[0]
    except sqlite3.Error:
        return 0


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))


def logged_port(log_path, timeout=10):
    """The port a --listen collector says in its log that it listens on."""
    port = []

    def bound():
        with open(log_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if "listening on" in line:
                    port.append(int(line.rsplit(":", 1)[1].split()[0]))
                    return True
        return False
    wait_for(bound, timeout, "the listening port")
    return port[0]


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class HostEndToEnd(HostTestCase):
    def setUp(self):
        super().setUp()
        self.log = self.path("host.log")

    def run_host(self, *args, stdin=None, env=None, timeout=30):
        return subprocess.run([PATHS.host, *with_layout(args)], input=stdin, capture_output=True, env=env, timeout=timeout)

    def start(self, argv, env=None, stdin=None, stderr=None):
        if argv[0] == PATHS.host:
            argv = [argv[0], *with_layout(argv[1:])]
        p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=stderr or subprocess.PIPE, env=env)
        self.processes.append(p)
        return p

    def stop(self, p, limit=10):
        """SIGTERM, then the exit status; the stop must be prompt."""
        started = time.monotonic()
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=limit)
        self.assertLess(time.monotonic() - started, limit)
        return p.returncode, out, err

    def start_sim(self, lines, password="pbx-pass-1", extra=()):
        calls = self.write("sim-calls.smdr", "\r\n".join(lines) + "\r\n")
        pw = self.write("sim-password", password + "\n")
        os.chmod(pw, 0o600)
        port_file = self.path("sim.port")
        sim_err = open(self.path("sim.err"), "wb")
        sim = self.start([PATHS.sim, "--calls", calls, "--password-file", pw, "--port-file", port_file, *extra],
                         stderr=sim_err)
        sim_err.close()
        wait_for(lambda: os.path.exists(port_file), 10, "the simulator's port")
        with open(port_file) as f:
            return sim, int(f.read())

    def host_env(self, password):
        env = dict(os.environ)
        env["SMDR_PASSWORD"] = password
        return env

    # --- plain links -----------------------------------------------------

    def test_import_of_every_sample_stream_stores_the_expected_calls(self):
        samples = sorted(n[:-len(".expected")] for n in os.listdir(PATHS.data) if n.endswith(".expected"))
        samples = [s for s in samples if os.path.exists(os.path.join(PATHS.data, s + ".smdr"))]
        if not samples:
            self.skipTest("no sample streams in " + PATHS.data)
        for sample in samples:
            with self.subTest(sample=sample):
                with open(os.path.join(PATHS.data, sample + ".expected"), encoding="latin-1") as f:
                    lines = f.read().splitlines()
                header = dict(field.split("=", 1) for field in lines[0].split("\t")[1:])
                expected = []
                for line in lines:
                    if line.startswith("call\t"):
                        _, date, start, duration, ext, pulses, number = line.split("\t")
                        expected.append((date, date + " " + start + ":00", int(duration), ext, int(pulses), number))
                db = self.path(sample + ".db")
                args = ["--input", os.path.join(PATHS.data, sample + ".smdr"), "--db", db, "--quiet",
                        "--layout", header.get("version", "")]
                if header.get("parameter"):
                    args += ["--zero-strip", header["parameter"]]
                result = self.run_host(*args)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                # An import stores each batch of calls by their start; calls
                # of one start keep the order of their lines.
                self.assertEqual(stored_rows(db, "call_start, id"), sorted(expected, key=lambda row: row[1]))

    def test_the_sample_streams_keep_only_their_call_lines_no_layout_reads(self):
        # Each stream's lines that look like a call (digits, a duration) and
        # that the module passed over: operator-console lines (an extension
        # too short), a 12-hour time in a 24-hour layout, a call padded with
        # NUL fill past the line buffer, a ring time missing or out of shape.
        # Headings, rulers, column titles, internal calls without duration
        # and incoming calls are not kept.
        kept = {
            ("v1", ""): ["29/12/99 10:15AM 03 T025 A 234", "30/12/99 10:02 01 T007 A 231   0915556677"],
            ("v2", "VER 2"): ["06/03/07 10:45AM 01 OP     T010"],
            ("v21", "VER 21"): ["02/27/08 04:11PM 03 OP     T005"],
            ("v5", "VER 5"): ["12/28/12 10:15AM  08  T008  A  243"],
            ("v3", "VER 3"): ["19/04/19 08:14   OP    001"],
            ("v4", "VER 4"): ["06/30/21 01:39PM OP    015"],
            ("va", "VER A"): ["27/10/09 07:54AM OP    012", "27/10/09 07:43PM 342   022  003987867243",
                              "29/10/09 05:13PM 322   022  4196260                10'05"],
            ("vb", "VER B"): ["26/02/15 02:11PM OP    006"],
            ("vc", "VER C"): ["29/02/24 15:27   OP    013", "01/03/24 18:18   333   018  0038608899004          10'05",
                              "04/03/24 16:32   337   013  3983480                     00:16'39"],
        }
        for (sample, layout), prefixes in kept.items():
            with self.subTest(sample=sample):
                path = os.path.join(PATHS.data, sample + ".smdr")
                db = self.path(sample + ".db")
                args = ["--input", path, "--db", db, "--quiet", "--layout", layout]
                result = self.run_host(*args, *(["--zero-strip", "2"] if sample == "v21" else []))
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                with sqlite3.connect(db) as conn:
                    rows = conn.execute("SELECT line FROM rejected WHERE reason = 'not-a-call' ORDER BY id").fetchall()
                self.assertEqual(len(rows), len(prefixes), rows)
                with open(path, "rb") as f:
                    stream = f.read()
                for (line,), prefix in zip(rows, prefixes):
                    self.assertTrue(line.startswith(prefix.encode()), line)
                    self.assertIn(line, stream)  # the line's bytes as they came
                self.assertIn(b"not-a-call %d)" % len(prefixes), result.stderr)

    def test_import_stores_the_calls_whatever_the_line_ends(self):
        for name, eol, last in [("crlf", "\r\n", "\r\n"), ("lf", "\n", "\n"), ("cr", "\r", "\r"),
                                ("lfcr", "\n\r", "\n\r"), ("no line end at the end", "\r\n", "")]:
            with self.subTest(line_end=name):
                data = eol.join(FIXTURE_LINES) + last
                db = self.path(name + ".db")
                result = self.run_host("--input", self.write(name + ".smdr", data), "--db", db, "--quiet")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(stored_rows(db), FIXTURE_CALLS)
        with sqlite3.connect(self.path("crlf.db")) as conn:
            self.assertEqual(conn.execute("SELECT DISTINCT call_kind, reserved1, reserved2 FROM calls").fetchall(),
                             [(105, 0, 0)])
            self.assertEqual(conn.execute("PRAGMA journal_mode").fetchone()[0], "wal")

    def test_stdin_import_ends_by_itself(self):
        data = ("\r\n".join(FIXTURE_LINES) + "\r\n").encode()
        result = self.run_host("--input", "-", "--db", self.db, "--log", self.log, stdin=data)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stored_rows(self.db), FIXTURE_CALLS)
        log = read(self.log)
        self.assertIn("Primljeno je - Razgovor sa broja 201, pozvano 0992052994, impulsi 9, početak 02.01.2008. 08:02",
                      log)
        self.assertIn("4 calls stored", log)
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("SELECT DISTINCT source FROM calls").fetchall(), [("stdin",)])
        # A feed through a pipe that pauses has what came so far committed.
        fed = self.path("fed.db")
        host = self.start([PATHS.host, "--input", "-", "--db", fed, "--quiet"], stdin=subprocess.PIPE)
        host.stdin.write(("\r\n".join(FIXTURE_LINES[:6]) + "\r\n").encode())
        host.stdin.flush()
        wait_for(lambda: row_count(fed) == 2, 10, "the calls before the pause")
        host.stdin.write(("\r\n".join(FIXTURE_LINES[6:]) + "\r\n").encode())
        host.stdin.close()
        self.assertEqual(host.wait(timeout=10), 0)
        self.assertEqual(stored_rows(fed), FIXTURE_CALLS)

    def test_csv_and_jsonl_hold_the_same_rows_as_the_database(self):
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        result = self.run_host("--input", data, "--db", self.db, "--csv", self.path("calls.csv"), "--jsonl", "-",
                               "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("calls.csv"), newline="") as f:
            csv_rows = list(csv.DictReader(f))
        json_rows = [json.loads(line) for line in result.stdout.decode().splitlines()]
        for rows in (csv_rows, json_rows):
            got = [(r["call_date"], r["call_start"], int(r["duration_s"]), r["extension"], int(r["pulses"]),
                    r["dialed_number"]) for r in rows]
            self.assertEqual(got, FIXTURE_CALLS)
        self.assertEqual({(int(r["call_kind"]), int(r["reserved1"]), int(r["reserved2"])) for r in json_rows},
                         {(105, 0, 0)})
        # Text outputs alone, without a database.
        result = self.run_host("--input", data, "--no-db", "--jsonl", self.path("only.jsonl"), "--quiet",
                               "--db", self.path("unused.db"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(self.path("unused.db")))
        self.assertEqual(len(read(self.path("only.jsonl")).splitlines()), len(FIXTURE_CALLS))

    def test_bytes_from_outside_are_stored_unchanged_and_logged_escaped(self):
        cases = [
            ("1');DROP/**/TABLE/**/calls;--", "201"),
            ("'||(SELECT/**/1)||'", "'OR'1'='1"),
            ('"%s%n\\x00', "x';--"),
            ("09\x7f1", "20\x7f"),
        ]
        lines = ["02/01/08 08:02 01 T004 N %s   %s 00:02'40  00009" % (ext, number) for number, ext in cases]
        sql = self.write("sql.smdr", "\r\n".join(lines) + "\r\n")
        # A layout from outside is refused, and never echoed to a terminal.
        result = self.run_host("--input", sql, "--db", self.db, "--layout", "\x1b]0;owned\x07")
        self.assertEqual(result.returncode, 2)
        self.assertNotIn(b"\x1b", result.stderr)
        result = self.run_host("--input", sql, "--db", self.db, "--layout", "ver 1", "--log", self.log)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = stored_rows(self.db)
        self.assertEqual([(r[5], r[3]) for r in rows], cases)
        with sqlite3.connect(self.db) as conn:
            tables = {r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type='table'")}
            self.assertEqual(tables, {"calls", "imports", "rejected", "tariffs", "tariff_rows", "extensions",
                                      "forward_state", "store_meta", "alerts", "alert_deliveries", "central_keys",
                                      "forward_digests", "users", "user_scopes", "sessions", "login_failures",
                                      "access_log", "pruned_ranges"})
        log = read(self.log)
        self.assertIn("SMDR ver 1 (VER 1)", log)
        self.assertIn("sa broja 20\\x7f, pozvano 09\\x7f1,", log)
        self.assertFalse(any(c in log for c in "\x1b\x07\x7f"))

    def test_serial_line_with_lone_cr_line_ends(self):
        master, slave = os.openpty()
        try:
            tty.setraw(slave)
            host = self.start([PATHS.host, "--serial", os.ttyname(slave), "--baud", "19200", "--read-timeout", "200",
                               "--db", self.db, "--log", self.log])
            wait_for(lambda: "SMDR ver 1" in read(self.log), 10, "the module's start line")
            data = ("\r".join(FIXTURE_LINES) + "\r").encode()
            for i in range(0, len(data), 37):  # in pieces, as a slow line delivers them
                os.write(master, data[i:i + 37])
                time.sleep(0.01)
            # A pause in the middle of a line, longer than the read timeout,
            # must not cost that line.
            os.write(master, b"02/01/08 17:45 01 T004 N 205   0912345678    ")
            time.sleep(0.6)
            os.write(master, b"       00:00'10  00001\r")
            # The last CR is settled by the quiet line, not by a further byte.
            paused_call = ("2008-01-02", "2008-01-02 17:45:00", 10, "205", 1, "0912345678")
            wait_for(lambda: row_count(self.db) == len(FIXTURE_CALLS) + 1, 10, "every call from the serial line")
            status, _, err = self.stop(host)
            self.assertEqual(status, 0, err)
            self.assertEqual(stored_rows(self.db), FIXTURE_CALLS + [paused_call])
        finally:
            os.close(master)
            os.close(slave)

    def test_listen_takes_calls_from_successive_connections(self):
        host = self.start([PATHS.host, "--listen", "127.0.0.1:0", "--read-timeout", "200", "--db", self.db,
                           "--log", self.log])
        wait_for(lambda: "listening on 127.0.0.1:" in read(self.log), 10, "the listening port")
        port = int(read(self.log).split("listening on 127.0.0.1:")[1].split()[0])
        half = len(FIXTURE_LINES) // 2
        for part in (FIXTURE_LINES[:half], FIXTURE_LINES[half:]):
            with socket.create_connection(("127.0.0.1", port), timeout=5) as pbx:
                pbx.sendall(("\r\n".join(part) + "\r\n").encode())
            time.sleep(0.3)
        wait_for(lambda: row_count(self.db) == len(FIXTURE_CALLS), 10, "the pushed calls")
        status, _, err = self.stop(host)
        self.assertEqual(status, 0, err)
        self.assertEqual(stored_rows(self.db), FIXTURE_CALLS)
        with sqlite3.connect(self.db) as conn:
            source = conn.execute("SELECT DISTINCT source FROM calls").fetchall()
        self.assertEqual(source, [("listen:127.0.0.1:%d" % port,)])

    # --- the network link ------------------------------------------------

    def test_network_link_logs_in_and_survives_dropped_connections(self):
        lines, calls = stream_lines(12)
        password = "pbx-pass-1"
        sim, port = self.start_sim(lines, password, ["--drop-after", "3,7", "--pace", "20"])
        host = self.start([PATHS.host, "--connect", "127.0.0.1:%d" % port, "--db", self.db, "--log", self.log,
                           "--verbose", "--read-timeout", "200"], env=self.host_env(password))
        wait_for(lambda: row_count(self.db) >= len(calls), 20, "every call across the reconnects")
        time.sleep(0.3)  # a duplicate would show up now
        status, out, err = self.stop(host)
        self.assertEqual(status, 0, err)
        self.assertEqual(stored_rows(self.db), calls)  # nothing lost, nothing twice, in order
        log = read(self.log)
        self.assertEqual(log.count("Uspješno prijavljeno"), 3)
        self.assertEqual(log.count("Prekinuta je veza sa telefonskom centralom"), 2)
        self.assertEqual(log.count("Ponovo je uspostavljena veza sa telefonskom centralom"), 2)
        self.assertIn("keeping the logged-in session open", log)
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=10)
        sim_log = read(self.path("sim.err"))
        self.assertEqual(sim_log.count("client logged in"), 3)
        self.assertIn("delivered 12 of 12 lines", sim_log)
        for output in (log, out.decode(errors="replace"), err.decode(errors="replace"), sim_log):
            self.assertNotIn(password, output)

    def test_a_stop_after_the_pbx_closed_its_sessions_logs_what_happened_and_counts_no_login_line(self):
        lines, calls = stream_lines(8)
        # The PBX ends the session once it has sent everything; the host logs in again and is stopped.
        sim, port = self.start_sim(lines, extra=["--drop-after", "8"])
        host = self.start([PATHS.host, "--connect", "127.0.0.1:%d" % port, "--db", self.db, "--log", self.log,
                           "--read-timeout", "200", "--log-language", "en"], env=self.host_env("pbx-pass-1"))
        wait_for(lambda: read(self.log).count("Login dialogue completed") == 2, 20, "the second login")
        time.sleep(0.3)
        status, _, err = self.stop(host)
        self.assertEqual(status, 0, err)
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=10)
        self.assertEqual(stored_rows(self.db), calls)
        log = read(self.log)
        # Once, in the host's words: the PBX closed it; it was not lost.
        self.assertEqual(log.count("connection to the PBX closed: the PBX closed it"), 1, log)
        self.assertNotIn("the link was lost", log)
        self.assertNotIn("warning", log)  # no "no call in 2 lines" for the session the stop ended
        # A session's lines are what came after its login: the simulator's
        # greeting (an empty line and "SMDR output follows") and the calls.
        with sqlite3.connect(self.db) as conn:
            rows = conn.execute("SELECT status, lines_read, calls_stored FROM imports ORDER BY id").fetchall()
        self.assertEqual(rows, [("complete", len(lines) + 2, len(calls)), ("interrupted", 2, 0)])
        summaries = [line for line in log.splitlines() if "smdr-host: pbx:127.0.0.1:" in line]
        self.assertEqual(len(summaries), 2, log)
        self.assertTrue(summaries[0].endswith("%d lines read, %d calls stored, 0 duplicates skipped, 0 rejected"
                                              % (len(lines) + 2, len(calls))), summaries[0])
        # The first session's summary comes when it ends, before the second login.
        self.assertLess(log.index(summaries[0]), log.rindex("Login dialogue completed"))

        # A PBX that connects out, sends and closes: that input is complete, not interrupted by the stop.
        os.remove(self.db)
        host = self.start([PATHS.host, "--listen", "127.0.0.1:0", "--read-timeout", "200", "--db", self.db,
                           "--log", self.log])
        port = logged_port(self.log)
        with socket.create_connection(("127.0.0.1", port), timeout=5) as pbx:
            pbx.sendall(("\r\n".join(lines) + "\r\n").encode())
        wait_for(lambda: "closed the connection" in read(self.log), 10, "the closed connection")
        status, _, err = self.stop(host)
        self.assertEqual(status, 0, err)
        with sqlite3.connect(self.db) as conn:
            rows = conn.execute("SELECT status, lines_read, calls_stored FROM imports").fetchall()
        self.assertEqual(rows, [("complete", len(lines), len(calls))])
        self.assertNotIn("; interrupted", read(self.log).split("smdr-host: listening on")[-1])

    def test_network_link_with_a_wrong_password_stores_nothing_and_shows_no_password(self):
        lines, _ = stream_lines(3)
        sim, port = self.start_sim(lines, "right-secret-7")
        pw = self.write("host-password", "wrong-secret-9\n")
        os.chmod(pw, 0o600)
        host = self.start([PATHS.host, "--connect", "127.0.0.1:%d" % port, "--password-file", pw, "--db", self.db,
                           "--log", self.log, "--verbose", "--raw", self.path("raw.bin")])
        wait_for(lambda: read(self.path("sim.err")).count("wrong password") >= 2, 15, "a second refused login")
        status, out, err = self.stop(host)
        self.assertEqual(status, 0, err)
        self.assertEqual(row_count(self.db), 0)
        log = read(self.log)
        self.assertIn("is the password right?", log)
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=10)
        outputs = [log, out.decode(errors="replace"), err.decode(errors="replace"), read(self.path("sim.err")),
                   read(self.path("raw.bin"))]
        for output in outputs:
            self.assertNotIn("wrong-secret-9", output)
            self.assertNotIn("right-secret-7", output)
        # Nor on the command line's error path.
        result = self.run_host("--connect", "127.0.0.1:1", "--password=hunter22")
        self.assertEqual(result.returncode, 2)
        self.assertNotIn(b"hunter22", result.stderr + result.stdout)

    def test_pbx_that_never_prompts_fails_the_login_and_is_retried(self):
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(4)
            port = silent.getsockname()[1]
            host = self.start([PATHS.host, "--connect", "127.0.0.1:%d" % port, "--login-timeout", "400",
                               "--db", self.db, "--log", self.log], env=self.host_env("x"))
            wait_for(lambda: read(self.log).count("Prijava nije uspjela, prekidam konekciju") >= 2, 15,
                     "a second failed login")
            status, _, err = self.stop(host)
        self.assertEqual(status, 0, err)
        log = read(self.log)
        self.assertIn("no login prompt from the PBX within 400 ms", log)
        self.assertNotIn("Uspješno prijavljeno", log)

    def test_unreachable_pbx_is_retried_with_backoff(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # closed again: nothing listens there
        host = self.start([PATHS.host, "--connect", "127.0.0.1:%d" % port, "--db", self.db, "--log", self.log],
                          env=self.host_env("x"))
        time.sleep(3.5)  # attempts at 0 s, 1 s and 3 s
        status, _, err = self.stop(host, limit=3)
        self.assertEqual(status, 0, err)
        attempts = read(self.log).count("cannot reach the PBX")
        self.assertGreaterEqual(attempts, 2)
        self.assertLessEqual(attempts, 4)

    def test_sigterm_in_a_live_stream_keeps_every_acknowledged_call(self):
        lines, calls = stream_lines(200)
        password = "pbx-pass-2"
        sim, port = self.start_sim(lines, password, ["--pace", "25"])
        host = self.start([PATHS.host, "--connect", "127.0.0.1:%d" % port, "--db", self.db, "--log", self.log],
                          env=self.host_env(password))
        wait_for(lambda: row_count(self.db) >= 20, 20, "the first calls")
        status, _, err = self.stop(host, limit=5)
        self.assertEqual(status, 0, err)
        acknowledged = read(self.log).count("Primljeno je - Razgovor sa broja")
        rows = stored_rows(self.db)
        self.assertGreaterEqual(len(rows), 20)
        self.assertLess(len(rows), len(calls))
        self.assertEqual(len(rows), acknowledged)
        self.assertEqual(rows, calls[:len(rows)])

    # --- reports, storage failures, errors --------------------------------

    def test_report_sums_calls_per_extension(self):
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        self.assertEqual(self.run_host("--input", data, "--db", self.db, "--quiet").returncode, 0)
        cases = [
            ((), {"201": ("2", "514", "27"), "202": ("1", "682", "35"), "203": ("1", "359999", "2")}),
            (("--since", "2049-01-01"), {"203": ("1", "359999", "2")}),
            (("--until", "2008-01-02"), {"201": ("2", "514", "27"), "202": ("1", "682", "35")}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = subprocess.run([PATHS.host, "report", "--db", self.db, "--csv", *args], capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
                self.assertEqual(rows[-1]["extension"], "(total)")
                got = {r["extension"]: (r["calls"], r["duration_s"], r["pulses"]) for r in rows[:-1]}
                self.assertEqual(got, expected)
                sums = tuple(str(sum(int(v[i]) for v in expected.values())) for i in range(3))
                self.assertEqual((rows[-1]["calls"], rows[-1]["duration_s"], rows[-1]["pulses"]), sums)
        most_dialled = {"201": [("0992052994", "2")], "202": [("014567890", "1")], "203": [("0981063619", "1")]}
        for extension, expected in most_dialled.items():
            result = subprocess.run([PATHS.host, "report", "--db", self.db, "--top", "destinations", "--limit", "1",
                                     "--extension", extension, "--csv"], capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
            self.assertEqual([(r["dialed_number"], r["calls"]) for r in rows], expected)
        table = subprocess.run([PATHS.host, "report", "--db", self.db], capture_output=True, timeout=30)
        lines = table.stdout.decode().splitlines()
        header = next(i for i, line in enumerate(lines) if line.startswith("Extension"))
        self.assertEqual(lines[header].split(),
                         ["Extension", "Name", "Department", "Calls", "Duration", "Pulses", "Cost", "Per", "call",
                          "Unrated"])
        self.assertIn("99:59:59", table.stdout.decode())
        calls_end = lines[header].index("Calls") + len("Calls")
        for line in lines[header + 2:]:
            if line.startswith("-"):
                continue
            self.assertTrue(line[calls_end - 1].isdigit() and line[calls_end] == " ", line)

    def test_busy_database_stops_the_run_with_an_error(self):
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        self.assertEqual(self.run_host("--input", data, "--db", self.db, "--quiet").returncode, 0)
        holder = sqlite3.connect(self.db, isolation_level=None)
        try:
            holder.execute("BEGIN EXCLUSIVE")
            started = time.monotonic()
            result = self.run_host("--input", data, "--db", self.db, "--busy-timeout", "300", "--quiet")
            self.assertLess(time.monotonic() - started, 15)
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        self.assertEqual(result.returncode, 1)
        err = result.stderr.decode()
        self.assertIn("locked", err)
        self.assertEqual(row_count(self.db), len(FIXTURE_CALLS))

    def test_command_line_and_loading_errors(self):
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        not_a_library = self.write("not-a-module.so", "plain text")
        long_password = self.write("long-password", "p" * 256 + "\n")
        os.chmod(long_password, 0o600)
        cases = [
            (["--input", data, "--module", self.path("missing.so")], 3, "cannot open the driver module"),
            (["--input", data, "--module", not_a_library], 3, "cannot open the driver module"),
            (["--input", data, "--module", PATHS.no_run_module], 3, 'has no "Run" entry point'),
            (["--input", data, "--layout", "V" * 256], 2, "--layout takes one of VER 1, VER 2, VER 21"),
            (["--input", data, "--layout", "VER2"], 2, "--layout takes one of"),
            (["--input", data, "--layout", "VER 9"], 2, "--layout takes one of"),
            (["--input", data, "--layout", "2"], 2, "--layout takes one of"),
            (["--connect", "127.0.0.1:1", "--layout", "auto"], 2, "--layout auto cannot work on the network link"),
            (["--listen", "127.0.0.1:99999", "--layout", "VER 1"], 2, "port is a number from 0 to 65535"),
            (["--connect", "127.0.0.1:70000", "--layout", "VER 1"], 2, "port is a number from 1 to 65535"),
            (["--connect", "127.0.0.1:0", "--layout", "VER 1"], 2, "port is a number from 1 to 65535"),
            (["--connect", "no port", "--layout", "VER 1"], 2, "takes HOST:PORT"),
            (["--connect", "bad host:80", "--layout", "VER 1"], 2, "takes HOST:PORT"),
            (["--input", data, "--quiet", "--verbose"], 2, "excludes"),
            (["--input", data, "--csv", "a.csv", "--csv", "b.csv"], 2, "--csv"),
            (["--input", data, "--db", self.dir], 1, "is a folder, not a database file"),
            (["--input", data, "--db", self.path("missing/calls.db")], 1, "does not exist"),
            (["--input", data, "--db", self.db, "--log", self.path("missing/host.log")], 2,
             "cannot open the log file " + self.path("missing/host.log") + ": the folder"),
            (["--input", data, "--db", self.db, "--log", self.dir], 2, "is a folder, not a file"),
            (["report", "--since", "2007-13-45"], 2, "that exists"),
            (["report", "--since", "2008-02-01", "--until", "2008-01-31"], 2, "lies after"),
            (["--input", data, "--zero-strip", "two"], 2, "--zero-strip"),
            (["--input", self.path("missing.smdr"), "--db", self.db], 4, "cannot open the input"),
            (["--db", self.db], 2, "say where the SMDR output comes from"),
            (["--input", data, "--serial", "/dev/null"], 2, "choose one source"),
            (["--connect", "127.0.0.1:1", "--zero-strip", "1"], 2, "plain links only"),
            (["--connect", "127.0.0.1:1", "--password", "x"], 2, "never taken on the command line"),
            (["--connect", "127.0.0.1:1", "--password-file", long_password], 2, "longer than 255 characters"),
            (["--connect", "127.0.0.1:1", "--password-file", self.path("missing")], 2,
             "cannot read the password file " + self.path("missing") + ": " + self.path("missing") + " does not exist"),
            (["--input", data, "--no-db"], 2, "--no-db needs --csv or --jsonl"),
            (["--input", data, "--frobnicate"], 2, "--frobnicate"),
            (["--serial", "/dev/null", "--baud", "12345"], 2, "not a standard serial speed"),
            # A read error is a failed import, never a clean end of input.
            (["--input", "/proc/self/mem", "--db", self.db], 1, "reading /proc/self/mem failed"),
        ]
        env = dict(os.environ)
        env.pop("SMDR_PASSWORD", None)
        for args, status, message in cases:
            with self.subTest(args=args[:4]):
                result = self.run_host(*args, env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode())
        result = self.run_host("--connect", "127.0.0.1:1", env=env)
        self.assertEqual(result.returncode, 2)
        self.assertIn("SMDR_PASSWORD", result.stderr.decode())
        # A live source must be told its layout.
        result = subprocess.run([PATHS.host, "--listen", "127.0.0.1:0", "--db", self.db], capture_output=True,
                                timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--layout: say which layout", result.stderr)
        # Layout names in any letter case; these lines are no VER 2 calls,
        # which fails the import (exit status 1) and names their layout.
        result = self.run_host("--input", data, "--layout", "vEr 2", "--db", self.db, "--log", self.log)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("SMDR ver 2 (VER 2)", read(self.log))
        self.assertIn('no call in 11 lines read as VER 2; detection would choose VER 1', read(self.log))
        self.assertIn('import it again with --layout "VER 1"', result.stderr.decode())
        for args in (["--help"], ["--version"], ["report", "--help"]):
            result = self.run_host(*args)
            self.assertEqual(result.returncode, 0)
            self.assertIn(b"smdr-host", result.stdout)

    def test_settings_from_a_config_file(self):
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        config = self.write("smdr-host.toml", 'input = ["%s"]\nlayout = "VER 1"\ndb = "%s"\nsite = "branch-7"\n'
                            'quiet = true\n' % (data, self.db))
        result = subprocess.run([PATHS.host, "--config", config], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stored_rows(self.db), FIXTURE_CALLS)
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("SELECT DISTINCT site FROM calls").fetchall(), [("branch-7",)])
        # The example shipped for the service parses: every key is an option.
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "smdr-host.toml")
        with open(example) as f:
            text = f.read()
        for name in ("connect", "password-file", "layout", "db", "site", "raw", "log"):
            self.assertRegex(text, r"(?m)^%s = " % name)
        # The tariff and the directory are named, commented, with the paths
        # the package installs the samples at; uncommented they are read.
        samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "samples")
        installed = "/usr/share/doc/smdr-host/examples"
        for name in ("tariff", "directory"):
            self.assertIn('\n#   %s = "%s/%s.csv"\n' % (name, installed, name), text)
        priced = self.write("priced.toml", re.sub(r"(?m)^#   (tariff|directory) = ", r"\1 = ", text)
                            .replace(installed, samples))
        result = subprocess.run([PATHS.host, "--config", priced, "--version"], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        with_missing = self.write("missing.toml", text + 'tariff = "%s"\n' % self.path("no-such.csv"))
        result = subprocess.run([PATHS.host, "--config", with_missing, "--version"], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("%s:%d: `tariff`: cannot read" % (with_missing, text.count("\n") + 1), result.stderr.decode())
        # --version runs once the whole command line, the file included, parsed.
        result = subprocess.run([PATHS.host, "--config", example, "--version"], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"module: ", result.stdout)
        wrong = self.write("wrong.toml", "frobnicate = 1\n")
        result = subprocess.run([PATHS.host, "--config", wrong], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"frobnicate", result.stderr)

    def test_a_wrong_settings_file_is_refused_with_its_file_and_line(self):
        data = self.write("in.smdr", "\r\n".join(FIXTURE_LINES) + "\r\n")
        start = 'input = ["%s"]\ndb = "%s"\n' % (data, self.db)
        cases = [
            # (the file after its first two lines, the line at fault, what is said of it)
            ('layuot = "VER 1"\n', 3, "unknown setting `layuot` (did you mean `layout`?)"),
            ('site = "a"\nlayout = "VER 1\n', 4, "a text in quotes is not closed on this line"),
            ('layout = "VER 1"\nsite = 7\n', 4, '`site` takes a text in quotes, such as site = "..."'),
            ('layout = "VER 1"\nby = "department"\n', 4, "`by` is an option of `smdr-host report`, not of the collector"),
            ('\n[report]\nby = "department"\n', 4, "[report]: this file holds the collector's settings only"),
            ('layout = "VER 1"\nsite = "a"\nlayout = "VER 2"\n', 5, "`layout` is set a second time here"),
            ('quiet = "yes"\n', 3, "`quiet` takes true or false"),
            ('site = ["a", "b"]\n', 3, "`site` takes one value, not a list"),
            ('baud = 12345\n', 3, "`baud`: 12345 is not a standard serial speed"),
            ('config = "other.toml"\n', 3, "`config` is an option of the command line only"),
        ]
        for tail, line, message in cases:
            with self.subTest(tail=tail):
                path = self.write("wrong.toml", start + tail)
                result = subprocess.run([PATHS.host, "--config", path], capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("smdr-host: %s:%d: %s" % (path, line, message), result.stderr.decode())
                self.assertFalse(os.path.exists(self.db))
        missing = self.path("missing.toml")
        result = subprocess.run([PATHS.host, "--config", missing], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--config: cannot read %s: No such file or directory" % missing, result.stderr.decode())
        # A byte-order mark is no part of the first key; numbers may be texts.
        bom = self.write("bom.toml", "\ufeff" + start + 'layout = "VER 1"\nbusy-timeout = "2000"\nquiet = true\n')
        result = subprocess.run([PATHS.host, "--config", bom], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("\ufeff".encode(), result.stderr)
        self.assertEqual(stored_rows(self.db), FIXTURE_CALLS)
        # The command line wins over the file, and a value it replaces is not checked.
        os.remove(self.db)
        config = self.write("both.toml", start + 'layout = "VER 2"\nsite = "from-file"\nbaud = 12345\n')
        result = subprocess.run([PATHS.host, "--config", config, "--layout", "VER 1", "--baud", "9600",
                                 "--site", "from-command-line", "--quiet"], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stored_rows(self.db), FIXTURE_CALLS)
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("SELECT DISTINCT site FROM calls").fetchall(), [("from-command-line",)])

    def test_version_names_the_commit_it_was_built_from(self):
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
            version = re.search(r"project\(smdr_driver VERSION ([0-9.]+)", f.read()).group(1)
        result = self.run_host("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        first = result.stdout.decode().splitlines()[0]
        top = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--show-toplevel"], capture_output=True)
        if top.returncode != 0 or os.path.realpath(top.stdout.decode().strip()) != os.path.realpath(SOURCE_DIR):
            self.assertEqual(first, "smdr-host " + version)
            return
        match = re.fullmatch(r"smdr-host %s \(built from (\S+?)(-dirty)?\)" % re.escape(version), first)
        self.assertTrue(match, first)
        # What git describe names: a tag and distance, or an abbreviated hash alone.
        commit = re.sub(r"^.*-g(?=[0-9a-f]+$)", "", match.group(1))
        known = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--verify", "--quiet", commit + "^{commit}"],
                               capture_output=True)
        self.assertEqual(known.returncode, 0, "%s names no commit of this checkout" % commit)
        # Outside a checkout of its own (a source package) the plain version;
        # the header is written only when it changes.
        script = os.path.join(SOURCE_DIR, "cmake", "build_version.cmake")
        plain = os.path.join(self.dir, "unpacked")
        os.mkdir(plain)
        for source, header in ((plain, "plain.h"), (SOURCE_DIR, "checkout.h")):
            out = self.path(header)
            for attempt in range(2):
                ran = subprocess.run(["cmake", "-DSOURCE_DIR=" + source, "-DOUTPUT=" + out, "-P", script],
                                     capture_output=True, timeout=30)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                if attempt == 0:
                    written = os.stat(out).st_mtime_ns
                    time.sleep(0.01)
            self.assertEqual(os.stat(out).st_mtime_ns, written, header)
            with open(out) as f:
                defined = re.search(r'#define SMDR_BUILD_COMMIT "([^"]*)"', f.read()).group(1)
            self.assertEqual(defined == "", source == plain, defined)

    def test_the_demo_builds_the_simulator_the_readme_runs_with_smdr_jobs_cores(self):
        # A cmake that notes how it was called and stops the demo at its build.
        shim = os.path.join(self.dir, "bin")
        os.mkdir(shim)
        calls = self.path("cmake-calls")
        with open(os.path.join(shim, "cmake"), "w") as f:
            f.write('#!/bin/sh\necho "$*" >>"%s"\ncase " $* " in *" --build "*) exit 7 ;; esac\nexit 0\n' % calls)
        os.chmod(os.path.join(shim, "cmake"), 0o755)
        demo = os.path.join(SOURCE_DIR, "scripts", "demo.sh")
        for jobs, wanted in (("3", "-j3"), (None, "-j%d" % os.cpu_count())):
            with self.subTest(jobs=jobs):
                if os.path.exists(calls):
                    os.remove(calls)
                env = dict(os.environ, PATH=shim + os.pathsep + os.environ["PATH"])
                env.pop("SMDR_JOBS", None)
                if jobs is not None:
                    env["SMDR_JOBS"] = jobs
                result = subprocess.run([demo], env=env, capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 7, result.stderr)
                with open(calls) as f:
                    build = [line.split() for line in f if "--build" in line.split()]
                self.assertEqual(len(build), 1, build)
                self.assertIn(wanted, build[0])
                targets = build[0][build[0].index("--target") + 1:]
                self.assertEqual(sorted(targets), ["smdr-host", "smdr-pbx-sim", "smdr_driver"])

    def test_raw_capture_holds_every_byte_received(self):
        data = ("\r\n".join(FIXTURE_LINES) + "\r\n\x1b[31m").encode()
        raw = self.path("raw.bin")
        self.write("raw.bin", b"earlier\n")
        result = self.run_host("--input", "-", "--db", self.db, "--raw", raw, "--quiet", stdin=data)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(raw, "rb") as f:
            self.assertEqual(f.read(), b"earlier\n" + data)

    def test_sighup_opens_the_log_and_the_raw_capture_again_and_loses_nothing(self):
        """logrotate renames the files, then sends SIGHUP: the lines and
        bytes before the signal stay in the renamed files, every later one
        goes to the new files, none twice, and the run goes on."""
        lines, _ = stream_lines(30)
        log, raw = self.path("host.log"), self.path("raw.smdr")
        host = self.start([PATHS.host, "--listen", "127.0.0.1:0", "--db", self.db, "--log", log, "--raw", raw,
                           "--read-timeout", "100", "--log-language", "en"])
        wait_for(lambda: os.path.exists(log), 10, "the log file")
        pbx = socket.create_connection(("127.0.0.1", logged_port(log)))
        sent = []

        def send(part):
            data = "".join(line + "\r\n" for line in part).encode()
            pbx.sendall(data)
            sent.append(data)
            wait_for(lambda: row_count(self.db) == 10 * len(sent), 10, "calls of part %d" % len(sent))

        def hangup():
            host.send_signal(signal.SIGHUP)
            wait_for(lambda: not pending_signals(host.pid) & 1, 10, "SIGHUP taken")
            self.assertIsNone(host.poll(), "SIGHUP stopped the run")

        send(lines[:10])
        os.rename(log, log + ".1")
        os.rename(raw, raw + ".1")
        hangup()
        send(lines[10:20])
        hangup()  # no rotation: the same files go on
        send(lines[20:])
        pbx.close()
        host.send_signal(signal.SIGTERM)
        self.assertEqual(host.wait(timeout=10), 0)
        with open(raw + ".1", "rb") as f:
            self.assertEqual(f.read(), sent[0])
        with open(raw, "rb") as f:
            self.assertEqual(f.read(), sent[1] + sent[2])
        numbers = [line.split()[6] for line in lines]
        for path, part in [(log + ".1", numbers[:10]), (log, numbers[10:])]:
            with open(path, encoding="utf-8") as f:
                logged = [n for line in f if "Call received" in line for n in numbers if "dialled %s," % n in line]
            self.assertEqual(logged, part, path)
        self.assertEqual(stored_rows(self.db), stream_lines(30)[1])
        with open(log, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("30 calls stored", text)
        self.assertEqual(text.count("log file opened again: " + log), 2)


def pending_signals(pid):
    """The signals sent to the process and not yet taken (a bit per signal,
    bit 0 for signal 1)."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)


if __name__ == "__main__":
    run_tests(PATHS, "--host", "--sim", "--no-run-module", "--data")
