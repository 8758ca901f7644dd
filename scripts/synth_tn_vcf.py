#!/usr/bin/env python3
"""Writes a labelled tumour-normal call set, shaped as the somatic caller
writes it, for the somatic filter to be judged on.

OUTDIR/ref.fa (with its .fai): random bases on two contigs long enough for
N records 150 bases apart. OUTDIR/calls.vcf: N records, coordinate-sorted,
samples TUMOR and NORMAL, with the caller's INFO keys (AS_SB_TABLE, DP,
ECNT, MBQ, MFRL, MMQ, MPOS, NALOD, NLOD, POPAF, TLOD; PON, RPA, RU, STR
where they apply) and FORMAT GT:AD:AF:DP:F1R2:F2R1:SB (PGT:PID:PS on
phased calls). OUTDIR/calls.vcf.stats: the caller's statistics file
("callable"). OUTDIR/classes.tsv: CHROM, POS and the class of every record.
OUTDIR/contamination.table: the tumour's contamination (0.1), as the
contamination model writes it. OUTDIR/orientation_priors.table: an
orientation prior table of the tumour in which C>T F1R2 and G>A F2R1
artifacts are common. OUTDIR/segments.table: the tumour's segmentation
table, one balanced segment per contig.

Classes: somatic (tumour allele fraction 0.05-0.5, clean normal, every
value ordinary) and one artifact class per filter built: base_qual (low
ALT MBQ), map_qual (low ALT MMQ), position (MPOS 0), clustered_events
(ECNT 4), panel_of_normals (PON flag), multiallelic (two strong ALTs),
normal_artifact (the ALT in the normal's reads too, NALOD negative) and
haplotype (a somatic-looking call phased with a low-MMQ artifact 30-90
bases before it, on the same PGT and PID; the artifact itself is map_qual),
strand_bias (every alt read on the forward strand), germline (heterozygous
in the tumour and the normal, common POPAF), weak_evidence (two alt reads),
contamination (a common allele at half the contamination fraction),
orientation (C>T or G>A with every alt read in one orientation) and
slippage (one unit less of a long repeat, at a stutter's fraction).
Somatic calls have their reads split evenly between strands and
orientations, as true variants do.
The same SEED gives the same files.

usage: synth_tn_vcf.py SEED N OUTDIR
"""
import math
import os
import random
import sys

SPACING = 150
CLASSES = ["somatic"] * 18 + ["base_qual", "map_qual", "position", "clustered_events", "panel_of_normals",
                              "multiallelic", "normal_artifact", "haplotype", "strand_bias", "germline",
                              "weak_evidence", "contamination", "orientation", "slippage"]
CONTAMINATION = 0.1
INFO_LINES = [
    '##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description="Allele-specific forward/reverse read counts">',
    '##INFO=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth">',
    '##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Number of events in this haplotype">',
    '##INFO=<ID=MBQ,Number=R,Type=Integer,Description="median base quality">',
    '##INFO=<ID=MFRL,Number=R,Type=Integer,Description="median fragment length">',
    '##INFO=<ID=MMQ,Number=R,Type=Integer,Description="median mapping quality">',
    '##INFO=<ID=MPOS,Number=A,Type=Integer,Description="median distance from end of read">',
    '##INFO=<ID=NALOD,Number=A,Type=Float,Description="Negative log 10 odds of artifact in normal">',
    '##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal log 10 likelihood ratio">',
    '##INFO=<ID=POPAF,Number=A,Type=Float,Description="negative log 10 population allele frequencies">',
    '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Log 10 likelihood ratio score of variant">',
    '##INFO=<ID=PON,Number=0,Type=Flag,Description="site found in panel of normals">',
    '##INFO=<ID=RPA,Number=R,Type=Integer,Description="Number of times tandem repeat unit is repeated">',
    '##INFO=<ID=RU,Number=1,Type=String,Description="Tandem repeat unit (bases)">',
    '##INFO=<ID=STR,Number=0,Type=Flag,Description="Variant is a short tandem repeat">',
]
FORMAT_LINES = [
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
    '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">',
    '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions">',
    '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Read depth">',
    '##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description="Reads in F1R2 orientation">',
    '##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description="Reads in F2R1 orientation">',
    '##FORMAT=<ID=SB,Number=4,Type=Integer,Description="Per-sample strand counts">',
    '##FORMAT=<ID=PGT,Number=1,Type=String,Description="Physical phasing haplotype">',
    '##FORMAT=<ID=PID,Number=1,Type=String,Description="Physical phasing ID">',
    '##FORMAT=<ID=PS,Number=1,Type=Integer,Description="Phasing set">',
]


