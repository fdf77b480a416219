#!/usr/bin/env python3
"""Writes the sample SMDR streams in tests/data and what the driver must make of them.

For every layout version the PBX can be set to, this script prints a few days
of SMDR output the way such a PBX prints it (page headers, column headers,
dashed rulers, blank lines, internal and incoming calls, trailing status
codes, masked digits, 12-hour clocks where the layout has them, the odd
impossible value) and writes next to it the calls the driver hands to the host
and the log lines it writes, in order.

The expected side comes from two models that must agree:

  * the fixtures: every printed call line knows what the layout reads from it;
  * an independent reader that frames the written bytes, cuts the tokens and
    walks the layout steps the way the driver does.

If the two disagree the script stops without writing anything. The checking
and hand-over of each call (year window, date/time/duration checks, zero
stripping, log texts) is then modelled once, below, and gives the .expected
lines.

Deterministic: a fixed seed, Python 3 standard library only.

    python3 tests/data/generate_streams.py
"""

import datetime
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 5032007

CR, LF = "\r", "\n"
EOL = {"crlf": CR + LF, "lf": LF, "cr": CR, "lfcr": LF + CR}


# ---------------------------------------------------------------------------
# Call fixtures
# ---------------------------------------------------------------------------

class Call:
    """One call as the PBX saw it, before any layout prints it.

    day/month/year and the duration parts are the two-character texts the PBX
    prints (so an impossible value can be printed as it is); hour and minute
    are the start time on a 24-hour clock.
    """

    def __init__(self, **kw):
        self.kind = "out"          # out, internal, incoming, drop
        self.day = self.month = self.year = None
        self.hour = self.minute = None   # start on a 24-hour clock
        self.time_token = None     # printed time token when not the stream's clock
        self.dur = None            # ("HH", "MM", "SS") as printed
        self.ext = None
        self.ext_token = None      # printed extension token when not derived from ext
        self.dialed = None
        self.pulses = None
        self.pulses_token = "auto" # printed pulses token, None when not printed
        self.ring = 5              # ring time in seconds (layouts A and C)
        self.ring_token = "auto"
        self.status = ""
        self.note = ""
        self.only = None           # layouts the fixture applies to (None: all)
        for k, v in kw.items():
            if not hasattr(self, k):
                raise AttributeError(k)
            setattr(self, k, v)

    def copy(self, **kw):
        c = Call()
        c.__dict__.update(self.__dict__)
        for k, v in kw.items():
            if not hasattr(c, k):
                raise AttributeError(k)
            setattr(c, k, v)
        return c


Z = ("00", "00", "00")
PULSE_TOKEN_LAYOUTS = ("v1", "v2", "v21", "v5")
PULSE_LAYOUTS = PULSE_TOKEN_LAYOUTS + ("v3", "v4")
TWELVE_HOUR_LAYOUTS = ("v2", "v21", "v4", "va", "vb")
MARKER_LAYOUTS = ("v3", "v4", "va", "vb", "vc")

