#!/usr/bin/env python3
"""Puts cases across the shard borders of the scatter workflow's inputs.

The borders are those of workflows/quillmar/scripts/shards.py for a shard
size; each case sits on one of them, so that a workflow run at that size
meets every case on purpose (the first four borders inside contigs; with
fewer the cases take turns, with none there is none):

  haps TRUTH.vcf REF.fa SIZE OUTDIR
      Edits a phased germline truth (plant_truth.py's): at the first border
      a homozygous deletion of 20 bases with 10 on either side; at the third
      no variant within 3 kb. Writes OUTDIR/germline.vcf and the two haplotypes
      OUTDIR/hap1.fa and OUTDIR/hap2.fa.

  dups REF.fa SIZE SEED < IN.sam > OUT.sam
      Copies aligned read pairs as PCR duplicates (new names, each base
      quality 2 lower, so no two members of a set score alike): every
      proper pair whose two ends lie on either side of the second or fourth
      border, and 2 % of the other pairs. Adds duplicate sets of pairs whose
      ends lie thousands of bases apart across those borders or on two
      contigs, and 50 pairs without coordinates (the reads of the last
      piece). Drops every pair with an end within 1 kb of the third border,
      so that one gVCF reference block (no reads, GQ 0) runs across it
      whatever the depth. Header and records otherwise pass.
"""
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "truth"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "workflows", "quillmar",
                                "scripts"))
from plant_truth import apply, read_fasta, write_fasta  # noqa: E402
from shards import borders  # noqa: E402

DELETION = 20
QUIET = 3000
DUPLICATE_SHARE = 0.02
# Half the stretch without reads around the third border, and the longest
# read, so that no read of a pair reaches into it.
BARE = 1000
READ_LENGTH = 150
UNMAPPED_PAIRS = 50


def fai_of(ref):
    return ref + ".fai"


def case_borders(ref, size):
    """The borders of the four cases; with fewer borders inside contigs they
    take turns, and without any the inputs get no case."""
    found = borders(fai_of(ref), size)
    return [found[i % len(found)] for i in range(4)] if found else []


def haps(truth_path, ref, size, outdir):
    cases = case_borders(ref, size)
    seqs = dict(read_fasta(ref))
    header, records = [], []
    with open(truth_path) as f:
        for line in f:
            if line.startswith("#"):
                header.append(line)
            else:
                records.append(line.rstrip("\n").split("\t"))
    if cases:
        (del_contig, del_at), _, (quiet_contig, quiet_at) = cases[:3]

        def near(r, contig, at, margin):
            pos = int(r[1])
            return r[0] == contig and pos + len(r[3]) - 1 >= at - margin and pos <= at + margin

        records = [r for r in records if not near(r, del_contig, del_at, 50) and not near(r, quiet_contig, quiet_at, QUIET)]
        # The deletion keeps its anchor base before the deleted stretch.
        start = del_at - DELETION // 2
        ref_bases = seqs[del_contig][start - 1:start + DELETION]
        if "N" in ref_bases.upper():
            sys.exit("workflow_border_cases: the deletion at %s:%d meets a run of N" % (del_contig, start))
        records.append([del_contig, str(start), ".", ref_bases, ref_bases[0], ".", "PASS", ".", "GT", "1|1"])
    order = {name: i for i, name in enumerate(seqs)}
    records.sort(key=lambda r: (order[r[0]], int(r[1])))
    with open(os.path.join(outdir, "germline.vcf"), "w") as out:
        out.writelines(header)
        for r in records:
            out.write("\t".join(r) + "\n")
    by_contig = {}
    for r in records:
        gt = tuple(int(a) for a in r[9].split("|"))
        by_contig.setdefault(r[0], []).append((int(r[1]) - 1, r[3], r[4].split(","), gt))
    for hap in (0, 1):
        write_fasta(os.path.join(outdir, "hap%d.fa" % (hap + 1)),
                    [(name, apply(seq, by_contig.get(name, []), hap)) for name, seq in seqs.items()])


def lower_quals(qual):
    return "".join(chr(max(33 + 2, ord(q) - 2)) for q in qual)


