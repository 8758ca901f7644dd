#!/usr/bin/env python3
"""Checks TNcnv's het-site files against bcftools' allele depths.

usage: check_tncnv_counts.py COUNTS.tsv NORMAL.het TUMOR.het HETS.tsv

COUNTS.tsv holds `bcftools query -f '%CHROM\t%POS\t%REF\t%ALT[\t%AD]\n'`
of `bcftools mpileup -a AD ... TUMOR.bam NORMAL.bam` (the tumor's column
first). Every position where the normal's counts (REF = AD[0], ALT = the
sum of the others) reach --min-reads and pass the two-sided binomial test at
1/2 above --p must be a line of NORMAL.het with those counts, and no other
position; the tumor's counts there are a line of TUMOR.het when they reach
--min-reads. HETS.tsv (contig, 0-based position, ref, alt) lists the planted
germline het SNPs: at least --recall of those with normal depth >= the
minimum must be found. Prints the counts and exits 1 on any difference.
"""
import argparse
import math
import sys


def two_sided_p(n, k):
    """2 P(X <= k), X ~ Binomial(n, 1/2)."""
    tail = sum(math.comb(n, i) for i in range(k + 1))
    return 2 * tail / 2 ** n


def ad(field):
    if field in (".", ""):
        return []
    return [0 if v == "." else int(v) for v in field.split(",")]


def read_het(path, header):
    out = {}
    with open(path) as f:
        for i, line in enumerate(f):
            if header and i == 0:
                if line != "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n":
                    sys.exit("%s: header line %r" % (path, line))
                continue
            c, p, r, a = line.rstrip("\n").split("\t")
            out[(c, int(p))] = (int(r), int(a))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("counts")
    ap.add_argument("normal")
    ap.add_argument("tumor")
    ap.add_argument("hets")
    ap.add_argument("--min-reads", type=int, default=15)
    ap.add_argument("--p", type=float, default=0.05)
    ap.add_argument("--recall", type=float, default=0.93)
    args = ap.parse_args()
    want_normal, want_tumor, depth = {}, {}, {}
    seen = set()
    for line in open(args.counts):
        c, p, ref, alt, t_ad, n_ad = line.rstrip("\n").split("\t")
        alleles = [ref] + alt.split(",")
        # The SNP line of a position; indel lines share its position.
        if len(ref) != 1 or any(len(a) != 1 and a != "<*>" for a in alleles) or (c, p) in seen:
            continue
        seen.add((c, p))
        if ref not in "ACGT":
            continue
        key = (c, int(p))
        normal, tumor = ad(n_ad), ad(t_ad)
        n = sum(normal)
        depth[key] = n
        if n < args.min_reads:
            continue
        m = max(normal)
        if m == n or two_sided_p(n, n - m) <= args.p:
            continue
        want_normal[key] = (normal[0], n - normal[0])
        if sum(tumor) >= args.min_reads:
            want_tumor[key] = (tumor[0], sum(tumor) - tumor[0])
    got_normal = read_het(args.normal, True)
    got_tumor = read_het(args.tumor, False)
    fail = []
    for name, want, got in (("normal", want_normal, got_normal), ("tumor", want_tumor, got_tumor)):
        missing = sorted(set(want) - set(got))
        extra = sorted(set(got) - set(want))
        differ = sorted(k for k in set(want) & set(got) if want[k] != got[k])
        print("%s: %d sites, %d missing, %d extra, %d with other counts" % (name, len(want), len(missing), len(extra),
                                                                           len(differ)))
        for k in missing[:5]:
            fail.append("%s site %s:%d missing (bcftools %s)" % (name, k[0], k[1], want[k]))
        for k in extra[:5]:
            fail.append("%s site %s:%d %s not in bcftools' (depth %s)" % (name, k[0], k[1], got[k], depth.get(k)))
        for k in differ[:5]:
            fail.append("%s site %s:%d: ours %s, bcftools %s" % (name, k[0], k[1], got[k], want[k]))
        if missing or extra or differ:
            fail.append("%s: %d missing, %d extra, %d differ" % (name, len(missing), len(extra), len(differ)))
    planted = [(l.split("\t")[0], int(l.split("\t")[1]) + 1) for l in open(args.hets)]
    deep = [k for k in planted if depth.get(k, 0) >= args.min_reads]
    found = sum(1 for k in deep if k in got_normal)
    share = found / len(deep) if deep else 0
    print("planted hets with normal depth >= %d: %d, found %d (%.3f)" % (args.min_reads, len(deep), found, share))
    if share < args.recall:
        fail.append("found %.3f of the planted hets, below %.2f" % (share, args.recall))
    for f in fail:
        print(f, file=sys.stderr)
    sys.exit(1 if fail else 0)


if __name__ == "__main__":
    main()
