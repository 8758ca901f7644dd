#!/usr/bin/env python3
"""The SV quality model written out again from its tables, as an oracle.

Reads one case a line from standard input and prints its QUAL (repr):
  P mapq1 sup1 mapq2 sup2 after1 after2 leftExt rightExt d same pos1 pos2 offset resolve
  I mapq1 sup1 mapq2 sup2 after1 after2 before1 before2 bpos1 bpos2 leftExt rightExt dB dF
and, for the resolvers of paired breakends (read-pair counts, no nearby call):
  B mapq1 sup1 mapq2 sup2 after1 after2 leftExt rightExt count1 count2 same pos1 pos2 offset resolve
  N mapq1 sup1 mapq2 sup2 after1 after2 before1 before2 bpos1 bpos2 leftExt rightExt count1 count2 fixed
(count1 of B is the ramp 4 input: 2147483647 where no count is taken; fixed
1: both extension inputs are 2147483647 // 10.)
"""
import sys

RAMPS = [(6, 40, 11 / 34), (20, 40, 0.1), (10, 20, 1.4), (0, 2, -15), (0, 10, 3.2),
         (-600, 0, 1 / 60), (-1000, -500, 0.02), (5, 10, 0.2), (0, 20, -1.5), (20, 50, 1 / 3)]


def ramp(r, x):
    lo, hi, w = RAMPS[r]
    return 0.0 if x <= lo else w * (min(x, hi) - lo)


def c_div10(v):
    return int(v / 10) if v >= 0 else -int(-v / 10)


def pair(f):
    m1, s1, m2, s2, a1, a2, le, re, d, same, p1, p2, off, res = (int(x) for x in f)
    span = -abs(p2 - p1) if same else -2147483647
    off_term = ramp(8, off) / (10 if res == 0 else 1)
    total = (ramp(0, min(m1 / s1, m2 / s2)) + ramp(1, min(a1, a2)) + ramp(2, min(le, re)) + ramp(3, 0)
             + ramp(4, 0) + ramp(5, -d) + ramp(6, span) + ramp(7, min(s1, s2)) + off_term)
    return max(0.0, total)


def insertion(f):
    m1, s1, m2, s2, a1, a2, b1, b2, q1, q2, le, re, db, df = (int(x) for x in f)
    xb = max(ramp(5, -db), ramp(4, c_div10(le)))
    xf = max(ramp(5, -df), ramp(4, c_div10(re)))
    total = (ramp(0, min(m1 / s1, m2 / s2)) + ramp(1, min(a1, a2)) + ramp(9, min(b1, b2)) + ramp(3, 0)
             + ramp(7, min(s1, s2)) + ramp(8, abs(q1 - q2)) / 10 + min(xb, xf))
    return max(0.0, total)


FAR = 2147483647


def resolved_pair(f):
    m1, s1, m2, s2, a1, a2, le, re, c1, c2, same, p1, p2, off, res = (int(x) for x in f)
    span = -abs(p2 - p1) if same else -FAR
    off_term = ramp(8, off) / (10 if res == 0 else 1)
    total = (off_term + ramp(0, min(m1 / s1, m2 / s2)) + ramp(1, min(a1, a2)) + ramp(2, min(le, re))
             + ramp(3, c2) + ramp(4, c1) + ramp(5, -FAR) + ramp(6, span) + ramp(7, min(s1, s2)))
    return max(0.0, total)


def resolved_insertion(f):
    m1, s1, m2, s2, a1, a2, b1, b2, q1, q2, le, re, c1, c2, fixed = (int(x) for x in f)
    e1, e2 = (FAR // 10, FAR // 10) if fixed else (c_div10(le), c_div10(re))
    far = ramp(5, -FAR)
    total = (ramp(0, min(m1 / s1, m2 / s2)) + ramp(1, min(a1, a2)) + ramp(9, min(b1, b2)) + ramp(3, c2)
             + ramp(3, c1) + min(max(far, ramp(4, e1)), max(far, ramp(4, e2))) + ramp(7, min(s1, s2))
             + ramp(8, abs(q1 - q2)) / 10)
    return max(0.0, total)


KINDS = {"P": pair, "I": insertion, "B": resolved_pair, "N": resolved_insertion}
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    print(repr(KINDS[f[0]](f[1:])))
