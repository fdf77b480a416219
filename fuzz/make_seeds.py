#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

The header bytes follow the targets' own reading order (run_*_fuzzer.cpp);
the streams hold one line in the shape of each layout and a few of the
checker's edge cases. Run it once; libFuzzer's merge keeps what is new."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
VERSIONS = ["", "VER 2", "VER 21", "VER 3", "VER 4", "VER 5", "VER A", "VER B", "VER C"]

LINES = [
    b"01/02/08 10:15 x y z 201 099 00:02'15 3",       # 1 and 5
    b"01/02/08 07:30PM x X202 y 099 00:02'15 3",      # 2 and 21
    b"01/02/08 12:05AM x X202 y 099 00:02'15 3",      # 2 and 21, midnight
    b"13/02/08 10:15 203 x 099 00:02'15 00003",       # 3 and B
    b"13/02/08 10:15 203 x 0INCOMING 00:02'15 00003",  # 3, incoming
    b"13/02/08 10:15 204 x 099 2'15 00:02'15",        # A and C
    b"13/02/08 10:15 204 x 9<I> 2'15 00:02'15",       # A, incoming
    b"02/14/08 10:15 205 x 099 00:02'15 7",           # 4
    b"31/04/07 10:15 x y z 201 099 00:02'15 3",       # wrong date
    b"01/02/08 24:00 x y z 201 099 00:02'15 3",       # wrong time
    b"01/02/08 10:15 x y z 201 099 00:-1'15 3",       # wrong duration
    b"01/02/08 10:15 x y z 201 099 00:00'00 0",       # not stored
]


def plain(version, parameter, stream, failures=()):
    head = bytes([version, len(parameter)]) + parameter + struct.pack("<H", 0)
    head += bytes([len(failures)])
    for position, code in failures:
        head += struct.pack("<HB", position, code)
    return head + stream


def network(version, password, link_runs, stream, write_failures=(), read_failures=()):
    head = bytes([version, len(password)]) + password + struct.pack("<H", 0)
    head += bytes([len(link_runs)])
    for state, count in link_runs:
        head += bytes([state, count - 1])
    for failures in (write_failures, read_failures):
        head += bytes([len(failures)])
        for position, code in failures:
            head += struct.pack("<HB", position, code)
    return head + stream


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as out:
        out.write(data)


def sample_streams():
    """The sample streams of tests/data, cut at line ends into pieces the
    fuzzers' -max_len holds, with the version setting their .expected names."""
    data = os.path.join(HERE, "..", "tests", "data")
    if not os.path.isdir(data):
        return
    for name in sorted(os.listdir(data)):
        if not name.endswith(".smdr"):
            continue
        base = os.path.join(data, name[:-5])
        with open(base + ".expected", encoding="ascii") as expected:
            header = expected.readline().rstrip("\n").split("\t")
        settings = dict(field.split("=", 1) for field in header[1:])
        version = VERSIONS.index(settings["version"])
        with open(base + ".smdr", "rb") as stream:
            data_bytes = stream.read()
        for piece_index, start in enumerate(range(0, min(len(data_bytes), 8 * 1800), 1800)):
            piece = data_bytes[start:start + 1800]
            yield name[:-5] + f"-{piece_index}", version, settings["parameter"].encode(), piece


def long_lines():
    """Lines around the 1024-byte line buffer: random mutation almost never
    grows a line that long without a line end in it."""
    call = LINES[0]
    for length in (1016, 1023, 1024, 1025, 1030, 1100):
        filler = b"x" * (length - len(call) - 1) + b" "
        yield "long-%d" % length, filler + call + b"\r\n" + call + b"\r\n"
    yield "long-no-end", b"y" * 1500 + b"\r" + call + b"\r"


def main():
    for name, stream in long_lines():
        write("run_plain", name, plain(0, b"", stream))
    for name, version, parameter, piece in sample_streams():
        write("run_plain", "data-" + name, plain(version, parameter, piece))
    for index, version in enumerate(VERSIONS):
        for ending_name, ending in (("crlf", b"\r\n"), ("cr", b"\r"), ("lf", b"\n"), ("lfcr", b"\n\r")):
            stream = ending.join(LINES) + ending
            write("run_plain", f"v{index}-{ending_name}", plain(index, b"1", stream))
        stream = b"\r\n".join(LINES) + b"\r\n"
        write("run_plain", f"v{index}-faults",
              plain(index, b"2", stream, [(5, 0), (100, 0), (250, 1)]))
    # Link states: 0 (code 0) while the login runs, then healthy (code 1).
    prompts = b"\r\nLogin-" + b"\r\nUsername-" + b"\r\nEnter Password:"
    stream = prompts + b"\r\n" + b"\r\n".join(LINES) + b"\r\n"
    write("run_network", "login", network(0, b"secret", [(0, 60), (1, 200)], stream))
    write("run_network", "login-v6", network(6, b"pw", [(0, 60), (1, 200)], stream))
    write("run_network", "lost-back", network(0, b"pw", [(2, 1), (3, 1), (0, 60)], stream))
    write("run_network", "write-fails",
          network(0, b"pw", [(0, 60), (0, 60)], prompts + stream, write_failures=[(4, 0)]))
    write("run_network", "read-fails",
          network(0, b"pw", [(0, 255)], stream, read_failures=[(10, 0), (30, 1)]))


if __name__ == "__main__":
    main()
