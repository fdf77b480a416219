#!/usr/bin/env python3
"""End-to-end tests of `smdr-host detect`: the real binary and the real
module over the sample streams, files and standard input. Python 3
standard library only.

    detect_test.py --host BIN --no-run-module LIB --data DIR [unittest args]
"""

import argparse
import os
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

PATHS = argparse.Namespace()

LAYOUTS = ["VER 1", "VER 2", "VER 21", "VER 3", "VER 4", "VER 5", "VER A", "VER B", "VER C"]

# stream: (first line, exit status, the layout whose row is checked, its calls stored and rejected)
SAMPLE_VERDICTS = {
    "v1": ("best: VER 1", 0, "VER 1", 331, 26),
    "v2": ("best: VER 2", 0, "VER 2", 322, 19),
    "v21": ("best: VER 21", 0, "VER 21", 309, 19),
    "v3": ("best: VER 3", 0, "VER 3", 325, 26),
    "v4": ("best: VER 4", 0, "VER 4", 302, 19),
    "v5": ("best: VER 5", 0, "VER 5", 305, 21),
    "vb": ("best: VER B", 0, "VER B", 303, 23),
    # The module reads layouts A and C alike.
    "va": ("best: VER A", 0, "VER A", 292, 18),
    "vc": ("best: VER A", 0, "VER C", 322, 22),
}

AMBIGUOUS_EARLY_MARCH = (
    "best: none (VER 1 and VER 5 read these lines equally well; "
    "the first call 2024-03-05 09:17 as VER 1 or 2024-05-03 09:17 as VER 5)"
)

# Version-1 lines on 5 to 7 March 2024; read month first they are 3 May to 3 July.
EARLY_MARCH = b"".join(
    b"%02d/03/24 09:17 06 T022 A 208   0992052994           00:02'40  00009\r\n" % day for day in (5, 6, 7)
)


def table(stdout):
    """The rows of the table: layout -> (stored, rejected, implausible, first call)."""
    rows = {}
    for line in stdout.splitlines():
        for layout in LAYOUTS:
            rest = line[len(layout):]
            if line.startswith(layout + " ") and rest[:1] == " " and rest.split()[0].isdigit():
                stored, rejected, implausible, example = rest.split(None, 3)
                rows[layout] = (int(stored), int(rejected), int(implausible), example)
    return rows


class DetectEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def detect(self, *args, stdin=None):
        return subprocess.run([PATHS.host, "detect", *args], input=stdin, capture_output=True, timeout=30)

    def write(self, name, data, mtime=None):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def check_verdict(self, result, stream):
        first, status, layout, stored, rejected = SAMPLE_VERDICTS[stream]
        stdout = result.stdout.decode()
        self.assertEqual(stdout.splitlines()[0], first, stream)
        self.assertEqual(result.returncode, status, stream)
        rows = table(stdout)
        self.assertEqual(sorted(rows), sorted(LAYOUTS), stream)
        self.assertEqual(rows[layout][:2], (stored, rejected), stream)

    def test_every_sample_stream_names_its_layout(self):
        for stream in SAMPLE_VERDICTS:
            result = self.detect(os.path.join(PATHS.data, stream + ".smdr"))
            self.check_verdict(result, stream)
            self.assertIn("read from all ", result.stdout.decode())

    def test_standard_input_gives_the_same_verdicts(self):
        for stream in SAMPLE_VERDICTS:
            with open(os.path.join(PATHS.data, stream + ".smdr"), "rb") as f:
                data = f.read()
            self.check_verdict(self.detect("-", stdin=data), stream)

    def test_the_file_time_tells_day_first_from_month_first(self):
        march10 = time.mktime((2024, 3, 10, 12, 0, 0, 0, 0, -1))
        cases = [
            ("written later", None, AMBIGUOUS_EARLY_MARCH, 1),
            ("written on 10 March 2024", march10, "best: VER 1", 0),
        ]
        for what, mtime, first, status in cases:
            result = self.detect(self.write("early-march.log", EARLY_MARCH, mtime))
            stdout = result.stdout.decode()
            self.assertEqual(stdout.splitlines()[0], first, what)
            self.assertEqual(result.returncode, status, what)
            rows = table(stdout)
            self.assertTrue(rows["VER 1"][3].startswith("2024-03-05 09:17"), rows["VER 1"])
            self.assertTrue(rows["VER 5"][3].startswith("2024-05-03 09:17"), rows["VER 5"])

    def test_only_the_first_2000_lines_are_read(self):
        data = b"-------- ----- -- ---- - -----\r\n" * 2000 + EARLY_MARCH
        result = self.detect(self.write("late-calls.log", data))
        stdout = result.stdout.decode()
        self.assertEqual(stdout.splitlines()[0], "best: none (no layout reads a call in these lines)")
        self.assertEqual(result.returncode, 1)
        self.assertIn("read from the first 2000 lines", stdout)
        # The same calls within the first 2,000 lines are read.
        result = self.detect(self.write("calls.log", data[-3000:]))
        stdout = result.stdout.decode()
        self.assertEqual(stdout.splitlines()[0], AMBIGUOUS_EARLY_MARCH)
        self.assertEqual(table(stdout)["VER 1"][0], 3)

    def collect(self, *args, stdin=None):
        db = os.path.join(self.tmp.name, "calls-%d.db" % time.monotonic_ns())
        result = subprocess.run([PATHS.host, "--db", db, *args], input=stdin, capture_output=True, timeout=60)
        with sqlite3.connect(db) as conn:
            count = conn.execute("SELECT count(*) FROM calls").fetchone()[0]
        return result, count

    def test_an_import_without_a_layout_finds_it_and_stores_what_that_layout_stores(self):
        for stream, (first, _, layout, stored, _) in SAMPLE_VERDICTS.items():
            chosen = first[len("best: "):]
            with self.subTest(stream=stream):
                path = os.path.join(PATHS.data, stream + ".smdr")
                result, count = self.collect("--input", path)
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 0, err)
                self.assertIn("; layout %s (detected)" % chosen, err)
                # The readings of A and C are the same calls: the count is the stream's own.
                self.assertEqual(count, stored)
                with open(path, "rb") as f:
                    piped, piped_count = self.collect("--input", "-", stdin=f.read())
                self.assertEqual((piped.returncode, piped_count), (0, stored), piped.stderr)

    def test_a_live_source_with_auto_decides_on_its_first_calls_and_loses_none(self):
        with open(os.path.join(PATHS.data, "v2.smdr"), "rb") as f:
            data = f.read()
        db = os.path.join(self.tmp.name, "live.db")
        err_path = os.path.join(self.tmp.name, "live.err")
        with open(err_path, "wb") as err:
            host = subprocess.Popen([PATHS.host, "--listen", "127.0.0.1:0", "--layout", "auto", "--db", db,
                                     "--read-timeout", "100", "--verbose"], stderr=err, stdout=subprocess.DEVNULL)
        try:
            port = None
            deadline = time.monotonic() + 10
            while port is None and time.monotonic() < deadline:
                time.sleep(0.05)
                for line in open(err_path, encoding="utf-8", errors="replace"):
                    if "listening on" in line:
                        port = int(line.rsplit(":", 1)[1].split()[0])
            pbx = socket.create_connection(("127.0.0.1", port))
            # Sent in pieces, as a PBX prints: the sample is whatever came first.
            for at in range(0, len(data), 4096):
                pbx.sendall(data[at:at + 4096])
                time.sleep(0.01)
            expected = SAMPLE_VERDICTS["v2"][3]
            deadline = time.monotonic() + 30
            count = 0
            while time.monotonic() < deadline and count < expected:
                time.sleep(0.1)
                try:
                    with sqlite3.connect(db, timeout=5) as conn:
                        count = conn.execute("SELECT count(*) FROM calls").fetchone()[0]
                except sqlite3.Error:
                    count = 0  # the collector is still making its tables
            pbx.close()
            self.assertEqual(count, expected)
        finally:
            host.terminate()
            host.wait(timeout=10)
        self.assertIn("layout of listen:", open(err_path, encoding="utf-8").read())

    def test_an_import_that_stores_nothing_names_the_layout_detection_would_choose(self):
        va, v1 = os.path.join(PATHS.data, "va.smdr"), os.path.join(PATHS.data, "v1.smdr")
        with open(v1, "rb") as f:
            v1_lines = f.read().splitlines(keepends=True)
        headers = self.write("headers.smdr", b"".join(v1_lines[:4]))
        refused = self.write("refused.smdr", b"28/12/99 25:10 06 T012 A 206   4261044              00:61'00  00060\r\n")
        db = os.path.join(self.tmp.name, "calls.db")
        cases = [
            # (inputs and options, exit status, calls in the database after it, what it says)
            (["--input", va, "--layout", "VER 1"], 1, 0,
             "error: file:%s: no call in 402 lines read as VER 1; detection would choose VER A" % va),
            # The import that stored nothing is no earlier import of the file.
            (["--input", va], 0, 292, "file:%s: 402 lines read, 292 calls stored, 0 duplicates skipped" % va),
            # A file that holds no call line at all.
            (["--input", headers, "--layout", "VER 1"], 1, 292,
             "no call in 4 lines read as VER 1; detection would choose none (no layout reads a call in these lines)"),
            # Nothing to read, or only blank lines, or only calls stored already or refused: no fault.
            (["--input", self.write("empty.smdr", b""), "--layout", "VER 1"], 0, 292, "0 lines read"),
            (["--input", self.write("blank.smdr", b"\r\n\r\n \r\n"), "--layout", "VER 1"], 0, 292, "3 lines read"),
            (["--input", va, "--layout", "VER A"], 0, 292, "0 calls stored, 292 duplicates skipped"),
            (["--input", refused, "--layout", "VER 1"], 0, 292, "0 calls stored, 0 duplicates skipped, 1 rejected"),
            # One wrong input among others: they are imported, the run still fails.
            (["--input", headers, v1, "--layout", "VER 1"], 1, 292 + 331,
             "an input held no call; calls stored: 331 in %s" % db),
        ]
        for args, status, calls, says in cases:
            with self.subTest(args=args):
                result = subprocess.run([PATHS.host, "--db", db, *args], capture_output=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(says, result.stderr.decode())
                self.assertEqual("no call in" in result.stderr.decode(), status == 1, result.stderr)
                with sqlite3.connect(db) as conn:
                    self.assertEqual(conn.execute("SELECT count(*) FROM calls").fetchone()[0], calls)
        with sqlite3.connect(db) as conn:
            first = conn.execute("SELECT status, error FROM imports ORDER BY id LIMIT 1").fetchone()
        self.assertEqual(first[0], "failed")
        self.assertIn('import it again with --layout "VER A"', first[1])

    def test_errors(self):
        cases = [
            ("missing input", [os.path.join(self.tmp.name, "missing.log")], 2),
            ("no input", [], 2),
            ("missing module", ["--module", os.path.join(self.tmp.name, "none.so"), os.path.join(PATHS.data, "v1.smdr")], 3),
            ("module without Run", ["--module", PATHS.no_run_module, os.path.join(PATHS.data, "v1.smdr")], 3),
            ("a folder", [self.tmp.name], 4),
        ]
        for what, args, status in cases:
            result = self.detect(*args)
            self.assertEqual(result.returncode, status, "%s: %s" % (what, result.stderr))
            self.assertEqual(result.stdout, b"", what)
            self.assertTrue(result.stderr.startswith(b"smdr-host: "), what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--no-run-module", required=True)
    parser.add_argument("--data", required=True)
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
