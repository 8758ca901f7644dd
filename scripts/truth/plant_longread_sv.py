#!/usr/bin/env python3
"""Plants structural variants into a reference slice for the long-read SV harness.

usage: plant_longread_sv.py REF.fa SEED OUTDIR [DECOY]

Every contig but DECOY (default: the last contig) gets, about one per 22 kb,
deletions of 50 bp-10 kb (log-uniform), insertions of new sequence of
50 bp-5 kb, tandem duplications, dispersed copies of 1-3 kb taken from
elsewhere in the slice (written as insertions whose INFO/SOURCE names the
copied range), and inversions of 1-5 kb; the first two such contigs also
share one reciprocal translocation (four BND records). About 60% are
heterozygous; events keep at least 1 kb from each other and from runs of N
and 15 kb from contig ends, and a few small deletions and insertions sit inside
tandem repeats. Writes OUTDIR/truth.vcf (phased GT, SVTYPE, SVLEN, END),
OUTDIR/hap1.fa, OUTDIR/hap2.fa and OUTDIR/confident.bed (the slice minus
N runs and the decoy). The same seed gives the same files.
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_truth import read_fasta, write_fasta  # noqa: E402

COMP = str.maketrans("ACGTNacgtn", "TGCANtgcan")
GAP = 1000  # between events, and from N runs
# From contig ends: reads of about 12 kb cover the first and last few kb
# thinly, too thinly to judge a caller there.
END_GAP = 15000


def revcomp(s):
    return s.translate(COMP)[::-1]


def random_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def log_uniform(rng, lo, hi):
    return int(round(math.exp(rng.uniform(math.log(lo), math.log(hi)))))


def tandem_repeat_starts(seq, min_len=40):
    """Starts of stretches where the sequence repeats itself with a period of 2-6."""
    out = []
    i = 0
    n = len(seq)
    while i < n - min_len:
        for k in range(2, 7):
            j = i
            while j + k < n and seq[j] == seq[j + k] and seq[j] != "N":
                j += 1
            if j - i >= min_len:
                out.append((i, j + k))
                i = j
                break
        i += 1
    return out


def free(taken, start, end, seq):
    """True when [start, end) keeps GAP from every taken range, the ends and N runs."""
    if start < END_GAP or end > len(seq) - END_GAP:
        return False
    if "N" in seq[max(0, start - GAP):end + GAP]:
        return False
    return all(end + GAP <= a or start >= b + GAP for a, b in taken)


def genotype(rng):
    if rng.random() < 0.6:
        return (0, 1) if rng.random() < 0.5 else (1, 0)
    return (1, 1)


def plan_contig(rng, name, seq, all_seqs, sv_names):
    """The events of one contig: dicts with type, start, end (reference, 0-based) and what they need."""
    taken, events = [], []
    count = max(1, len(seq) // 22000)
    kinds = ["DEL", "INS", "DEL", "DISP", "DUP", "INV", "DEL", "INS"]
    repeats = tandem_repeat_starts(seq)
    rng.shuffle(repeats)
    in_repeat = 2  # small deletions and insertions placed in tandem repeats
    for i in range(count):
        kind = kinds[i % len(kinds)]
        for _ in range(200):
            if kind == "DEL":
                length = log_uniform(rng, 50, 10000)
            elif kind == "INS":
                length = log_uniform(rng, 50, 5000)
            elif kind == "DISP":
                length = rng.randint(1000, 3000)
            elif kind == "DUP":
                length = log_uniform(rng, 100, 5000)
            else:
                length = rng.randint(1000, 5000)
            placed_in_repeat = kind in ("DEL", "INS") and in_repeat > 0 and repeats and length < 300
            if placed_in_repeat:
                a, b = repeats.pop()
                start = rng.randint(a, max(a, b - 1))
            else:
                start = rng.randint(END_GAP, max(END_GAP, len(seq) - END_GAP))
            end = start + (length if kind in ("DEL", "DUP", "INV") else 1)
            if not free(taken, start, end, seq):
                continue
            ev = {"type": kind, "contig": name, "start": start, "end": end, "len": length, "gt": genotype(rng)}
            if kind == "INS":
                ev["seq"] = random_seq(rng, length)
            if kind == "DISP":
                # A copy of another place of the slice (any SV contig), not overlapping events' flanks.
                for _ in range(100):
                    src = rng.choice(sv_names)
                    s = rng.randint(GAP, len(all_seqs[src]) - GAP - length)
                    piece = all_seqs[src][s:s + length]
                    if "N" not in piece and (src != name or abs(s - start) > 3 * GAP):
                        ev["seq"] = piece
                        ev["source"] = "%s:%d-%d" % (src, s + 1, s + length)
                        break
                else:
                    continue
            if placed_in_repeat:
                in_repeat -= 1
                ev["repeat"] = True
            taken.append((start, end))
            events.append(ev)
            break
    events.sort(key=lambda e: e["start"])
    return events, taken


def apply_events(seq, events, hap):
    """The haplotype sequence of a contig from its (sorted) events; a BND cut splits head from tail."""
    out, at, cut = [], 0, None
    for ev in events:
        if not ev["gt"][hap]:
            continue
        s, e = ev["start"], ev["end"]
        out.append(seq[at:s])
        t = ev["type"]
        if t == "DEL":
            at = e
        elif t in ("INS", "DISP"):
            out.append(ev["seq"])
            at = s
        elif t == "DUP":
            out.append(seq[s:e] * 2)
            at = e
        elif t == "INV":
            out.append(revcomp(seq[s:e]))
            at = e
        elif t == "CUT":
            cut = len("".join(out))
            at = s
    out.append(seq[at:])
    whole = "".join(out)
    if cut is None:
        return whole, None
    return whole[:cut], whole[cut:]


def vcf_lines(ev, seq, ids):
    gt = "%d|%d" % ev["gt"]
    s, e, t = ev["start"], ev["end"], ev["type"]
    if t == "CUT":
        return []
    anchor = seq[s - 1]
    vid = "sv%d" % next(ids)
    if t == "DEL":
        return [(ev["contig"], s, "%s\t%d\t%s\t%s\t<DEL>\t.\tPASS\tSVTYPE=DEL;SVLEN=%d;END=%d\tGT\t%s"
                 % (ev["contig"], s, vid, anchor, -(e - s), e, gt))]
    if t in ("INS", "DISP"):
        extra = ";SOURCE=" + ev["source"] if t == "DISP" else ""
        return [(ev["contig"], s, "%s\t%d\t%s\t%s\t%s\t.\tPASS\tSVTYPE=INS;SVLEN=%d;END=%d%s\tGT\t%s"
                 % (ev["contig"], s, vid, anchor, anchor + ev["seq"], len(ev["seq"]), s, extra, gt))]
    if t in ("DUP", "INV"):
        return [(ev["contig"], s, "%s\t%d\t%s\t%s\t<%s>\t.\tPASS\tSVTYPE=%s;SVLEN=%d;END=%d\tGT\t%s"
                 % (ev["contig"], s, vid, anchor, t, t, e - s, e, gt))]
    return []


def main():
    ref, seed, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    contigs = read_fasta(ref)
    names = [n for n, _ in contigs]
    seqs = {n: seq.upper() for n, seq in contigs}
    decoy = sys.argv[4] if len(sys.argv) > 4 else names[-1]
    sv_names = [n for n in names if n != decoy]
    rng = random.Random(seed * 7919 + 17)
    plans = {}
    for n in sv_names:
        plans[n] = plan_contig(rng, n, seqs[n], seqs, sv_names)
    # One reciprocal translocation between the first two contigs, on one haplotype.
    bnd = None
    if len(sv_names) >= 2:
        a, b = sv_names[0], sv_names[1]
        cuts = []
        for n in (a, b):
            events, taken = plans[n]
            for _ in range(1000):
                p = rng.randint(END_GAP, len(seqs[n]) - END_GAP)
                if free(taken, p, p + 1, seqs[n]):
                    break
            cuts.append(p)
        hap = rng.randint(0, 1)
        gt = (1, 0) if hap == 0 else (0, 1)
        for n, p in zip((a, b), cuts):
            plans[n][0].append({"type": "CUT", "contig": n, "start": p, "end": p + 1, "len": 0, "gt": gt})
            plans[n][0].sort(key=lambda e: e["start"])
        bnd = (a, cuts[0], b, cuts[1], gt)
    haps = [{}, {}]
    for h in (0, 1):
        heads, tails = {}, {}
        for n in names:
            head, tail = apply_events(seqs[n], plans[n][0] if n in plans else [], h)
            heads[n], tails[n] = head, tail
        for n in names:
            if tails[n] is None:
                haps[h][n] = heads[n]
            else:
                a, _, b, _, _ = bnd
                other = b if n == a else a
                haps[h][n] = heads[n] + tails[other]
    for h in (0, 1):
        write_fasta("%s/hap%d.fa" % (outdir, h + 1), [(n, haps[h][n]) for n in names])
    ids = iter(range(1, 1000000))
    records = []
    for n in sv_names:
        for ev in plans[n][0]:
            records.extend(vcf_lines(ev, seqs[n], ids))
    if bnd:
        a, p, b, q, gt = bnd
        g = "%d|%d" % gt
        A, B = seqs[a], seqs[b]
        # head of a joined to the tail of b, and head of b joined to the tail of a
        recs = [
            (a, p, "bnd1", A[p - 1], "%s[%s:%d[" % (A[p - 1], b, q + 1), "bnd2"),
            (b, q + 1, "bnd2", B[q], "]%s:%d]%s" % (a, p, B[q]), "bnd1"),
            (b, q, "bnd3", B[q - 1], "%s[%s:%d[" % (B[q - 1], a, p + 1), "bnd4"),
            (a, p + 1, "bnd4", A[p], "]%s:%d]%s" % (b, q, A[p]), "bnd3"),
        ]
        for chrom, pos, vid, r, alt, mate in recs:
            records.append((chrom, pos, "%s\t%d\t%s\t%s\t%s\t.\tPASS\tSVTYPE=BND;MATEID=%s\tGT\t%s"
                            % (chrom, pos, vid, r, alt, mate, g)))
    order = {n: i for i, n in enumerate(names)}
    records.sort(key=lambda r: (order[r[0]], r[1], r[2]))
    with open(outdir + "/truth.vcf", "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for n in names:
            f.write("##contig=<ID=%s,length=%d>\n" % (n, len(seqs[n])))
        for key, num, typ, desc in [("SVTYPE", "1", "String", "Type of structural variant"),
                                    ("SVLEN", "1", "Integer", "Length of the SV (negative for deletions)"),
                                    ("END", "1", "Integer", "End position of the SV"),
                                    ("MATEID", "1", "String", "ID of the mate breakend"),
                                    ("SOURCE", "1", "String", "Range the dispersed copy was taken from")]:
            f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, desc))
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for r in records:
            f.write(r[2] + "\n")
    with open(outdir + "/confident.bed", "w") as f:
        for n in sv_names:
            s = seqs[n]
            i = 0
            while i < len(s):
                j = i
                while j < len(s) and s[j] != "N":
                    j += 1
                if j > i:
                    f.write("%s\t%d\t%d\n" % (n, i, j))
                while j < len(s) and s[j] == "N":
                    j += 1
                i = j


if __name__ == "__main__":
    main()