def tlod(alt, depth, af):
    """log10 likelihood ratio of alt reads at fraction af against errors (1e-3)."""
    err = 1e-3
    ref = depth - alt
    hit = alt * math.log10(af * (1 - err) + (1 - af) * err / 3) + ref * math.log10((1 - af) * (1 - err) + af * err / 3)
    null = alt * math.log10(err / 3) + ref * math.log10(1 - err)
    return max(hit - null, 0.0)


def split(rng, n):
    a = rng.randint(0, n)
    return a, n - a


def coin_split(rng, n):
    a = sum(1 for _ in range(n) if rng.random() < 0.5)
    return a, n - a


def sample_column(rng, ad, gt, phase=None, one_orientation=False):
    depth = sum(ad)
    af = ",".join("%.3f" % (a / depth if depth else 0) for a in ad[1:])
    f1r2, f2r1 = [], []
    sb = []
    for i, a in enumerate(ad):
        x, y = coin_split(rng, a)
        if one_orientation and i > 0:
            x, y = a, 0
        f1r2.append(x)
        f2r1.append(y)
    sb = list(split(rng, ad[0])) + list(split(rng, sum(ad[1:])))
    col = "%s:%s:%s:%d:%s:%s:%s" % (gt, ",".join(map(str, ad)), af, depth, ",".join(map(str, f1r2)),
                                   ",".join(map(str, f2r1)), ",".join(map(str, sb)))
    if phase:
        col += ":%s:%s:%d" % phase
    return col


class Call:
    def __init__(self, rng, klass):
        self.klass = klass
        self.tumor_depth = rng.randint(50, 110)
        self.normal_depth = rng.randint(25, 45)
        self.af = rng.uniform(0.05, 0.5)
        self.alts = 1
        self.mbq, self.mmq, self.mpos, self.ecnt = 30, 60, rng.randint(15, 40), rng.randint(1, 2)
        self.pon = False
        self.normal_alt_share = 0.0
        self.phase = None
        self.one_strand = False
        self.one_orientation = False
        self.popaf = 6.0
        self.alt_reads = None  # fixed tumour alt count, else drawn from af
        self.slip = False


def make_call(rng, klass):
    c = Call(rng, klass)
    if klass == "base_qual":
        c.mbq = rng.randint(5, 15)
    elif klass == "map_qual":
        c.mmq = rng.randint(5, 20)
    elif klass == "position":
        c.mpos = 0
    elif klass == "clustered_events":
        c.ecnt = 4
    elif klass == "panel_of_normals":
        c.pon = True
    elif klass == "multiallelic":
        c.alts = 2
    elif klass == "normal_artifact":
        c.af = rng.uniform(0.15, 0.4)
        c.normal_alt_share = rng.uniform(0.1, 0.3)
    elif klass == "strand_bias":
        c.af = rng.uniform(0.15, 0.4)
        c.one_strand = True
    elif klass == "germline":
        c.af = rng.uniform(0.4, 0.6)
        c.normal_alt_share = rng.uniform(0.4, 0.6)
        c.popaf = rng.uniform(0.3, 1.0)
    elif klass == "weak_evidence":
        c.alt_reads = 2
        c.tumor_depth = rng.randint(80, 110)
    elif klass == "contamination":
        c.tumor_depth = rng.randint(150, 250)
        c.af = CONTAMINATION / 2
        c.popaf = rng.uniform(0.2, 0.5)
    elif klass == "orientation":
        c.af = rng.uniform(0.1, 0.3)
        c.one_orientation = True
    elif klass == "slippage":
        c.af = rng.uniform(0.04, 0.07)
        c.slip = True
    return c


