#!/usr/bin/env python3
"""Counts the calls of a long-read SV call set that lie in or near the planted inversions.

usage: longread_calls_near_inversions.py TRUTH.vcf.gz CALLS.vcf[.gz] [FLANK=600]

A caller that reads an inverted stretch as insertions and deletions leaves
them there; the long-read harness (run_longread_sv.sh) scores deletions and
insertions only, so such calls count as false positives. Prints one line:
the number of calls, of DEL/INS calls of at least 50 bases, and how many of
each start within FLANK bases of a truth INV record.
"""
import gzip
import sys


def records(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def info(fields):
    out = {}
    for item in fields[7].split(";"):
        key, _, value = item.partition("=")
        out[key] = value
    return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    flank = int(sys.argv[3]) if len(sys.argv) == 4 else 600
    inversions = []
    for f in records(sys.argv[1]):
        i = info(f)
        if i.get("SVTYPE") == "INV":
            inversions.append((f[0], int(f[1]), int(i["END"])))
    calls = large = calls_near = large_near = 0
    for f in records(sys.argv[2]):
        i = info(f)
        lengths = [abs(int(x)) for x in i.get("SVLEN", "0").split(",") if x.lstrip("-").isdigit()]
        is_large = i.get("SVTYPE") in ("DEL", "INS") and bool(lengths) and lengths[0] >= 50
        near = any(c == f[0] and s - flank <= int(f[1]) <= e + flank for c, s, e in inversions)
        calls += 1
        large += is_large
        calls_near += near
        large_near += near and is_large
    print("calls %d (%d near inversions); DEL/INS >= 50 bp %d (%d near inversions); inversions %d"
          % (calls, calls_near, large, large_near, len(inversions)))


if __name__ == "__main__":
    main()
