"""core's caches of compiled regexes under many distinct regex texts: the memory they keep.

    .venv/bin/python bench/compile_cache.py [--records 2000] [--width 2000]
                                            [--polled 10x300] [--polled-width 800] [--rounds 2]

Two cases, each run in fresh interpreters, once as built and once with core's
`compile` rebound to a wrapper of re.compile, which leaves core's caches of
compiled patterns and the stop rule's alternations unused: re's own cache of
512 patterns alone.

  one-tag  `--records` records of one tag each, every regex text of its own and
           about `--width` characters long, each parsed once in check mode;
  polled   records of many tags (`--polled` is records x tags), regex texts of
           `--polled-width` characters, parsed in turn `--rounds` times in fill
           mode, a line that no tag matches between every two tags' lines.

Printed per case: the most memory tracemalloc traces between two parses (less
what it traced before the first), as built and with re's cache alone, their
ratio and the difference.  Target: at most 2x, and at most 16 MiB above re's
own cache.
"""
import argparse
import json
import re
import subprocess
import sys
import tracemalloc

from stop_rule import round_robin_records

RATIO_TARGET = 2
ABOVE_TARGET_MIB = 16


def one_tag(core, args):
    """Each record parsed once, in check mode."""
    pad = "x" * max(0, args.width - 30)
    core.extend({"ketch": {"R%d" % r: r"\s+r%d_%s is (\S+)" % (r, pad) for r in range(args.records)}})
    for r in range(args.records):
        core.text_to_parse["one"] = "  r%d_%s is %d\n" % (r, pad, r)
        obj = core._textloom_t("ketch", ["R%d" % r], ["%d" % r], False, "one")
        assert obj._validate
        yield


def polled(core, args):
    """The records parsed in turn, in fill mode."""
    records, tags = (int(n) for n in args.polled.split("x"))
    parse = round_robin_records(core, records, tags, args.polled_width)
    for k in range(records * args.rounds):
        parse(k % records)
        yield


def child(args):
    from mirel.textloom import core
    if args.child_run == "re":
        core.compile = lambda *a, **k: re.compile(*a, **k)
    tracemalloc.start()
    base, most = tracemalloc.get_traced_memory()[0], 0
    for _ in (one_tag if args.child_case == "one-tag" else polled)(core, args):
        most = max(most, tracemalloc.get_traced_memory()[0] - base)
    print(json.dumps({"most": most}))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--records", type=int, default=2000)
    parser.add_argument("--width", type=int, default=2000)
    parser.add_argument("--polled", default="10x300")
    parser.add_argument("--polled-width", type=int, default=800)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--child-case", choices=["one-tag", "polled"], help=argparse.SUPPRESS)
    parser.add_argument("--child-run", choices=["built", "re"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child_case:
        child(args)
        return
    print("the most memory traced between parses: as built, and with re's own cache alone (compile rebound)")
    print("%-52s %11s %11s %7s %11s" % ("case", "as built", "re's cache", "ratio", "above"))
    cases = [("one-tag", "%d one-tag records, texts of %d chars" % (args.records, args.width)),
             ("polled", "%s records x tags, %d rounds, texts of %d chars" % (args.polled, args.rounds,
                                                                           args.polled_width))]
    for case, title in cases:
        most = {}
        for run in ("built", "re"):
            command = [sys.executable, __file__, "--child-case", case, "--child-run", run,
                       "--records", str(args.records), "--width", str(args.width), "--polled", args.polled,
                       "--polled-width", str(args.polled_width), "--rounds", str(args.rounds)]
            out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
            most[run] = json.loads(out.splitlines()[-1])["most"] / 2**20
        print("%-52s %7.1f MiB %7.1f MiB %6.2fx %7.1f MiB" % (
            title, most["built"], most["re"], most["built"] / most["re"], most["built"] - most["re"]))
    print("target: at most %dx and %d MiB above re's own cache" % (RATIO_TARGET, ABOVE_TARGET_MIB))


if __name__ == "__main__":
    main()
