#!/usr/bin/env python3
"""The FS of gVCF lines (computed from the SB table when FS and SOR are
absent) against Fisher's exact test in rational arithmetic.

    fs_oracle_test.py VMODEL_DUMP

2,000 seeded random SB tables with sums up to 1,000, and a few edge tables,
become one gVCF line each. A table above 400 reads is first scaled to 200
(each cell times 200 / sum in doubles, truncated), then the two-sided p-value
is summed exactly with math.comb and fractions over the tables of the same
margins whose probability is at most p0 * (1 + 1e-10). FS must equal
-10 * log10(p) within 1e-9 (0 where p is 1), and stay -999 for tables of
2 reads or fewer.
"""
import math
import os
import random
import subprocess
import sys
import tempfile
from fractions import Fraction

MISSING = -999


def scaled(t):
    n = sum(t)
    if n > 400:
        return [int(x * (200.0 / n)) for x in t]
    return list(t)


def exact_fs(t):
    a, b, c, d = scaled(t)
    r1, r2, c1 = a + b, c + d, a + c
    n = r1 + r2
    whole = math.comb(n, c1)

    def p(x):  # the table with first cell x under the same margins
        return Fraction(math.comb(r1, x) * math.comb(r2, c1 - x), whole)

    p0 = p(a)
    cut = p0 * (1 + Fraction(1, 10 ** 10))
    total = sum((q for q in (p(x) for x in range(max(0, c1 - r2), min(r1, c1) + 1)) if q <= cut), Fraction(0))
    if total >= 1:
        return 0.0
    return -10 * math.log10(total)


def tables(rng):
    out = [(0, 0, 0, 0), (1, 1, 0, 0), (1, 1, 1, 0), (3, 0, 0, 3), (1, 1, 1, 1), (100, 100, 100, 100),
           (101, 100, 100, 100), (1000, 0, 0, 0), (0, 0, 0, 1000), (250, 250, 250, 250), (400, 0, 0, 0),
           (0, 401, 0, 0), (333, 167, 3, 497)]
    while len(out) < 2000:
        n = rng.randint(0, 1000)
        if rng.random() < 0.3:
            n = rng.randint(0, 40)
        weights = [rng.random() ** 3 for _ in range(4)]
        cuts = sorted(rng.randint(0, n) for _ in range(3))
        cells = [cuts[0], cuts[1] - cuts[0], cuts[2] - cuts[1], n - cuts[2]]
        if rng.random() < 0.5:  # skewed tables: strand bias of every strength
            s = sum(weights) or 1
            cells = [int(n * w / s) for w in weights]
        out.append(tuple(cells))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fs_oracle_test.py VMODEL_DUMP")
    rng = random.Random(20260105)
    tabs = tables(rng)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sb.g.vcf")
        with open(path, "w") as f:
            f.write("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n")
            for i, t in enumerate(tabs):
                f.write("c\t%d\t.\tA\tC,<NON_REF>\t30\t.\tDP=10\tGT:SB\t0/1:%d,%d,%d,%d\n" % ((i + 1) * 10, *t))
        p = subprocess.run([sys.argv[1], path], stdout=subprocess.PIPE, text=True)
        if p.returncode != 0:
            sys.exit("vmodel_dump failed with status %d" % p.returncode)
    rows = [line.split("\t") for line in p.stdout.splitlines()]
    if len(rows) != len(tabs):
        sys.exit("%d rows for %d tables" % (len(rows), len(tabs)))
    failed, zeros = 0, 0
    for t, row in zip(tabs, rows):
        fs = float(row[3 + 2])  # FS is feature 2
        want = MISSING if sum(t) <= 2 else exact_fs(t)
        zeros += want == 0.0
        if not abs(fs - want) <= 1e-9:
            failed += 1
            if failed <= 20:
                print("SB %s: FS %r, exact %r" % (t, fs, want))
    print("tables with p = 1 (FS 0): %d" % zeros)
    print("%d passed, %d failed" % (len(tabs) - failed, failed))
    if failed or zeros == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