def record(rng, chrom, pos, seq, c):
    ref_base = seq[pos - 1]
    others = [b for b in "ACGT" if b != ref_base]
    rng.shuffle(others)
    alts = others[:c.alts]
    ref = ref_base
    if c.one_orientation:
        # The artifacts of the prior table: C>T in F1R2, G>A in F2R1 reads.
        alts = ["T" if ref_base == "C" else "A" if ref_base == "G" else "T"]
    if c.slip:
        ref, alts = seq[pos - 1:pos + 1], [ref_base]
    # Tumour reads: each ALT at the call's fraction (two ALTs share it).
    t_alt = []
    for _ in alts:
        k = sum(1 for _ in range(c.tumor_depth) if rng.random() < c.af / len(alts))
        t_alt.append(c.alt_reads if c.alt_reads is not None else max(k, 3))
    t_ref = max(c.tumor_depth - sum(t_alt), 1)
    n_alt = [int(round(c.normal_depth * c.normal_alt_share / len(alts))) for _ in alts]
    n_ref = c.normal_depth - sum(n_alt)
    t_ad, n_ad = [t_ref] + t_alt, [n_ref] + n_alt
    tl = [tlod(a, sum(t_ad), max(a / sum(t_ad), 1e-3)) for a in t_alt]
    if c.normal_alt_share > 0:
        nalod = [-round(rng.uniform(1.0, 3.0), 2) for _ in alts]
        nlod = [round(rng.uniform(-3, 0.5), 2) for _ in alts]
    else:
        nalod = [round(0.3 * c.normal_depth * 0.043 + rng.uniform(0, 0.5), 2) for _ in alts]
        nlod = [round(c.normal_depth * 0.25, 2) for _ in alts]
    strands = [(a, 0) if c.one_strand else coin_split(rng, a) for a in t_alt]
    info = [
        "AS_SB_TABLE=%d,%d|%s" % (t_ref // 2, t_ref - t_ref // 2, "|".join("%d,%d" % s for s in strands)),
        "DP=%d" % (sum(t_ad) + sum(n_ad)),
        "ECNT=%d" % c.ecnt,
        "MBQ=%s" % ",".join(["30"] + [str(c.mbq)] * len(alts)),
        "MFRL=%s" % ",".join(str(rng.randint(280, 320)) for _ in range(len(alts) + 1)),
        "MMQ=%s" % ",".join(["60"] + [str(c.mmq)] * len(alts)),
        "MPOS=%s" % ",".join([str(c.mpos)] * len(alts)),
        "NALOD=%s" % ",".join("%.2f" % v for v in nalod),
        "NLOD=%s" % ",".join("%.2f" % v for v in nlod),
        "POPAF=%s" % ",".join(["%.2f" % c.popaf] * len(alts)),
    ]
    if c.pon:
        info.append("PON")
    if c.slip:
        info += ["RPA=10,9", "RU=%s" % seq[pos], "STR"]
    info.append("TLOD=%s" % ",".join("%.2f" % v for v in tl))
    fmt = "GT:AD:AF:DP:F1R2:F2R1:SB" + (":PGT:PID:PS" if c.phase else "")
    gt_t = "0/1" if len(alts) == 1 else "0/1/2"
    gt_n = "0/0"
    tumor = sample_column(rng, t_ad, gt_t.replace("/", "|") if c.phase else gt_t, c.phase, c.one_orientation)
    normal = sample_column(rng, n_ad, gt_n.replace("/", "|") if c.phase else gt_n, c.phase)
    return "\t".join([chrom, str(pos), ".", ref, ",".join(alts), ".", ".", ";".join(info), fmt, tumor, normal])


def write_orientation_priors(path):
    """Every three-base context; an artifact state's prior is 0.02 for C>T
    (F1R2) and G>A (F2R1), 1e-4 for other alt bases, 0 for the middle base."""
    bases = "ACGT"
    comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
    with open(path, "w") as f:
        f.write("#<METADATA>SAMPLE=TUMOR\n")
        f.write("context\trev_comp\t" + "\t".join("f1r2_" + b.lower() for b in bases) + "\t" +
                "\t".join("f2r1_" + b.lower() for b in bases) +
                "\thom_ref\tgermline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n")
        for a in bases:
            for m in bases:
                for z in bases:
                    ctx = a + m + z
                    f1 = [0.0 if b == m else (0.02 if (m, b) == ("C", "T") else 1e-4) for b in bases]
                    f2 = [0.0 if b == m else (0.02 if (m, b) == ("G", "A") else 1e-4) for b in bases]
                    rest = 1.0 - sum(f1) - sum(f2)
                    states = f1 + f2 + [rest - 0.003, 0.001, 0.001, 0.001]
                    rc = "".join(comp[x] for x in reversed(ctx))
                    f.write("%s\t%s\t%s\t1000\t10\n" % (ctx, rc, "\t".join("%g" % v for v in states)))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    seed, n, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    per_contig = (n + 1) // 2
    length = per_contig * SPACING + 2 * SPACING
    contigs = [("c1", length), ("c2", length)]
    seqs = {}
    with open(os.path.join(out, "ref.fa"), "w") as fa, open(os.path.join(out, "ref.fa.fai"), "w") as fai:
        offset = 0
        for name, size in contigs:
            seq = "".join(rng.choices("ACGT", k=size))
            seqs[name] = seq
            fa.write(">%s\n" % name)
            offset += len(name) + 2
            fai.write("%s\t%d\t%d\t60\t61\n" % (name, size, offset))
            for i in range(0, size, 60):
                fa.write(seq[i:i + 60] + "\n")
            offset += size + (size + 59) // 60
    lines, labels = [], []
    written = 0
    for name, size in contigs:
        pos = SPACING
        while written < n and pos < size - SPACING:
            klass = rng.choice(CLASSES)
            if klass == "haplotype" and n - written >= 2:
                pid = "%d_%s_X" % (pos, seqs[name][pos - 1])
                artifact = make_call(rng, "map_qual")
                artifact.phase = ("0|1", pid, pos)
                lines.append(record(rng, name, pos, seqs[name], artifact))
                labels.append((name, pos, "map_qual"))
                near = pos + rng.randint(30, 90)
                call = make_call(rng, "somatic")
                call.af = rng.uniform(0.15, 0.5)
                call.phase = ("0|1", pid, pos)
                lines.append(record(rng, name, near, seqs[name], call))
                labels.append((name, near, "haplotype"))
                written += 2
            else:
                if klass == "haplotype":
                    klass = "somatic"
                if klass == "orientation" and seqs[name][pos - 1] not in "CG":
                    klass = "somatic"
                c = make_call(rng, klass)
                lines.append(record(rng, name, pos, seqs[name], c))
                labels.append((name, pos, klass))
                written += 1
            pos += SPACING
    with open(os.path.join(out, "calls.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        f.write('##FILTER=<ID=PASS,Description="All filters passed">\n')
        for line in INFO_LINES + FORMAT_LINES:
            f.write(line + "\n")
        for name, size in contigs:
            f.write("##contig=<ID=%s,length=%d>\n" % (name, size))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n")
        for line in lines:
            f.write(line + "\n")
    with open(os.path.join(out, "calls.vcf.stats"), "w") as f:
        f.write("statistic\tvalue\ncallable\t%d\n" % sum(size for _, size in contigs))
    with open(os.path.join(out, "contamination.table"), "w") as f:
        f.write("sample\tcontamination\terror\nTUMOR\t%.4f\t0.0050\n" % CONTAMINATION)
    write_orientation_priors(os.path.join(out, "orientation_priors.table"))
    with open(os.path.join(out, "segments.table"), "w") as f:
        f.write("#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\n")
        for name, size in contigs:
            f.write("%s\t1\t%d\t0.5\n" % (name, size))
    with open(os.path.join(out, "classes.tsv"), "w") as f:
        for name, pos, klass in labels:
            f.write("%s\t%d\t%s\n" % (name, pos, klass))


if __name__ == "__main__":
    main()
