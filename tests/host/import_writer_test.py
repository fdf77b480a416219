#!/usr/bin/env python3
"""A file imported into the database alone goes to the database on a thread
of its own, in batches: a time-ordered log keeps the order of its lines, a
backlog in any order is stored once all the same, the
rejected lines and the skipped duplicates are counted and named, and a
database that refuses a call of a time-ordered log half way keeps exactly
the calls before it.
Long enough inputs to span several batches. The real module in the real
host, Python 3 standard library only.

    import_writer_test.py --host BIN [unittest args]
"""

import collections
import os
import random
import resource
import signal
import sqlite3
import subprocess
import types

from host_test_case import HostTestCase, run_tests
from every_call_once_test import numbered_calls

PATHS = types.SimpleNamespace()

CALLS = 10000


def unanswered(i):
    """A layout 1 line of a call without pulses: rejected, kept in `rejected`."""
    return "01/03/08 %02d:%02d 01 T004 N 300   0%09d  00:00'00  00000" % (i // 60 % 24, i % 60, 900000000 + i)


class ImportWriter(HostTestCase):
    prefix = "smdr-import-writer-test-"

    def host(self, *args):
        return subprocess.run([PATHS.host, "--layout", "VER 1", "--db", self.db, "--site", "office", *args],
                              capture_output=True, timeout=120)

    def import_file(self, name, lines, *args):
        return self.host("--input", self.write(name, "".join(line + "\r\n" for line in lines)), *args)

    def sql(self, statement, *values):
        with sqlite3.connect(self.db) as conn:
            return conn.execute(statement, values).fetchall()

    def stored(self):
        return self.sql("SELECT call_date, call_start, duration_s, extension, pulses, dialed_number FROM calls"
                        " ORDER BY id")

    def test_calls_rejected_lines_and_duplicates_of_a_long_import(self):
        lines, rows = numbered_calls(CALLS)
        # A rejected line after every 97th call, so that batches end with
        # calls and with rejected lines alike.
        mixed = []
        for i, line in enumerate(lines):
            mixed.append(line)
            if i % 97 == 0:
                mixed.append(unanswered(i))
        rejected = len(mixed) - CALLS
        first = self.import_file("calls.smdr", mixed)
        self.assertEqual(first.returncode, 0, first.stderr[-2000:])
        self.assertEqual(self.stored(), rows)
        self.assertEqual(self.sql("SELECT count(*) FROM rejected"), [(rejected,)])
        self.assertEqual(self.sql("SELECT status, lines_read, calls_stored, duplicates_skipped, calls_rejected"
                                  " FROM imports"), [("complete", len(mixed), CALLS, 0, rejected)])
        # The same file again: every call found there, each one named.
        again = self.import_file("calls.smdr", mixed, "--verbose")
        self.assertEqual(again.returncode, 0, again.stderr[-2000:])
        log = again.stderr.decode()
        self.assertEqual(log.count("already stored, skipped"), CALLS)
        self.assertIn("already stored, skipped: extension 249, 2008-02-07 22:39:00, 0915559999", log)
        self.assertEqual(self.stored(), rows)
        self.assertEqual(self.sql("SELECT count(*) FROM rejected"), [(rejected,)])
        self.assertEqual(self.sql("SELECT calls_stored, duplicates_skipped FROM imports ORDER BY id DESC LIMIT 1"),
                         [(0, CALLS)])

    def test_a_backlog_out_of_time_order_over_several_batches_is_stored_once(self):
        """Lines in any order (branches' backlogs put together), with calls
        printed twice and rejected lines among them: every call once, each
        identical pair twice, and nothing new from the same file again."""
        lines, rows = numbered_calls(70000)
        shuffled = lines + [unanswered(i) for i in range(0, 70000, 211)]
        random.Random(19).shuffle(shuffled)
        # Every 97th call printed again a few lines later (a genuine second
        # call, or the same call twice: within one input both are kept).
        twice = set(lines[::97])
        mixed, waiting = [], []
        for line in shuffled:
            mixed.append(line)
            waiting = [(left - 1, copy) for left, copy in waiting]
            mixed.extend(copy for left, copy in waiting if left == 0)
            waiting = [(left, copy) for left, copy in waiting if left > 0]
            if line in twice:
                waiting.append((3, line))
        mixed.extend(copy for _, copy in waiting)
        # One such pair on either side of the end of the first batch of
        # 32,768 lines: the writer stores each batch by start, the second
        # copy's occurrence is still counted in line order.
        straddling = lines[1]
        mixed.remove(straddling)
        mixed[32766:32766] = [straddling]
        mixed[32769:32769] = [straddling]
        expected = collections.Counter(rows + rows[::97] + [rows[1]])
        first = self.import_file("backlog.smdr", mixed)
        self.assertEqual(first.returncode, 0, first.stderr[-2000:])
        self.assertEqual(collections.Counter(self.stored()), expected)
        rejected = len(mixed) - sum(expected.values())
        self.assertEqual(self.sql("SELECT count(*) FROM rejected"), [(rejected,)])
        self.assertEqual(self.sql("SELECT calls_stored, duplicates_skipped, calls_rejected FROM imports"),
                         [(sum(expected.values()), 0, rejected)])
        again = self.import_file("backlog.smdr", mixed)
        self.assertEqual(again.returncode, 0, again.stderr[-2000:])
        self.assertEqual(collections.Counter(self.stored()), expected)
        self.assertEqual(self.sql("SELECT calls_stored, duplicates_skipped FROM imports ORDER BY id DESC LIMIT 1"),
                         [(0, sum(expected.values()))])

    def test_a_database_that_refuses_a_call_half_way_keeps_exactly_the_calls_before_it(self):
        lines, rows = numbered_calls(40000)
        # the call refused (1-based): the first, one at the end of a batch
        # and one at the start of the next, one late in the input
        for refused in (1, 32768, 32769, 39000):
            with self.subTest(refused=refused):
                made = self.import_file("none.smdr", [])
                self.assertEqual(made.returncode, 0, made.stderr)
                with sqlite3.connect(self.db) as conn:
                    conn.execute("CREATE TRIGGER refuse BEFORE INSERT ON calls WHEN NEW.dialed_number = '%s'"
                                 " BEGIN SELECT RAISE(ABORT, 'this call is refused'); END" % rows[refused - 1][5])
                result = self.import_file("calls.smdr", lines)
                self.assertEqual(result.returncode, 1, result.stderr[-2000:])
                self.assertIn(b"cannot store a call", result.stderr)
                self.assertIn(b"this call is refused", result.stderr)
                self.assertEqual(self.stored(), rows[:refused - 1])
                self.assertEqual(self.sql("SELECT status, calls_stored FROM imports ORDER BY id DESC LIMIT 1"),
                                 [("failed", refused - 1)])
                self.remove_database()

    def test_a_commit_the_disk_refuses_counts_no_call_it_lost(self):
        """A full disk makes SQLite roll the whole open batch back: the
        summary and the ledger say what the database kept, on the database's
        thread and on the session's (a CSV beside the database) alike."""
        first, first_rows = numbered_calls(200)
        second, _ = numbered_calls(10000, 200)
        kept = self.write("kept.smdr", "".join(line + "\r\n" for line in first))
        lost = self.write("lost.smdr", "".join(line + "\r\n" for line in second))

        def small_disk():
            # Writes past 1.5 MiB fail as on a full disk: room for the
            # tables of every schema step (each at least a 16 KiB page,
            # in the file and in its WAL) and the first input, none for
            # the second's batch (which still fails at 2 MiB).
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (3 * 512 * 1024, 3 * 512 * 1024))

        for outputs in ([], ["--csv", "/dev/null"]):
            with self.subTest(outputs=outputs):
                self.remove_database()
                result = subprocess.run([PATHS.host, "--layout", "VER 1", "--db", self.db, "--site", "office",
                                         "--input", kept, lost, *outputs],
                                        capture_output=True, timeout=120, preexec_fn=small_disk)
                log = result.stderr.decode()
                self.assertEqual(result.returncode, 1, log[-2000:])
                self.assertIn("cannot commit the calls", log)
                self.assertEqual(self.stored(), first_rows)
                self.assertEqual(self.sql("SELECT status, calls_stored FROM imports ORDER BY id"),
                                 [("complete", 200), ("failed", 0)])
                self.assertIn("lost.smdr: 10000 lines read, 0 calls stored", log)
                self.assertNotIn("detection would choose", log)
                self.assertIn("calls stored: 200 in %s (failed)" % self.db, log)

    def test_a_batch_rolled_back_takes_every_count_of_it_along(self):
        """A call that makes SQLite roll the whole open batch back (a trigger
        that raises ROLLBACK, as a full disk does): the duplicates it
        skipped and the rejected lines it kept go with it, so the summary
        and the ledger say what the database holds, on the database's
        thread and on the session's (a CSV beside the database) alike. The
        lines read stay read."""
        first, first_rows = numbered_calls(300)
        new, new_rows = numbered_calls(2000, 300)
        # Every call of the first input again, 20 rejected lines, new calls,
        # the last of which is refused.
        lost = first + [unanswered(i) for i in range(20)] + new
        for outputs in ([], ["--csv", "/dev/null"]):
            with self.subTest(outputs=outputs):
                self.remove_database()
                kept = self.import_file("kept.smdr", first)
                self.assertEqual(kept.returncode, 0, kept.stderr[-2000:])
                with sqlite3.connect(self.db) as conn:
                    conn.execute("CREATE TRIGGER refuse BEFORE INSERT ON calls WHEN NEW.dialed_number = '%s'"
                                 " BEGIN SELECT RAISE(ROLLBACK, 'the batch is refused'); END" % new_rows[-1][5])
                result = self.import_file("lost.smdr", lost, *outputs)
                log = result.stderr.decode()
                self.assertEqual(result.returncode, 1, log[-2000:])
                self.assertIn("the batch is refused", log)
                self.assertEqual(self.stored(), first_rows)
                self.assertEqual(self.sql("SELECT count(*) FROM rejected"), [(0,)])
                self.assertEqual(self.sql("SELECT status, lines_read, calls_stored, duplicates_skipped, calls_rejected"
                                          " FROM imports ORDER BY id"),
                                 [("complete", 300, 300, 0, 0), ("failed", len(lost), 0, 0, 0)])
                self.assertIn("lost.smdr: %d lines read, 0 calls stored, 0 duplicates skipped, 0 rejected; failed"
                              % len(lost), log)

    def remove_database(self):
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(self.db + suffix):
                os.remove(self.db + suffix)


if __name__ == "__main__":
    run_tests(PATHS, "--host")
