"""What the host's end-to-end test files share: a temporary folder per test
with the processes it started, and a main that takes the paths of the
binaries under test. Python 3 standard library only."""

import argparse
import os
import sys
import tempfile
import unittest

# The local database schema this smdr-host writes (PRAGMA user_version).
SCHEMA_VERSION = 14
# What each step after version 7 added, taken out again in reverse order:
# a database this smdr-host wrote and then set back to an earlier version is
# as that version left it (the earlier steps' tables are the tests' own to
# drop). A new step adds its row here.
UNDO_STEP = {
    8: ("ALTER TABLE alerts DROP COLUMN attachment_name; ALTER TABLE alerts DROP COLUMN attachment;"
        " ALTER TABLE alert_deliveries DROP COLUMN expires_ms;"),
    9: "ALTER TABLE imports DROP COLUMN unread_identity; ALTER TABLE imports DROP COLUMN unread_from;",
    10: ("ALTER TABLE calls DROP COLUMN direction; ALTER TABLE calls DROP COLUMN trunk;"
         " ALTER TABLE calls DROP COLUMN caller_number; ALTER TABLE calls DROP COLUMN account_code;"
         " ALTER TABLE calls DROP COLUMN pbx_cost_cents;"),
    11: ("DROP TRIGGER calls_digest_deleted; DROP TRIGGER rejected_digest_changed; DROP TRIGGER rejected_digest_deleted;"
         " DROP TRIGGER imports_digest_changed; DROP TRIGGER imports_digest_deleted;"
         " DROP TABLE forward_digests; DROP TABLE central_keys;"),
    12: ("DROP TABLE access_log; DROP TABLE login_failures; DROP TABLE sessions; DROP TABLE user_scopes;"
         " DROP TABLE users;"),
    13: "DROP TABLE pruned_ranges;",
    14: "ALTER TABLE alert_deliveries DROP COLUMN recipient;",
}


def undo_steps_after(version):
    """The statements that take a database of SCHEMA_VERSION back to `version`
    (as far as the steps after version 7 are concerned)."""
    return "".join(UNDO_STEP[v] for v in range(SCHEMA_VERSION, max(version, 7), -1))


AFTER_VERSION_7 = undo_steps_after(7)


class HostTestCase(unittest.TestCase):
    """A fresh folder for each test (self.dir); processes added to
    self.processes are killed if they still run when the test ends."""

    prefix = "smdr-host-test-"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix=self.prefix)
        self.dir = self.tmp.name
        self.db = self.path("calls.db")
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode, **({} if isinstance(data, bytes) else {"newline": ""})) as f:
            f.write(data)
        return self.path(name)


def run_tests(paths, *options):
    """Fills `paths` from the command line (each of `options`, e.g. "--host",
    is required; binaries become absolute paths) and runs the tests named
    after them."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    for name, value in vars(args).items():
        setattr(paths, name, os.path.abspath(value))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
