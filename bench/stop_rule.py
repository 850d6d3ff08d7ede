"""The stop rule under polling scripts: one record of N tags parsed again and again, or several in turn.

    .venv/bin/python bench/stop_rule.py [--tags 400,1000] [--width 20,300,800] [--parses 300]
                                        [--python-parses 5] [--traced] [--rounds 3] [--against DIR]

Each size and width runs in a fresh interpreter of its own.  The registry has N
tags, each with a regex of its own, `--width` characters long, that matches one
line of the record, and a line that none matches stands between every two of
them, so that every prefix of the consumed tags is tested by the stop rule on
two lines of each parse.  A first
parse in fill mode compiles the tags' regexes and is not timed; then the record
is parsed `--parses` times.  Printed per size:

  median     the median parse;
  slowest    the slowest parse as a ratio to the median, and which parse it was;
  total      the time of all the parses;
  kept       the resident memory the process holds after the parses, less what
             it held before them: the consumed patterns' alternations, kept across
             parses (with --traced, also what tracemalloc traces in a second run
             of its own: re's compiled patterns are Python objects);
  off        the median parse with the stop rule switched off (the hook
             overridden by operator.is_not: one call per line, no matching);
  python x   the stop rule done in Python, `any(p.match(line) for p in regex_done)`
             in an override of _parser_check_scope, timed in the same process over
             `--python-parses` parses: its median parse against ours, and its
             total (that median times the parses) against ours.

Each size and width runs `--rounds` times, a line each.  The parses of a run
come in the same order with the same work, so a last line per case takes each
parse at its best over the rounds, which leaves out what the machine took from
one run (on a shared machine, a stretch of a run can go slower by milliseconds
a parse):

  best       the slowest of those parses as a ratio to the median of the
             rounds' medians, and which parse it was; and how far, at most,
             a parse of one round ran over its best.

Targets: no parse after the first over 16x the median, at its best over the
rounds; kept under 16 MiB.

With --against DIR (another clone of the project, bootstrapped and built), each
size and width also runs on that clone's modules, the two builds in fresh
workers in turn in each round, the one that runs first alternating (a
round's first worker runs a few percent slower); a last line per case gives
this build's median of the rounds' medians, with the stop rule and without, as
a ratio to the other's.

    .venv/bin/python bench/stop_rule.py --round-robin [--width 200,800] [--records 10]
                                        [--tags 300] [--parses 60] [--traced]

A long-running polling script: `--records` records of `--tags` tags each, every
tag with a regex text of its own about `--width` characters long (more texts
than core's compile cache and re's own cache keep, so that the patterns are
compiled again and again), parsed round-robin `--parses` times after a first
round.  Each width runs in fresh interpreters, once with the stop rule's kept
alternations and once without them (core's `match` rebound to a wrapper, which
leaves them unused and changes nothing else).  Printed per width and run:

  median, slowest, total   as above;
  kept       the resident memory the process holds after the parses, less what
             it held before the first round (with --traced, also what
             tracemalloc traces of what those parses allocated and kept, in a
             run of its own);
  above      the kept memory with the alternations less that without them
             (what tracemalloc traces, with --traced).

Target: the alternations keep a few MiB, never 16 MiB above the run without them.
"""
import argparse
import gc
import json
import operator
import os
import statistics
import subprocess
import sys
import time
import tracemalloc

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "standins")]

SLOWEST_TARGET = 16
KEPT_TARGET_MIB = 16


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def polling_record(core, n, width):
    """A parse of the record of n tags in fill mode, and the same parse by a class whose stop rule is Python's."""
    tags = ["S%d" % i for i in range(n)]
    pad = "x" * max(0, width - 20)
    core.extend({"ketch": {tag: r"\s+stat%d%s is (\S+)" % (i, pad) for i, tag in enumerate(tags)}})
    core.text_to_parse["polling"] = "".join("  stat%d%s is %d\n  --\n" % (i, pad, i) for i in range(n))
    values = ["0"] + [None] * (n - 1)

    class python_t(core._textloom_t):
        def _parser_check_scope(self, regex_done, line):
            return not any(p.match(line) for p in regex_done)

    class unchecked_t(core._textloom_t):
        _parser_check_scope = operator.is_not

    def parse(cls=core._textloom_t):
        obj = cls("ketch", tags, values, True, "polling")
        assert obj._validate and len(core.ext_dictio["polling"]) == n
    return parse, lambda: parse(python_t), lambda: parse(unchecked_t)


