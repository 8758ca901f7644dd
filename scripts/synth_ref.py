#!/usr/bin/env python3
"""Writes a synthetic reference FASTA with the repeats real genomes have.

Each contig is random sequence with GC drift, sprinkled with tandem repeats
(STRs and longer units), homopolymers, interspersed copies of a few
"transposon" families with point mutations, inverted copies, soft-masked
(lower-case) stretches and runs of N, so that aligners, callers and indexes
meet multi-mapping reads, low-complexity regions and gaps.

usage: synth_ref.py OUT.fa SEED NAME:LENGTH [NAME:LENGTH ...]
"""
import random
import sys

COMP = str.maketrans("ACGTacgtNn", "TGCAtgcaNn")


def revcomp(s):
    return s.translate(COMP)[::-1]


def random_seq(rng, n, gc):
    out = []
    for _ in range(n):
        if rng.random() < gc:
            out.append("G" if rng.random() < 0.5 else "C")
        else:
            out.append("A" if rng.random() < 0.5 else "T")
    return "".join(out)


def mutate(rng, s, rate):
    bases = list(s)
    for i in range(len(bases)):
        if rng.random() < rate:
            bases[i] = rng.choice("ACGT")
    return "".join(bases)


def make_contig(rng, length, families):
    parts = []
    total = 0
    gc = 0.41
    while total < length:
        gc = min(0.65, max(0.3, gc + rng.uniform(-0.03, 0.03)))
        kind = rng.random()
        if kind < 0.70:
            piece = random_seq(rng, rng.randint(200, 2000), gc)
        elif kind < 0.78:
            unit = random_seq(rng, rng.randint(1, 6), 0.5)
            piece = unit * rng.randint(5, 40)
        elif kind < 0.82:
            unit = random_seq(rng, rng.randint(15, 60), gc)
            piece = mutate(rng, unit * rng.randint(3, 12), 0.02)
        elif kind < 0.85:
            piece = rng.choice("ACGT") * rng.randint(8, 25)
        elif kind < 0.94:
            fam = rng.choice(families)
            piece = mutate(rng, fam, rng.uniform(0.0, 0.08))
            if rng.random() < 0.4:
                piece = revcomp(piece)
        elif kind < 0.98:
            piece = random_seq(rng, rng.randint(100, 600), gc).lower()
        else:
            piece = "N" * rng.randint(50, 500)
        parts.append(piece)
        total += len(piece)
    seq = "".join(parts)[:length]
    # contigs start and end with sequence, as assemblies trimmed of gaps do
    return "A" + seq[1:-1] + "C" if length > 2 else seq


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out_path, seed = sys.argv[1], int(sys.argv[2])
    rng = random.Random(seed)
    families = [random_seq(rng, rng.randint(300, 1500), 0.45) for _ in range(4)]
    with open(out_path, "w") as out:
        for spec in sys.argv[3:]:
            name, length = spec.rsplit(":", 1)
            seq = make_contig(rng, int(length), families)
            out.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                out.write(seq[i:i + 60] + "\n")


if __name__ == "__main__":
    main()
