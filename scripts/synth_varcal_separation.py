#!/usr/bin/env python3
"""Writes a recalibration run whose good and bad sites are told apart by
their annotations.

OUT/ref.fa and OUT/calls.vcf: GOOD "good" SNP sites and BAD "bad" ones in
random order along one contig s1, with the annotations QD, FS, SOR, MQ,
ReadPosRankSum and MQRankSum. The bad sites draw QD, FS, SOR, MQ and
ReadPosRankSum from clearly shifted distributions; MQRankSum is the same
for both and missing at a tenth of all sites. OUT/truth.vcf lists the good
sites (a training and truth resource). Options:
  --aggregate N     N more good sites in OUT/aggregate.vcf, also in truth.vcf
  --outliers N      N more good sites in calls.vcf, in truth.vcf, with a QD
                    far beyond the others
  --only-nontraining NAME  an annotation NAME present at the bad sites only
  --constant NAME   an annotation NAME with one value at every good site
  --discrete NAME   an annotation NAME that is 0 at every site but a share
                    (--share, 0.1) of them, where it is a normal draw: a
                    rank-sum test where every read has the same mapping
                    quality
  --empty           calls.vcf without records
  --vectors FILE    instead of the VCFs: the good sites' annotation vectors
                    (no missing values), each annotation normalised by the
                    mean and population standard deviation of those sites,
                    one line per site

usage: synth_varcal_separation.py OUT [--good N] [--bad N] [--seed S] [options]
"""
import argparse
import math
import os
import random

NAMES = ["QD", "FS", "SOR", "MQ", "ReadPosRankSum", "MQRankSum"]
GOOD = {"QD": (20, 5), "FS": (0, 3), "SOR": (0.8, 0.3), "MQ": (59, 1.5), "ReadPosRankSum": (0, 1),
        "MQRankSum": (0, 1)}
BAD = {"QD": (8, 3), "FS": (12, 3), "SOR": (2.2, 0.4), "MQ": (52, 2.5), "ReadPosRankSum": (-2.5, 1),
       "MQRankSum": (0, 1)}


def draw(rng, table, name):
    m, s = table[name]
    v = rng.gauss(m, s)
    return abs(v) if name == "FS" else v


def annotations(rng, table, missing=True):
    vals = {n: draw(rng, table, n) for n in NAMES}
    if missing and rng.random() < 0.1:
        del vals["MQRankSum"]
    return vals


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--good", type=int, default=20000)
    ap.add_argument("--bad", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--aggregate", type=int, default=0)
    ap.add_argument("--outliers", type=int, default=0)
    ap.add_argument("--only-nontraining")
    ap.add_argument("--constant")
    ap.add_argument("--discrete")
    ap.add_argument("--share", type=float, default=0.1)
    ap.add_argument("--empty", action="store_true")
    ap.add_argument("--vectors")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    if a.vectors:
        rows = [[v for v in (lambda d: [d[n] for n in NAMES])(annotations(rng, GOOD, False))] for _ in range(a.good)]
        cols = list(zip(*rows))
        stats = []
        for c in cols:
            m = sum(c) / len(c)
            stats.append((m, math.sqrt(sum((x - m) ** 2 for x in c) / len(c))))
        with open(a.vectors, "w") as f:
            for r in rows:
                f.write(" ".join("%.17g" % ((x - m) / s) for x, (m, s) in zip(r, stats)) + "\n")
        return
    kinds = ["good"] * a.good + ["bad"] * a.bad + ["agg"] * a.aggregate + ["outlier"] * a.outliers
    rng.shuffle(kinds)
    length = 20 * len(kinds) + 1000
    seq = "".join(rng.choice("ACGT") for _ in range(length))
    with open(os.path.join(a.out, "ref.fa"), "w") as f:
        f.write(">s1\n")
        for i in range(0, length, 60):
            f.write(seq[i:i + 60] + "\n")
    head = ["##fileformat=VCFv4.2", "##contig=<ID=s1,length=%d>" % length]
    head += ['##INFO=<ID=%s,Number=1,Type=Float,Description="%s">' % (n, n) for n in NAMES + ["XA", "XC"]]
    head.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
    files = {n: open(os.path.join(a.out, n + ".vcf"), "w") for n in ("calls", "truth", "aggregate")}
    for f in files.values():
        f.write("\n".join(head) + "\n")
    for i, kind in enumerate(kinds):
        if a.empty:
            break
        pos = 500 + 20 * i
        ref = seq[pos - 1]
        alt = rng.choice([b for b in "ACGT" if b != ref])
        vals = annotations(rng, BAD if kind == "bad" else GOOD)
        if kind == "outlier":
            vals["QD"] = 1000.0
        if a.only_nontraining and kind == "bad":
            vals[a.only_nontraining] = rng.gauss(0, 1)
        if a.discrete:
            vals[a.discrete] = rng.gauss(0, 1) if rng.random() < a.share else 0.0
        if a.constant:
            vals[a.constant] = 3.0 if kind != "bad" else rng.gauss(0, 1)
        info = ";".join("%s=%.3f" % (k, v) for k, v in vals.items())
        line = "s1\t%d\t.\t%s\t%s\t50\tPASS\t%s\n" % (pos, ref, alt, info)
        files["aggregate" if kind == "agg" else "calls"].write(line)
        if kind != "bad":
            files["truth"].write("s1\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (pos, ref, alt))
    for f in files.values():
        f.close()


if __name__ == "__main__":
    main()
