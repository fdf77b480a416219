#!/usr/bin/env python3
"""End-to-end tests of what smdr-host's log says: the module's lines in
English or in its own Croatian, the terminal's progress line instead of a
line per call, and a refused password on the network link. The real module
and the PBX simulator on 127.0.0.1. Python 3 standard library only.

    log_language_test.py --host BIN --sim BIN --data DIR [unittest args]
"""

import csv
import io
import os
import re
import signal
import subprocess
import time
import types

from host_test_case import HostTestCase, run_tests
PATHS = types.SimpleNamespace()

LAYOUT_CODES = {"": 1, "VER 2": 2, "VER 21": 21, "VER 3": 3, "VER 4": 4, "VER 5": 5, "VER A": 65, "VER B": 66,
                "VER C": 67}

# Words of the module's Croatian texts; none may be left in an English log.
CROATIAN_WORDS = re.compile(
    r"\b(primljeno|razgovor|broja|pozvano|impulsi|početak|trajanje|pogrešnim|datumom|vremenom|trajanjem|"
    r"spremljen|nema|impulsa|prekinuta|veza|telefonskom|centralom|ponovo|uspostavljena|prijava|tel\.|"
    r"centralu|uspjela|prekidam|konekciju|čekam|unos|prijave|lozinke|uspješno|prijavljeno|neuspjelo|"
    r"slanje)\b", re.IGNORECASE)

STAMP = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")

# A small version-1 stream: two stored calls, one with neither pulses nor
# duration (not stored), one with a wrong start time.
FIXTURE = "\r\n".join([
    "02/01/08 08:02 01 T004 N 201   0992052994           00:02'40  00009",
    "02/01/08 08:15 05 T016 A 202   014567890            00:11'22  00035",
    "02/01/08 16:02 05 T011 N 203   0981063619           00:00'00  00000",
    "02/01/08 25:10 07 T013 N 203   4640413              00:04'22  00028",
]) + "\r\n"


def samples():
    names = sorted(n[:-len(".expected")] for n in os.listdir(PATHS.data) if n.endswith(".expected"))
    return [n for n in names if os.path.exists(os.path.join(PATHS.data, n + ".smdr"))]


def expected_of(sample):
    """The settings and the module's log lines (Windows-1250 bytes) of a sample."""
    with open(os.path.join(PATHS.data, sample + ".expected"), encoding="ascii") as f:
        lines = f.read().splitlines()
    header = dict(field.split("=", 1) for field in lines[0].split("\t")[1:])
    logs = [line[len("log\t"):].replace("\\x9a", "\x9a").replace("\\xe8", "\xe8").encode("latin-1")
            for line in lines if line.startswith("log\t")]
    return header, logs


def module_lines(log_bytes):
    """The module's lines of a log, without their stamps: every line that is
    not the host's own."""
    lines = []
    for line in log_bytes.split(b"\n"):
        if not line:
            continue
        assert STAMP.match(line), line
        text = line[20:]
        if not text.startswith(b"smdr-host: "):
            lines.append(text)
    return lines


def clean_env(**values):
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "SMDR_PASSWORD")}
    env.update(values)
    return env


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))


