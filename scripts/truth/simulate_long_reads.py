#!/usr/bin/env python3
"""Simulates long reads from one haplotype FASTA, as FASTQ on standard output.

usage: simulate_long_reads.py HAP.fa SEED DEPTH PREFIX [accurate|noisy] [MEAN:SD]

Read lengths are log-normal around 12 kb, or normal with MEAN and SD bases
when given (kept within 2-40 kb and the contig), starts uniform, both
strands. The accurate profile errs at about
0.5% of bases, mostly insertions and deletions of one base in homopolymers;
the noisy one at about 10% (substitutions, insertions and deletions alike).
Names are PREFIX plus a running number, so reads of several haplotypes stay
unique. The same seed gives the same reads.
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_truth import read_fasta  # noqa: E402

COMP = str.maketrans("ACGTN", "TGCAN")
PROFILES = {
    # (errors per base, share that are homopolymer indels, share substitutions)
    "accurate": (0.005, 0.7, 0.2),
    "noisy": (0.10, 0.2, 0.35),
}


def in_homopolymer(s, i):
    return (i > 0 and s[i - 1] == s[i]) or (i + 1 < len(s) and s[i + 1] == s[i])


def add_errors(rng, s, profile):
    rate, hp_share, sub_share = PROFILES[profile]
    n = len(s)
    count = 0
    # Poisson by exponential gaps, so long reads cost no per-base draws.
    positions = []
    at = rng.expovariate(rate)
    while at < n:
        positions.append(int(at))
        at += rng.expovariate(rate)
    out, prev = [], 0
    for p in positions:
        if p < prev:
            continue
        r = rng.random()
        if r < hp_share:
            # a homopolymer indel: look for a run close by
            q = p
            while q < min(n, p + 20) and not in_homopolymer(s, q):
                q += 1
            if q >= n:
                continue
            out.append(s[prev:q])
            if rng.random() < 0.5:
                out.append(s[q] * 2)  # one base more
            prev = q + 1
        elif r < hp_share + sub_share:
            out.append(s[prev:p])
            out.append(rng.choice([b for b in "ACGT" if b != s[p]]))
            prev = p + 1
        elif rng.random() < 0.5:
            out.append(s[prev:p + 1])
            out.append(rng.choice("ACGT"))
            prev = p + 1
        else:
            out.append(s[prev:p])
            prev = p + 1
        count += 1
    out.append(s[prev:])
    return "".join(out)


def main():
    path, seed, depth, prefix = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    profile = sys.argv[5] if len(sys.argv) > 5 else "accurate"
    if profile not in PROFILES:
        sys.exit("simulate_long_reads: unknown profile %s (accurate or noisy)" % profile)
    normal = None
    if len(sys.argv) > 6:
        try:
            normal = tuple(float(x) for x in sys.argv[6].split(":"))
        except ValueError:
            normal = ()
        if len(normal) != 2 or normal[0] <= 0 or normal[1] < 0:
            sys.exit("simulate_long_reads: read length %s is not MEAN:SD" % sys.argv[6])
    contigs = read_fasta(path)
    names = [n for n, _ in contigs]
    seqs = {n: seq.upper() for n, seq in contigs}
    rng = random.Random(seed)
    out = sys.stdout
    number = 0
    for name in names:
        seq = seqs[name]
        target = depth * len(seq)
        made = 0
        while made < target:
            if normal:
                length = int(round(rng.gauss(*normal)))
            else:
                length = int(round(rng.lognormvariate(math.log(12000), 0.45)))
            length = max(2000, min(40000, length, len(seq)))
            start = rng.randint(0, len(seq) - length)
            piece = seq[start:start + length]
            made += length
            if piece.count("N") > length // 2:
                continue
            if rng.random() < 0.5:
                piece = piece.translate(COMP)[::-1]
            read = add_errors(rng, piece.replace("N", rng.choice("ACGT")), profile)
            number += 1
            out.write("@%s%d\n%s\n+\n%s\n" % (prefix, number, read, "?" * len(read)))


if __name__ == "__main__":
    main()
