#!/usr/bin/env python3
"""What a user would write instead of smdr-host: one regular expression over
the log's outgoing call lines of layout 1, one table, one transaction, no
duplicate check. The benchmark's yardstick, not a tool.

  python_import.py LOG DB     prints the number of calls stored
"""
import re
import sqlite3
import sys

CALL = re.compile(rb"^(\d\d)/(\d\d)/(\d\d) +(\d\d):(\d\d) +\S+ +\d+ +OUT +(\S+) +(\S+) +(\d\d):(\d\d)'(\d\d) +(\d+)\r?$")


def main():
    log, path = sys.argv[1:3]
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE IF NOT EXISTS calls (call_start TEXT, extension TEXT, dialed_number TEXT,"
               " duration_s INTEGER, pulses INTEGER)")
    rows = []
    with open(log, "rb") as f:
        for line in f:
            m = CALL.match(line.rstrip(b"\n"))
            if not m:
                continue
            day, month, year, hour, minute, ext, dialed, h, mi, s, pulses = m.groups()
            seconds = int(h) * 3600 + int(mi) * 60 + int(s)
            if seconds == 0:  # unanswered
                continue
            century = b"19" if int(year) >= 70 else b"20"
            start = b"%s%s-%s-%s %s:%s:00" % (century, year, month, day, hour, minute)
            rows.append((start.decode(), ext.decode("latin-1"), dialed.decode("latin-1"), seconds, int(pulses)))
            if len(rows) == 10000:
                db.executemany("INSERT INTO calls VALUES (?, ?, ?, ?, ?)", rows)
                rows.clear()
    db.executemany("INSERT INTO calls VALUES (?, ?, ?, ?, ?)", rows)
    db.commit()
    print(db.execute("SELECT count(*) FROM calls").fetchone()[0])


if __name__ == "__main__":
    main()
