#!/usr/bin/env python3
"""Plants somatic events over a germline truth and writes the tumour's copies.

The tumour sample is 20 haplotype copies, 10 of each germline haplotype; a
share `purity` of them (as many of each haplotype) are tumour cells. SNVs
land about once per 10 kb and indels of 1-20 bases about once per 50 kb,
half of them in homopolymers or tandem repeats, where their placement is
ambiguous; every event keeps 12 bases from any other, germline ones
included, and stays out of runs of N. Each event's allele fraction is drawn
evenly over the bins 0.05-0.1, 0.1-0.2 and 0.2-0.5: an event of fraction a
sits on round(20 a) tumour copies (so a is at most the purity), mostly of one
haplotype, and INFO/AF is the realised fraction, copies / 20.

With --contaminant, a share of the tumour's reads comes from a second
individual whose phased diploid truth CONTAM.vcf is given: the alleles of
that individual absent from the germline truth, and clear of the somatic
events by MIN_GAP, go to OUTDIR/contaminant.vcf, each with INFO/AF the
share of the tumour's reads expected to carry it (SHARE times the share of
the contaminant's two haplotypes with the allele). The somatic events and
the copies are the same with or without it.

usage: plant_somatic.py REF.fa GERMLINE.vcf SEED PURITY OUTDIR
                        [--contaminant CONTAM.vcf SHARE]
writes OUTDIR/somatic.vcf (sorted, not normalised) and OUTDIR/copy00.fa ...
OUTDIR/copy19.fa (copies 0-9 carry germline haplotype 1, 10-19 haplotype 2)
"""
import bisect
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_truth import MIN_GAP, apply, other_base, read_fasta, repeat_unit_at, write_fasta  # noqa: E402

COPIES = 20
SNV_RATE = 1 / 10000
INDEL_RATE = 1 / 50000
MAX_INDEL = 20
# Copies per event by AF bin: k / 20 in [0.05, 0.1), [0.1, 0.2), [0.2, 0.5].
BINS = [(1,), (2, 3), tuple(range(4, 11))]
# A repeat indel is looked for this far on before the event turns into a
# plain one.
REPEAT_SEARCH = 2000


def read_germline(path):
    """{contig: [(pos0, ref, [alts], (a1, a2))]} from a phased diploid VCF."""
    variants = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            chrom, pos, _, ref, alt, _, _, _, _, gt = line.rstrip("\n").split("\t")[:10]
            alleles = tuple(int(a) for a in gt.split("|"))
            variants.setdefault(chrom, []).append((int(pos) - 1, ref, alt.split(","), alleles))
    return variants


