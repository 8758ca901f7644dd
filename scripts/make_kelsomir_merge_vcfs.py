#!/usr/bin/env python3
"""Writes the inputs of Kelsomir's output-merge benchmark: a coordinate-sorted
small-variant VCF and a coordinate-sorted SV VCF of a tumor-normal pair over a
synthetic 24-contig genome of human-like contig lengths.

    make_kelsomir_merge_vcfs.py OUT-DIR SMALL-RECORDS SV-RECORDS [SEED]

Writes OUT-DIR/small.vcf and OUT-DIR/sv.vcf (plain text; the caller
compresses and indexes them). One SV record in ten fails its filter, one in
three is IMPRECISE with confidence intervals, and the SV lengths run from 50
bases to 100 kb.
"""
import random
import sys

CONTIGS = [("chr%d" % (i + 1), n) for i, n in enumerate(
    [248956422, 242193529, 198295559, 190214555, 181538259, 170805979, 159345973, 145138636, 138394717,
     133797422, 135086622, 133275309, 114364328, 107043718, 101991189, 90338345, 83257441, 80373285,
     58617616, 64444167, 46709983, 50818468])] + [("chrX", 156040895), ("chrY", 57227415)]
GENOME = sum(n for _, n in CONTIGS)


def header(extra):
    lines = ["##fileformat=VCFv4.2"]
    lines += ["##contig=<ID=%s,length=%d>" % c for c in CONTIGS]
    lines += extra
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL")
    return "\n".join(lines) + "\n"


SMALL_DEFS = [
    '##FILTER=<ID=germline_risk,Description="Evidence in the normal">',
    '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
    '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Tumor LOD">',
    '##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal LOD">',
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
    '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">',
    '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fraction">',
]
SV_DEFS = [
    '##ALT=<ID=DEL,Description="Deletion">',
    '##ALT=<ID=DUP,Description="Duplication">',
    '##ALT=<ID=INV,Description="Inversion">',
    '##FILTER=<ID=LowQual,Description="Low quality">',
    '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="SV type">',
    '##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="SV length">',
    '##INFO=<ID=END,Number=1,Type=Integer,Description="End position">',
    '##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description="Imprecise">',
    '##INFO=<ID=CIPOS,Number=2,Type=Integer,Description="Confidence interval around POS">',
    '##INFO=<ID=CIEND,Number=2,Type=Integer,Description="Confidence interval around END">',
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
]


def per_contig(total):
    """Record counts per contig, proportional to its length."""
    counts = [total * n // GENOME for _, n in CONTIGS]
    counts[0] += total - sum(counts)
    return counts


def write_small(path, total, rng):
    bases = "ACGT"
    with open(path, "w") as out:
        out.write(header(SMALL_DEFS))
        for (name, length), n in zip(CONTIGS, per_contig(total)):
            chunk = []
            for pos in sorted(rng.randrange(1, length - 10) for _ in range(n)):
                ref = bases[pos & 3]
                kind = pos % 10
                if kind == 0:
                    ref, alt = ref + "TG", ref
                elif kind == 1:
                    alt = ref + "CA"
                else:
                    alt = bases[(pos + 1) & 3]
                dp = 20 + pos % 80
                alt_n = 3 + pos % 17
                chunk.append("%s\t%d\t.\t%s\t%s\t.\t%s\tDP=%d;TLOD=%.2f;NLOD=%.2f\tGT:AD:AF\t0/1:%d,%d:%.3f\t0/0:%d,0:0.000\n"
                             % (name, pos, ref, alt, "PASS" if pos % 7 else "germline_risk", dp, alt_n * 2.3,
                                dp / 7.0, dp - alt_n, alt_n, alt_n / dp, dp))
                if len(chunk) >= 50000:
                    out.write("".join(chunk))
                    chunk = []
            out.write("".join(chunk))


def write_sv(path, total, rng):
    kinds = ["DEL", "DUP", "INV"]
    with open(path, "w") as out:
        out.write(header(SV_DEFS))
        k = 0
        for (name, length), n in zip(CONTIGS, per_contig(total)):
            for pos in sorted(rng.randrange(1, length - 200000) for _ in range(n)):
                kind = kinds[k % 3]
                size = int(50 * (2000 ** rng.random()))
                info = "SVTYPE=%s;SVLEN=%d;END=%d" % (kind, -size if kind == "DEL" else size, pos + size)
                if k % 3 == 1:
                    info += ";IMPRECISE;CIPOS=-%d,%d;CIEND=-%d,%d" % (10 + k % 90, 10 + k % 90, 5 + k % 40, 5 + k % 40)
                out.write("%s\t%d\tsv%d\tN\t<%s>\t.\t%s\t%s\tGT\t0/1\t0/0\n"
                          % (name, pos, k, kind, "LowQual" if k % 10 == 0 else "PASS", info))
                k += 1


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    out_dir, small_n, sv_n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) == 5 else 91)
    write_small(out_dir + "/small.vcf", small_n, rng)
    write_sv(out_dir + "/sv.vcf", sv_n, rng)


if __name__ == "__main__":
    main()
