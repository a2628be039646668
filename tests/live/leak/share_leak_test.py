#!/usr/bin/env python3
"""What valgrind calls definitely lost does not grow with the number of share
checks: one check and many lose the same."""
import re
import subprocess
import sys


def definitely_lost(valgrind, program, checks):
    run = subprocess.run([valgrind, "--leak-check=full", program, str(checks)],
                         capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        sys.exit(f"{checks} checks: exit {run.returncode}\n{run.stderr[-2000:]}")
    m = re.search(r"definitely lost: ([\d,]+) bytes", run.stderr)
    return int(m.group(1).replace(",", "")) if m else 0


def main():
    valgrind, program = sys.argv[1], sys.argv[2]
    counts = [1, 20]
    lost = {n: definitely_lost(valgrind, program, n) for n in counts}
    print(", ".join(f"{n} checks: {lost[n]} bytes definitely lost" for n in counts))
    if len(set(lost.values())) != 1:
        sys.exit("the loss grows with the number of share checks")


if __name__ == "__main__":
    main()