# The edge-case calls every stream carries somewhere among its ordinary ones.
# kind "drop" marks a line the layout must not read as a call.
EDGE_CALLS = [
    Call(note="unanswered, nothing metered", dur=Z, pulses=0),
    Call(note="unanswered, nothing metered", dur=Z, pulses=0, dialed="0981234567"),
    Call(note="metered, no duration", dur=Z, pulses=2, only=PULSE_LAYOUTS),
    Call(note="one second, no pulses", dur=("00", "00", "01"), pulses=0, dialed="0800200300"),
    Call(note="wrong date: 31 April", day="31", month="04"),
    Call(note="wrong date: 29 February, common year", day="29", month="02", year="01"),
    Call(note="leap day 2000", day="29", month="02", year="00"),
    Call(note="wrong date: day 00", day="00", month="01"),
    Call(note="wrong date: month 13", day="15", month="13", pulses=4),
    Call(note="clock not set: 1950", day="01", month="01", year="50"),
    Call(note="clock far ahead: 2049", day="31", month="12", year="49"),
    Call(note="wrong start 24:00", time_token="24:00", hour=24, minute=0),
    Call(note="wrong start 12:60", time_token="12:60", hour=12, minute=60),
    Call(note="wrong start and wrong duration", time_token="25:10", hour=25, minute=10,
         dur=("00", "61", "00")),
    Call(note="last minute of the day", hour=23, minute=59),
    Call(note="just after midnight", hour=0, minute=5),
    Call(note="half past midnight", hour=0, minute=30, dialed="0038514567890"),
    Call(note="noon", hour=12, minute=40),
    Call(note="just after noon", hour=13, minute=5),
    Call(note="late, lower-case pm", hour=23, minute=58, time_token="11:58pm",
         only=TWELVE_HOUR_LAYOUTS),
    Call(note="wrong duration: 60 minutes", dur=("00", "60", "00")),
    Call(note="wrong duration: 60 seconds", dur=("00", "03", "60")),
    Call(note="wrong duration, no pulses", dur=("01", "75", "10"), pulses=0),
    Call(note="long line left open", dur=("99", "00", "00"), pulses=2970),
    Call(note="longest duration", dur=("99", "59", "59"), pulses=9999),
    Call(note="leading zeros", dialed="000385981234567"),
    Call(note="leading zeros", dialed="0012125550100"),
    Call(note="operator", dialed="0", dur=("00", "00", "40"), pulses=0),
    Call(note="operator", dialed="00", dur=("00", "00", "12"), pulses=1),
    Call(note="masked digits", dialed="0981234XXX"),
    Call(note="masked digits", dialed="01455****"),
    Call(note="service code", dialed="*21#", dur=("00", "00", "03"), pulses=0),
    Call(note="service code", dialed="#31#0914567890"),
    Call(note="post-dial digits, longer than a token",
         dialed="0800300400*12345678901234#9876543210#"),
    Call(note="pulses overflow", pulses_token="99999999999", only=PULSE_TOKEN_LAYOUTS),
    Call(note="pulses overflow, negative", pulses_token="-99999999999",
         only=PULSE_TOKEN_LAYOUTS),
    Call(note="negative pulses", pulses_token="-3", dur=Z, only=PULSE_TOKEN_LAYOUTS),
    Call(note="pulses with a status letter", pulses_token="00012A", only=("v3", "v4")),
    Call(note="short pulses", pulses_token="0012", only=("v3", "v4")),
    Call(note="six-digit pulses", pulses_token="000123", only=("v3", "v4")),
    Call(note="no pulses printed", pulses_token=None, status="", only=("v3", "v4")),
    Call(note="no pulses printed, no duration", pulses_token=None, status="", dur=Z,
         only=("v3", "v4")),
    Call(note="12-hour time in a 24-hour layout", kind="drop", time_token="10:15AM",
         only=("v1", "v5")),
    Call(note="operator console", kind="drop", ext_token="OP",
         only=("v2", "v21", "v3", "v4", "va", "vb", "vc")),
    Call(note="three-character extension token", ext_token="S21", ext="21",
         only=("v2", "v21")),
    Call(note="incoming marker first", dialed="INCOMING", only=("v3", "v4")),
    Call(note="incoming marker first", dialed="INCOMING0914567890", only=("v3", "v4")),
    Call(note="lower case is no marker", dialed="<incoming>", only=("v4",)),
    Call(note="incoming marker first", dialed="<I>0914567890", only=("va", "vb", "vc")),
    Call(note="no ring time printed", kind="drop", ring_token=None, only=("va", "vc")),
    Call(note="ring time of 10 minutes", kind="drop", ring_token="10'05", only=("va", "vc")),
    Call(note="ring time and status after duration", ring=59, status="0'59",
         only=("va", "vb", "vc")),
]


# ---------------------------------------------------------------------------
# Ordinary traffic
# ---------------------------------------------------------------------------

def random_number(rng):
    """A dialled number and its pulse rate (seconds per pulse, 0: free)."""
    r = rng.random()
    if r < 0.30:
        return "%d%06d" % (rng.choice([3, 4, 6]), rng.randrange(10 ** 6)), 180
    if r < 0.52:
        area = rng.choice(["01", "021", "031", "051", "052", "020"])
        return area + "%06d" % rng.randrange(10 ** 6), 60
    if r < 0.80:
        return rng.choice(["091", "092", "095", "097", "098", "099"]) + "%07d" % rng.randrange(10 ** 7), 20
    if r < 0.90:
        cc = rng.choice(["0049", "0043", "00386", "0039", "0044", "001"])
        return cc + "%08d" % rng.randrange(10 ** 8), 8
    if r < 0.95:
        return "0800" + "%06d" % rng.randrange(10 ** 6), 0
    if r < 0.97:
        return rng.choice(["112", "192", "193", "194", "11888"]), 0
    # the PBX masks the last digits of private numbers
    n = rng.choice(["098", "091", "01"]) + "%07d" % rng.randrange(10 ** 7)
    mask = rng.choice("X*")
    return n[:-3] + mask * 3, 20