class LogLanguage(HostTestCase):
    prefix = "smdr-log-test-"

    def import_sample(self, sample, *extra, env=None):
        header, logs = expected_of(sample)
        log = self.path(sample + ".log")
        args = [PATHS.host, "--input", os.path.join(PATHS.data, sample + ".smdr"), "--db", self.path(sample + ".db"),
                "--layout", header.get("version") or "VER 1", "--log", log, *extra]
        if header.get("parameter"):
            args += ["--zero-strip", header["parameter"]]
        result = subprocess.run(args, capture_output=True, env=env or clean_env(), timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(log, "rb") as f:
            return header, logs, module_lines(f.read())

    def test_english_log_of_every_sample_stream_keeps_the_values_and_no_croatian(self):
        self.assertTrue(samples(), "no sample streams in " + PATHS.data)
        for sample in samples():
            with self.subTest(sample=sample):
                header, croatian, english = self.import_sample(sample, "--log-language", "en", "--verbose")
                code = LAYOUT_CODES[header.get("version", "")]
                self.assertEqual(english[0], ('Started: SMDR layout %d (version setting "%s")'
                                              % (code, header.get("version") or "VER 1")).encode())
                self.assertEqual(len(english) - 1, len(croatian))
                for hr, en in zip(croatian, english[1:]):
                    text = en.decode("utf-8")
                    self.assertIsNone(CROATIAN_WORDS.search(text), text)
                    self.assertFalse(set(text) & set("čćšžđČĆŠŽĐ"), text)
                    # The same numbers in the same order (the wrong-duration
                    # line, whose Croatian lacks its opening parenthesis, too).
                    self.assertEqual(re.findall(rb"-?\d+", en), re.findall(rb"-?\d+", hr), text)
                    self.assertTrue(text.startswith(("Call received: extension ", "Call not stored")), text)

    def test_croatian_log_of_every_sample_stream_is_the_modules_own_text(self):
        for sample in samples():
            with self.subTest(sample=sample):
                header, croatian, lines = self.import_sample(sample, "--log-language", "hr")
                code = LAYOUT_CODES[header.get("version", "")]
                start = ("SMDR ver %d (%s)" % (code, header.get("version") or "VER 1")).encode()
                self.assertEqual(lines, [start] + [line.decode("cp1250").encode("utf-8") for line in croatian])

    def test_a_rejected_line_keeps_its_log_text_in_the_language_of_the_log(self):
        for language in ("en", "hr"):
            for sample in samples():
                with self.subTest(language=language, sample=sample):
                    for name in (sample + ".log", sample + ".db"):
                        if os.path.exists(self.path(name)):
                            os.remove(self.path(name))
                    header, croatian, lines = self.import_sample(sample, "--log-language", language, "--verbose")
                    refused = [line.decode("utf-8") for line in lines
                               if not line.startswith((b"Call received", b"Primljeno je - Razgovor sa broja",
                                                       b"Started", b"SMDR ver"))]
                    result = subprocess.run([PATHS.host, "rejected", "--db", self.path(sample + ".db"), "--csv"],
                                            capture_output=True, env=clean_env(), timeout=30)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    header_row, *rows = csv.reader(io.StringIO(result.stdout.decode("utf-8")))
                    # The lines the module passed over are the host's, not its log's.
                    reason = header_row.index("reason")
                    kept = [row[-1] for row in rows if row[reason] != "not-a-call"]
                    self.assertTrue(kept)
                    self.assertEqual(kept, refused)
                    if language == "en":
                        self.assertFalse([text for text in kept if CROATIAN_WORDS.search(text)], kept)

    def test_locale_chooses_the_language_unless_the_option_does(self):
        data = self.write("in.smdr", FIXTURE)
        cases = [
            ({}, [], "Call received: extension 201"),
            ({"LANG": "hr_HR.UTF-8"}, [], "Primljeno je - Razgovor sa broja 201"),
            ({"LC_ALL": "hr_HR.UTF-8", "LANG": "en_US.UTF-8"}, [], "Primljeno je - Razgovor sa broja 201"),
            ({"LC_ALL": "", "LC_MESSAGES": "en_GB.UTF-8", "LANG": "hr_HR.UTF-8"}, [], "Call received"),
            ({"LANG": "hr_HR.UTF-8"}, ["--log-language", "en"], "Call received: extension 201"),
            ({"LANG": "C.UTF-8"}, ["--log-language=hr"], "Primljeno je - Razgovor sa broja 201"),
        ]
        for i, (env, args, expected) in enumerate(cases):
            with self.subTest(env=env, args=args):
                log = self.path("locale-%d.log" % i)
                result = subprocess.run([PATHS.host, "--layout", "VER 1", "--input", data, "--db", self.path("locale-%d.db" % i),
                                         "--log", log, *args], capture_output=True, env=clean_env(**env), timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(expected, read(log))
                self.assertIn("2 calls stored, 0 duplicates skipped", read(log))
        result = subprocess.run([PATHS.host, "--input", data, "--log-language", "de"], capture_output=True,
                                env=clean_env(), timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--log-language", result.stderr)
        self.assertIn(b"de", result.stderr)

    def run_on_terminal(self, *args):
        """Runs an import with stderr on a pseudo-terminal; what it showed."""
        master, slave = os.openpty()
        try:
            p = subprocess.Popen([PATHS.host, "--layout", "VER 1", "--input", self.write("in.smdr", FIXTURE), "--log-language", "en",
                                  *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave,
                                 env=clean_env())
            self.processes.append(p)
            os.close(slave)
            slave = -1
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's last writer has gone
                    break
                if not chunk:
                    break
                shown += chunk
            self.assertEqual(p.wait(timeout=30), 0, shown)
            return shown.decode("utf-8").replace("\r\n", "\n")
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)

    def test_import_on_a_terminal_shows_no_line_per_call(self):
        cases = [
            # (options, accepted-call lines shown, also in --log FILE)
            ([], ["203"], False),
            (["--verbose"], ["201", "202", "203"], False),
            (["--log", self.path("every.log")], [], True),
        ]
        for args, shown_calls, to_file in cases:
            with self.subTest(args=args):
                screen = self.run_on_terminal("--db", self.path("terminal.db"), *args)
                calls = re.findall(r"Call received: extension (\d+)", screen)
                self.assertEqual(calls, shown_calls, screen)
                if not to_file:
                    # The call that was not stored shows with its own line.
                    self.assertIn("Call received: extension 203, dialled 0981063619, pulses 0, start 02.01.2008 "
                                  "16:02, duration 00:00:00", screen)
                    self.assertIn("Call not stored: no pulses and no duration", screen)
                    self.assertIn("Call not stored, wrong start time (25:10): extension 203", screen)
                    self.assertIn("calls stored", screen)
        log = read(self.path("every.log"))
        self.assertEqual(re.findall(r"Call received: extension (\d+)", log), ["201", "202", "203"])
        self.assertIn("Call not stored, wrong start time (25:10)", log)

    # --- a refused password on the network link --------------------------

    def start_sim(self, lines, password, *extra):
        calls = self.write("sim-calls.smdr", "\r\n".join(lines) + "\r\n")
        pw = self.write("sim-password", password + "\n")
        os.chmod(pw, 0o600)
        port_file = self.path("sim.port")
        with open(self.path("sim.err"), "wb") as sim_err:
            self.processes.append(subprocess.Popen(
                [PATHS.sim, "--calls", calls, "--password-file", pw, "--port-file", port_file, *extra],
                stdout=subprocess.DEVNULL, stderr=sim_err))
        wait_for(lambda: os.path.exists(port_file), 10, "the simulator's port")
        with open(port_file) as f:
            return int(f.read())

    def start_host(self, port, password, *extra):
        host = subprocess.Popen([PATHS.host, "--layout", "VER 1", "--connect", "127.0.0.1:%d" % port, "--db", self.path("calls.db"),
                                 "--log", self.path("host.log"), "--log-language", "en", "--verbose",
                                 "--read-timeout", "200", *extra],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=clean_env(SMDR_PASSWORD=password))
        self.processes.append(host)
        return host

    def stop(self, host):
        host.send_signal(signal.SIGTERM)
        _, err = host.communicate(timeout=10)
        self.assertEqual(host.returncode, 0, err)
        return err.decode("utf-8", errors="replace")

    def test_refused_password_is_an_error_after_three_logins_and_is_retried_at_the_longest_backoff(self):
        lines = ["03/02/08 10:00 01 T004 N 201   0915550000  00:01'00  00001"]
        port = self.start_sim(lines, "right-secret-7")
        host = self.start_host(port, "wrong-secret-9", "--max-backoff", "1500")
        log_path = self.path("host.log")
        wait_for(lambda: "most likely refuses the password" in read(log_path), 20, "the refused-password error")
        connects_at_error = read(self.path("sim.err")).count("client connected")
        wait_for(lambda: read(self.path("sim.err")).count("client connected") >= connects_at_error + 2, 10,
                 "two more connection attempts")
        err = self.stop(host)
        log = read(log_path)
        before, marker, after = log.partition("most likely refuses the password")
        self.assertTrue(marker)
        self.assertEqual(before.count("connected to the PBX at"), 3)
        self.assertEqual(before.count("is the password right?"), 2)
        self.assertEqual(before.count("Login dialogue completed: password sent"), 3)
        self.assertIn("error: 3 logins in a row were followed by the PBX ending the session within 5 s, before any "
                      "call: the PBX most likely refuses the password", log)
        self.assertIn("retrying every 1500 ms", after.split("\n")[0])
        self.assertEqual(log.count("error: "), 1)
        self.assertIn("most likely refuses the password", err)  # an error reaches the terminal too
        # Retried, and every attempt after the error waited the longest
        # backoff: never at once, never the first backoff of 1 s again.
        reconnects = after.count("connected to the PBX at")
        self.assertGreaterEqual(reconnects, 2)
        self.assertEqual(len(re.findall(r"next connection attempt in (\d+ m?s)", after)), reconnects)
        self.assertEqual(set(re.findall(r"next connection attempt in (\d+ m?s)", after)), {"1500 ms"})
        for output in (log, err, read(self.path("sim.err"))):
            self.assertNotIn("wrong-secret-9", output)

    def test_short_sessions_that_carry_calls_are_no_refused_logins(self):
        lines = ["03/02/08 10:%02d 01 T004 N 201   09155500%02d  00:01'00  00001" % (i, i) for i in range(5)]
        port = self.start_sim(lines, "pbx-pass-1", "--drop-after", "1,2,3,4")
        host = self.start_host(port, "pbx-pass-1")
        wait_for(lambda: read(self.path("host.log")).count("Call received:") == 5, 20, "every call")
        self.stop(host)
        log = read(self.path("host.log"))
        self.assertEqual(log.count("Login dialogue completed"), 5)
        self.assertNotIn("is the password right?", log)
        self.assertNotIn("refuses the password", log)


if __name__ == "__main__":
    run_tests(PATHS, "--host", "--sim", "--data")
