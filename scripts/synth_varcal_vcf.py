#!/usr/bin/env python3
"""Writes a reference and the inputs of a recalibration run over it.

OUT/ref.fa: random bases on the contigs given. OUT/calls.vcf: about RECORDS
candidate sites, sites-only, with the six annotations QD, MQ, FS, SOR,
ReadPosRankSum and MQRankSum (each sometimes absent or unreadable, FS often
0 and MQ often 60 so that the jitter has work), other INFO keys around
them, FILTER PASS, ".", LowQual or "q10;LowQual", and every allele kind
but symbolic ones: biallelic and multi-allelic SNPs, MNPs, insertions,
deletions (some long enough to cross many steps), SNP-and-indel sites and
"." against one base. Three resources at a share of the sites (some with
other alleles, some filtered, some at positions of their own):
OUT/hapmap.vcf (SNPs), OUT/omni.vcf (SNPs) and OUT/dbsnp.vcf (SNPs and
indels); and OUT/aggregate.vcf, a few sites of another call set. All plain,
coordinate-sorted VCF.

usage: synth_varcal_vcf.py OUT SEED RECORDS NAME:LENGTH [NAME:LENGTH ...]
"""
import os
import random
import sys

TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}
OTHERS = {b: [x for x in "ACGT" if x != b] for b in "ACGT"}
FILTERS = ["PASS"] * 14 + ["."] * 2 + ["LowQual"] * 3 + ["q10;LowQual"]


def write_reference(path, rng, contigs):
    seqs = {}
    with open(path, "w") as f:
        for name, length in contigs:
            seq = "".join(rng.choices("ACGT", k=length))
            seqs[name] = seq
            f.write(">%s\n" % name)
            for i in range(0, length, 60):
                f.write(seq[i:i + 60])
                f.write("\n")
    return seqs


def header(contigs, extra=""):
    h = ["##fileformat=VCFv4.2"]
    h += ["##contig=<ID=%s,length=%d>" % c for c in contigs]
    h.append(extra.rstrip("\n")) if extra else None
    h.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
    return "\n".join(h) + "\n"


def alleles(rng, seq, pos):
    """(REF, ALT) of a site at 0-based pos."""
    ref = seq[pos]
    k = rng.random()
    if k < 0.55:
        return ref, TRANSITION[ref] if rng.random() < 0.67 else rng.choice(OTHERS[ref])
    if k < 0.60:
        a, b = rng.sample(OTHERS[ref], 2)
        return ref, a + "," + b
    if k < 0.63:
        r2 = seq[pos:pos + 2]
        return r2, "".join(rng.choice(OTHERS[c]) for c in r2)
    if k < 0.76:
        return ref, ref + "".join(rng.choices("ACGT", k=rng.randint(1, 6)))
    if k < 0.89:
        n = rng.randint(1, 6) if rng.random() < 0.95 else rng.randint(1500, 4000)
        return seq[pos:pos + n + 1], ref
    if k < 0.92:
        return ref, rng.choice(OTHERS[ref]) + "," + ref + "AT"
    if k < 0.93:
        return ref, "."
    return ref, rng.choice(OTHERS[ref])


def number(rng, fmt, lo, hi):
    r = rng.random()
    if r < 0.03:
        return None  # absent
    if r < 0.04:
        return ""  # empty
    if r < 0.045:
        return "NA"  # unreadable
    return fmt % rng.uniform(lo, hi)


def info(rng):
    fields = ["AC=1", "AF=0.500", "AN=2", "DP=%d" % rng.randint(5, 90)]
    fs = "0.000" if rng.random() < 0.4 else number(rng, "%.3f", 0, 60)
    mq = "60.00" if rng.random() < 0.5 else number(rng, "%.2f", 20, 70)
    vals = [("QD", number(rng, "%.2f", 0, 35)), ("MQ", mq), ("FS", fs), ("SOR", number(rng, "%.3f", 0, 8)),
            ("ReadPosRankSum", number(rng, "%.3f", -4, 4)), ("MQRankSum", number(rng, "%.3f", -6, 3))]
    for key, v in vals:
        if v is not None:
            fields.append("%s=%s" % (key, v))
    if rng.random() < 0.3:
        fields.append("ExcessHet=%.4f" % rng.uniform(0, 5))
    return ";".join(fields)


def is_snp_like(ref, alt):
    return all(len(a) == len(ref) for a in alt.split(","))


def main():
    out, seed, records = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    contigs = [(c.split(":")[0], int(c.split(":")[1])) for c in sys.argv[4:]]
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    seqs = write_reference(os.path.join(out, "ref.fa"), rng, contigs)
    total = sum(l for _, l in contigs)
    gap = max(2, total // max(records, 1))
    files = {n: open(os.path.join(out, n + ".vcf"), "w") for n in ("calls", "hapmap", "omni", "dbsnp", "aggregate")}
    infos = "".join('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (k, n, t, k) for k, n, t in (
        ("AC", "A", "Integer"), ("AF", "A", "Float"), ("AN", "1", "Integer"), ("DP", "1", "Integer"),
        ("QD", "1", "Float"), ("MQ", "1", "Float"), ("FS", "1", "Float"), ("SOR", "1", "Float"),
        ("ReadPosRankSum", "1", "Float"), ("MQRankSum", "1", "Float"), ("ExcessHet", "1", "Float")))
    filters = "".join('##FILTER=<ID=%s,Description="%s">\n' % (k, k) for k in ("LowQual", "q10"))
    for n, f in files.items():
        f.write(header(contigs, filters + (infos if n in ("calls", "aggregate") else "")))
    for name, length in contigs:
        seq = seqs[name]
        pos = rng.randint(1, gap)
        while pos + 4100 < length:
            ref, alt = alleles(rng, seq, pos)
            p1 = pos + 1
            aggregate = rng.random() < 0.02
            target = files["aggregate"] if aggregate else files["calls"]
            target.write("%s\t%d\t.\t%s\t%s\t%.2f\t%s\t%s\n" %
                         (name, p1, ref, alt, rng.uniform(10, 5000), rng.choice(FILTERS), info(rng)))
            snp = is_snp_like(ref, alt) and alt != "."
            r = rng.random()
            if snp and r < 0.35:
                f = "PASS" if rng.random() < 0.95 else "LowQual"
                a = alt if rng.random() < 0.9 else rng.choice(OTHERS[ref[0]])
                files["hapmap"].write("%s\t%d\t.\t%s\t%s\t.\t%s\t.\n" % (name, p1, ref[0], a[0], f))
            if snp and rng.random() < 0.25:
                files["omni"].write("%s\t%d\t.\t%s\t%s\t.\t.\t.\n" % (name, p1, ref[0], alt.split(",")[0][0]))
            if rng.random() < 0.5:
                files["dbsnp"].write("%s\t%d\trs%d\t%s\t%s\t.\t.\t.\n" % (name, p1, p1, ref, alt if alt != "." else ref))
            if rng.random() < 0.05:
                # A resource site of its own, between candidates.
                q = pos + 1 + rng.randint(0, gap // 2)
                b = seq[q]
                files["dbsnp"].write("%s\t%d\trs%d\t%s\t%s\t.\t.\t.\n" % (name, q + 1, q + 1, b, OTHERS[b][0]))
            pos += rng.randint(gap // 2 + 1, gap + gap // 2 + 1)
    for f in files.values():
        f.close()


if __name__ == "__main__":
    main()
