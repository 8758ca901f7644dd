#!/usr/bin/env python3
"""Plants oxidation (8-oxoguanine) artifacts into a copy of a harness tumour BAM.

    plant_oxidation.py REF.fa IN.bam OUT.bam SITES.tsv SEED [--share 0.02]
                       [--prob 0.3] [--contexts AGG,CGA,TGC]

A share of the G sites of each chosen G-centred context (xGy) is planted,
drawn on either strand: a G of the forward strand (reference G, context xGy)
or of the reverse strand (reference C, context revcomp(xGy)). Oxidised G
reads as T in the reads sequenced from its own strand, so at a forward site
every F1R2 read (first of pair forward or second of pair reverse; unpaired
reads when reverse) that shows the reference G carries T instead with
probability --prob, and at a reverse site every F2R1 read showing C carries
A. Changed reads lose their MD and NM tags, which no longer hold.

OUT.bam is written with its index; SITES.tsv lists the planted sites
(contig, 1-based position, the G-centred context, the strand of the G) after
a line naming the contexts, the share and the probability. The generator is
this script's own, seeded from SEED, so the harness's small-variant truth of
a seed is untouched. SAM text goes through samtools; only the Python
standard library is used.
"""
import argparse
import bisect
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_calls import read_reference  # noqa: E402

COMPLEMENT = str.maketrans("ACGTN", "TGCAN")
CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def choose_sites(ref, contexts, share, rng):
    """Per context, round(share * candidates) sites drawn from its G sites on both strands."""
    candidates = {c: [] for c in contexts}
    reverse = {revcomp(c): c for c in contexts}
    for contig in sorted(ref):
        seq = ref[contig]
        for p in range(1, len(seq) - 1):
            tri = seq[p - 1:p + 2]
            if tri in candidates:
                candidates[tri].append((contig, p, "+"))
            elif tri in reverse:
                candidates[reverse[tri]].append((contig, p, "-"))
    sites = {}
    for c in contexts:
        pool = candidates[c]
        for contig, p, strand in rng.sample(pool, round(share * len(pool))):
            sites.setdefault(contig, {})[p] = (c, strand)
    return sites


def is_f1r2(flag):
    reverse = bool(flag & 0x10)
    first = bool(flag & 0x1) and bool(flag & 0x40)
    return reverse != first


def plant_read(fields, sites, starts, prob, rng):
    """Changes the read's bases at planted sites; True when any changed."""
    flag = int(fields[1])
    if flag & 0x4 or fields[5] == "*" or fields[2] not in sites:
        return False
    contig_sites, contig_starts = sites[fields[2]], starts[fields[2]]
    pos = int(fields[3]) - 1
    ops = [(int(n), op) for n, op in CIGAR.findall(fields[5])]
    span = sum(n for n, op in ops if op in "MDN=X")
    i = bisect.bisect_left(contig_starts, pos)
    if i == len(contig_starts) or contig_starts[i] >= pos + span:
        return False
    f1r2 = is_f1r2(flag)
    seq = list(fields[9])
    changed = False
    r, q = pos, 0
    for n, op in ops:
        if op in "M=X":
            for k in range(n):
                site = contig_sites.get(r + k)
                if site is None:
                    continue
                strand = site[1]
                want, alt = ("G", "T") if strand == "+" else ("C", "A")
                if f1r2 != (strand == "+") or seq[q + k] != want:
                    continue
                if rng.random() < prob:
                    seq[q + k] = alt
                    changed = True
            r += n
            q += n
        elif op in "DN":
            r += n
        elif op in "IS":
            q += n
    if changed:
        fields[9] = "".join(seq)
        fields[11:] = [t for t in fields[11:] if not t.startswith(("MD:", "NM:"))]
    return changed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("ref")
    ap.add_argument("bam_in")
    ap.add_argument("bam_out")
    ap.add_argument("sites_out")
    ap.add_argument("seed", type=int)
    ap.add_argument("--share", type=float, default=0.02)
    ap.add_argument("--prob", type=float, default=0.3)
    ap.add_argument("--contexts", default="AGG,CGA,TGC")
    args = ap.parse_args()
    contexts = args.contexts.split(",")
    for c in contexts:
        if len(c) != 3 or c[1] != "G" or set(c) - set("ACGT"):
            sys.exit("plant_oxidation: %s is not a G-centred context" % c)
    # Its own stream of the seed: the harness's other generators are untouched.
    rng = random.Random("oxidation-%d" % args.seed)
    ref = read_reference(args.ref)
    sites = choose_sites(ref, contexts, args.share, rng)
    starts = {contig: sorted(s) for contig, s in sites.items()}
    with open(args.sites_out, "w") as out:
        out.write("#contexts=%s share=%g prob=%g seed=%d\n" % (",".join(contexts), args.share, args.prob,
                                                              args.seed))
        out.write("contig\tpos\tcontext\tstrand\n")
        for contig in sorted(sites):
            for p in sorted(sites[contig]):
                c, strand = sites[contig][p]
                out.write("%s\t%d\t%s\t%s\n" % (contig, p + 1, c, strand))
    reader = subprocess.Popen(["samtools", "view", "-h", args.bam_in], stdout=subprocess.PIPE, text=True)
    writer = subprocess.Popen(["samtools", "view", "-b", "-o", args.bam_out, "-"], stdin=subprocess.PIPE, text=True)
    changed = 0
    for line in reader.stdout:
        if line.startswith("@"):
            writer.stdin.write(line)
            continue
        fields = line.rstrip("\n").split("\t")
        if plant_read(fields, sites, starts, args.prob, rng):
            changed += 1
            line = "\t".join(fields) + "\n"
        writer.stdin.write(line)
    writer.stdin.close()
    if reader.wait() != 0 or writer.wait() != 0:
        sys.exit("plant_oxidation: samtools failed on %s" % args.bam_in)
    if subprocess.call(["samtools", "index", args.bam_out]) != 0:
        sys.exit("plant_oxidation: samtools index failed on %s" % args.bam_out)
    print("plant_oxidation: %d sites, %d reads changed" % (sum(len(s) for s in sites.values()), changed),
          file=sys.stderr)


if __name__ == "__main__":
    main()
