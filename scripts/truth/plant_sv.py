#!/usr/bin/env python3
"""Plants structural variants into the somatic harness's genomes.

Runs after plant_somatic.py, over the haplotype copies it wrote: somatic
deletions, tandem duplications and inversions (300 bp to 10 kb), novel
insertions (50 bp to 1 kb), two reciprocal and two unbalanced translocations
between two contigs go into a share of the tumour copies (allele fractions
0.2-0.5, translocations on copies of their own, an unbalanced one as a
derivative contig beside the two it joins); two germline deletions and
one germline inversion go into germline haplotype 1 of both samples (copies
0-9 and hap1.fa). Breakpoints keep 60 bases of unique upper-case sequence on
either side, away from N runs, from each other and from every small variant
of the germline and somatic truths, so the copies' small-variant offsets
place them exactly. The small-variant truths are left as they are.

usage: plant_sv.py REF.fa GERMLINE.vcf SOMATIC.vcf SEED PURITY OUTDIR
rewrites OUTDIR/copy00.fa ... copy19.fa and OUTDIR/hap1.fa; writes
OUTDIR/sv_truth.vcf (symbolic DEL/DUP/INV/INS with END and SVLEN, BND pairs
with MATEID) and OUTDIR/sv_junctions.tsv (contig, 1-based position as an
evidence data line gives it, side L or R, the 20 bases across the junction
in the orientation of the reads aligned there, somatic or germline, SV id).
"""
import bisect
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_somatic import COPIES, read_germline, tumour_copies  # noqa: E402
from plant_truth import read_fasta, write_fasta  # noqa: E402

COMP = str.maketrans("ACGTacgtNn", "TGCAtgcaNn")
FLANK = 60        # unique, upper-case, N-free bases on either side of a breakpoint
SPACING = 2000    # between the events of one contig
SMALL_GAP = 50    # from any small variant
PER_TYPE = 8
JUNCTION_HALF = 10


def revcomp(s):
    return s.translate(COMP)[::-1]


def read_somatic(path):
    """{contig: [(pos0, ref, alt, copies)]}"""
    events = {}
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        info = dict(kv.split("=") for kv in f[7].split(";"))
        copies = [int(c) for c in info["COPIES"].split(",")]
        events.setdefault(f[0], []).append((int(f[1]) - 1, f[3], f[4], copies))
    return events


class Contig:
    def __init__(self, name, seq, small):
        self.name, self.seq = name, seq
        self.small = sorted(p for p in small)
        self.taken = []  # (start, end) of every event's reach

    def good_breakpoint(self, p):
        s = self.seq
        if p - FLANK < 1 or p + FLANK >= len(s) - 1:
            return False
        window = s[p - FLANK:p + FLANK]
        if not window.isupper() or "N" in window:
            return False
        i = bisect.bisect_left(self.small, p - SMALL_GAP)
        if i < len(self.small) and self.small[i] < p + SMALL_GAP:
            return False
        return s.count(s[p - 40:p]) == 1 and s.count(s[p:p + 40]) == 1

    def free(self, a, b):
        return all(b + SPACING <= x or y + SPACING <= a for x, y in self.taken)

    def claim(self, rng, length):
        """A free [a, b) of this length with good breakpoints at both ends."""
        for _ in range(5000):
            a = rng.randint(FLANK + 1, len(self.seq) - length - FLANK - 2)
            b = a + length
            if self.free(a, b) and self.good_breakpoint(a) and self.good_breakpoint(b):
                self.taken.append((a, b))
                return a, b
        raise SystemExit("plant_sv: no room for an event of %d bases on %s" % (length, self.name))

    def point(self, rng):
        for _ in range(5000):
            a = rng.randint(FLANK + 1, len(self.seq) - FLANK - 2)
            if self.free(a, a) and self.good_breakpoint(a):
                self.taken.append((a, a))
                return a
        raise SystemExit("plant_sv: no room for a breakpoint on %s" % self.name)


