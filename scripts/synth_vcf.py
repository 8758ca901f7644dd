#!/usr/bin/env python3
"""Writes a genotyped call set and a dbSNP-like site list over a reference.

The call set is multi-sample, diploid and normalised: PASS, filtered and
LowQual records; SNPs (transitions and transversions), simple insertions and
deletions, complex indels (no shared first base, or both alleles longer than
one base), multi-allelic SNPs and indels, AD and DP fields, and a few
symbolic <DEL> alleles. The dbSNP file holds SNPs and indels at some of the
call positions (not always with the same alleles) and at others.

usage: synth_vcf.py REF.fa SEED RECORDS CALLS.vcf DBSNP.vcf [SAMPLES]
Both outputs are plain, coordinate-sorted VCF with the reference's contigs.
"""
import random
import sys

from synth_reads import read_fasta

TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}


def other_base(rng, b, transition):
    if transition and b in TRANSITION:
        return TRANSITION[b]
    return rng.choice([x for x in "ACGT" if x != b and TRANSITION.get(b) != x] or ["A"])


def random_bases(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def genotypes(rng, nalt, nsamples):
    """Diploid genotypes with at least one carrier."""
    while True:
        gts = []
        for _ in range(nsamples):
            r = rng.random()
            if r < 0.08:
                gts.append("./.")
            elif r < 0.35:
                gts.append("0/0")
            else:
                a = rng.randint(0, nalt)
                b = rng.randint(1, nalt)
                gts.append("%d/%d" % (min(a, b), max(a, b)))
        if any(g not in ("0/0", "./.") for g in gts):
            return gts


def sample_field(rng, gt, nalt):
    if gt == "./.":
        return "./.:.:."
    idx = [int(x) for x in gt.split("/")]
    depth = rng.randint(8, 60)
    ad = [0] * (nalt + 1)
    for i in idx:
        ad[i] += depth // 2
    ad[0] += rng.randint(0, 2)
    return "%s:%s:%d" % (gt, ",".join(map(str, ad)), sum(ad))


def make_site(rng, seq, pos):
    """(REF, [ALTs]) of one call at 0-based pos, or None."""
    ref = seq[pos]
    if ref not in "ACGT" or pos + 12 >= len(seq):
        return None
    kind = rng.random()
    if kind < 0.50:
        return ref, [other_base(rng, ref, rng.random() < 0.67)]
    if kind < 0.62:
        return ref, [ref + random_bases(rng, rng.randint(1, 8))]
    if kind < 0.74:
        n = rng.randint(1, 8)
        return seq[pos:pos + n + 1], [ref]
    if kind < 0.80:
        a = other_base(rng, ref, True)
        b = other_base(rng, ref, False)
        return ref, [a, b] if a != b else [a]
    if kind < 0.86:
        return ref, [ref + random_bases(rng, rng.randint(1, 4)), ref + random_bases(rng, rng.randint(5, 9))]
    if kind < 0.93:
        # Complex: both alleles longer than one base, different ends.
        r = seq[pos:pos + 3]
        alt = other_base(rng, r[0], False) + random_bases(rng, rng.choice([1, 3]))
        if alt[-1] == r[-1]:
            alt = alt[:-1] + other_base(rng, r[-1], False)
        return r, [alt]
    if kind < 0.97:
        r = seq[pos:pos + rng.randint(2, 6)]
        return r, [ref, r + random_bases(rng, 1)]
    return ref, ["<DEL>"]


def main():
    ref_path, seed, records, calls_path, dbsnp_path = sys.argv[1:6]
    records = int(records)
    nsamples = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    rng = random.Random(int(seed))
    contigs = read_fasta(ref_path)
    total = sum(len(s) for _, s in contigs)
    header = ["##fileformat=VCFv4.2"]
    header += ["##contig=<ID=%s,length=%d>" % (n, len(s)) for n, s in contigs]
    calls_head = header + [
        '##FILTER=<ID=PASS,Description="All filters passed">',
        '##FILTER=<ID=LowQual,Description="Low quality">',
        '##FILTER=<ID=q10,Description="Quality below 10">',
        '##ALT=<ID=DEL,Description="Deletion">',
        '##INFO=<ID=DP,Number=1,Type=Integer,Description="Total depth">',
        '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">',
        '##INFO=<ID=END,Number=1,Type=Integer,Description="End position">',
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">',
        '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Read depth">',
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t"
        + "\t".join("S%d" % (i + 1) for i in range(nsamples)),
    ]
    db_head = header + [
        '##INFO=<ID=RS,Number=1,Type=Integer,Description="dbSNP ID">',
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO",
    ]
    calls, db = [], []
    rsid = 1000
    for name, seq in contigs:
        want = max(1, records * len(seq) // total)
        step = max(30, len(seq) // (want + 1))
        pos = rng.randint(5, step)
        while pos < len(seq) - 20:
            site = make_site(rng, seq, pos)
            if site:
                ref, alts = site
                gts = genotypes(rng, len(alts), nsamples)
                r = rng.random()
                filt = "PASS" if r < 0.8 else "LowQual" if r < 0.93 else "q10"
                info = "DP=%d" % rng.randint(20, 200)
                if alts == ["<DEL>"]:
                    info += ";SVTYPE=DEL;END=%d" % (pos + 1 + rng.randint(60, 300))
                samples = [sample_field(rng, g, len(alts)) for g in gts]
                calls.append("%s\t%d\t.\t%s\t%s\t%d\t%s\t%s\tGT:AD:DP\t%s" % (
                    name, pos + 1, ref, ",".join(alts), rng.randint(5, 900), filt, info, "\t".join(samples)))
                d = rng.random()
                if d < 0.45 and alts != ["<DEL>"]:
                    rsid += 1
                    db.append("%s\t%d\trs%d\t%s\t%s\t.\t.\tRS=%d" % (name, pos + 1, rsid, ref, ",".join(alts), rsid))
                elif d < 0.52:
                    # A site dbSNP knows with another kind of change.
                    rsid += 1
                    db.append("%s\t%d\trs%d\t%s\t%s\t.\t.\tRS=%d" % (
                        name, pos + 1, rsid, seq[pos:pos + 3], seq[pos], rsid))
            p = pos + step // 2
            if rng.random() < 0.2 and p < len(seq) - 20:
                # dbSNP sites without a call.
                b = seq[p]
                if b in "ACGT":
                    rsid += 1
                    db.append("%s\t%d\trs%d\t%s\t%s\t.\t.\tRS=%d" % (name, p + 1, rsid, b, other_base(rng, b, False), rsid))
            pos += rng.randint(max(15, step // 2), step + step // 2)
    with open(calls_path, "w") as f:
        f.write("\n".join(calls_head + calls) + "\n")
    with open(dbsnp_path, "w") as f:
        f.write("\n".join(db_head + db) + "\n")


if __name__ == "__main__":
    main()