def random_duration(rng):
    r = rng.random()
    if r < 0.55:
        s = rng.randint(4, 180)
    elif r < 0.90:
        s = rng.randint(181, 1200)
    else:
        s = rng.randint(1201, 3 * 3600)
    return s


def split_duration(s):
    return ("%02d" % (s // 3600), "%02d" % (s // 60 % 60), "%02d" % (s % 60))


def ordinary_calls(rng, count, first_day, extensions, marker):
    """count calls spread over office days, in start order."""
    days = []
    left, day = count, first_day
    while left > 0:
        n = min(left, rng.randint(55, 85)) if day.weekday() < 5 else min(left, rng.randint(3, 9))
        days.append((day, n))
        left -= n
        day += datetime.timedelta(days=1)
    calls = []
    for day, n in days:
        starts = []
        for _ in range(n):
            if rng.random() < 0.06:
                starts.append(rng.randrange(0, 7 * 60))        # night shift
            else:
                starts.append(rng.randrange(7 * 60, 20 * 60))  # office hours
        for m in sorted(starts):
            c = Call(day="%02d" % day.day, month="%02d" % day.month, year="%02d" % (day.year % 100),
                     hour=m // 60, minute=m % 60, ext=rng.choice(extensions), pulses=0)
            r = rng.random()
            if r < 0.08:
                c.kind = "internal"                             # no trunk, no duration
                c.dialed = rng.choice(extensions)
            elif r < 0.13 and marker:
                c.kind = "incoming"
                c.dialed = "0%d%07d" % (rng.choice([1, 21, 91, 98]), rng.randrange(10 ** 7))
                c.dur = split_duration(random_duration(rng))
            elif r > 0.97:
                c.dialed, _ = random_number(rng)
                c.dur, c.pulses = Z, 0                          # not answered
            else:
                c.dialed, rate = random_number(rng)
                s = random_duration(rng)
                c.dur = split_duration(s)
                c.pulses = 0 if rate == 0 else 1 + s // rate
            c.ring = rng.randint(0, 45)
            c.status = rng.choice(["", "", "", "", "TR", "C", "*", "F"])
            calls.append(c)
    return calls


def place_edge_calls(rng, name, calls, extensions):
    """Puts each edge-case call that applies to the layout at a random place;
    what a fixture leaves open (None) is filled in like an ordinary call."""
    edges = [c for c in EDGE_CALLS if c.only is None or name in c.only]
    for ec in edges:
        i = rng.randrange(1, len(calls))
        if ec.hour is not None and ec.hour < 24 and ec.minute < 60:
            # after the last call of some day that started before it
            when = (ec.hour, ec.minute)
            fits = [j for j in range(1, len(calls) + 1)
                    if not calls[j - 1].note and (calls[j - 1].hour, calls[j - 1].minute) <= when
                    and (j == len(calls) or calls[j].day != calls[j - 1].day
                         or (calls[j].hour, calls[j].minute) > when)]
            if fits:
                i = rng.choice(fits)
        near = next(o for o in reversed(calls[:i]) if not o.note)  # an ordinary call
        c = ec.copy()
        for f in ("day", "month", "year", "hour", "minute"):
            if getattr(c, f) is None:
                setattr(c, f, getattr(near, f))
        if c.dialed is None:
            c.dialed, rate = random_number(rng)
            while rate == 0:
                c.dialed, rate = random_number(rng)
        if c.dur is None:
            c.dur = split_duration(random_duration(rng))
        if c.pulses is None:
            c.pulses = 1 + rng.randrange(60)
        if c.ext is None:
            c.ext = rng.choice(extensions)
        calls.insert(i, c)
    return len(edges)


# ---------------------------------------------------------------------------
# Layout writers: each prints one call the way its PBX does and says what the
# layout reads from the line (None: the line is not a call line for it).
# ---------------------------------------------------------------------------

def date_dmy(c):
    return "%s/%s/%s" % (c.day, c.month, c.year)


def date_mdy(c):
    return "%s/%s/%s" % (c.month, c.day, c.year)


def time_24(c):
    return c.time_token or "%02d:%02d" % (c.hour, c.minute)


def time_12(c):
    if c.time_token:
        return c.time_token
    h = c.hour % 12 or 12
    return "%02d:%02d%s" % (h, c.minute, "AM" if c.hour < 12 else "PM")


def time_read(c):
    """The start time a layout puts in the record."""
    return "%02d:%02d" % (c.hour, c.minute)


def dur_text(c):
    return "%s:%s'%s" % c.dur


def record(c, pulses, ext=None):
    """The call record a layout fills from the line (tokens hold 32 characters at most)."""
    return {"date": date_dmy(c), "time": time_read(c), "extension": ext if ext is not None else c.ext,
            "dialedNumber": c.dialed[:32], "duration": dur_text(c), "pulses": pulses}


def pulses_token(c, fmt):
    return fmt % c.pulses if c.pulses_token == "auto" else c.pulses_token


def line_v1(c, ctx):
    """Default layout: date, time, line, trunk, account code, extension, number, duration, pulses."""
    ln, trk, cd = ctx["ln"], ctx["trk"], ctx["cd"]
    if c.kind == "internal":
        return "%s %s %2s %4s %s %-5s %s" % (date_dmy(c), time_24(c), ln, "", cd, c.ext, c.dialed), None
    p = pulses_token(c, "%05d")
    text = "%s %s %2s %-4s %s %-5s %-20s %s %6s %s" % (
        date_dmy(c), time_24(c), ln, trk, cd, c.ext, c.dialed, dur_text(c), p, c.status)
    return text, (None if c.kind == "drop" else record(c, p[:32]))


def line_v5(c, ctx):
    """As the default layout, with the date month first."""
    ln, trk, cd = ctx["ln"], ctx["trk"], ctx["cd"]
    if c.kind == "internal":
        return " %s %s  %s  %s  %s %s" % (date_mdy(c), time_24(c), cd, ln, c.ext, c.dialed), None
    p = pulses_token(c, "%d")
    text = "%s %s  %s  %-4s  %s  %-6s %-22s %s %5s  %s" % (
        date_mdy(c), time_24(c), ln, trk, cd, c.ext, c.dialed, dur_text(c), p, c.status)
    return text, (None if c.kind == "drop" else record(c, p[:32]))


def line_v2(c, ctx, date=date_dmy, prefix="S"):
    """Date, time, line, S+extension, trunk, number, duration, pulses."""
    ln, trk = ctx["ln"], ctx["trk"]
    ext_tok = c.ext_token or prefix + c.ext
    if c.kind == "internal":
        return "%s %-7s %2s %-6s %s%s" % (date(c), time_12(c), ln, ext_tok, prefix, c.dialed), None
    p = pulses_token(c, "%d")
    text = "%s %-7s %2s %-6s %-5s %-20s %s %5s %s" % (
        date(c), time_12(c), ln, ext_tok, trk, c.dialed, dur_text(c), p, c.status)
    return text, (None if c.kind == "drop" else record(c, p[:32], ext=ext_tok[1:]))


def line_v21(c, ctx):
    """As version 2, with the date month first."""
    return line_v2(c, ctx, date=date_mdy, prefix="E")


def line_v3(c, ctx, date=date_dmy, clock=time_24, cut=None, meter="%05d"):
    """Date, time, extension, trunk, number, duration, optional pulses."""
    trk = ctx["trk"]
    cut = cut or (lambda t: t[:5] if len(t) >= 5 else "")
    if c.kind == "internal":
        return "%s %-7s %-5s %s" % (date(c), clock(c), c.ext, c.dialed), None
    ext_tok = c.ext_token or c.ext
    number = c.dialed
    if c.kind == "incoming":
        number = ctx["rng"].choice(["<INCOMING>", "*INCOMING", "%s-INCOMING" % c.dialed])
    p = pulses_token(c, meter)
    text = "%s %-7s %-5s %-5s %-24s %s %s %s" % (
        date(c), clock(c), ext_tok, trk, number, dur_text(c), p or "", c.status)
    if c.kind in ("incoming", "drop"):
        return text, None
    return text, record(c, cut(p) if p else "")


def line_v4(c, ctx):
    """As version 3, month first, 12-hour clock, pulses not padded."""
    return line_v3(c, ctx, date=date_mdy, clock=time_12, cut=lambda t: t[:5], meter="%d")


def line_vb(c, ctx, clock=time_12, ring=False):
    """Date, time, extension, trunk, number, [ring time], duration; no pulses."""
    trk = ctx["trk"]
    if c.kind == "internal":
        return "%s %-7s %-5s %s" % (date_dmy(c), clock(c), c.ext, c.dialed), None
    ext_tok = c.ext_token or c.ext
    number = c.dialed
    if c.kind == "incoming":
        number = ctx["rng"].choice(["%s<I>" % c.dialed, "*<I>", "-<I>-"])
    ring_tok = ""
    if ring:
        ring_tok = "%d'%02d" % (c.ring // 60, c.ring % 60) if c.ring_token == "auto" else (c.ring_token or "")
        ring_tok = "%-4s" % ring_tok
    text = "%s %-7s %-5s %-4s %-22s %s %s %s" % (
        date_dmy(c), clock(c), ext_tok, trk, number, ring_tok, dur_text(c), c.status)
    if c.kind in ("incoming", "drop"):
        return text, None
    return text, record(c, "")


def line_va(c, ctx):
    """As version B with a ring time before the duration."""
    return line_vb(c, ctx, clock=time_12, ring=True)


def line_vc(c, ctx):
    """Version C prints as version A; this PBX keeps a 24-hour clock."""
    return line_vb(c, ctx, clock=time_24, ring=True)


# ---------------------------------------------------------------------------
# Streams
# ---------------------------------------------------------------------------

class Stream:
    def __init__(self, name, version, parameter, eol, writer, first_day, extensions,
                 header, ruler, title, bursts=False):
        self.name, self.version, self.parameter, self.eol = name, version, parameter, eol
        self.writer, self.first_day, self.extensions = writer, first_day, extensions
        self.header, self.ruler, self.title, self.bursts = header, ruler, title, bursts


D = datetime.date
EXT_A = ["%d" % n for n in range(201, 249)] + ["1101", "1102", "1205"]
EXT_B = ["%d" % n for n in range(310, 360)]

STREAMS = [
    Stream("v1", "", "0", "crlf", line_v1, D(1999, 12, 28), EXT_A,
           "Date     Time  Ln Trk  C Ext   Number               Duration  Pulse St",
           "-------- ----- -- ---- - ----- -------------------- -------- ------ --",
           "\f      SMDR CALL RECORD        {d}        PAGE {p:>4}", bursts=True),
    Stream("v2", "VER 2", "0", "lf", line_v2, D(2007, 3, 5), EXT_A,
           "Date     Time    Ln Ext    Trk   Dialled              Duration Pulse",
           "-------- ------- -- ------ ----- -------------------- -------- -----",
           "{d} PAGE {p} STATION MESSAGE DETAIL"),
    Stream("v21", "VER 21", "2", "cr", line_v21, D(2008, 2, 26), EXT_B,
           "Date     Time    Ln Ext    Trk   Dialled              Duration Pulse",
           "==================================================================",
           "{d} 08:00 DAILY CALL LOG PAGE {p}"),
    Stream("v5", "VER 5", "0", "lfcr", line_v5, D(2012, 12, 27), EXT_A,
           "Date     Time   Ln  Trk   C  Ext    Number                 Duration Pulse",
           "-------- -----  --  ----  -  ------ ---------------------- -------- -----",
           "  *** SMDR ***   {d}   Page {p}"),
    Stream("v3", "VER 3", "0", "crlf", line_v3, D(2019, 4, 12), EXT_B,
           "Date     Time    Ext   Trunk Dialled number           Duration Meter",
           "-------- ------- ----- ----- ------------------------ -------- -----",
           "SMDR OUTPUT {d} 00:00 PAGE {p} CONTINUED"),
    Stream("v4", "VER 4", "0", "lf", line_v4, D(2021, 6, 28), EXT_A,
           "Date     Time    Ext   Trunk Dialled number           Duration Meter",
           "-------- ------- ----- ----- ------------------------ -------- -----",
           "{d} PAGE {p}"),
    Stream("va", "VER A", "0", "cr", line_va, D(2009, 10, 23), EXT_B,
           "Date     Time    Ext   CO   Dialled number         Ring Duration",
           "-------- ------- ----- ---- ---------------------- ---- --------",
           "{d} 12:00AM CALL DETAIL PAGE {p}"),
    Stream("vb", "VER B", "0", "mixed", line_vb, D(2015, 2, 26), EXT_A,
           "Date     Time    Ext   CO   Dialled number         Duration",
           "-------- ------- ----- ---- ---------------------- --------",
           "     {d}     PAGE {p}"),
    Stream("vc", "VER C", "0", "lf", line_vc, D(2024, 2, 27), EXT_B,
           "Date     Time    Ext   CO   Dialled number         Ring Duration",
           "-------- ------- ----- ---- ---------------------- ---- --------",
           "{d} 00:00 CALL DETAIL PAGE {p}"),
]

MONTH_FIRST = ("v5", "v21", "v4")


def page_date(stream, c):
    return date_mdy(c) if stream.name in MONTH_FIRST else date_dmy(c)


def build_lines(stream, rng):
    """The printed lines of one stream as (text, record or None, line end)."""
    count = rng.randint(300, 360)
    calls = ordinary_calls(rng, count, stream.first_day, stream.extensions,
                           stream.name in MARKER_LAYOUTS)
    place_edge_calls(rng, stream.name, calls, stream.extensions)
    # the stream ends on an ordinary call, so the last line is a call line
    last = next(o for o in reversed(calls) if not o.note)
    calls.append(Call(day=last.day, month=last.month, year=last.year, hour=20, minute=17,
                      ext=stream.extensions[0], dialed="014445566", dur=("00", "03", "09"),
                      pulses=4, ring=12))

    lines = []
    page = 1
    ctx = {"rng": rng}

    def page_header(c):
        lines.append((stream.title.format(d=page_date(stream, c), p=page), None))
        lines.append(("", None))
        lines.append((stream.header, None))
        lines.append((stream.ruler, None))

    page_header(calls[0])
    since_header = 0
    page_len = rng.randint(45, 60)
    for i, c in enumerate(calls):
        if since_header >= page_len:
            lines.append(("", None))
            if rng.random() < 0.5:
                lines.append(("   ", None))
            page += 1
            page_header(c)
            since_header = 0
            page_len = rng.randint(45, 60)
        ctx["ln"] = "%02d" % rng.randint(1, 8)
        ctx["trk"] = "T%03d" % rng.randint(1, 30) if stream.name in ("v1", "v5", "v2", "v21") else \
            "%03d" % rng.randint(1, 24)
        ctx["cd"] = rng.choice("ANPA")
        text, rec = stream.writer(c, ctx)
        if rng.random() < 0.25:
            text = text + " " * rng.randint(1, 4)   # trailing blanks
        else:
            text = text.rstrip(" ")
        lines.append((text, rec))
        since_header += 1
        if rng.random() < 0.03:
            lines.append(("", None))

    if stream.bursts:
        # A garbled burst of a repeated page header, exactly 1025 bytes and no
        # line end, then a call: only what follows the 1025th byte is kept.
        i = rng.randrange(len(lines) // 3, len(lines) // 2)
        near = calls[len(calls) // 3]
        c = Call(day=near.day, month=near.month, year=near.year, ext="230", dialed="0914445566",
                 hour=9, minute=41, dur=("00", "01", "07"), pulses=5)
        text, rec = stream.writer(c, {"ln": "01", "trk": "T007", "cd": "A"})
        burst = ("%s PAGE " % date_dmy(c)) * 80
        lines.insert(i, (burst[:1025] + text, rec))
        # A call followed by idle fill up to 1100 bytes: the line overflows
        # and only fill is left of it.
        i = rng.randrange(len(lines) // 2, 2 * len(lines) // 3)
        near = calls[len(calls) // 2]
        c = Call(day=near.day, month=near.month, year=near.year, ext="231", dialed="0915556677",
                 hour=10, minute=2, dur=("00", "02", "02"), pulses=6)
        text, _ = stream.writer(c, {"ln": "01", "trk": "T007", "cd": "A"})
        lines.insert(i, (text + "\0" * (1100 - len(text)), None))

    # line ends
    out = []
    for text, rec in lines:
        if stream.eol == "mixed":
            eol = LF if rng.random() < 0.3 else CR + LF
        else:
            eol = EOL[stream.eol]
        out.append((text, rec, eol))
    return out, len(calls)


# ---------------------------------------------------------------------------
# Independent reader: framing, tokens and layout steps over the written bytes
# ---------------------------------------------------------------------------

def frame(data):
    """Lines of a byte stream: a CR or LF ends a line, a CR LF or LF CR pair
    is one line end, a line over 1024 bytes restarts at the byte after the
    overflow, and the last line counts once its line end is there."""
    lines, buf, i, n = [], bytearray(), 0, len(data)
    while i < n:
        ch = data[i]
        i += 1
        if ch not in (10, 13):
            if len(buf) < 1024:
                buf.append(ch)
            else:
                buf = bytearray()
            continue
        if i < n and data[i] in (10, 13) and data[i] != ch:
            i += 1
        lines.append(bytes(buf))
        buf = bytearray()
    return lines


def is_sep(b):
    return b <= 32 or b >= 0x80


def tokens(line):
    pos, n = 0, len(line)
    while True:
        while pos < n and is_sep(line[pos]):
            pos += 1
        tok = bytearray()
        while pos < n and not is_sep(line[pos]) and len(tok) < 32:
            tok.append(line[pos])
            pos += 1
        while pos < n and not is_sep(line[pos]):
            pos += 1
        yield tok.decode("ascii")


def lead_int(s):
    i, sign = 0, 1
    if s[:1] in "+-" and s:
        sign = -1 if s[0] == "-" else 1
        i = 1
    v = 0
    while i < len(s) and s[i].isdigit():
        v = v * 10 + int(s[i])
        i += 1
    return sign * v


def is_date(t):
    return len(t) == 8 and (t[2] == "/" or t[5] == "/")


def is_t24(t):
    return len(t) == 5 and t[2] == ":"


def is_t12(t):
    return len(t) == 7 and t[2] == ":"


def is_dur(t):
    return len(t) == 8 and t[2] == ":" and t[5] == "'"


def is_minsec(t):
    return len(t) == 4 and t[1] == "'"


def to_24(t):
    h, m = lead_int(t[0:2]), lead_int(t[3:5])
    suffix = t[5:7].upper()
    if suffix == "PM" and h < 12:
        return "%02d:%02d" % (h + 12, m)
    if suffix == "AM" and h == 12:
        return "%02d:%02d" % (0, m)
    return t[:5]


def read_time(t, twelve):
    if is_t24(t):
        return t
    if twelve and is_t12(t):
        return to_24(t)
    return None


def read_line(name, line):
    """The record a layout reads from one line, or None."""
    ts = tokens(line)
    for t in ts:
        if t == "":
            return None
        if is_date(t):
            break
    r = {}
    if name in ("v1", "v2", "v3", "va", "vb", "vc"):
        r["date"] = t
    elif name == "v21":
        r["date"] = t[3:6] + t[0:3] + t[6:8]
    else:
        r["date"] = "%s/%s/%s" % (t[3:5], t[0:2], t[6:8])
    r["time"] = read_time(next(ts), name not in ("v1", "v5"))
    if r["time"] is None:
        return None
    if name in ("v1", "v5"):
        for _ in range(3):
            if next(ts) == "":
                return None
        r["extension"] = next(ts)
        r["dialedNumber"] = next(ts)
        r["duration"] = next(ts)
        r["pulses"] = next(ts)
        if "" in (r["extension"], r["dialedNumber"], r["pulses"]) or not is_dur(r["duration"]):
            return None
        return r
    if name in ("v2", "v21"):
        if next(ts) == "":
            return None
        e = next(ts)
        if len(e) < 3:
            return None
        r["extension"] = e[1:]
        if next(ts) == "":
            return None
        r["dialedNumber"] = next(ts)
        r["duration"] = next(ts)
        r["pulses"] = next(ts)
        if "" in (r["dialedNumber"], r["pulses"]) or not is_dur(r["duration"]):
            return None
        return r
    # versions 3, 4, A, B, C
    e = next(ts)
    if len(e) < 3:
        return None
    r["extension"] = e
    if next(ts) == "":
        return None
    d = next(ts)
    marker = "INCOMING" if name in ("v3", "v4") else "<I>"
    if d == "" or d.find(marker) >= 1:
        return None
    r["dialedNumber"] = d
    if name in ("va", "vc") and not is_minsec(next(ts)):
        return None
    r["duration"] = next(ts)
    if not is_dur(r["duration"]):
        return None
    if name == "v3":
        p = next(ts)
        r["pulses"] = p[:5] if len(p) >= 5 else ""
    elif name == "v4":
        r["pulses"] = next(ts)[:5]
    else:
        r["pulses"] = ""
    return r


# ---------------------------------------------------------------------------
# Checking and hand-over of one call
# ---------------------------------------------------------------------------

S_LETTER, C_LETTER = "\\x9a", "\\xe8"   # Windows-1250 letters, escaped in .expected


def atoi(s):
    """Leading integer of a text; saturates at the 32-bit limits."""
    s = s.lstrip(" \t\n\v\f\r")
    v = lead_int(s)
    return max(-2 ** 31, min(2 ** 31 - 1, v))


def month_days(y, m):
    if m == 2:
        return 29 if (y % 4 == 0 and y % 100 != 0) or y % 400 == 0 else 28
    return 30 if m in (4, 6, 9, 11) else 31


def strip_zeros(text, count):
    n = 0
    while n < count and n < len(text) and text[n] == "0":
        n += 1
    return text[n:]


def check_call(rec, zero_strip):
    """The .expected lines of one record: log lines and the stored call."""
    ext = rec["extension"].lstrip("".join(map(chr, range(1, 33))))
    dialed = strip_zeros(rec["dialedNumber"].lstrip("".join(map(chr, range(1, 33)))), zero_strip)
    pulses = atoi(rec["pulses"])
    date = rec["date"]
    yy = atoi(date[6:])
    year = 1900 + yy if yy >= 50 else 2000 + yy
    day, month = atoi(date[0:2]), atoi(date[3:5])
    if not (1 <= month <= 12 and 1 <= day <= month_days(year, month)):
        return [("log", "Primljeno je - Razgovor s pogre%snim datumom (%02d.%02d.%04d), sa broja %s, "
                 "pozvano %s, impulsi %d" % (S_LETTER, day, month, year, ext, dialed, pulses))]
    t = rec["time"]
    hour, minute = atoi(t[0:2]), atoi(t[3:])
    if not (0 <= hour <= 23 and 0 <= minute <= 59):
        return [("log", "Primljeno je - Razgovor s pogre%snim vremenom (%02d:%02d), sa broja %s, "
                 "pozvano %s, impulsi %d" % (S_LETTER, hour, minute, ext, dialed, pulses))]
    d = rec["duration"]
    dh, dm, ds = atoi(d[0:2]), atoi(d[3:5]), atoi(d[6:])
    if min(dh, dm, ds) < 0 or dm > 59 or ds > 59:
        return [("log", "Primljeno je - Razgovor s pogre%snim trajanjem %02d:%02d:%02d), sa broja %s, "
                 "pozvano %s, impulsi %d" % (S_LETTER, dh, dm, ds, ext, dialed, pulses))]
    out = [("log", "Primljeno je - Razgovor sa broja %s, pozvano %s, impulsi %d, po%setak "
            "%02d.%02d.%04d. %02d:%02d, trajanje %02d:%02d:%02d"
            % (ext, dialed, pulses, C_LETTER, day, month, year, hour, minute, dh, dm, ds))]
    seconds = dh * 3600 + dm * 60 + ds
    if pulses != 0 or seconds != 0:
        out.append(("call", "%04d-%02d-%02d" % (year, month, day), "%02d:%02d" % (hour, minute),
                    str(seconds), ext, str(pulses), dialed))
    else:
        out.append(("log", "Razgovor nije spremljen - nema impulsa"))
    return out


# ---------------------------------------------------------------------------

def build_stream(stream):
    """The stream's bytes, its .expected bytes and a few counts."""
    rng = random.Random(SEED * 100 + STREAMS.index(stream))
    lines, printed = build_lines(stream, rng)
    data = "".join(text + eol for text, _, eol in lines).encode("latin-1")
    if b"\\" in data:
        sys.exit("%s: a backslash in the stream would clash with the escapes" % stream.name)
    want = [rec for _, rec, _ in lines if rec is not None]

    got = [r for r in (read_line(stream.name, l) for l in frame(data)) if r is not None]
    if got != want:
        for i, (a, b) in enumerate(zip(got, want)):
            if a != b:
                sys.exit("%s: call %d: read %r, fixture says %r" % (stream.name, i, a, b))
        sys.exit("%s: read %d calls, fixtures say %d" % (stream.name, len(got), len(want)))

    zero_strip = atoi(stream.parameter)
    out = ["#\tversion=%s\tparameter=%s" % (stream.version, stream.parameter)]
    stored = logs = 0
    for rec in want:
        for item in check_call(rec, zero_strip):
            out.append("\t".join(item))
            stored += item[0] == "call"
            logs += item[0] == "log"
    expected = ("\n".join(out) + "\n").encode("ascii")
    return data, expected, (printed, len(want), stored, logs)


def main():
    built = [(s,) + build_stream(s) for s in STREAMS]   # all or nothing
    print("%-4s %-7s %-6s %7s %6s %6s %5s" % ("file", "version", "eol", "printed", "read",
                                             "stored", "logs"))
    for s, data, expected, counts in built:
        with open(os.path.join(HERE, s.name + ".smdr"), "wb") as f:
            f.write(data)
        with open(os.path.join(HERE, s.name + ".expected"), "wb") as f:
            f.write(expected)
        print("%-4s %-7s %-6s %7d %6d %6d %5d" % ((s.name, s.version or "(empty)", s.eol) + counts))


if __name__ == "__main__":
    main()
