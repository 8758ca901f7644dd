#!/usr/bin/env python3
"""Writes RNA-like aligned reads with known splice junctions and planted overhangs.

Every contig of the reference (such as one synth_ref.py made) gets one gene
model: exons of 150-400 bases (a quarter of them 30-90) separated by introns of 80-1500 bases. Reads
are written at their true alignments, without base errors:
  - t<n>: drawn from the spliced transcript; a read crossing k exon
    boundaries has k N operations (CIGAR such as 40M312N60M);
  - g<n>: drawn from the genome, unspliced (intron retention, intergenic);
  - o<n>: a transcript read crossing one junction that an aligner wrote
    unspliced, its last (tail) or first (head) L bases (1-40, at most half
    the read) laid into the intron, where they differ from the reference
    enough to be clipped (more than 1 mismatch, or at least (L + 1) / 2);
    every such junction is also crossed by at least one t read;
  - u<n>: unmapped reads without coordinates (one per hundred).
Strands are random; MAPQ is 255 for half of the mapped reads, else 60 or 3,
and 255 for the unmapped ones.
With a TRUTH path, one line per planted overhang: "name side L" (side is
"tail" or "head"). Sorted and indexed with samtools, ready as BAM input.

usage: synth_spliced_reads.py REF.fa OUT.bam SEED COUNT LENGTH [TRUTH.tsv]
  e.g. synth_spliced_reads.py ref.fa rna.bam 7 20000 100 planted.tsv
"""
import random
import subprocess
import sys

from synth_reads import read_fasta


