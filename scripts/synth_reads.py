#!/usr/bin/env python3
"""Writes aligned reads with known base-error rates per reported quality.

Reads are drawn from a reference FASTA (such as one synth_ref.py made) and
written at their true alignments (all M, forward or reverse strand) with
qualities chosen from a mix of reported qualities; each base of quality q
is replaced by another base with the error rate given for q. The SAM text
is sorted and indexed with samtools, so the output is a ready BAM input.

usage: synth_reads.py REF.fa OUT.bam SEED COUNT LENGTH QUAL:RATE:WEIGHT [...]
  e.g. synth_reads.py ref.fa reads.bam 7 40000 100 30:0.01:1 20:0.01:1
"""
import random
import subprocess
import sys


def read_fasta(path):
    contigs, name, seq = [], None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if name:
                    contigs.append((name, "".join(seq).upper()))
                name, seq = line[1:].split()[0], []
            elif line:
                seq.append(line)
    if name:
        contigs.append((name, "".join(seq).upper()))
    return contigs


def main(argv):
    if len(argv) < 7:
        sys.stderr.write(__doc__)
        return 2
    ref, out, seed, count, length = argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5])
    mix = []
    for spec in argv[6:]:
        q, rate, weight = spec.split(":")
        mix.append((int(q), float(rate), float(weight)))
    rng = random.Random(seed)
    contigs = [(n, s) for n, s in read_fasta(ref) if len(s) > length]
    total = sum(len(s) for _, s in contigs)
    lines = ["@HD\tVN:1.6\tSO:unsorted"]
    lines += ["@SQ\tSN:%s\tLN:%d" % (n, len(s)) for n, s in read_fasta(ref)]
    lines.append("@RG\tID:synth\tSM:synth\tPL:ILLUMINA\tPU:synth.1")
    quals = [m[0] for m in mix]
    weights = [m[2] for m in mix]
    rates = {m[0]: m[1] for m in mix}
    made = 0
    while made < count:
        pick = rng.randrange(total)
        for name, seq in contigs:
            if pick < len(seq):
                break
            pick -= len(seq)
        start = rng.randrange(len(seq) - length)
        bases = list(seq[start:start + length])
        if any(b not in "ACGT" for b in bases):
            continue
        q = rng.choices(quals, weights)[0]
        for i, b in enumerate(bases):
            if rng.random() < rates[q]:
                bases[i] = rng.choice([c for c in "ACGT" if c != b])
        flag = 16 if rng.random() < 0.5 else 0
        lines.append("r%d\t%d\t%s\t%d\t60\t%dM\t*\t0\t0\t%s\t%s\tRG:Z:synth" %
                     (made, flag, name, start + 1, length, "".join(bases), chr(q + 33) * length))
        made += 1
    sam = "\n".join(lines) + "\n"
    subprocess.run(["samtools", "sort", "-o", out, "-"], input=sam.encode(), check=True)
    subprocess.run(["samtools", "index", out], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
