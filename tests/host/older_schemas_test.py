#!/usr/bin/env python3
"""Every command that opens a database reads one of every older schema
version: it is upgraded in place first, as a collecting run would, its rows
kept, and read. `serve`, which reads through a read-only connection,
upgrades it once at start when it may write the file, and says how to
upgrade it when it may not. Python 3 standard library only.

    older_schemas_test.py --host BIN [unittest args]
"""

import os
import pwd
import re
import signal
import subprocess
import types
import urllib.request

import older_databases
from host_test_case import SCHEMA_VERSION, HostTestCase, run_tests

PATHS = types.SimpleNamespace()

# Each command on an upgraded database, and what it prints of a database of
# that version: CALLS, and the rejected line of version 2 on.
READERS = [
    (["status"], lambda version: "calls:         3\n"),
    (["report", "--csv"], lambda version: "201,,(no department),2,201,0,"),
    (["calls", "--csv"], lambda version: "2008-01-02 08:15:00,682,202,"),
    (["rejected"], lambda version: "time    02/01/08 25  wrong time" if version >= 2 else "Reason  Line  Log\n"),
    (["alerts"], lambda version: "Rule  Kind  Channel  State"),
]


class OlderSchemas(HostTestCase):
    prefix = "smdr-older-test-"

    def serve(self, db, **popen):
        """A server on a free loopback port; its base URL, or None with its
        exit status and message when it refused to start."""
        server = subprocess.Popen([PATHS.host, "serve", "--db", db, "--listen", "127.0.0.1:0"],
                                  stderr=subprocess.PIPE, text=True, **popen)
        self.processes.append(server)
        line = server.stderr.readline()
        found = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if found:
            return found.group(1), server
        server.wait(timeout=20)
        return None, (server.returncode, line + server.stderr.read())

    def stop(self, server):
        server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=20), 0)

    def fetch(self, url):
        with urllib.request.urlopen(url, timeout=20) as answer:
            return answer.status, answer.read().decode()

    def test_every_reading_command_upgrades_a_database_of_every_older_version(self):
        for version in older_databases.VERSIONS:
            for argv, shown in READERS:
                with self.subTest(version=version, command=argv[0]):
                    db = self.path("v%d-%s.db" % (version, argv[0]))
                    older_databases.make(db, version)
                    result = subprocess.run([PATHS.host, *argv, "--db", db], capture_output=True, text=True,
                                            timeout=30)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(shown(version), result.stdout)
                    self.assertEqual(older_databases.version_of(db), SCHEMA_VERSION)
                    self.assertEqual(older_databases.stored_calls(db), older_databases.CALLS)

    def test_serve_upgrades_a_database_of_every_older_version_once_at_start(self):
        for version in older_databases.VERSIONS:
            with self.subTest(version=version):
                db = self.path("v%d.db" % version)
                older_databases.make(db, version)
                base, server = self.serve(db)
                self.assertIsNotNone(base, server)
                self.assertEqual(older_databases.version_of(db), SCHEMA_VERSION)
                status, csv = self.fetch(base + "/calls.csv")
                self.assertEqual(status, 200)
                for start, extension, number, duration in older_databases.CALLS:
                    self.assertIn("%s,%d,%s," % (start, duration, extension), csv)
                status, health = self.fetch(base + "/healthz")
                self.assertEqual(status, 200)
                self.assertIn("2008-01-03 17:40:00", health)
                self.stop(server)
                self.assertEqual(older_databases.stored_calls(db), older_databases.CALLS)

    def test_forward_upgrades_a_database_of_every_older_version_before_it_connects(self):
        for version in older_databases.VERSIONS:
            with self.subTest(version=version):
                db = self.path("v%d.db" % version)
                older_databases.make(db, version)
                # Nothing listens there: the forward fails after the upgrade.
                result = subprocess.run([PATHS.host, "forward", "--db", db, "--to",
                                         "host=127.0.0.1 port=9 dbname=calls user=smdr connect_timeout=2"],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("nothing was forwarded", result.stderr)
                self.assertEqual(older_databases.version_of(db), SCHEMA_VERSION)

    def test_serve_of_an_older_database_it_may_not_write_says_how_to_upgrade_it(self):
        db = self.path("old.db")
        older_databases.make(db, 4)
        os.chmod(db, 0o444)
        os.chmod(self.dir, 0o555)
        # root writes through any file mode: the server runs as nobody then.
        popen = {"user": pwd.getpwnam("nobody").pw_uid} if os.getuid() == 0 else {}
        try:
            base, refused = self.serve(db, **popen)
            self.assertIsNone(base)
            status, message = refused
            self.assertEqual(status, 1, message)
            self.assertIn("%s is of schema version 4, older than this smdr-host's %d, and could not be upgraded"
                          % (db, SCHEMA_VERSION), message)
            self.assertIn("upgrade it once as a user who may write %s and its folder "
                          "(smdr-host status --db %s does it)" % (db, db), message)
            self.assertNotIn("collect", message)
            self.assertEqual(older_databases.version_of(db), 4)
            # Done as it says, the same server reads it.
            os.chmod(self.dir, 0o755)
            os.chmod(db, 0o644)
            result = subprocess.run([PATHS.host, "status", "--db", db], capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            os.chmod(db, 0o444)
            os.chmod(self.dir, 0o555)
            base, server = self.serve(db, **popen)
            self.assertIsNotNone(base, server)
            self.assertEqual(self.fetch(base + "/healthz")[0], 200)
            self.stop(server)
        finally:
            os.chmod(self.dir, 0o755)


if __name__ == "__main__":
    run_tests(PATHS, "--host")
