#!/usr/bin/env python3
"""Holds vmodel_dump's feature rows against vmodel_features.py, the
re-implementation, on whole files.

    whole_line_check.py DUMP VCF...             every file must be read alike
    whole_line_check.py DUMP --fixtures DIR     the *.vcf and *.vcf.gz of DIR;
                                                files named bad_* must fail on
                                                both sides, the others pass

Rows must come in the same order with the same contig, position and kind;
integer features, codes and sentinels must be equal, the other values equal
within a relative 1e-12 (NaN matches NaN, infinities match by sign).
"""
import glob
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import vmodel_features as vf  # noqa: E402


def parse(text):
    rows = []
    for line in text.splitlines():
        cols = line.split("\t")
        rows.append((cols[0], int(cols[1]), cols[2], [float(v) for v in cols[3:]]))
    return rows


def same(name, a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if name in vf.INTEGER_FEATURES or a == vf.MISSING or b == vf.MISSING or math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= 1e-12 * max(abs(a), abs(b))


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return p.returncode, p.stdout, p.stderr


def check(dump, path, expect_failure=False):
    """Returns (rows compared, problems)."""
    rc_c, out_c, err_c = run([dump, path])
    rc_p, out_p, err_p = run([sys.executable, os.path.join(HERE, "vmodel_features.py"), path])
    if expect_failure:
        if rc_c == 0 or rc_p == 0:
            return 0, ["%s: expected both to fail, vmodel_dump %d, python %d" % (path, rc_c, rc_p)]
        return 0, []
    if rc_c != 0 or rc_p != 0:
        return 0, ["%s: vmodel_dump %d (%s), python %d (%s)" % (path, rc_c, err_c.strip(), rc_p, err_p.strip())]
    a, b = parse(out_c), parse(out_p)
    problems = []
    if len(a) != len(b):
        problems.append("%s: %d rows from vmodel_dump, %d from python" % (path, len(a), len(b)))
    for ra, rb in zip(a, b):
        if ra[:3] != rb[:3]:
            problems.append("%s: row %s against %s" % (path, ra[:3], rb[:3]))
            break
        for name, x, y in zip(vf.FEATURES, ra[3], rb[3]):
            if not same(name, x, y):
                problems.append("%s:%s:%d %s %s: vmodel_dump %r, python %r" % (path, ra[0], ra[1], ra[2], name, x, y))
    return len(a), problems


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    dump = args[0]
    jobs = []
    if args[1] == "--fixtures":
        files = sorted(glob.glob(os.path.join(args[2], "*.vcf")) + glob.glob(os.path.join(args[2], "*.vcf.gz")))
        jobs = [(f, os.path.basename(f).startswith("bad_")) for f in files]
    else:
        jobs = [(f, False) for f in args[1:]]
    if not jobs:
        sys.exit("whole_line_check: no VCF files")
    total, problems, failed = 0, [], 0
    for path, bad in jobs:
        n, p = check(dump, path, bad)
        print("%s: %s" % (os.path.basename(path), "both refused" if bad and not p else "%d rows" % n))
        total += n
        problems += p
        failed += bool(p)
    for p in problems[:50]:
        print(p)
    print("%d passed, %d failed" % (len(jobs) - failed, failed))
    if problems or total == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
