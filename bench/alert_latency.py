#!/usr/bin/env python3
"""The time from a call's line end on a socket to its webhook delivery on
loopback: a --listen collector with an alerts file whose rule matches every
call, fed one call at a time; beside it the yardstick, the same JSON POSTed
straight to the same receiver (what any delivery costs at least). Prints
key=value lines for bench_table.py.

  alert_latency.py --host BIN --count N --dir DIR
"""
import argparse
import datetime
import http.client
import http.server
import os
import signal
import socket
import subprocess
import threading
import time


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    arrived = threading.Condition()
    arrivals = []

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers["Content-Length"]))
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            with arrived:
                arrivals.append(time.perf_counter())
                arrived.notify_all()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    db = os.path.join(args.dir, "alert-latency.db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(db + suffix):
            os.remove(db + suffix)
    alerts = os.path.join(args.dir, "alert-latency.toml")
    with open(alerts, "w") as f:
        f.write('[[channel]]\nname = "hook"\nkind = "webhook"\nurl = "http://127.0.0.1:%d/"\n'
                '[[rule]]\nname = "every"\nnumber_prefixes = ["0"]\nnotify = ["hook"]\n' % port)
    err_path = os.path.join(args.dir, "alert-latency.err")
    with open(err_path, "wb") as err:
        host = subprocess.Popen([args.host, "--layout", "VER 1", "--db", db, "--listen", "127.0.0.1:0",
                                 "--read-timeout", "100", "--alerts", alerts], stderr=err)
    pbx_port = None
    deadline = time.monotonic() + 20
    while pbx_port is None and time.monotonic() < deadline:
        with open(err_path, errors="replace") as f:
            for line in f:
                if "listening on" in line:
                    pbx_port = int(line.rsplit(":", 1)[1].split()[0])
        time.sleep(0.05)
    pbx = socket.create_connection(("127.0.0.1", pbx_port))
    start = datetime.datetime(2024, 3, 4, 8, 0)
    latencies = []
    for i in range(args.count):
        when = start + datetime.timedelta(minutes=i)
        line = "%s 01 T004 N 201   0%09d  00:01'05  00001\r\n" % (when.strftime("%d/%m/%y %H:%M"), 915550000 + i)
        with arrived:
            seen = len(arrivals)
            sent = time.perf_counter()
            pbx.sendall(line.encode())
            if not arrived.wait_for(lambda: len(arrivals) > seen, timeout=10):
                raise SystemExit("alert %d never arrived" % i)
            latencies.append(arrivals[seen] - sent)
    pbx.close()
    host.send_signal(signal.SIGTERM)
    host.wait(timeout=30)
    # The yardstick: the same delivery without smdr-host, a fresh connection each.
    posts = []
    body = b'{"alert_id":"0123456789abcdef0123456789abcdef","rule":"every","kind":"call"}'
    for _ in range(args.count):
        began = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", port)
        conn.request("POST", "/", body, {"Content-Type": "application/json"})
        conn.getresponse().read()
        conn.close()
        posts.append(time.perf_counter() - began)
    server.shutdown()
    print("alert=present")
    print("alert_count=%d" % args.count)
    print("alert_p50_ms=%.3f" % (1000 * percentile(latencies, 0.50)))
    print("alert_p99_ms=%.3f" % (1000 * percentile(latencies, 0.99)))
    print("post_p50_ms=%.3f" % (1000 * percentile(posts, 0.50)))
    print("post_p99_ms=%.3f" % (1000 * percentile(posts, 0.99)))


if __name__ == "__main__":
    main()
