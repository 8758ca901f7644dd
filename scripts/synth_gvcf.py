#!/usr/bin/env python3
"""Writes a synthetic single-sample gVCF over a reference, and copies of it.

No caller in this toolkit writes gVCFs yet, so the joint-genotyping
benchmarks stand on generated ones: a template gVCF with reference blocks
(banded by a drifting GQ, with DP and MIN_DP), heterozygous and homozygous
SNPs, insertions and deletions with PL, AD, DP and the raw INFO values a
germline caller leaves (DP, RAW_MQ, MQRankSum, ReadPosRankSum), about one
variant per VARIANT_SPACING bases. The copies differ only in their sample
name (S0001, S0002, ...): they measure how the genotyper scales with the
number of inputs, not how well it genotypes.

usage: synth_gvcf.py REF.fa CONTIG LENGTH SEED COPIES OUT_DIR [VARIANT_SPACING]
Writes OUT_DIR/template.g.vcf and OUT_DIR/S0001.g.vcf ... (plain text; the
caller compresses and indexes them).
"""
import os
import random
import sys

HEADER = """##fileformat=VCFv4.2
##ALT=<ID=NON_REF,Description="Represents any possible alternative allele at this location">
##FILTER=<ID=LowQual,Description="Low quality">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths for the ref and alt alleles in the order listed">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth">
##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype Quality">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum DP observed within the GVCF block">
##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Normalized, Phred-scaled likelihoods for genotypes">
##GVCFBlock0-10=minGQ=0(inclusive),maxGQ=10(exclusive)
##GVCFBlock10-20=minGQ=10(inclusive),maxGQ=20(exclusive)
##GVCFBlock20-60=minGQ=20(inclusive),maxGQ=60(exclusive)
##GVCFBlock60-99=minGQ=60(inclusive),maxGQ=99(exclusive)
##INFO=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth">
##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">
##INFO=<ID=MQRankSum,Number=1,Type=Float,Description="Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities">
##INFO=<ID=RAW_MQ,Number=1,Type=Float,Description="Raw data for RMS Mapping Quality">
##INFO=<ID=ReadPosRankSum,Number=1,Type=Float,Description="Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias">
"""


def read_contig(path, name):
    seq, on = [], False
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                on = line[1:].split()[0] == name
                continue
            if on:
                seq.append(line.strip())
    return "".join(seq).upper()


def main():
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    ref_path, contig, length, seed, copies, out = sys.argv[1:7]
    spacing = int(sys.argv[7]) if len(sys.argv) > 7 else 300
    length, copies = int(length), int(copies)
    rng = random.Random(int(seed))
    seq = read_contig(ref_path, contig)[:length]
    os.makedirs(out, exist_ok=True)
    lines = []
    pos = 1
    while pos <= len(seq):
        gap = rng.randint(spacing // 2, spacing * 3 // 2)
        stop = min(len(seq), pos + gap)
        # reference blocks up to the variant, cut where the GQ band changes
        while pos < stop:
            n = rng.randint(20, 200)
            end = min(stop - 1, pos + n - 1)
            if end < pos:
                break
            dp = rng.randint(8, 40)
            gq = min(99, dp * 3)
            lines.append("%s\t%d\t.\t%s\t<NON_REF>\t.\t.\tEND=%d\tGT:DP:GQ:MIN_DP:PL\t0/0:%d:%d:%d:0,%d,%d"
                         % (contig, pos, seq[pos - 1], end, dp, gq, max(1, dp - 3), gq, gq * 10))
            pos = end + 1
        if pos > len(seq) or seq[pos - 1] == "N":
            pos += 1
            continue
        kind = rng.random()
        ref = seq[pos - 1]
        dp = rng.randint(15, 45)
        if kind < 0.8:
            alt = rng.choice([b for b in "ACGT" if b != ref])
            reflen = 1
        elif kind < 0.9:
            alt = ref + "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 4)))
            reflen = 1
        else:
            reflen = rng.randint(2, 5)
            if pos + reflen - 1 > len(seq) or "N" in seq[pos - 1:pos - 1 + reflen]:
                pos += 1
                continue
            ref = seq[pos - 1:pos - 1 + reflen]
            alt = ref[0]
        hom = rng.random() < 0.35
        alt_n = dp if hom else dp // 2
        ad = "%d,%d,0" % (dp - alt_n, alt_n)
        pl = "%d,%d,0,%d,%d,%d" % (dp * 30, dp * 3, dp * 30, dp * 3 + 10, dp * 30 + 20) if hom else \
            "%d,0,%d,%d,%d,%d" % (dp * 12, dp * 15, dp * 12 + 5, dp * 15 + 5, dp * 30)
        info = "DP=%d;MQRankSum=%.3f;RAW_MQ=%d.00;ReadPosRankSum=%.3f" % (
            dp, rng.uniform(-2, 2), dp * 3600, rng.uniform(-2, 2))
        lines.append("%s\t%d\t.\t%s\t%s,<NON_REF>\t%d.0\t.\t%s\tGT:AD:DP:GQ:PL\t%s:%s:%d:99:%s"
                     % (contig, pos, ref, alt, dp * 10, info, "1/1" if hom else "0/1", ad, dp, pl))
        pos += reflen
    header = HEADER + "##contig=<ID=%s,length=%d>\n" % (contig, len(read_contig(ref_path, contig)))
    body = "\n".join(lines) + "\n"
    with open(os.path.join(out, "template.g.vcf"), "w") as f:
        f.write(header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTEMPLATE\n" + body)
    for i in range(1, copies + 1):
        with open(os.path.join(out, "S%04d.g.vcf" % i), "w") as f:
            f.write(header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS%04d\n" % i + body)


if __name__ == "__main__":
    main()