def small_edits(germline, somatic, name, copy, hap):
    """(pos0, delta) of the small edits one copy carries on one contig."""
    out = []
    for pos, ref, alts, gt in germline.get(name, []):
        allele = gt[hap]
        if allele:
            out.append((pos, len(alts[allele - 1]) - len(ref)))
    if copy is not None:
        for pos, ref, alt, copies in somatic.get(name, []):
            if copy in copies:
                out.append((pos, len(alt) - len(ref)))
    out.sort()
    return out


def to_copy(edits, p):
    return p + sum(d for pos, d in edits if pos < p)


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    ref_path, germline_path, somatic_path, seed, purity, outdir = sys.argv[1:]
    # Its own generator: the small-variant truth of the same seed is unchanged.
    rng = random.Random(int(seed) * 7919 + 17)
    tumour = tumour_copies(float(purity))
    tumour_all = tumour[0] + tumour[1]
    contigs = read_fasta(ref_path)
    if len(contigs) < 2:
        raise SystemExit("plant_sv: translocations need two contigs")
    germline = read_germline(germline_path)
    somatic = read_somatic(somatic_path)
    ctg = {}
    for name, seq in contigs:
        small = [p for p, _, _, _ in germline.get(name, [])] + [p for p, _, _, _ in somatic.get(name, [])]
        ctg[name] = Contig(name, seq, small)
    names = [n for n, _ in contigs]

    def carriers(k):
        k = max(1, min(k, len(tumour_all)))
        return sorted(rng.sample(tumour_all, k))

    # (id, type, contig, a, b, extra, copies, origin); a, b 0-based, [a, b)
    events = []
    serial = 0
    for kind, lo, hi in (("DEL", 300, 10000), ("DUP", 300, 10000), ("INV", 300, 10000), ("INS", 50, 1000)):
        for _ in range(PER_TYPE):
            name = rng.choice(names)
            length = rng.randint(lo, hi)
            k = rng.randint(4, 10)
            if kind == "INS":
                a = ctg[name].point(rng)
                extra = "".join(rng.choice("ACGT") for _ in range(length))
                events.append(("sv%d" % serial, kind, name, a, a, extra, carriers(k), "somatic"))
            else:
                a, b = ctg[name].claim(rng, length)
                events.append(("sv%d" % serial, kind, name, a, b, None, carriers(k), "somatic"))
            serial += 1
    for kind in ("DEL", "DEL", "INV"):
        name = rng.choice(names)
        a, b = ctg[name].claim(rng, rng.randint(500, 5000))
        events.append(("sv%d" % serial, kind, name, a, b, None, list(range(COPIES // 2)), "germline"))
        serial += 1
    # Translocations between the first two contigs, each on copies of its own.
    share = max(1, len(tumour_all) // 4)
    pool = tumour_all[:]
    rng.shuffle(pool)
    translocations = []
    for i, kind in enumerate(("RECIPROCAL", "RECIPROCAL", "UNBALANCED", "UNBALANCED")):
        a = ctg[names[0]].point(rng)
        b = ctg[names[1]].point(rng)
        copies = sorted(pool[i * share:(i + 1) * share]) or [pool[0]]
        translocations.append(("sv%d" % serial, kind, a, b, copies))
        serial += 1

    # The copies: intra-contig events right to left in copy coordinates,
    # then the translocations at their shifted positions.
    ref_seq = dict(contigs)
    paths = ["copy%02d.fa" % c for c in range(COPIES)] + ["hap1.fa"]
    for path in paths:
        copy = int(path[4:6]) if path.startswith("copy") else None
        hap = 0 if copy is None or copy < COPIES // 2 else 1
        seqs = dict(read_fasta(os.path.join(outdir, path)))
        shifts = {n: [] for n in names}  # (copy position, delta) of the SVs applied
        for name in names:
            edits = small_edits(germline, somatic, name, copy, hap)
            s = seqs[name]
            mine = [e for e in events if e[2] == name and (
                (e[7] == "somatic" and copy is not None and copy in e[6]) or
                (e[7] == "germline" and hap == 0))]
            for ev in sorted(mine, key=lambda e: -e[3]):
                _, kind, _, a, b, extra, _, _ = ev
                ca, cb = to_copy(edits, a), to_copy(edits, b)
                if kind == "DEL":
                    s = s[:ca] + s[cb:]
                    shifts[name].append((ca, -(cb - ca)))
                elif kind == "DUP":
                    s = s[:cb] + s[ca:cb] + s[cb:]
                    shifts[name].append((ca, cb - ca))
                elif kind == "INV":
                    s = s[:ca] + revcomp(s[ca:cb]) + s[cb:]
                else:
                    s = s[:ca] + extra + s[ca:]
                    shifts[name].append((ca, len(extra)))
            seqs[name] = s
        for ident, kind, a, b, copies in translocations:
            if copy is None or copy not in copies:
                continue
            na, nb = names[0], names[1]
            ca = to_copy(small_edits(germline, somatic, na, copy, hap), a)
            cb = to_copy(small_edits(germline, somatic, nb, copy, hap), b)
            ca += sum(d for p, d in shifts[na] if p < ca)
            cb += sum(d for p, d in shifts[nb] if p < cb)
            sa, sb = seqs[na], seqs[nb]
            if kind == "RECIPROCAL":
                seqs[na] = sa[:ca] + sb[cb:]
                seqs[nb] = sb[:cb] + sa[ca:]
            else:
                # The derivative comes on top of both contigs, so no other
                # event of the copy is lost with a contig's tail.
                seqs["der_" + ident] = sa[:ca] + sb[cb:]
        write_fasta(os.path.join(outdir, path), [(n, seqs[n]) for n in seqs])

    # Truth VCF and junction table, in reference coordinates.
    records, junctions = [], []

    def junction(name, p, side, text, origin, ident):
        junctions.append((name, p + 1, side, text, origin, ident))

    h = JUNCTION_HALF
    for ident, kind, name, a, b, extra, copies, origin in events:
        r = ref_seq[name]
        af = len(copies) / COPIES
        info = "SVTYPE=%s;%s;AF=%g;COPIES=%s" % (kind, origin.upper(), af, ",".join(map(str, copies)))
        if kind == "INS":
            records.append((name, a, "%s\t%d\t%s\t%s\t<INS>\t.\tPASS\tEND=%d;SVLEN=%d;%s" % (
                name, a, ident, r[a - 1].upper(), a, len(extra), info)))
            junction(name, a, "R", r[a - h:a] + extra[:h], origin, ident)
            junction(name, a, "L", extra[-h:] + r[a:a + h], origin, ident)
            continue
        svlen = -(b - a) if kind == "DEL" else b - a
        records.append((name, a, "%s\t%d\t%s\t%s\t<%s>\t.\tPASS\tEND=%d;SVLEN=%d;%s" % (
            name, a, ident, r[a - 1].upper(), kind, b, svlen, info)))
        if kind == "DEL":
            junction(name, a, "R", r[a - h:a] + r[b:b + h], origin, ident)
            junction(name, b, "L", r[a - h:a] + r[b:b + h], origin, ident)
        elif kind == "DUP":
            junction(name, b, "R", r[b - h:b] + r[a:a + h], origin, ident)
            junction(name, a, "L", r[b - h:b] + r[a:a + h], origin, ident)
        else:
            junction(name, a, "R", r[a - h:a] + revcomp(r[b - h:b]), origin, ident)
            junction(name, b, "R", r[b - h:b] + revcomp(r[a - h:a]), origin, ident)
            junction(name, b, "L", revcomp(r[a:a + h]) + r[b:b + h], origin, ident)
            junction(name, a, "L", revcomp(r[b:b + h]) + r[a:a + h], origin, ident)
    na, nb = names[0], names[1]
    for ident, kind, a, b, copies in translocations:
        ra, rb = ref_seq[na], ref_seq[nb]
        info = "SVTYPE=BND;SOMATIC;AF=%g;COPIES=%s;EVENT=%s;%s" % (
            len(copies) / COPIES, ",".join(map(str, copies)), ident, kind)
        # A[:a] joined to B[b:]
        x, y = ra[a - 1].upper(), rb[b].upper()
        records.append((na, a, "%s\t%d\t%s_1\t%s\t%s[%s:%d[\t.\tPASS\tMATEID=%s_2;%s" % (
            na, a, ident, x, x, nb, b + 1, ident, info)))
        records.append((nb, b + 1, "%s\t%d\t%s_2\t%s\t]%s:%d]%s\t.\tPASS\tMATEID=%s_1;%s" % (
            nb, b + 1, ident, y, na, a, y, ident, info)))
        junction(na, a, "R", ra[a - h:a] + rb[b:b + h], "somatic", ident)
        junction(nb, b, "L", ra[a - h:a] + rb[b:b + h], "somatic", ident)
        if kind == "RECIPROCAL":
            # B[:b] joined to A[a:]
            x, y = rb[b - 1].upper(), ra[a].upper()
            records.append((nb, b, "%s\t%d\t%s_3\t%s\t%s[%s:%d[\t.\tPASS\tMATEID=%s_4;%s" % (
                nb, b, ident, x, x, na, a + 1, ident, info)))
            records.append((na, a + 1, "%s\t%d\t%s_4\t%s\t]%s:%d]%s\t.\tPASS\tMATEID=%s_3;%s" % (
                na, a + 1, ident, y, nb, b, y, ident, info)))
            junction(nb, b, "R", rb[b - h:b] + ra[a:a + h], "somatic", ident)
            junction(na, a, "L", rb[b - h:b] + ra[a:a + h], "somatic", ident)
    order = {n: i for i, n in enumerate(names)}
    with open(os.path.join(outdir, "sv_truth.vcf"), "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n")
        for name, seq in contigs:
            vcf.write("##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        for key, text in (("SVTYPE", 'Number=1,Type=String,Description="Type of the SV"'),
                          ("END", 'Number=1,Type=Integer,Description="Last reference base of the SV"'),
                          ("SVLEN", 'Number=1,Type=Integer,Description="Length of the SV"'),
                          ("MATEID", 'Number=1,Type=String,Description="The other breakend"'),
                          ("EVENT", 'Number=1,Type=String,Description="The translocation"'),
                          ("SOMATIC", 'Number=0,Type=Flag,Description="On tumour copies only"'),
                          ("GERMLINE", 'Number=0,Type=Flag,Description="On germline haplotype 1"'),
                          ("RECIPROCAL", 'Number=0,Type=Flag,Description="Both derivatives"'),
                          ("UNBALANCED", 'Number=0,Type=Flag,Description="One derivative only"'),
                          ("AF", 'Number=1,Type=Float,Description="Share of the 20 copies"'),
                          ("COPIES", 'Number=.,Type=Integer,Description="The copies carrying the SV"')):
            vcf.write("##INFO=<ID=%s,%s>\n" % (key, text))
        vcf.write('##ALT=<ID=DEL,Description="Deletion">\n##ALT=<ID=DUP,Description="Tandem duplication">\n'
                  '##ALT=<ID=INV,Description="Inversion">\n##ALT=<ID=INS,Description="Novel insertion">\n')
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for _, _, text in sorted(records, key=lambda r: (order[r[0]], r[1])):
            vcf.write(text + "\n")
    with open(os.path.join(outdir, "sv_junctions.tsv"), "w") as out:
        out.write("#contig\tpos\tside\tjunction\torigin\tid\n")
        for row in sorted(junctions, key=lambda j: (order[j[0]], j[1], j[2])):
            out.write("\t".join(map(str, row)) + "\n")


if __name__ == "__main__":
    main()
