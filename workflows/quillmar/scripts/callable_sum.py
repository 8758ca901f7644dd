#!/usr/bin/env python3
"""Sums the callable counts of TNhaplotyper2's per-piece statistics files.

usage: callable_sum.py PIECE.stats [PIECE.stats ...] > MERGED.stats
Each file holds "statistic<TAB>value" and a "callable<TAB>N" row; the sum
goes out in the same form, which TNfilter reads beside the merged calls.
"""
import sys


def callable_count(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    if not rows or rows[0] != ["statistic", "value"]:
        raise ValueError("%s: not a statistics file (no 'statistic<TAB>value' header)" % path)
    values = [r[1] for r in rows[1:] if len(r) == 2 and r[0] == "callable"]
    if len(values) != 1 or not values[0].isdigit():
        raise ValueError("%s: no callable count" % path)
    return int(values[0])


def main(paths):
    if not paths:
        sys.stderr.write(__doc__)
        return 2
    try:
        total = sum(callable_count(p) for p in paths)
    except (OSError, ValueError) as e:
        sys.stderr.write("callable_sum.py: %s\n" % e)
        return 1
    sys.stdout.write("statistic\tvalue\ncallable\t%d\n" % total)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
