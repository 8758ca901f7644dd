#!/usr/bin/env python3
"""Writes aligned reads that insert or delete one repeat unit at known rates.

Reads are drawn from a reference FASTA as synth_reads.py draws them and
written at their true alignments. At every homopolymer and short tandem
repeat (unit of 1 to 3 bases, at least 3 copies, found as RepeatStat finds
them) that a read covers with bases to spare on both sides, the read gains
one copy of the unit with probability INS_RATE or loses one with
probability DEL_RATE; the indel sits at the repeat's first base, where a
left-aligning aligner puts it. Every base has quality 30 and no
substitutions, so length changes are the only differences. The SAM text is
sorted and indexed with samtools. MARGIN (default 30) is the room kept at
the end of a read for the units its insertions take: a repeat nearer the
read's end gets no length change. A small margin gives every read that spans
a repeat its chance of one, so that the planted rates are what reads show.

MAX_UNIT and MIN_COUNT (default 3 and 3) define the repeats that slip: a
reader that scans for other repeats should be given its own, since a repeat
found one base apart puts the slip inside the reader's repeat.

usage: synth_repeat_reads.py REF.fa OUT.bam SEED COUNT LENGTH INS_RATE DEL_RATE [MARGIN [MAX_UNIT MIN_COUNT]]
  e.g. synth_repeat_reads.py ref.fa reads.bam 7 60000 100 0.01 0.02
"""
import os
import bisect
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth_reads  # noqa: E402

MAX_UNIT = 3
MIN_COUNT = 3
# Room kept at the end of a read for the units its insertions take.
END_MARGIN = 30


def find_repeats(seq, max_unit=MAX_UNIT, min_count=MIN_COUNT):
    """(start, unit length, copies) of every repeat, scanned from the start."""
    out, p, n = [], 0, len(seq)
    while p < n:
        nxt = p + 1
        if seq[p] != "N" and p + min_count <= n:
            for L in range(1, max_unit + 1):
                if p + min_count * L > n:
                    break
                c = 1
                if p + 2 * L <= n:
                    while p + (c + 1) * L <= n and seq[p + c * L:p + (c + 1) * L] == seq[p:p + L]:
                        c += 1
                if c >= 2 and c >= min_count:
                    out.append((p, L, c))
                    nxt = p + L * (c - 1) + 1
                    break
        p = nxt
    return out


def make_read(rng, seq, repeats, start, length, ins_rate, del_rate, margin=END_MARGIN):
    """Bases and CIGAR of one read from start, or None to draw again."""
    events = {}
    for p, L, c in repeats:
        if p <= start or p + L * c + 1 > start + length - margin:
            continue
        x = rng.random()
        if x < ins_rate:
            events[p] = ("I", L)
        elif x < ins_rate + del_rate:
            events[p] = ("D", L)
    bases, ops, ref = [], [], start

    def op(kind, n):
        if ops and ops[-1][0] == kind:
            ops[-1][1] += n
        else:
            ops.append([kind, n])

    while len(bases) < length:
        if ref >= len(seq):
            return None
        ev = events.get(ref)
        if ev and ev[0] == "I" and len(bases) + ev[1] < length:
            bases.extend(seq[ref:ref + ev[1]])
            op("I", ev[1])
        elif ev and ev[0] == "D":
            op("D", ev[1])
            ref += ev[1]
            events.pop(ref - ev[1])
            continue
        bases.append(seq[ref])
        op("M", 1)
        ref += 1
    if "N" in bases or ops[-1][0] != "M":
        return None
    return "".join(bases), "".join("%d%s" % (n, k) for k, n in ops)


def main(argv):
    if len(argv) not in (8, 9, 11):
        sys.stderr.write(__doc__)
        return 2
    ref, out, seed, count, length = argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5])
    ins_rate, del_rate = float(argv[6]), float(argv[7])
    margin = int(argv[8]) if len(argv) >= 9 else END_MARGIN
    max_unit, min_count = (int(argv[9]), int(argv[10])) if len(argv) == 11 else (MAX_UNIT, MIN_COUNT)
    rng = random.Random(seed)
    all_contigs = synth_reads.read_fasta(ref)
    contigs = []
    for n, s in all_contigs:
        if len(s) > length + END_MARGIN:
            repeats = find_repeats(s, max_unit, min_count)
            contigs.append((n, s, repeats, [r[0] for r in repeats]))
    total = sum(len(c[1]) for c in contigs)
    lines = ["@HD\tVN:1.6\tSO:unsorted"]
    lines += ["@SQ\tSN:%s\tLN:%d" % (n, len(s)) for n, s in all_contigs]
    lines.append("@RG\tID:synth\tSM:synth\tPL:ILLUMINA\tPU:synth.1")
    made = 0
    while made < count:
        pick = rng.randrange(total)
        for name, seq, repeats, starts in contigs:
            if pick < len(seq):
                break
            pick -= len(seq)
        start = rng.randrange(len(seq) - length - END_MARGIN)
        near = repeats[bisect.bisect_right(starts, start):bisect.bisect_left(starts, start + length)]
        read = make_read(rng, seq, near, start, length, ins_rate, del_rate, margin)
        if read is None:
            continue
        bases, cigar = read
        flag = 16 if rng.random() < 0.5 else 0
        lines.append("r%d\t%d\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s\tRG:Z:synth" %
                     (made, flag, name, start + 1, cigar, bases, "?" * length))
        made += 1
    sam = "\n".join(lines) + "\n"
    subprocess.run(["samtools", "sort", "-o", out, "-"], input=sam.encode(), check=True)
    subprocess.run(["samtools", "index", out], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
