#!/usr/bin/env python3
"""Plants a population of SNV sites and draws two individuals from it.

Sites land about once per 100 bases (gaps of 50-150, never on or beside an
N), each with an alternate base and a population allele frequency drawn
evenly from 0.01 to 0.5. Both individuals take each haplotype's allele by
Hardy-Weinberg: the alternate with the site's frequency. The first
individual is the sample, the second its contaminant. In the sample's
tumour one region of the first contig, from 40% to 70% of its length, has
lost haplotype 2 and carries haplotype 1 twice (a copy-neutral loss of
heterozygosity); its normal cells keep both.

usage: plant_population.py REF.fa SEED OUTDIR
writes OUTDIR/population.vcf (INFO AF and POP={REF=1-f,ALT=f}),
OUTDIR/genotypes.vcf (the sample's non-reference sites, unphased, sample
"individual1"), OUTDIR/loh.bed, and the haplotypes OUTDIR/ind1_hap1.fa,
ind1_hap2.fa, ind1_hap2_loh.fa (haplotype 2 with the lost region taken from
haplotype 1), ind2_hap1.fa and ind2_hap2.fa.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_truth import read_fasta, write_fasta  # noqa: E402

MIN_GAP, MAX_GAP = 50, 150
MIN_AF, MAX_AF = 0.01, 0.5
LOH_FROM, LOH_TO = 0.4, 0.7


def plant_sites(rng, seq):
    """[(pos0, ref, alt, f)] along one contig."""
    sites = []
    pos = rng.randint(MIN_GAP, MAX_GAP)
    while pos < len(seq) - 1:
        ref = seq[pos].upper()
        if ref in "ACGT" and "N" not in seq[pos - 1:pos + 2].upper():
            alt = rng.choice([b for b in "ACGT" if b != ref])
            sites.append((pos, ref, alt, round(rng.uniform(MIN_AF, MAX_AF), 4)))
        pos += rng.randint(MIN_GAP, MAX_GAP)
    return sites


def draw_haplotypes(rng, sites):
    """Per site, the alleles (0 reference, 1 alternate) of two haplotypes."""
    return [(int(rng.random() < f), int(rng.random() < f)) for _, _, _, f in sites]


def haplotype(seq, sites, alleles, h):
    out = list(seq)
    for (pos, _, alt, _), gt in zip(sites, alleles):
        if gt[h]:
            out[pos] = alt
    return "".join(out)


def main():
    ref_path, seed, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed * 7919 + 17)
    contigs = read_fasta(ref_path)
    header = ["##fileformat=VCFv4.2"]
    header += ["##contig=<ID=%s,length=%d>" % (name, len(seq)) for name, seq in contigs]
    population = header + [
        '##INFO=<ID=AF,Number=A,Type=Float,Description="Population allele frequency">',
        '##INFO=<ID=POP,Number=.,Type=String,Description="Allele frequencies of the population">',
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]
    genotypes = header + ['##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tindividual1"]
    haps = {k: [] for k in ("ind1_hap1", "ind1_hap2", "ind1_hap2_loh", "ind2_hap1", "ind2_hap2")}
    name0, seq0 = contigs[0]
    loh = (name0, int(len(seq0) * LOH_FROM) // 1000 * 1000, int(len(seq0) * LOH_TO) // 1000 * 1000)
    for name, seq in contigs:
        sites = plant_sites(rng, seq)
        ind1 = draw_haplotypes(rng, sites)
        ind2 = draw_haplotypes(rng, sites)
        for (pos, ref, alt, f), gt in zip(sites, ind1):
            info = "AF=%g;POP={%s=%g,%s=%g}" % (f, ref, round(1 - f, 4), alt, f)
            population.append("%s\t%d\t.\t%s\t%s\t.\t.\t%s" % (name, pos + 1, ref, alt, info))
            if sum(gt):
                genotypes.append("%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t%s" % (
                    name, pos + 1, ref, alt, "1/1" if sum(gt) == 2 else "0/1"))
        hap1, hap2 = haplotype(seq, sites, ind1, 0), haplotype(seq, sites, ind1, 1)
        haps["ind1_hap1"].append((name, hap1))
        haps["ind1_hap2"].append((name, hap2))
        if name == loh[0]:
            hap2 = hap2[:loh[1]] + hap1[loh[1]:loh[2]] + hap2[loh[2]:]
        haps["ind1_hap2_loh"].append((name, hap2))
        haps["ind2_hap1"].append((name, haplotype(seq, sites, ind2, 0)))
        haps["ind2_hap2"].append((name, haplotype(seq, sites, ind2, 1)))
    for path, lines in (("population.vcf", population), ("genotypes.vcf", genotypes)):
        with open(os.path.join(outdir, path), "w") as out:
            out.write("\n".join(lines) + "\n")
    for key, seqs in haps.items():
        write_fasta(os.path.join(outdir, key + ".fa"), seqs)
    with open(os.path.join(outdir, "loh.bed"), "w") as out:
        out.write("%s\t%d\t%d\n" % loh)


if __name__ == "__main__":
    main()