def tumour_copies(purity):
    """The tumour copies of each haplotype: the first share of each ten."""
    per_hap = round(COPIES * purity / 2)
    if not 1 <= per_hap <= COPIES // 2:
        raise SystemExit("plant_somatic: purity %s leaves no tumour copy" % purity)
    return [list(range(per_hap)), list(range(COPIES // 2, COPIES // 2 + per_hap))]


def place_copies(rng, tumour):
    """The copies an event sits on: a bin, then a count within it, mostly
    on one haplotype and overflowing to the other."""
    most = len(tumour[0]) + len(tumour[1])
    k = min(most, rng.choice(rng.choice(BINS)))
    first = rng.randint(0, 1)
    main, other = tumour[first][:], tumour[1 - first][:]
    rng.shuffle(main)
    rng.shuffle(other)
    return sorted((main + other)[:k])


def indel_at(rng, upper, pos, repeat):
    """(ref, alt) of an indel anchored at pos, or None where it does not fit."""
    anchor = upper[pos]
    if repeat:
        unit = repeat_unit_at(upper, pos + 1)
        if unit is None:
            return None
        size = len(unit) * rng.randint(1, max(1, MAX_INDEL // len(unit) // 3))
        inserted = (unit * (size // len(unit) + 1))[:size]
    else:
        size = rng.randint(1, MAX_INDEL)
        inserted = "".join(rng.choice("ACGT") for _ in range(size))
    if rng.random() < 0.5:
        return anchor, anchor + inserted
    deleted = upper[pos + 1:pos + 1 + size]
    if "N" in deleted or len(deleted) < size:
        return None
    return anchor + deleted, anchor


def plant_contig(rng, seq, germline, tumour):
    """The contig's events as (pos0, ref, alt, copies)."""
    upper = seq.upper()
    # Bases no event may touch: the germline variants and MIN_GAP around them.
    blocked = bytearray(len(upper) + 1)
    for pos, ref, _, _ in germline:
        blocked[max(0, pos - MIN_GAP):pos + len(ref) + MIN_GAP] = b"\1" * (
            min(len(upper) + 1, pos + len(ref) + MIN_GAP) - max(0, pos - MIN_GAP))
    events = []
    last_end = -MIN_GAP
    pending_repeat = None  # where the search for a repeat indel began
    pos = 10
    n = len(upper)
    while pos < n - 40:
        free = (pos - last_end >= MIN_GAP and "N" not in upper[max(0, pos - 20):pos + 40]
                and not any(blocked[pos:pos + MAX_INDEL + 2]))
        if pending_repeat is not None:
            if free:
                change = indel_at(rng, upper, pos, True)
                if change is None and pos - pending_repeat > REPEAT_SEARCH:
                    change = indel_at(rng, upper, pos, False)
                if change is not None:
                    events.append((pos, change[0], change[1], place_copies(rng, tumour)))
                    last_end = pos + len(change[0])
                    pending_repeat = None
            pos += 1
            continue
        r = rng.random()
        if r < SNV_RATE:
            if free:
                events.append((pos, upper[pos], other_base(rng, upper[pos]), place_copies(rng, tumour)))
                last_end = pos + 1
        elif r < SNV_RATE + INDEL_RATE:
            if rng.random() < 0.5:
                pending_repeat = pos
            elif free:
                change = indel_at(rng, upper, pos, False)
                if change is not None:
                    events.append((pos, change[0], change[1], place_copies(rng, tumour)))
                    last_end = pos + len(change[0])
        pos += 1
    return events


def copy_sequence(seq, germline, events, copy):
    hap = 0 if copy < COPIES // 2 else 1
    edits = [(pos, ref, alts, (gt[hap],)) for pos, ref, alts, gt in germline]
    edits += [(pos, ref, [alt], (1,)) for pos, ref, alt, copies in events if copy in copies]
    return apply(seq, sorted(edits), 0)


def write_contaminant(path, contigs, germline, planted, contam_path, share):
    """The contaminant's private alleles away from the somatic events, with
    the share of tumour reads expected to carry each."""
    contam = read_germline(contam_path)
    with open(path, "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n")
        for name, seq in contigs:
            vcf.write("##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        vcf.write('##INFO=<ID=AF,Number=A,Type=Float,Description="Share of the tumour reads expected to carry '
                  'the allele">\n')
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for name, _, events in planted:
            own = {(pos, ref, alt) for pos, ref, alts, _ in germline.get(name, []) for alt in alts}
            # Events are in position order and far shorter than the gap
            # around them, so the nearest event on each side decides.
            starts = [pos for pos, _, _, _ in events]
            for pos, ref, alts, gt in contam.get(name, []):
                i = bisect.bisect_left(starts, pos)
                if any(0 <= j < len(events) and events[j][0] - MIN_GAP < pos + len(ref)
                       and pos < events[j][0] + len(events[j][1]) + MIN_GAP for j in (i - 1, i)):
                    continue
                for i, alt in enumerate(alts, 1):
                    if (pos, ref, alt) in own or i not in gt:
                        continue
                    vcf.write("%s\t%d\t.\t%s\t%s\t.\tPASS\tAF=%g\n" % (
                        name, pos + 1, ref, alt, share * gt.count(i) / 2))


def main():
    args = sys.argv[1:]
    contaminant = None
    if len(args) == 8 and args[5] == "--contaminant":
        contaminant = (args[6], float(args[7]))
        if not 0 < contaminant[1] < 1:
            sys.exit("plant_somatic: the contaminant's share must lie in (0, 1), got %s" % args[7])
        args = args[:5]
    if len(args) != 5:
        sys.exit(__doc__)
    ref_path, germline_path, seed, purity, outdir = args
    rng = random.Random(int(seed))
    purity = float(purity)
    if not 0 < purity <= 1:
        sys.exit("plant_somatic: purity must lie in (0, 1], got %s" % purity)
    tumour = tumour_copies(purity)
    contigs = read_fasta(ref_path)
    germline = read_germline(germline_path)
    planted = [(name, seq, plant_contig(rng, seq, germline.get(name, []), tumour)) for name, seq in contigs]
    with open(os.path.join(outdir, "somatic.vcf"), "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n")
        for name, seq in contigs:
            vcf.write("##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        vcf.write('##INFO=<ID=AF,Number=A,Type=Float,Description="Share of the 20 haplotype copies carrying the '
                  'event">\n')
        vcf.write('##INFO=<ID=COPIES,Number=.,Type=Integer,Description="The copies carrying the event '
                  '(0-9 haplotype 1, 10-19 haplotype 2)">\n')
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for name, _, events in planted:
            for pos, ref, alt, copies in events:
                vcf.write("%s\t%d\t.\t%s\t%s\t.\tPASS\tAF=%s;COPIES=%s\n" % (
                    name, pos + 1, ref, alt, "%g" % (len(copies) / COPIES), ",".join(map(str, copies))))
    if contaminant:
        write_contaminant(os.path.join(outdir, "contaminant.vcf"), contigs, germline, planted, *contaminant)
    for copy in range(COPIES):
        write_fasta(os.path.join(outdir, "copy%02d.fa" % copy),
                    [(name, copy_sequence(seq, germline.get(name, []), events, copy))
                     for name, seq, events in planted])


if __name__ == "__main__":
    main()
