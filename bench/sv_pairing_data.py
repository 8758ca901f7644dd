#!/usr/bin/env python3
"""Synthetic input for the SV breakend-pairing benchmark.

Writes into OUTDIR: ref.fa (+ .fai; N-filled contigs), reads.sam (a header
with one read group, sample "tumor"), data.vcf (the first stage's evidence
data lines: planted junction pairs, each seen from both sides, plus random
clips) and mate.vcf (header only). The caller bgzips and indexes them.

  sv_pairing_data.py OUTDIR BREAKENDS [SEED]
"""
import random
import sys

CONTIGS = [("b1", 4000000), ("b2", 3000000), ("b3", 3000000)]
FLANK = 60  # clip and anchor bases of every breakend


def text(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def line(contig, pos, side, ref, alt, support):
    # Texts in reference orientation: an R breakend's anchor before its
    # junction, an L breakend's after it.
    info = "end=%d;rct=%d;type=%s;ref=%s;alt=%s;tmapq=%d;rd=%d" % (pos + 1, support, side, ref, alt, 60 * support,
                                                                     3 * support)
    return (contig, pos, "%s\t%d\t*\t*\t*\t*\t*\t%s\n" % (contig, pos, info))


def main():
    out, n = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    rows = []
    planted = n // 10  # a fifth of the breakends are the two sides of planted junctions
    for _ in range(planted):
        inserted = rng.randrange(0, 6)
        t = text(rng, FLANK) + text(rng, inserted) + text(rng, FLANK)
        ja, jb = FLANK, FLANK + inserted
        ca, cb = rng.choice(CONTIGS), rng.choice(CONTIGS)
        pa = rng.randrange(1000, ca[1] - 1000)
        pb = rng.randrange(1000, cb[1] - 1000)
        rows.append(line(ca[0], pa, "R", t[:ja], t[ja:ja + FLANK], rng.randrange(4, 30)))
        rows.append(line(cb[0], pb, "L", t[jb:], t[jb - FLANK:jb], rng.randrange(4, 30)))
    for _ in range(n - 2 * planted):
        c = rng.choice(CONTIGS)
        rows.append(line(c[0], rng.randrange(1000, c[1] - 1000), rng.choice("LR"), text(rng, FLANK),
                         text(rng, FLANK), rng.randrange(4, 30)))
    order = {name: i for i, (name, _) in enumerate(CONTIGS)}
    rows.sort(key=lambda r: (order[r[0]], r[1]))
    header = "##fileformat=VCFv4.1\n" + "".join("##contig=<ID=%s,length=%d>\n" % c for c in CONTIGS) + \
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    with open(out + "/data.vcf", "w") as f:
        f.write(header)
        f.writelines(r[2] for r in rows)
    with open(out + "/mate.vcf", "w") as f:
        f.write(header)
    with open(out + "/ref.fa", "w") as fa, open(out + "/ref.fa.fai", "w") as fai:
        offset = 0
        for name, length in CONTIGS:
            fa.write(">%s\n" % name)
            offset += len(name) + 2
            fai.write("%s\t%d\t%d\t100\t101\n" % (name, length, offset))
            full, rest = divmod(length, 100)
            fa.write(("N" * 100 + "\n") * full)
            if rest:
                fa.write("N" * rest + "\n")
            offset += full * 101 + (rest + 1 if rest else 0)
    with open(out + "/reads.sam", "w") as f:
        f.write("@HD\tVN:1.6\tSO:coordinate\n")
        f.writelines("@SQ\tSN:%s\tLN:%d\n" % c for c in CONTIGS)
        f.write("@RG\tID:t\tSM:tumor\n")
    print("breakends: %d (%d planted junctions)" % (len(rows), planted))


main()
