"""Runs a long command quietly, its output in a log file, and shows how far it
got every ten seconds.  tools/build runs the sanitized build through it:
    .venv/bin/python tools/progress.py LABEL LOG COMMAND [ARGUMENT ...]
prints "LABEL: <seconds>s <newest step>" every ten seconds while COMMAND runs,
then the log's last line, or the whole log when COMMAND fails; exits with
COMMAND's status.  tests/test_install.py shows pip's install through run()."""
import re
import subprocess
import sys
import time

EVERY = 10  # seconds between two looks at the command's progress

# pip's own lines, a build step of its backends ("...: started") and the build's [n/m]
STEP = re.compile(r"^(?:(\S.*)|  (\S.*: started)|\s*(\[\d+/\d+\]) .*)$", re.M)


def run(command, log, look, **kwargs):
    """Runs command with its output in the file log; every EVERY seconds while
    it runs, calls look(step, seconds) with the newest step of its output (None
    before the first) and the seconds since it started.  Returns the exit
    status and the output."""
    start = time.monotonic()
    with open(log, "wb") as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, **kwargs)
    looks = 0
    while True:
        looks += 1
        try:
            process.wait(timeout=max(0.0, start + looks * EVERY - time.monotonic()))
            break
        except subprocess.TimeoutExpired:
            pass
        with open(log, encoding="utf-8", errors="replace") as out:
            steps = [next(filter(None, found.groups())) for found in STEP.finditer(out.read())]
        look(steps[-1] if steps else None, looks * EVERY)
    with open(log, encoding="utf-8", errors="replace") as out:
        return process.returncode, out.read()


def main(label, log, *command):
    def look(step, seconds):
        print("%s: %ds %s" % (label, seconds, step or "..."), flush=True)
    status, output = run(command, log, look)
    print(output if status else output.rstrip("\n").rpartition("\n")[2], flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
