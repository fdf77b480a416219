#!/usr/bin/env python3
"""smdr-host under faults: killed at random points of a live stream and
restarted, a database that cannot be written during an import, numbered
calls through every kind of source, and command lines full of wrong values.
Loopback only, every run bounded in time. Python 3 standard library only.

    host_faults_test.py --host BIN --module LIB [unittest args]
"""

import argparse
import os
import pty
import random
import resource
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import pwd
import tty
import unittest

PATHS = argparse.Namespace()


def with_layout(args):
    """Collecting runs name their layout, as live sources must; subcommands
    and runs that name one already are left alone."""
    args = list(args)
    if "--layout" in args or any(str(a).startswith("--layout=") for a in args) or (args and args[0] in ('report', 'detect', 'calls', 'rejected', 'rate', 'directory', 'serve', 'forward', 'status')):
        return args
    return ["--layout", "VER 1", *args]
SEED = 20071105  # fixed: a failure replays the same kills and the same command lines
ACCEPTED = "Primljeno je - Razgovor sa broja"


def numbered_calls(count, first=0):
    """`count` distinct version-1 call lines, each with pulses so that every
    one is stored, and the rows the host must store for them."""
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


def stored_rows(db):
    if not os.path.exists(db):
        return []
    with sqlite3.connect(db, timeout=5) as conn:
        # A host that has just started may not have made its table yet.
        if conn.execute("SELECT COUNT(*) FROM sqlite_master WHERE name = 'calls'").fetchone()[0] == 0:
            return []
        return conn.execute("SELECT call_date, call_start, duration_s, extension, pulses, dialed_number"
                            " FROM calls ORDER BY id").fetchall()


def integrity(db):
    with sqlite3.connect(db, timeout=5) as conn:
        return conn.execute("PRAGMA integrity_check").fetchone()[0]


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="latin-1") as f:
        return f.read()


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))


class HostFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="smdr-host-faults-")
        self.dir = self.tmp.name
        self.db = self.path("calls.db")
        self.processes = []
        self.random = random.Random(SEED)

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.tmp.cleanup()

    def stderr_of(self, p):
        return read_text(self.path("host-%d.err" % p.pid))

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return self.path(name)

    def host_argv(self, *args):
        return [PATHS.host, "--module", PATHS.module, *with_layout(args)]

    def start(self, *args, **popen):
        # stderr goes to a file: a pipe nobody reads could block a long run.
        with open(self.path("host.err"), "wb") as err:
            p = subprocess.Popen(self.host_argv(*args), stdout=subprocess.DEVNULL, stderr=err, **popen)
        os.rename(self.path("host.err"), self.path("host-%d.err" % p.pid))
        self.processes.append(p)
        return p

    def listen(self, log):
        """A host listening on a free loopback port; returns it and the port."""
        host = self.start("--listen", "127.0.0.1:0", "--read-timeout", "100", "--db", self.db, "--log", log)
        wait_for(lambda: "listening on 127.0.0.1:" in read_text(log) or host.poll() is not None, 10,
                 "the listening port")
        self.assertIsNone(host.poll(), self.stderr_of(host))
        return host, int(read_text(log).split("listening on 127.0.0.1:")[1].split()[0])

    def send_in_pieces(self, conn, data, limit=None):
        """Sends `data` in random pieces with short pauses; stops after
        `limit` bytes (anywhere, mid-line too) and returns how many went."""
        sent = 0
        end = len(data) if limit is None else min(limit, len(data))
        while sent < end:
            piece = min(self.random.randint(1, 200), end - sent)
            conn.sendall(data[sent:sent + piece])
            sent += piece
            time.sleep(self.random.random() * 0.01)
        return sent

    # --- killed and restarted ----------------------------------------------

    def test_sigkill_at_random_points_of_a_live_stream_then_restart(self):
        """Every call whose StoreCall returned is in the database once: the
        module logs a call just before it hands it over and a live host
        flushes each log line, so after a SIGKILL the database holds every
        logged call but at most the last one, and nothing else. The PBX
        side then sends again from the first call not stored, as a PBX that
        buffers its output would."""
        lines, rows = numbered_calls(600)
        kills = 8
        resumed_at = []
        for round_number in range(kills + 1):
            log = self.path("host-%d.log" % round_number)
            host, port = self.listen(log)
            resume = len(stored_rows(self.db))
            resumed_at.append(resume)
            data = "".join(line + "\r\n" for line in lines[resume:]).encode()
            last_round = round_number == kills
            with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
                if last_round:
                    self.send_in_pieces(conn, data)
                    wait_for(lambda: len(stored_rows(self.db)) == len(rows), 30, "every call")
                else:
                    self.send_in_pieces(conn, data, self.random.randint(1, len(data) // (kills - round_number)))
                    time.sleep(self.random.random() * 0.05)
                    host.send_signal(signal.SIGKILL)
                    host.wait(timeout=10)
            if last_round:
                host.send_signal(signal.SIGTERM)
                self.assertEqual(host.wait(timeout=10), 0, self.stderr_of(host))
            stored = stored_rows(self.db)
            logged = read_text(log).count(ACCEPTED)
            with self.subTest(round=round_number, resumed_at=resume):
                self.assertEqual(integrity(self.db), "ok")
                self.assertEqual(stored, rows[:len(stored)], "not the calls in order, each once")
                self.assertIn(len(stored) - resume, (logged, logged - 1) if not last_round else (logged,),
                              "a call logged before the last one is missing from the database")
        self.assertEqual(stored_rows(self.db), rows)
        # The kills fell in different places of the stream, not all before the first call.
        self.assertGreater(len(set(resumed_at)), kills // 2, resumed_at)

    # --- a database that cannot be written ---------------------------------

    def import_stream(self, name, count):
        lines, rows = numbered_calls(count)
        return self.write(name, "".join(line + "\r\n" for line in lines)), rows

    def test_import_into_a_database_that_cannot_be_written(self):
        """Read-only, busy and full: the import fails with status 1 and names
        the database; what the database held stays, whole; a full one keeps
        a prefix of the calls (whole committed batches), whole rows only."""
        small, small_rows = self.import_stream("small.smdr", 3000)
        # Big enough that a batch is committed before the file size limit bites.
        big, big_rows = self.import_stream("big.smdr", 25000)
        earlier, earlier_rows = self.write("earlier.smdr", "".join(
            line + "\r\n" for line in numbered_calls(5, 90000)[0])), numbered_calls(5, 90000)[1]

        def prepare():
            if os.path.exists(self.db):
                for suffix in ("", "-wal", "-shm"):
                    if os.path.exists(self.db + suffix):
                        os.remove(self.db + suffix)
            result = subprocess.run(self.host_argv("--input", earlier, "--db", self.db, "--quiet"),
                                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)

        def read_only():
            os.chmod(self.db, 0o444)
            os.chmod(self.dir, 0o755)
            # root writes through any file mode: the host runs as nobody then.
            return {"user": pwd.getpwnam("nobody").pw_uid} if os.getuid() == 0 else {}

        def full():
            def limit_file_size():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
                resource.setrlimit(resource.RLIMIT_FSIZE, (1536 * 1024, 1536 * 1024))
            return {"preexec_fn": limit_file_size}

        cases = [("read-only", read_only, small, small_rows, False), ("full", full, big, big_rows, True)]
        for name, condition, data, rows, keeps_prefix in cases:
            with self.subTest(database=name):
                prepare()
                popen = condition()
                result = subprocess.run(self.host_argv("--input", data, "--db", self.db, "--quiet"),
                                        capture_output=True, timeout=60, **popen)
                os.chmod(self.db, 0o644)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(self.db, result.stderr.decode("latin-1"))
                self.assertEqual(integrity(self.db), "ok")
                stored = stored_rows(self.db)
                self.assertEqual(stored[:len(earlier_rows)], earlier_rows)
                added = stored[len(earlier_rows):]
                self.assertEqual(added, rows[:len(added)] if keeps_prefix else [])
                self.assertLess(len(added), len(rows))

        with self.subTest(database="busy"):
            prepare()
            holder = sqlite3.connect(self.db, timeout=5, isolation_level=None)
            holder.execute("BEGIN EXCLUSIVE")
            try:
                result = subprocess.run(self.host_argv("--input", small, "--db", self.db, "--quiet",
                                                       "--busy-timeout", "200"), capture_output=True, timeout=60)
            finally:
                holder.execute("ROLLBACK")
                holder.close()
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(self.db, result.stderr.decode("latin-1"))
            self.assertEqual(stored_rows(self.db), earlier_rows)

    # --- numbered calls through every source -------------------------------

    def test_numbered_calls_through_file_pseudo_terminal_and_tcp(self):
        """The same numbered calls, every one stored once and in order,
        whatever carries them and however the bytes are cut."""
        lines, rows = numbered_calls(1500)
        endings = ["\r\n", "\n", "\r", "\n\r"]
        data = "".join(line + self.random.choice(endings[:2]) for line in lines).encode()

        with self.subTest(source="file"):
            path = self.write("in.smdr", data)
            result = subprocess.run(self.host_argv("--input", path, "--db", self.path("file.db"), "--quiet"),
                                    capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(stored_rows(self.path("file.db")), rows)

        with self.subTest(source="pseudo-terminal"):
            master, slave = pty.openpty()
            tty.setraw(slave)
            db = self.path("pty.db")
            host = self.start("--serial", os.ttyname(slave), "--read-timeout", "100", "--db", db, "--quiet")
            try:
                time.sleep(0.3)
                sent = 0
                while sent < len(data):
                    piece = data[sent:sent + self.random.randint(1, 300)]
                    os.write(master, piece)
                    sent += len(piece)
                wait_for(lambda: len(stored_rows(db)) >= len(rows), 60, "every call over the pseudo-terminal")
            finally:
                host.send_signal(signal.SIGTERM)
                status = host.wait(timeout=10)
                os.close(master)
                os.close(slave)
            self.assertEqual(status, 0)
            self.assertEqual(stored_rows(db), rows)

        with self.subTest(source="loopback TCP"):
            self.db = self.path("tcp.db")
            host, port = self.listen(self.path("tcp.log"))
            with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
                self.send_in_pieces(conn, data)
                wait_for(lambda: len(stored_rows(self.db)) >= len(rows), 60, "every call over TCP")
            host.send_signal(signal.SIGTERM)
            self.assertEqual(host.wait(timeout=10), 0)
            self.assertEqual(stored_rows(self.db), rows)

    # --- wrong values on the command line ----------------------------------

    def test_command_lines_full_of_wrong_values(self):
        """Random command lines mixing good options with wrong values: the
        host always answers with one of its exit statuses (never a signal),
        promptly, and a command line it refuses (2) touches no database."""
        data = self.write("in.smdr", "".join(line + "\r\n" for line in numbered_calls(3)[0]))
        wrong_numbers = ["", "-1", "0", "x", "1e3", "99999999999999999999", "0x10", " 5", "5 ", "+7",
                         "2147483648", "-2147483649", "\t", "--"]
        options = {
            "--layout": ["VER A", "", "VER 2 ", "V" * 255, "V" * 256, "\x1b[31m", "VER\tA"],
            "--zero-strip": wrong_numbers + ["2"],
            "--read-timeout": wrong_numbers + ["100"],
            "--busy-timeout": wrong_numbers + ["100"],
            "--baud": wrong_numbers + ["9600"],
            "--login-timeout": wrong_numbers,
            "--db": [self.path("x.db"), "", self.dir, "/nonexistent/dir/x.db"],
            "--csv": ["", self.path("x.csv"), "-", self.dir],
            "--jsonl": ["", "-", self.path("x.jsonl")],
            "--log": ["", self.dir, self.path("x.log")],
            "--raw": ["", self.dir],
            "--input": [data, self.path("missing.smdr"), "", self.dir],
            "--module": ["", self.dir, self.path("missing.so")],
            "--password-file": [self.path("missing-password")],
            # Only wrong addresses: a right one would collect until stopped.
            "--listen": ["127.0.0.1:99999", "127.0.0.1:-1", "127.0.0.1:", "127.0.0.1", "[::1]:70000", "a b:80",
                         "[::1:80"],
            "--connect": ["127.0.0.1:0", "127.0.0.1:65536", "host", "[::1]:x", "\x1b:80", ":80"],
            "--follow": ["", self.dir, self.path("missing.log")],
        }
        flags = ["--quiet", "--verbose", "--no-db", "--no-progress", "-q", "--frobnicate", "-", "extra"]
        names = sorted(options)
        env = {k: v for k, v in os.environ.items() if k != "SMDR_PASSWORD"}
        tried = 0
        for _ in range(150):
            argv = ["--input", data] if self.random.random() < 0.7 else []
            for _ in range(self.random.randint(1, 5)):
                if self.random.random() < 0.2:
                    argv.append(self.random.choice(flags))
                    continue
                name = self.random.choice(names)
                value = self.random.choice(options[name])
                if self.random.random() < 0.1:
                    argv.append(name)  # a value missing at the end
                elif self.random.random() < 0.3:
                    argv.append(name + "=" + value)
                else:
                    argv += [name, value]
            if "--module" not in " ".join(argv):
                argv = ["--module", PATHS.module] + argv
            db_before = set(os.listdir(self.dir))
            result = subprocess.run([PATHS.host, *argv], capture_output=True, timeout=30, env=env,
                                    stdin=subprocess.DEVNULL, cwd=self.dir)
            tried += 1
            with self.subTest(argv=argv):
                self.assertIn(result.returncode, (0, 1, 2, 3, 4), result.stderr)
                if result.returncode != 0:
                    self.assertTrue(result.stderr.strip(), "a failure without a message")
                if result.returncode == 2:
                    self.assertEqual(set(os.listdir(self.dir)) - db_before, set(), "a refused command line wrote")
        self.assertEqual(tried, 150)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    args, rest = parser.parse_known_args()
    PATHS.host = os.path.abspath(args.host)
    PATHS.module = os.path.abspath(args.module)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
