"""What the host's end-to-end test files share: a temporary folder per test
with the processes it started, and a main that takes the paths of the
binaries under test. Python 3 standard library only."""

import argparse
import os
import sys
import tempfile
import unittest

# The local database schema this smdr-host writes (PRAGMA user_version).
SCHEMA_VERSION = 8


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