def round_robin_records(core, records, tags, width):
    """A parse of record r in fill mode, the regex texts `width` characters long."""
    pad = "x" * max(0, width - 30)
    names = {}
    regexes = {}
    for r in range(records):
        names[r] = ["R%d.S%d" % (r, i) for i in range(tags)]
        for i, tag in enumerate(names[r]):
            regexes[tag] = r"\s+r%ds%d_%s is (\S+)" % (r, i, pad)
        core.text_to_parse["rr%d" % r] = "".join("  r%ds%d_%s is %d\n  --\n" % (r, i, pad, i) for i in range(tags))
    core.extend({"ketch": regexes})
    values = ["0"] + [None] * (tags - 1)

    def parse(r):
        obj = core._textloom_t("ketch", names[r], values, True, "rr%d" % r)
        assert obj._validate and len(core.ext_dictio["rr%d" % r]) == tags
    return parse


def round_robin_child(args, kept_sets, traced):
    import re
    from mirel.textloom import core
    parse = round_robin_records(core, args.records, args.tags, args.width)
    if not kept_sets:
        core.match = lambda *a, **k: re.match(*a, **k)
    gc.collect()
    if traced:
        tracemalloc.start()
    before = resident_kib()
    for r in range(args.records):
        parse(r)
    times = [timed(lambda: parse(k % args.records)) for k in range(args.parses)]
    gc.collect()
    result = {"times": times, "kept_kib": resident_kib() - before}
    if traced:
        result["traced"] = tracemalloc.get_traced_memory()[0]
    print(json.dumps(result))


def round_robin(args):
    print("%d records of %d tags parsed round-robin %d times, with the kept alternations and without" % (
        args.records, args.tags, args.parses))
    print("%6s %8s %10s %9s %6s %9s %10s %11s %10s" % (
        "width", "run", "median", "slowest", "parse", "total", "kept", "traced", "above"))
    for width in [int(w) for w in args.width.split(",")]:
        kept = {}
        for name, kept_sets in (("without", False), ("with", True)):
            command = [sys.executable, __file__, "--round-robin-child", name, "--width", str(width),
                       "--records", str(args.records), "--tags", str(args.tags), "--parses", str(args.parses)]
            r = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()[-1])
            traced = "-"
            if args.traced:
                out = subprocess.run(command + ["--traced"], check=True, capture_output=True, text=True).stdout
                traced = json.loads(out.splitlines()[-1])["traced"] / 2**20
                kept[name] = traced
            else:
                kept[name] = r["kept_kib"] / 1024
            times = r["times"]
            median = statistics.median(times)
            slowest = max(times)
            above = "%6.1f MiB" % (kept["with"] - kept["without"]) if kept_sets else "-"
            print("%6d %8s %7.1f ms %8.1fx %6d %7.2f s %6.1f MiB %11s %10s" % (
                width, name, median * 1e3, slowest / median, times.index(slowest) + 1, sum(times),
                r["kept_kib"] / 1024, traced if traced == "-" else "%7.1f MiB" % traced, above))
    print("target: the kept alternations at most %d MiB above the run without them, %s" % (
        KEPT_TARGET_MIB, "traced" if args.traced else "resident"))


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def use_build(build):
    """Puts another clone's package first on the path, in place of this one's."""
    if not build:
        return
    ours = {ROOT, os.path.join(ROOT, "standins")}
    sys.path[:] = [build, os.path.join(build, "standins")] + [p for p in sys.path if p not in ours]


def child(n, width, parses, python_parses, traced, build=None):
    use_build(build)
    from mirel.textloom import core
    assert os.path.dirname(os.path.abspath(core.__file__)) == os.path.join(os.path.abspath(build or ROOT),
                                                                           "mirel", "textloom")
    parse, python_parse, unchecked_parse = polling_record(core, n, width)
    parse()
    gc.collect()
    if traced:
        tracemalloc.start()
        for _ in range(parses):
            parse()
        gc.collect()
        print(json.dumps({"traced": tracemalloc.get_traced_memory()[0]}))
        return
    before = resident_kib()
    times = [timed(parse) for _ in range(parses)]
    gc.collect()
    kept = resident_kib() - before
    unchecked_parse()
    off = [timed(unchecked_parse) for _ in range(parses)]
    python = [timed(python_parse) for _ in range(python_parses)]
    print(json.dumps({"times": times, "kept_kib": kept, "python": python, "off": off}))