def gene_model(rng, length):
    """Exons [(start, end)] of one contig, 0-based, half-open."""
    exons, pos = [], min(500, length // 10)
    while True:
        # Some short exons, so that reads cross two or more junctions.
        size = rng.randint(30, 90) if rng.random() < 0.25 else rng.randint(150, 400)
        if pos + size > length - 500:
            return exons
        exons.append((pos, pos + size))
        pos += size + rng.randint(80, 1500)


def transcript_read(exons, offset, length):
    """The genomic segments [(start, end)] of transcript bases [offset, offset + length)."""
    segments, skipped = [], 0
    for start, end in exons:
        size = end - start
        if offset < skipped + size and offset + length > skipped:
            a = max(offset, skipped) - skipped
            b = min(offset + length, skipped + size) - skipped
            segments.append((start + a, start + b))
        skipped += size
    return segments


def spliced_cigar(segments):
    parts = []
    for i, (start, end) in enumerate(segments):
        if i:
            parts.append("%dN" % (start - segments[i - 1][1]))
        parts.append("%dM" % (end - start))
    return "".join(parts)


def mismatches(a, b):
    return sum(x != y for x, y in zip(a, b))


def plant_overhang(rng, seq, exons, length):
    """(pos, bases, side, L) of a read whose L bases overhang into an intron, or None."""
    k = rng.randrange(len(exons) - 1)
    junction_start, junction_end = exons[k][1], exons[k + 1][0]
    limit = min(40, length // 2, junction_end - junction_start)
    overhang = rng.randint(1, limit)
    tail = rng.random() < 0.5
    # The rest of the read lies in the exon next to the overhang.
    exon = exons[k] if tail else exons[k + 1]
    if exon[1] - exon[0] < length - overhang:
        return None
    if tail:
        side, pos = "tail", junction_start - (length - overhang)
        bases = seq[pos:junction_start] + seq[junction_end:junction_end + overhang]
        laid = seq[junction_start:junction_start + overhang]
        moved = bases[-overhang:]
    else:
        side, pos = "head", junction_end - overhang
        bases = seq[junction_start - overhang:junction_start] + seq[junction_end:junction_end + length - overhang]
        laid = seq[pos:junction_end]
        moved = bases[:overhang]
    m = mismatches(moved, laid)
    if m <= 1 and m < (overhang + 1) // 2:
        return None  # the aligner's guess agrees with the intron: not an overhang to clip
    return pos, bases, side, overhang, (junction_start, junction_end)


def revcomp_flag(rng):
    return 16 if rng.random() < 0.5 else 0


def mapq(rng):
    return rng.choice([255, 255, 60, 3])


def main(argv):
    if len(argv) < 6:
        sys.stderr.write(__doc__)
        return 2
    ref, out, seed, count, length = argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5])
    truth_path = argv[6] if len(argv) > 6 else None
    rng = random.Random(seed)
    contigs = read_fasta(ref)
    models = [(name, seq, gene_model(rng, len(seq))) for name, seq in contigs]
    models = [(n, s, e) for n, s, e in models if len(e) >= 2 and sum(b - a for a, b in e) > length]
    if not models:
        sys.stderr.write("synth_spliced_reads.py: no contig holds a gene of two exons\n")
        return 1
    lines = ["@HD\tVN:1.6\tSO:unsorted"]
    lines += ["@SQ\tSN:%s\tLN:%d" % (n, len(s)) for n, s in contigs]
    lines.append("@RG\tID:rna\tSM:rna\tPL:ILLUMINA\tPU:rna.1")
    qual = "I" * length
    truth, crossed = [], set()
    planted = []
    made = 0
    while made < count:
        name, seq, exons = rng.choice(models)
        kind = rng.random()
        if kind < 0.6:
            total = sum(b - a for a, b in exons)
            segments = transcript_read(exons, rng.randrange(total - length + 1), length)
            bases = "".join(seq[a:b] for a, b in segments)
            for i in range(1, len(segments)):
                crossed.add((name, segments[i - 1][1], segments[i][0]))
            lines.append("t%d\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\tRG:Z:rna" %
                         (made, revcomp_flag(rng), name, segments[0][0] + 1, mapq(rng), spliced_cigar(segments),
                          bases, qual))
        elif kind < 0.9:
            pos = rng.randrange(len(seq) - length)
            bases = seq[pos:pos + length]
            if any(b not in "ACGT" for b in bases):
                continue
            lines.append("g%d\t%d\t%s\t%d\t%d\t%dM\t*\t0\t0\t%s\t%s\tRG:Z:rna" %
                         (made, revcomp_flag(rng), name, pos + 1, mapq(rng), length, bases, qual))
        else:
            got = plant_overhang(rng, seq, exons, length)
            if got is None:
                continue
            pos, bases, side, overhang, junction = got
            planted.append((name, junction))
            truth.append("o%d\t%s\t%d" % (made, side, overhang))
            lines.append("o%d\t%d\t%s\t%d\t%d\t%dM\t*\t0\t0\t%s\t%s\tRG:Z:rna" %
                         (made, revcomp_flag(rng), name, pos + 1, mapq(rng), length, bases, qual))
        made += 1
    # Every planted junction is shown by a spliced read, as an aligner's
    # other reads would show it.
    for name, (a, b) in planted:
        if (name, a, b) in crossed:
            continue
        crossed.add((name, a, b))
        seq = next(s for n, s in contigs if n == name)
        left = min(length // 2, a)
        lines.append("x%s_%d\t0\t%s\t%d\t60\t%dM%dN%dM\t*\t0\t0\t%s\t%s\tRG:Z:rna" %
                     (name, a, name, a - left + 1, left, b - a, length - left,
                      seq[a - left:a] + seq[b:b + length - left], qual))
    for i in range(max(1, count // 100)):
        bases = "".join(rng.choice("ACGT") for _ in range(length))
        lines.append("u%d\t4\t*\t0\t255\t*\t*\t0\t0\t%s\t%s\tRG:Z:rna" % (i, bases, qual))
    sam = "\n".join(lines) + "\n"
    subprocess.run(["samtools", "sort", "-o", out, "-"], input=sam.encode(), check=True)
    subprocess.run(["samtools", "index", out], check=True)
    if truth_path:
        with open(truth_path, "w") as f:
            f.write("".join(t + "\n" for t in truth))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