def sam_pair(name, ends, qual, rg):
    """Two records of a pair, each end (contig, pos, seq, reverse)."""
    lines = []
    for i, (contig, pos, seq, reverse) in enumerate(ends):
        mc, mpos, _, mrev = ends[1 - i]
        flag = 0x1 | (0x40 if i == 0 else 0x80) | (0x10 if reverse else 0) | (0x20 if mrev else 0)
        tlen = 0
        if mc == contig:
            span = max(pos, mpos) + len(seq) - min(pos, mpos)
            tlen = span if pos <= mpos else -span
        fields = [name, str(flag), contig, str(pos), "60", "%dM" % len(seq), "=" if mc == contig else mc,
                  str(mpos), str(tlen), seq, qual(len(seq))]
        if rg:
            fields.append(rg)
        lines.append("\t".join(fields) + "\n")
    return lines


def write_far_pairs(ref, found, rg):
    """Duplicate sets of pairs whose ends lie too far apart for the reads
    alone to show the set: across the second and fourth borders, and from
    the first piece to another contig."""
    seqs = dict(read_fasta(ref))
    names = list(seqs)
    templates = []
    for contig, at in (found[1], found[3]):
        for i in range(3):
            templates.append(((contig, at - 300 - 7 * i), (contig, at + 1500 + 11 * i)))
    for i in range(3):
        templates.append(((names[0], 20000 + 500 * i), (names[-1], 30000 + 700 * i)))
    for t, ends in enumerate(templates):
        ends = [(c, p, seqs[c][p - 1:p + 149].upper(), k == 1) for k, (c, p) in enumerate(ends)]
        if any("N" in e[2] or len(e[2]) < 150 for e in ends):
            continue
        for copy, q in enumerate("IG"):
            sys.stdout.writelines(sam_pair("far%d%s" % (t, "_dup" if copy else ""), ends, lambda n: q * n, rg))


def dups(ref, size, seed):
    found = case_borders(ref, size)
    split_by = {found[1], found[3]} if found else set()
    bare = found[2] if found and found[2] != found[0] else None

    def in_bare(contig, pos):
        return bare is not None and contig == bare[0] and abs(pos - bare[1]) <= BARE + READ_LENGTH
    rng = random.Random(seed)
    rg = None
    # Streamed: both ends of a pair come to the same choice from the pair's
    # name and positions alone, whatever lies between them.
    for line in sys.stdin:
        if line.startswith("@"):
            sys.stdout.write(line)
            continue
        f = line.rstrip("\n").split("\t")
        # Both ends of a pair see the same two positions.
        if in_bare(f[2], int(f[3])) or in_bare(f[2] if f[6] == "=" else f[6], int(f[7])):
            continue
        sys.stdout.write(line)
        rg = rg or next((w for w in f[11:] if w.startswith("RG:Z:")), None)
        flag = int(f[1])
        if flag & 0x900 or not flag & 0x2 or f[6] != "=":
            continue
        lo, hi = sorted((int(f[3]), int(f[7])))
        across = any(f[2] == c and lo <= at < hi for c, at in split_by)
        drawn = zlib.crc32(("%d:%s" % (seed, f[0])).encode()) % 10000 < DUPLICATE_SHARE * 10000
        if across or drawn:
            f[0] += "_dup"
            f[10] = lower_quals(f[10])
            sys.stdout.write("\t".join(f) + "\n")
    if found:
        write_far_pairs(ref, found, rg)
    for i in range(UNMAPPED_PAIRS):
        seqs = ["".join(rng.choice("ACGT") for _ in range(150)) for _ in (0, 1)]
        for flag, s in zip((77, 141), seqs):
            fields = ["unmapped%d" % i, str(flag), "*", "0", "0", "*", "*", "0", "0", s, "I" * len(s)]
            if rg:
                fields.append(rg)
            sys.stdout.write("\t".join(fields) + "\n")


def main(argv):
    if len(argv) == 6 and argv[1] == "haps":
        haps(argv[2], argv[3], int(argv[4]), argv[5])
    elif len(argv) == 5 and argv[1] == "dups":
        dups(argv[2], int(argv[3]), int(argv[4]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
