#!/usr/bin/env python3
"""Writes sample.smdr: two working weeks of an office PBX's SMDR output in
layout VER 1 (day/month/year), as the demo imports it. Fixed seed, so the
file comes out the same every time. As in a real office, most calls go to a
few numbers called again and again (the office's partners, and each
extension's own customers and suppliers); the rest are dialled once.

    python3 host/samples/make_sample.py > host/samples/sample.smdr
"""

import random
import sys

EXTENSIONS = [str(e) for e in range(201, 211)]
# (weight, prefix, digits after it, pulses per started minute)
DESTINATIONS = [
    (30, "01", 7, 1),            # Zagreb
    (10, "021", 6, 2),           # Split
    (8, "031", 6, 2),            # Osijek
    (6, "051", 6, 2),            # Rijeka
    (12, "091", 7, 3),           # mobile
    (10, "098", 7, 3),
    (6, "095", 7, 3),
    (4, "0049", 9, 6),           # Germany
    (3, "0039", 9, 6),           # Italy
    (2, "00386", 8, 5),          # Slovenia
    (3, "0800", 6, 0),           # free
    (1, "060", 6, 10),           # premium
]


def header(page, day):
    return [
        "      SMDR CALL RECORD        %s        PAGE %4d" % (day, page),
        "",
        "Date     Time  Ln Trk  C Ext   Number               Duration  Pulse St",
        "-------- ----- -- ---- - ----- -------------------- -------- ------ --",
    ]


def new_number(rng, weights):
    _, prefix, digits, per_minute = rng.choices(DESTINATIONS, weights)[0]
    return prefix + "".join(rng.choice("0123456789") for _ in range(digits)), per_minute


def main():
    rng = random.Random(2026)
    weights = [d[0] for d in DESTINATIONS]
    # Numbers the whole office calls (head office, accountant, main
    # supplier, ...) and each extension's own regulars, the first ones
    # called most.
    office = [new_number(rng, weights) for _ in range(6)]
    regulars = {ext: [new_number(rng, weights) for _ in range(4)] for ext in EXTENSIONS}
    out, page, count = [], 1, 0
    for day in [12, 13, 14, 15, 16, 19, 20, 21, 22, 23]:
        date = "%02d/01/26" % day
        minutes = sorted(rng.sample(range(8 * 60, 17 * 60), 30))
        for minute in minutes:
            if count % 40 == 0:
                out += header(page, date)
                page += 1
            extension = rng.choice(EXTENSIONS)
            kind = rng.random()
            if kind < 0.35:
                number, per_minute = rng.choices(office, [12, 8, 5, 3, 2, 1])[0]
            elif kind < 0.75:
                number, per_minute = rng.choices(regulars[extension], [6, 3, 2, 1])[0]
            else:
                number, per_minute = new_number(rng, weights)
            seconds = int(rng.expovariate(1 / 150)) + 5
            pulses = per_minute * (seconds // 60 + 1)
            out.append("%s %02d:%02d %02d T%03d N %-5s %-20s %02d:%02d'%02d  %05d" % (
                date, minute // 60, minute % 60, rng.randint(1, 8), rng.randint(1, 30), extension,
                number, seconds // 3600, seconds // 60 % 60, seconds % 60, pulses))
            count += 1
    sys.stdout.write("\r\n".join(out) + "\r\n")


if __name__ == "__main__":
    main()
