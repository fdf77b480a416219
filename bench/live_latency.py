#!/usr/bin/env python3
"""The live figure: how long a call takes from its line end arriving on the
socket of `smdr-host --listen` to its commit, beside an fsync of one page on
the same disk.

  live_latency.py HOST_BINARY DB CALLS     prints key=value lines

Starts `smdr-host --listen 127.0.0.1:0 --layout "VER 1" --db DB` (the
database on disk, synchronous as shipped), sends CALLS call lines one at a
time as a PBX prints them, and after each waits until a reader of the
database sees it committed (polling PRAGMA data_version, which changes with
every commit of another connection). Then times CALLS / 10 writes of one
page of the database's page size, each followed by fdatasync, to a file
beside the database.
"""
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import time


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def call_line(number):
    # One call a minute from 2020-01-01, never two alike.
    minutes = number
    day, minute = divmod(minutes, 24 * 60)
    year, day = 20 + day // 336, day % 336
    month, day = 1 + day // 28, 1 + day % 28
    return "%02d/%02d/%02d %02d:%02d   T01  01 OUT %-5d %-20s 00:01'%02d     2\r\n" % (
        day, month, year, minute // 60, minute % 60, 200 + number % 300, "0%09d" % number, 1 + number % 59)


def start_host(binary, db, err):
    host = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--layout", "VER 1", "--db", db,
                             "--no-progress"], stdout=subprocess.DEVNULL, stderr=err)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(err.name, encoding="utf-8", errors="replace") as f:
            for line in f:
                if "listening on" in line:
                    return host, int(line.rsplit(":", 1)[1].split()[0])
        if host.poll() is not None:
            sys.exit("smdr-host --listen ended: " + open(err.name).read())
        time.sleep(0.01)
    host.kill()
    sys.exit("smdr-host --listen did not say its port")


def commit_latencies(binary, db, calls):
    for suffix in ("", "-wal", "-shm", ".log"):
        if os.path.exists(db + suffix):
            os.remove(db + suffix)
    with open(db + ".log", "wb") as err:
        host, port = start_host(binary, db, err)
    try:
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while not os.path.exists(db):
            time.sleep(0.01)
        reader = sqlite3.connect(db, isolation_level=None)
        version = lambda: reader.execute("PRAGMA data_version").fetchone()[0]
        count = lambda: reader.execute("SELECT count(*) FROM calls").fetchone()[0]
        latencies = []
        for number in range(calls):
            seen = version()
            line = call_line(number).encode()
            start = time.perf_counter()
            pbx.sendall(line)
            deadline = start + 10
            while version() == seen or count() <= number:
                if time.perf_counter() > deadline:
                    sys.exit("call %d was not committed within 10 s" % number)
            latencies.append(time.perf_counter() - start)
        stored = count()
        reader.close()
        pbx.close()
    finally:
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=20)
    if stored != calls:
        sys.exit("smdr-host stored %d of %d calls" % (stored, calls))
    return latencies


def fsync_latencies(directory, count, page_size):
    path = os.path.join(directory, "fsync-page.bin")
    page = os.urandom(page_size)
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        latencies = []
        for i in range(count):
            start = time.perf_counter()
            os.pwrite(fd, page, (i % 16) * page_size)
            os.fdatasync(fd)
            latencies.append(time.perf_counter() - start)
        return latencies
    finally:
        os.close(fd)
        os.remove(path)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    binary, db, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
    commits = commit_latencies(binary, db, calls)
    with sqlite3.connect(db) as conn:
        page_size = conn.execute("PRAGMA page_size").fetchone()[0]
    fsyncs = fsync_latencies(os.path.dirname(os.path.abspath(db)), max(100, calls // 10), page_size)
    print("live_calls=%d" % calls)
    print("live_p50_ms=%f" % (percentile(commits, 0.50) * 1e3))
    print("live_p99_ms=%f" % (percentile(commits, 0.99) * 1e3))
    print("fsync_p50_ms=%f" % (percentile(fsyncs, 0.50) * 1e3))
    print("fsync_p99_ms=%f" % (percentile(fsyncs, 0.99) * 1e3))
    print("fsync_page_bytes=%d" % page_size)


if __name__ == "__main__":
    main()