def run_child(n, width, args, traced=False, build=None):
    command = [sys.executable, __file__, "--child", str(n), "--width", str(width), "--parses", str(args.parses),
               "--python-parses", str(args.python_parses)] + (["--traced"] if traced else [])
    command += ["--build", build] if build else []
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[-1])


def median_of_medians(rounds, key):
    return statistics.median(statistics.median(r[key]) for r in rounds)


def report(args):
    sizes = [int(n) for n in args.tags.split(",")]
    widths = [int(w) for w in args.width.split(",")]
    print("%d parses of a record of N tags in fill mode; the stop rule against Python's, same run" % args.parses)
    print("%6s %6s %6s %10s %9s %6s %9s %10s %11s %10s %10s %10s" % (
        "build", "N", "width", "median", "slowest", "parse", "total", "kept", "traced", "off", "python x",
        "total x"))
    builds = [("this", None)] + ([("other", args.against)] if args.against else [])
    for n in sizes:
        for width in widths:
            runs = {name: [] for name, _ in builds}  # each round's parse times and parses without the stop rule
            for round_ in range(args.rounds):
                for name, build in builds[round_ % 2:] + builds[:round_ % 2]:
                    r = run_child(n, width, args, build=build)
                    times = r["times"]
                    median = statistics.median(times)
                    slowest = max(times)
                    python = statistics.median(r["python"])
                    off = statistics.median(r["off"])
                    runs[name].append(r)
                    traced = "-"
                    if args.traced:
                        traced = "%7.1f MiB" % (run_child(n, width, args, True, build)["traced"] / 2**20)
                    print("%6s %6d %6d %7.2f ms %8.1fx %6d %7.2f s %6.1f MiB %11s %7.2f ms %9.1fx %9.1fx" % (
                        name, n, width, median * 1e3, slowest / median, times.index(slowest) + 1, sum(times),
                        r["kept_kib"] / 1024, traced, off * 1e3, python / median,
                        python * len(times) / sum(times)))
            for name, _ in builds:
                median = median_of_medians(runs[name], "times")
                best = [min(parse) for parse in zip(*(r["times"] for r in runs[name]))]
                slowest = max(best)
                over = max(t - b for r in runs[name] for t, b in zip(r["times"], best))
                print("%6s %6d %6d %7.2f ms %8.1fx %6d  best of %d rounds a parse; one ran %.1f ms over its best" % (
                    "best", n, width, median * 1e3, slowest / median, best.index(slowest) + 1, args.rounds,
                    over * 1e3) + ("" if len(builds) == 1 else " (%s)" % name))
            if args.against:
                print("%6s %6d %6d  this / other, median of %d rounds: %.3f with the stop rule, %.3f without" % (
                    "ratio", n, width, args.rounds,
                    median_of_medians(runs["this"], "times") / median_of_medians(runs["other"], "times"),
                    median_of_medians(runs["this"], "off") / median_of_medians(runs["other"], "off")))
    print("targets: slowest at most %dx the median at its best, kept under %d MiB" % (SLOWEST_TARGET, KEPT_TARGET_MIB))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tags", help="default: 400,1000; with --round-robin: 300")
    parser.add_argument("--parses", type=int, help="default: 300; with --round-robin: 60")
    parser.add_argument("--python-parses", type=int, default=5)
    parser.add_argument("--traced", action="store_true")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--build", help=argparse.SUPPRESS)
    parser.add_argument("--against", help="another clone, built, to run side by side with this one")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--round-robin", action="store_true")
    parser.add_argument("--width", help="default: 20,300,800; with --round-robin: 200,800")
    parser.add_argument("--records", type=int, default=10)
    parser.add_argument("--round-robin-child", choices=["with", "without"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.round_robin_child:
        args.tags, args.width = int(args.tags), int(args.width)
        round_robin_child(args, args.round_robin_child == "with", args.traced)
    elif args.round_robin:
        args.tags = int(args.tags or 300)
        args.width = args.width or "200,800"
        args.parses = args.parses or 60
        round_robin(args)
    elif args.child:
        child(args.child, int(args.width), args.parses, args.python_parses, args.traced, args.build)
    else:
        args.tags = args.tags or "400,1000"
        args.width = args.width or "20,300,800"
        args.parses = args.parses or 300
        report(args)


if __name__ == "__main__":
    main()
