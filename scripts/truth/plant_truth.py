#!/usr/bin/env python3
"""Plants a phased diploid truth set into a reference and writes both haplotypes.

Variants land where callers find them hard as well as where they are easy:
SNPs anywhere, indels preferably inside homopolymers and tandem repeats
(where their placement is ambiguous), a few SNP pairs a base or two apart
(multi-nucleotide changes), and multi-allelic sites whose two haplotypes
carry different alternates. Genotypes are phased; about 60% are
heterozygous. Runs of N, and the bases next to them, get no variant, and the
confident regions written beside the truth leave them out.

usage: plant_truth.py REF.fa SEED OUTDIR [hifi]
With hifi, for the HiFi mode of the harness, repeat-length indels are three
times as frequent and come almost only at repeats, as HiFi callers are
judged on them. Writes OUTDIR/truth.vcf (sorted, not normalised), OUTDIR/hap1.fa,
OUTDIR/hap2.fa and OUTDIR/confident.bed
"""
import random
import sys

SNP_RATE = 1 / 900
INDEL_RATE = 1 / 6000
# Variants keep this distance, so that each haplotype is a simple edit.
MIN_GAP = 12


def read_fasta(path):
    contigs, name, parts = [], None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if name is not None:
                    contigs.append((name, "".join(parts)))
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line)
    if name is not None:
        contigs.append((name, "".join(parts)))
    return contigs


def write_fasta(path, contigs):
    with open(path, "w") as out:
        for name, seq in contigs:
            out.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                out.write(seq[i:i + 60] + "\n")


def repeat_unit_at(seq, pos):
    """The shortest unit (1-6 bases) repeated at least 3 times from pos, or None."""
    for k in range(1, 7):
        unit = seq[pos:pos + k]
        if len(unit) < k or "N" in unit:
            return None
        copies = 1
        while seq[pos + copies * k:pos + (copies + 1) * k] == unit:
            copies += 1
        if copies >= 3:
            return unit
    return None


def other_base(rng, base, avoid=""):
    return rng.choice([b for b in "ACGT" if b != base and b not in avoid])


def pick_genotype(rng):
    r = rng.random()
    if r < 0.30:
        return (0, 1)
    if r < 0.60:
        return (1, 0)
    return (1, 1)


# The HiFi mode's repeat-length indels: this many times INDEL_RATE * 4, and
# only this fraction of the tries away from a repeat goes ahead.
HIFI_INDEL_FACTOR = 3
HIFI_NON_REPEAT = 0.05


def plant_contig(rng, name, seq, hifi=False):
    """Returns the contig's variants as (pos0, ref, [alts], (a1, a2))."""
    upper = seq.upper()
    variants = []
    last_end = -MIN_GAP
    pos = 10
    n = len(upper)
    while pos < n - 30:
        r = rng.random()
        if pos - last_end < MIN_GAP or "N" in upper[max(0, pos - 20):pos + 40]:
            pos += 1
            continue
        if r < SNP_RATE:
            ref = upper[pos]
            kind = rng.random()
            if kind < 0.06:
                # A second SNP one or two bases on: callers may merge the two.
                gap = rng.randint(1, 2)
                ref = upper[pos:pos + gap + 1]
                alt = other_base(rng, ref[0]) + ref[1:gap] + other_base(rng, ref[gap])
                variants.append((pos, ref, [alt], pick_genotype(rng)))
                last_end = pos + len(ref)
            elif kind < 0.10:
                a1 = other_base(rng, ref)
                a2 = other_base(rng, ref, a1)
                variants.append((pos, ref, [a1, a2], (1, 2)))
                last_end = pos + 1
            else:
                variants.append((pos, ref, [other_base(rng, ref)], pick_genotype(rng)))
                last_end = pos + 1
        elif r < SNP_RATE + INDEL_RATE * 4 * (HIFI_INDEL_FACTOR if hifi else 1):
            # Indels four times as often near repeats: try here only when one
            # starts right after this base, otherwise rarely.
            unit = repeat_unit_at(upper, pos + 1)
            if unit is None and rng.random() > (HIFI_NON_REPEAT if hifi else 0.25):
                pos += 1
                continue
            anchor = upper[pos]
            if unit is not None:
                size = len(unit) * rng.choice([1, 1, 1, 2, 3])
                inserted = (unit * 3)[:size]
            else:
                size = min(40, max(1, int(rng.expovariate(1 / 4.0)) + 1))
                inserted = "".join(rng.choice("ACGT") for _ in range(size))
            if rng.random() < 0.5:
                ref, alt = anchor, anchor + inserted
            else:
                deleted = upper[pos + 1:pos + 1 + size]
                if "N" in deleted or len(deleted) < size:
                    pos += 1
                    continue
                ref, alt = anchor + deleted, anchor
            variants.append((pos, ref, [alt], pick_genotype(rng)))
            last_end = pos + len(ref)
            pos = last_end
            continue
        pos += 1
    return variants


def apply(seq, variants, hap):
    out, at = [], 0
    for pos, ref, alts, gt in variants:
        allele = gt[hap]
        if allele == 0:
            continue
        out.append(seq[at:pos])
        alt = alts[allele - 1]
        # keep the reference's case on the bases the variant leaves alone
        out.append(alt if seq[pos:pos + len(ref)].isupper() else alt.lower())
        at = pos + len(ref)
    out.append(seq[at:])
    return "".join(out)


def confident(seq, margin=50):
    """Intervals (0-based, half-open) at least margin bases from any N."""
    upper = seq.upper()
    spans, start, i = [], 0, 0
    while i < len(upper):
        if upper[i] != "N":
            i += 1
            continue
        run = i
        while i < len(upper) and upper[i] == "N":
            i += 1
        if run - margin > start:
            spans.append((start, run - margin))
        start = i + margin
    if start < len(upper):
        spans.append((start, len(upper)))
    return spans


def main():
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[4] != "hifi"):
        sys.exit(__doc__)
    ref_path, seed, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    hifi = len(sys.argv) == 5
    rng = random.Random(seed)
    contigs = read_fasta(ref_path)
    hap1, hap2 = [], []
    with open(outdir + "/truth.vcf", "w") as vcf, open(outdir + "/confident.bed", "w") as bed:
        vcf.write("##fileformat=VCFv4.2\n")
        for name, seq in contigs:
            vcf.write("##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        vcf.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttruth\n")
        for name, seq in contigs:
            variants = plant_contig(rng, name, seq, hifi)
            for pos, ref, alts, gt in variants:
                vcf.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%d|%d\n" % (name, pos + 1, ref, ",".join(alts), *gt))
            hap1.append((name, apply(seq, variants, 0)))
            hap2.append((name, apply(seq, variants, 1)))
            for b, e in confident(seq):
                bed.write("%s\t%d\t%d\n" % (name, b, e))
    write_fasta(outdir + "/hap1.fa", hap1)
    write_fasta(outdir + "/hap2.fa", hap2)


if __name__ == "__main__":
    main()
