"""Heading search with blank heading slots ("").

Two kinds of input: a two-line port-channel heading whose first line holds
"LACP" over "Key" and seven blank slots, over 160 rows; and headings with six
blank slots over a text of three lines, with long runs of blanks, that does not
hold them.  Each parse is timed against a parse of the same text in the same
run under a heading without the slots: the Key line alone for the port
channels, the heading without its slots for the others (for the two-line one,
without the columns of its slots: the column under Flow).  It prints both
times and their ratio: the slots cost about what the blanks cost, a few times
the heading without them at most.

Then headings whose first lines hold only blank slots, over a table with a
long run of blank lines among its rows (empty lines; lines of eight blanks
for the three-line heading), the run grown twice over and again: the time of
each parse, its ratio to the heading without the blank lines on the same
text, and how it grew from the run half as long (2.00 for a cost linear in
the lines).

Then the parse with the expression that keeps a blanks group before every
heading text, the slots' included (a subclass's compile_header_pattern returns
it, so the search runs as the steps are written): there every run of blanks is
shared between those groups in every way before a position fails.  Each of
these runs in a child process, stopped after --cap seconds.

Last, a two-line heading whose first line stands over a long run of blanks
that is not its second line (trailing blanks, a blank line of blanks, a drawn
row of empty cells, whose bars the parse takes out), before the table: the
run's cost per blank (the parse's time less that of the table alone, over the
blanks) at --run blanks and ten times as many, its growth between the two
(1.00 for a cost linear in the run), and the cost per blank of one try of the
expression as written (compile_header_pattern's text) at the first line, where
the search tries it: there the line's closing blanks group and the next line's
opening one share the run in every way.  That try runs in a child process,
stopped after --cap seconds.

    .venv/bin/python bench/heading.py [--rows 160] [--blanks 200] [--lines 2000] [--run 10000] [--repeat 5]
                                      [--cap 10]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

from common import ROOT, best

sys.path.insert(0, os.path.join(ROOT, "tests"))
import mirel.textloom.core as core  # noqa: E402
from helpers import every_group_heading_expression  # noqa: E402

CHANNEL_TOP = ["", "", "", "", "", "", "LACP", ""]
CHANNEL = ["Group", "Port-channel", "Protocol", "Status", "Members", "Speed", "Key", "Flags"]
CHANNEL_ROW = "%-8s%-16s%-12s%-10s%-10s%-10s%-8s%s\n"


def channel_rows(rows):
    return "".join(CHANNEL_ROW % (i, "Port-channel%d" % i, "LACP", "up" if i % 7 else "down", 1 + i % 4,
                                  "10G", 32768 + i, "SU" if i % 7 else "SD") for i in range(rows))


def channel_text(rows, top):
    heading = CHANNEL_ROW % tuple(CHANNEL)
    if top:
        heading = " " * heading.index("Key") + "LACP\n" + heading
    return heading + channel_rows(rows)


def three_lines(blanks):
    """Words far apart, "Flow" among them, and no heading."""
    gap = " " * blanks
    return "".join(gap.join(["eth%d" % i, "Flow", "up", "1500"]) + gap + "\n" for i in range(3))


FLOW_LINE = ["Port", "Type", "Mode", "ctrl", "Rx", "Tx", "Drops"]

# name, heading, the heading without its slots, text of (rows, blanks, with the slots' line)
CASES = [
    ("LACP over Key, 7 blank slots", [CHANNEL_TOP, CHANNEL], CHANNEL,
     lambda rows, blanks, top: channel_text(rows, top)),
    ("6 blank slots, then Flow", [""] * 6 + ["Flow"], ["Flow"], lambda rows, blanks, top: three_lines(blanks)),
    ("6 blank slots, then [Ff]low", [""] * 6 + ["[Ff]low"], ["[Ff]low"],
     lambda rows, blanks, top: three_lines(blanks)),
    ("6 blank slots around Flow", [["", "", "", "Flow", "", "", ""], FLOW_LINE], [["Flow"], ["ctrl"]],
     lambda rows, blanks, top: three_lines(blanks)),
]


# name, heading, the heading without its blank lines, a blank line, and the
# number of blank lines in the run for each --lines
PORT_FLAGS = ["Port", "Flags"]
RUNS = [
    ("blank line over Port Flags", [["", ""], PORT_FLAGS], PORT_FLAGS, "\n", 1),
    ("2 blank lines over Port Flags", [["", ""], ["", ""], PORT_FLAGS], PORT_FLAGS, " " * 8 + "\n", 0.1),
]
RUN_ROWS = "".join("gi1/0/%-3d  %s\n" % (i, "SU" if i % 3 else "SD") for i in range(20))


def run_text(line, lines):
    """A table whose rows hold a run of blank lines."""
    return "Port       Flags\n" + RUN_ROWS + line * lines + RUN_ROWS.replace("gi1", "gi2")


PORT_HEADING = [["Port", "Admin", "Oper"], ["Name", "State", "State"]]
PORT_FIRST = "Port      Admin   Oper"
PORT_TABLE = PORT_FIRST + "\nName      State   State\n" + "".join(
    "Gi1/0/%-3d %-7s %s\n" % (i, "up" if i % 5 else "down", "up" if i % 7 else "down") for i in range(20))
# name, the run of n blanks after the heading's first line
LONG_RUNS = [
    ("trailing blanks", lambda n: " " * n + "\n"),
    ("a blank line", lambda n: "\n" + " " * n + "\n"),
    ("a drawn row", lambda n: "\n" + "| " * n + "|\n"),
]


def long_run_text(index, blanks):
    """The heading's first line over a run of blanks and a line that is not
    its second line, then the table."""
    return PORT_FIRST + LONG_RUNS[index][1](blanks) + "interfaces: 20\n" + PORT_TABLE


def written_try(index, blanks):
    """Seconds of one try of the expression as written at the first line, in this process."""
    t = core.column_result_t.__new__(core.column_result_t)
    expr = t.compile_header_pattern(PORT_HEADING)
    text = long_run_text(index, blanks).replace("|", "")
    start = time.perf_counter()
    assert expr.match(text) is None
    print(json.dumps({"seconds": time.perf_counter() - start}))


class EveryGroup(core.column_table_result_core_t):
    def compile_header_pattern(self, header_fields):
        super().compile_header_pattern(header_fields)
        return re.compile(every_group_heading_expression(header_fields))


def parse(text, header_fields, cls=core.column_table_result_core_t):
    core.text_to_parse["heading"] = text
    return len(cls(header_fields, parse_key="heading").entries)


def child(index, rows, blanks, lines):
    """The parse with a blanks group before every heading text, in this process."""
    if index < len(CASES):
        _, heading, _, make = CASES[index]
        text = make(rows, blanks, True)
    else:
        _, heading, _, line, share = RUNS[index - len(CASES)]
        text = run_text(line, int(lines * share))
    start = time.perf_counter()
    parse(text, heading, EveryGroup)
    print(json.dumps({"seconds": time.perf_counter() - start}))


def child_seconds(cap, *args):
    """The seconds a child process of this script reports, or None when stopped after cap seconds."""
    try:
        out = subprocess.run([sys.executable, __file__] + [str(a) for a in args],
                             check=True, capture_output=True, text=True, timeout=cap)
    except subprocess.TimeoutExpired:
        return None
    return json.loads(out.stdout)["seconds"]


def every_group_seconds(index, rows, blanks, cap, lines=0):
    return child_seconds(cap, "--child", index, "--rows", rows, "--blanks", blanks, "--lines", lines)


def long_runs(args):
    print()
    print("%-30s %7s %10s %14s %7s %16s" % ("run after the first line", "blanks", "table (ms)", "per blank (ns)",
                                            "growth", "as written (ns)"))
    for index, (name, _) in enumerate(LONG_RUNS):
        before = None
        for blanks in (args.run, 10 * args.run):
            text = long_run_text(index, blanks)
            assert parse(text, PORT_HEADING) == parse(PORT_TABLE, PORT_HEADING) == 20, name
            number = max(1, int(0.05 / best(lambda: parse(text, PORT_HEADING), 1, 1)))
            ours = best(lambda: parse(text, PORT_HEADING), number, args.repeat)
            table = best(lambda: parse(PORT_TABLE, PORT_HEADING), number, args.repeat)
            per_blank = max(ours - table, 0) / blanks
            written = child_seconds(args.cap, "--written", index, "--run", blanks)
            growth = "" if before is None else "%.2f" % (per_blank / before)
            print("%-30s %7d %10.3f %14.1f %7s %16s" % (
                name, blanks, table * 1e3, per_blank * 1e9, growth,
                "> %g s" % args.cap if written is None else "%.0f" % (written / blanks * 1e9)))
            before = per_blank


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=160, help="rows under the port-channel heading")
    ap.add_argument("--blanks", type=int, default=200, help="blanks between the words of the three lines")
    ap.add_argument("--lines", type=int, default=2000,
                    help="empty lines in the shortest run (a tenth of it: lines of blanks); grown 2x and 4x")
    ap.add_argument("--repeat", type=int, default=5, help="runs per measurement (best taken)")
    ap.add_argument("--cap", type=float, default=10.0, help="seconds after which a child process is stopped")
    ap.add_argument("--run", type=int, default=10000,
                    help="blanks in the shorter run after a heading's first line; grown 10x")
    ap.add_argument("--child", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--written", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child is not None:
        child(args.child, args.rows, args.blanks, args.lines)
        return
    if args.written is not None:
        written_try(args.written, args.run)
        return

    print("%-30s %14s %12s %7s %16s" % ("", "no slots (ms)", "slots (ms)", "ratio", "every group (s)"))
    for index, (name, heading, without, make) in enumerate(CASES):
        text, other_text = make(args.rows, args.blanks, True), make(args.rows, args.blanks, False)
        assert parse(text, heading) == parse(other_text, without), name
        number = max(1, int(0.05 / best(lambda: parse(text, heading), 1, 1)))
        ours = best(lambda: parse(text, heading), number, args.repeat)
        theirs = best(lambda: parse(other_text, without), number, args.repeat)
        slow = every_group_seconds(index, args.rows, args.blanks, args.cap)
        print("%-30s %14.3f %12.3f %7.2f %16s" % (name, theirs * 1e3, ours * 1e3, ours / theirs,
                                                  "> %g" % args.cap if slow is None else "%.3f" % slow))

    print()
    print("%-30s %6s %14s %12s %7s %7s %16s" % ("", "lines", "no slots (ms)", "slots (ms)", "ratio", "growth",
                                               "every group (s)"))
    for index, (name, heading, without, line, share) in enumerate(RUNS, len(CASES)):
        before = None
        for lines in (args.lines, 2 * args.lines, 4 * args.lines):
            text = run_text(line, int(lines * share))
            assert parse(text, heading) == parse(text, without) == 2 * RUN_ROWS.count("\n"), name
            number = max(1, int(0.05 / best(lambda: parse(text, heading), 1, 1)))
            ours = best(lambda: parse(text, heading), number, args.repeat)
            theirs = best(lambda: parse(text, without), number, args.repeat)
            slow = every_group_seconds(index, args.rows, args.blanks, args.cap, lines)
            growth = "" if before is None else "%.2f" % (ours / before)
            print("%-30s %6d %14.3f %12.3f %7.2f %7s %16s" % (
                name, int(lines * share), theirs * 1e3, ours * 1e3, ours / theirs, growth,
                "> %g" % args.cap if slow is None else "%.3f" % slow))
            before = ours
    long_runs(args)


if __name__ == "__main__":
    main()
