#!/usr/bin/env python3
"""End-to-end tests of smdr-host on inputs that pause: --follow over a log
file that another program appends to and rotates, and a standard input that
goes quiet. Python 3 standard library only.

    follow_test.py --host BIN [unittest args]
"""

import os
import pty
import shutil
import signal
import subprocess
import time
import types

from host_test_case import HostTestCase, run_tests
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

    def test_follow_command_line_errors(self):
        for args, status, message in [
            (["--follow", self.path("missing.log")], 4, "cannot open the file to follow"),
            (["--follow", self.dir], 4, "is not a regular file"),
            (["--follow", self.pbx_log, "--input", self.pbx_log], 2, "choose one source"),
            (["--follow"], 2, "--follow"),
        ]:
            with self.subTest(args=args):
                result = subprocess.run([PATHS.host, "--layout", "VER 1", "--db", self.db, *args], capture_output=True, timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode(errors="replace"))


if __name__ == "__main__":
    run_tests(PATHS, "--host")
