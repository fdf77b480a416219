#!/usr/bin/env python3
"""End-to-end tests of smdr-host on inputs that pause: --follow over a log
file that another program appends to and rotates, and a standard input that
goes quiet. Python 3 standard library only.

    follow_test.py --host BIN [unittest args]
"""

import gzip
import os
import pty
import shutil
import signal
import sqlite3
import subprocess
import time
import types

from host_test_case import AFTER_VERSION_7, SCHEMA_VERSION, HostTestCase, run_tests
from host_e2e_test import row_count, stored_rows, stream_lines, wait_for

PATHS = types.SimpleNamespace()

# A call whose line end has arrived is stored after one quiet second; this
# bounds the wait, with room for a loaded machine.
STORED_WITHIN = 5


class Follow(HostTestCase):
    prefix = "smdr-follow-test-"

    def setUp(self):
        super().setUp()
        self.log = self.path("host.log")
        self.pbx_log = self.path("pbx.log")
        self.lines, self.calls = stream_lines(12)

    def append(self, path, text):
        with open(path, "ab", buffering=0) as f:
            f.write(text.encode())

    def start_follow(self, *extra):
        host = subprocess.Popen([PATHS.host, "--layout", "VER 1", "--follow", self.pbx_log, "--db", self.db, "--log", self.log, *extra],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.processes.append(host)
        return host

    def wait_for_calls(self, count, what):
        wait_for(lambda: row_count(self.db) == count, STORED_WITHIN, what)

    def stop(self, host, stored):
        host.send_signal(signal.SIGTERM)
        _, err = host.communicate(timeout=10)
        self.assertEqual(host.returncode, 0, err)
        if stored is None:
            return
        with open(self.log, encoding="utf-8", errors="replace") as f:
            self.assertIn("%d call%s stored, 0 duplicates skipped" % (stored, "" if stored == 1 else "s"), f.read())

    def test_appended_calls_are_stored_with_nothing_after_them(self):
        for name, eol in [("lf", "\n"), ("cr", "\r"), ("crlf", "\r\n")]:
            with self.subTest(line_end=name):
                self.db = self.path(name + ".db")
                with open(self.pbx_log, "w") as f:
                    f.write(self.lines[0] + eol)
                host = self.start_follow()
                self.wait_for_calls(1, "the call already in the file")
                for i in (1, 2):
                    self.append(self.pbx_log, self.lines[i] + eol)
                    self.wait_for_calls(i + 1, "appended call %d" % i)
                self.assertEqual(stored_rows(self.db), self.calls[:3])
                self.stop(host, 3)

    def test_a_restart_resumes_where_the_last_run_stopped(self):
        with open(self.pbx_log, "w") as f:
            f.write("".join(line + "\n" for line in self.lines[:3]))
        host = self.start_follow()
        self.wait_for_calls(3, "the first calls")
        # Half a line when it stops: the next run reads that line whole.
        self.append(self.pbx_log, self.lines[3][:20])
        time.sleep(0.3)
        self.stop(host, 3)
        self.append(self.pbx_log, self.lines[3][20:] + "\n" + self.lines[4] + "\n")
        host = self.start_follow()
        self.wait_for_calls(5, "the calls written while it was stopped")
        self.stop(host, 2)
        self.assertEqual(stored_rows(self.db), self.calls[:5])
        # Rotated while it was stopped: the new file from its beginning.
        os.rename(self.pbx_log, self.pbx_log + ".1")
        with open(self.pbx_log, "w") as f:
            f.write(self.lines[5] + "\n")
        host = self.start_follow()
        self.wait_for_calls(6, "the new file's call")
        self.stop(host, 1)
        self.assertEqual(stored_rows(self.db), self.calls[:6])

    def test_a_pause_inside_a_line_neither_loses_nor_splits_it(self):
        open(self.pbx_log, "w").close()
        host = self.start_follow()
        line = self.lines[0] + "\n"
        self.append(self.pbx_log, line[:30])
        time.sleep(2.5)  # longer than a quiet read
        self.append(self.pbx_log, line[30:])
        self.wait_for_calls(1, "the call written in two parts")
        self.append(self.pbx_log, self.lines[1] + "\n")
        self.wait_for_calls(2, "the call after it")
        self.assertEqual(stored_rows(self.db), self.calls[:2])
        self.stop(host, 2)

    def test_a_renamed_file_is_read_to_its_end_before_the_new_one(self):
        with open(self.pbx_log, "w") as f:
            f.write("".join(line + "\n" for line in self.lines[:3]))
        host = self.start_follow()
        self.wait_for_calls(3, "the calls before the rotation")
        # The writer keeps the renamed file open for a moment, as a logger
        # does until it is told to reopen its log.
        with open(self.pbx_log, "ab", buffering=0) as writer:
            writer.write((self.lines[3] + "\n").encode())
            os.rename(self.pbx_log, self.pbx_log + ".1")
            writer.write((self.lines[4] + "\n").encode())
        self.append(self.pbx_log, self.lines[5] + "\n" + self.lines[6] + "\n")
        self.wait_for_calls(7, "the calls of both files")
        self.append(self.pbx_log, self.lines[7] + "\n")
        self.wait_for_calls(8, "a call appended to the new file")
        self.assertEqual(stored_rows(self.db), self.calls[:8])
        self.stop(host, 8)

    def test_a_file_truncated_in_place_is_read_again_from_its_beginning(self):
        with open(self.pbx_log, "w") as f:
            f.write("".join(line + "\n" for line in self.lines[:4]))
        host = self.start_follow()
        self.wait_for_calls(4, "the calls before the truncation")
        # Copied away, then cut to nothing, while the writer appends on.
        shutil.copyfile(self.pbx_log, self.pbx_log + ".1")
        with open(self.pbx_log, "ab", buffering=0) as writer:
            writer.truncate(0)
            writer.write((self.lines[4] + "\n").encode())
        self.wait_for_calls(5, "the call after the truncation")
        self.append(self.pbx_log, self.lines[5] + "\n")
        self.wait_for_calls(6, "the next call")
        self.assertEqual(stored_rows(self.db), self.calls[:6])
        self.stop(host, 6)

    def test_a_quiet_stdin_has_its_last_call_stored(self):
        for kind in ("pipe", "terminal"):
            with self.subTest(stdin=kind):
                self.db = self.path(kind + ".db")
                if kind == "pipe":
                    reader, writer = os.pipe()
                else:
                    writer, reader = pty.openpty()
                host = subprocess.Popen([PATHS.host, "--layout", "VER 1", "--input", "-", "--db", self.db, "--quiet"], stdin=reader,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.processes.append(host)
                os.close(reader)
                os.write(writer, (self.lines[0] + "\n").encode())
                # Nothing more for a while: the call is stored all the same.
                self.wait_for_calls(1, "the call before the pause")
                time.sleep(1.5)
                os.write(writer, (self.lines[1] + "\n").encode())
                self.wait_for_calls(2, "the call after the pause")
                if kind == "pipe":
                    os.close(writer)
                    self.assertEqual(host.wait(timeout=10), 0)
                else:
                    host.send_signal(signal.SIGTERM)
                    self.assertEqual(host.wait(timeout=10), 0)
                    os.close(writer)
                self.assertEqual(stored_rows(self.db), self.calls[:2])

    def test_a_restart_counts_a_line_no_layout_reads_before_its_resume_point_as_the_last_runs(self):
        damaged = "X" + self.lines[1]
        with open(self.pbx_log, "w") as f:
            f.write(self.lines[0] + "\n" + damaged + "\n")
        host = self.start_follow()
        wait_for(lambda: self.rejected() == [("not-a-call", damaged)], STORED_WITHIN, "the line kept")
        self.stop(host, 1)
        self.append(self.pbx_log, self.lines[2] + "\n" + damaged + "\n")
        host = self.start_follow()
        self.wait_for_calls(2, "the call appended while stopped")
        wait_for(lambda: len(self.rejected()) == 2, STORED_WITHIN, "the second damaged line")
        self.stop(host, 1)
        # The first damaged line was read again, as the last run's: it is
        # neither counted by this run nor kept twice; the second one is its own.
        with open(self.log, encoding="utf-8") as f:
            summaries = [line for line in f if "lines read" in line]
        self.assertIn("2 lines read, 1 call stored, 0 duplicates skipped, 1 rejected (not-a-call 1)", summaries[-1])
        self.assertEqual(self.rejected(), [("not-a-call", damaged)] * 2)

    def rejected(self):
        try:
            with sqlite3.connect(self.db, timeout=1) as conn:
                return conn.execute("SELECT reason, CAST(line AS TEXT) FROM rejected ORDER BY id").fetchall()
        except sqlite3.Error:
            return []

    # --- rotated while stopped -------------------------------------------------

    def quick_follow(self, *extra):
        """A follower that stores a call a tenth of a second after its line end."""
        return self.start_follow("--read-timeout", "100", *extra)

    def ledger(self, columns="unread_identity, unread_from"):
        with sqlite3.connect(self.db) as conn:
            return conn.execute("SELECT %s FROM imports ORDER BY id" % columns).fetchall()

    def stop_after_two_then_rotate(self, rotate, *extra):
        """Calls 0 and 1 followed, the run stopped; while it is stopped call 2
        is appended, `rotate(old_path)` moves the file away and a new file at
        the path holds call 3. Returns the old file's identity and the offset
        after call 1, as the first run's ledger row has them."""
        with open(self.pbx_log, "w") as f:
            f.write(self.lines[0] + "\n")
        host = self.quick_follow(*extra)
        self.wait_for_calls(1, "call 0")
        self.append(self.pbx_log, self.lines[1] + "\n")
        self.wait_for_calls(2, "call 1")
        self.stop(host, 2)
        self.append(self.pbx_log, self.lines[2] + "\n")
        status = os.stat(self.pbx_log)
        [(identity, offset)] = self.ledger("file_identity, end_offset")
        # The device and inode, then the birth time where the file system has one.
        self.assertRegex(identity, r"^%d:%d(:\d+\.\d{9})?$" % (status.st_dev, status.st_ino))
        self.assertEqual(offset, len(self.lines[0]) + len(self.lines[1]) + 2)
        rotate(self.pbx_log)
        with open(self.pbx_log, "w") as f:
            f.write(self.lines[3] + "\n")
        return identity, offset

    def test_a_rotation_while_stopped_reads_the_rest_of_the_old_file_first(self):
        os.mkdir(self.path("old"))
        cases = [
            ("NAME.1", lambda p: os.rename(p, p + ".1"), []),
            ("NAME-YYYYMMDD", lambda p: os.rename(p, p + "-20260105"), []),
            ("--follow-rotated", lambda p: os.rename(p, self.path("old/pbx-2026-01.txt")),
             ["--follow-rotated", self.path("old") + "/*.txt"]),
        ]
        for name, rotate, extra in cases:
            with self.subTest(rotated=name):
                self.db = self.path(name + ".db")
                self.stop_after_two_then_rotate(rotate, *extra)
                host = self.quick_follow(*extra)
                self.wait_for_calls(4, "the old file's last call and the new file's")
                self.stop(host, 2)
                self.assertEqual(stored_rows(self.db), self.calls[:4])
                self.assertEqual(self.ledger(), [(None, None), (None, None)])
                with open(self.log, encoding="utf-8") as f:
                    self.assertIn("was rotated while smdr-host was stopped", f.read())

    def test_follow_rotated_is_read_from_the_config_file_too(self):
        os.mkdir(self.path("old"))
        config = self.write("smdr-host.toml", 'follow-rotated = ["%s/old/*"]\n' % self.dir)
        self.stop_after_two_then_rotate(lambda p: os.rename(p, self.path("old/pbx.log.0")), "--config", config)
        host = self.quick_follow("--config", config)
        self.wait_for_calls(4, "the old file's last call and the new file's")
        self.stop(host, 2)
        self.assertEqual(stored_rows(self.db), self.calls[:4])

    def test_a_rotated_file_that_is_gone_is_warned_of_and_kept_in_the_ledger(self):
        def compress(p):
            with open(p, "rb") as f, gzip.open(p + ".1.gz", "wb") as z:
                z.write(f.read())
            os.remove(p)
        for name, rotate in [("deleted", os.remove), ("compressed", compress)]:
            with self.subTest(rotated=name):
                self.db = self.path(name + ".db")
                identity, offset = self.stop_after_two_then_rotate(rotate)
                host = self.quick_follow()
                self.wait_for_calls(3, "the new file's call")
                self.stop(host, 1)
                # Call 2 was in the file that is gone: it is lost, and said to be.
                self.assertEqual(stored_rows(self.db), [self.calls[0], self.calls[1], self.calls[3]])
                with open(self.log, encoding="utf-8") as f:
                    warnings = [line for line in f if "warning:" in line]
                self.assertEqual(len(warnings), 1, warnings)
                self.assertIn("the file the last run read as %s (file %s)" % (self.pbx_log, identity), warnings[0])
                self.assertIn("its bytes from byte %d on could not be read" % offset, warnings[0])
                self.assertEqual(self.ledger(), [(None, None), (identity, offset)])
                status = subprocess.run([PATHS.host, "status", "--db", self.db], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(status.returncode, 0, status.stderr)
                self.assertIn("not read:      1 input began after bytes that could not be read; the last: file:%s"
                              % self.pbx_log, status.stdout)
                self.assertIn("file %s from byte %d on" % (identity, offset), status.stdout)
                os.remove(self.pbx_log)
                os.remove(self.log)

    def test_a_ledger_of_version_7_with_rows_is_upgraded_and_keeps_them(self):
        identity, offset = self.stop_after_two_then_rotate(os.remove)
        with sqlite3.connect(self.db) as conn:
            conn.executescript(AFTER_VERSION_7 + "PRAGMA user_version = 7;")
            before = conn.execute("SELECT * FROM imports").fetchall()
        self.assertEqual(len(before), 1)
        host = self.quick_follow()
        self.wait_for_calls(3, "the new file's call")
        self.stop(host, 1)
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)
            after = conn.execute("SELECT * FROM imports ORDER BY id").fetchall()
        self.assertEqual(after[0], before[0] + (None, None))
        self.assertEqual(after[1][-2:], (identity, offset))
        self.assertEqual(stored_rows(self.db), [self.calls[0], self.calls[1], self.calls[3]])

    def test_a_kill_while_reading_the_rotated_file_and_a_restart_store_every_call_once(self):
        lines, calls = stream_lines(1500)
        with open(self.pbx_log, "w") as f:
            f.write(lines[0] + "\n")
        host = self.quick_follow()
        self.wait_for_calls(1, "the first call")
        self.stop(host, 1)
        # Stopped: most calls go into the file that is then rotated.
        self.append(self.pbx_log, "".join(line + "\n" for line in lines[1:1400]))
        os.rename(self.pbx_log, self.pbx_log + ".1")
        with open(self.pbx_log, "w") as f:
            f.write("".join(line + "\n" for line in lines[1400:]))
        for _ in range(2):
            host = self.quick_follow()
            before = row_count(self.db)
            wait_for(lambda: row_count(self.db) >= before + 200, STORED_WITHIN * 4, "calls of the rotated file")
            host.kill()
            host.wait(timeout=10)
            self.assertLess(row_count(self.db), 1400, "killed after the rotated file was read")
        host = self.quick_follow()
        self.wait_for_calls(1500, "every call")
        time.sleep(0.3)  # a call stored twice would land now
        self.stop(host, None)
        self.assertEqual(stored_rows(self.db), calls)

    def test_follow_command_line_errors(self):
        for args, status, message in [
            (["--follow", self.path("missing.log")], 4, "cannot open the file to follow"),
            (["--follow", self.dir], 4, "is not a regular file"),
            (["--follow", self.pbx_log, "--input", self.pbx_log], 2, "choose one source"),
            (["--follow"], 2, "--follow"),
            (["--input", self.pbx_log, "--follow-rotated", "*.1"], 2, "--follow-rotated applies to --follow only"),
        ]:
            with self.subTest(args=args):
                result = subprocess.run([PATHS.host, "--layout", "VER 1", "--db", self.db, *args], capture_output=True, timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode(errors="replace"))


if __name__ == "__main__":
    run_tests(PATHS, "--host")
