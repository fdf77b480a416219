#!/usr/bin/env python3
"""What the pages of `smdr-host serve` look like in headless Chromium at a
desktop's 1280 px and a phone's 390 px: over the demo's sample (with
refused lines and alerts) and over two sites with long names in one
database. Every page is shot into the screenshot folder and measured by
the browser: no cell overflows its column or lies cut off, no number
wraps, nothing scrolls sideways, a PBX line keeps its columns.

    page_layout_test.py --host BIN --samples DIR --shots DIR [--chromium BIN] [unittest args]

Ends with status 77 (skipped) where there is no Chromium.
"""

import argparse
import os
import shutil
import sqlite3
import struct
import sys
import unittest
import urllib.parse

from host_test_case import HostTestCase
import sample_pages
from page_browser import Browser

PATHS = argparse.Namespace()
SKIPPED = 77


def chromium():
    found = PATHS.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
    return found if found and os.path.exists(found) else None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class PageLayout(HostTestCase):
    prefix = "smdr-layout-"

    def setUp(self):
        super().setUp()
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.close()
        super().tearDown()

    def serve(self, db):
        server = sample_pages.Server(PATHS.host, "--db", db)
        self.servers.append(server)
        return server.base

    def shoot_and_check(self, base, pages):
        found = sample_pages.shoot(chromium(), base, pages, sample_pages.WIDTHS, PATHS.shots, self.dir)
        for (name, width), problems in found.items():
            with self.subTest(page=name, width=width):
                self.assertEqual(problems, [])
                self.assertEqual(png_size(os.path.join(PATHS.shots, "%s-%d.png" % (name, width)))[0], width)
        self.assertEqual(len(found), len(pages) * len(sample_pages.WIDTHS))

    def test_the_demo_pages_keep_their_layout_at_1280_and_390(self):
        db = sample_pages.make_sample_database(PATHS.host, PATHS.samples, self.dir, self.db)
        base = self.serve(db)
        self.shoot_and_check(base, sample_pages.PAGES)
        # A refused line is shown whole, as received, on a line of its own.
        with sqlite3.connect(db) as conn:
            lines = [row[0].decode("cp1250") for row in conn.execute("SELECT line FROM rejected ORDER BY id DESC")]
        self.assertEqual(len(lines), len(sample_pages.REFUSED_LINES))
        with Browser(chromium(), self.dir) as browser:
            for width in sample_pages.WIDTHS:
                page = browser.open(base + "/rejected", width)
                shown = page.evaluate("Array.from(document.querySelectorAll('pre.line'), (e) => e.textContent)")
                self.assertEqual(shown, lines, width)
                heights = page.evaluate("Array.from(document.querySelectorAll('pre.line'), (e) => {"
                                        " const r = document.createRange(); r.selectNodeContents(e);"
                                        " return r.getClientRects().length; })")
                self.assertEqual(heights, [1] * len(lines), width)

    def test_pages_over_two_sites_keep_their_layout_at_1280_and_390(self):
        db = sample_pages.make_two_site_database(PATHS.host, PATHS.samples, self.dir, self.db)
        base = self.serve(db)
        self.shoot_and_check(base, sample_pages.TWO_SITE_PAGES)
        # The long number and both site names are on the page measured.
        with Browser(chromium(), self.dir) as browser:
            page = browser.open(base + sample_pages.TWO_SITE_PAGES[1][1], 1280)
            text = page.evaluate("document.querySelector('#calls').textContent")
            self.assertIn("00385915551234567", text)
            for site in sample_pages.TWO_SITES:
                self.assertIn(site, text)

    def test_the_layout_check_finds_what_breaks_a_page(self):
        # Small pages with one fault each, and one without any.
        cases = [
            ("<table style='width:200px'><tr><td class='num'>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21"
             " 22 23 24 25 26 27 28 29 30</td></tr></table>", "a number wraps"),
            ("<div style='overflow-x:auto;width:200px'><table><tr><td>" + "x" * 400 + "</td></tr></table></div>",
             "cut off by its scrolling box"),
            ("<div style='width:100px'><span style='white-space:nowrap'>" + "y" * 200 + "</span></div>",
             "spills out of its box"),
            ("<table style='table-layout:fixed;width:100px'><tr><td style='white-space:nowrap'>" + "z" * 200 +
             "</td></tr></table>", "overflows its cell"),
            ("<pre class='line' style='white-space:pre-wrap'>12/01/26 25:11 05 T011 N 207</pre>", "may wrap"),
            ("<div style='width:3000px'>wide</div>", "wider than the window"),
        ]
        head = "<!DOCTYPE html><meta name='viewport' content='width=device-width'><body>"
        good = "<table><tr><td class='num'>1,234.50 EUR</td><td class='number'>00385915551234567</td></tr></table>"
        with Browser(chromium(), self.dir) as browser:
            for body, expected in cases:
                with self.subTest(expected=expected):
                    page = browser.open("data:text/html," + urllib.parse.quote(head + body), 390)
                    problems = page.layout_problems()
                    self.assertTrue(any(expected in problem for problem in problems), problems)
            page = browser.open("data:text/html," + urllib.parse.quote(head + good), 390)
            self.assertEqual(page.layout_problems(), [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--chromium", default="")
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    PATHS.host = os.path.abspath(PATHS.host)
    PATHS.samples = os.path.abspath(PATHS.samples)
    if chromium() is None:
        print("SKIPPED: no chromium (the browser stage of scripts/test.sh installs it when run as root)",
              file=sys.stderr)
        sys.exit(SKIPPED)
    os.makedirs(PATHS.shots, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
