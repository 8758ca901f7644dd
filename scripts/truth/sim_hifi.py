#!/usr/bin/env python3
"""HiFi-like reads from the two haplotypes of a truth slice, and the repeat
regions of a reference.

  sim_hifi.py reads HAP1.fa HAP2.fa DEPTH SEED OUT.fq
      Reads of 10-20 kb from each haplotype at DEPTH / 2, half of them
      reverse-complemented. Every base gets a quality of 30 to 40 and is
      substituted with that quality's error rate (the qualities are kept in
      the FASTQ). Homopolymers and short tandem repeats (units of 1-6 bases,
      3 or more copies) slip by one unit, a deletion a little more often
      than an insertion, at a rate that grows with the copy count: the
      errors HiFi reads still make.
  sim_hifi.py repeats REF.fa CONFIDENT.bed OUT.bed
      Homopolymers of 4 or more bases and repeats of units of 1-6 bases with
      3 or more copies, padded by one base on each side, merged, and kept
      inside the confident regions.

Only the standard library is used.
"""
import bisect
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plant_truth  # noqa: E402  (the harness's FASTA reader)

COMP = str.maketrans("ACGTNacgtn", "TGCANtgcan")
MIN_LEN, MAX_LEN = 10000, 20000


def read_fasta(path):
    return [(name, seq.upper()) for name, seq in plant_truth.read_fasta(path)]


def repeat_tracts(seq, min_copies=3, max_unit=6):
    """(start, unit length, copies) of every repeat, the shortest unit first;
    homopolymers need 4 copies, longer units min_copies."""
    tracts, pos, n = [], 0, len(seq)
    while pos < n:
        found = None
        for k in range(1, max_unit + 1):
            unit = seq[pos:pos + k]
            if len(unit) < k or "N" in unit:
                break
            copies = 1
            while seq[pos + copies * k:pos + (copies + 1) * k] == unit:
                copies += 1
            if copies >= (4 if k == 1 else min_copies):
                found = (pos, k, copies)
                break
        if found:
            tracts.append(found)
            pos += found[1] * found[2] - found[1] + 1
        else:
            pos += 1
    return tracts


def slip_rate(unit_len, copies):
    # Longer tracts slip more; homopolymers most of all.
    base = 0.0015 if unit_len == 1 else 0.0008
    return min(0.25, base * copies ** 1.5)


def simulate_reads(hap_paths, depth, seed, out_path):
    rng = random.Random(seed)
    err = {q: 10 ** (-q / 10) for q in range(30, 41)}
    quals = list(range(30, 41))
    n_read = 0
    with open(out_path, "w") as out:
        for h, path in enumerate(hap_paths, 1):
            for name, seq in read_fasta(path):
                tracts = repeat_tracts(seq)
                starts = [t[0] for t in tracts]
                total = len(seq) * depth / 2.0
                made = 0
                while made < total:
                    length = rng.randint(MIN_LEN, MAX_LEN)
                    if length >= len(seq):
                        length = len(seq)
                    s = rng.randint(0, len(seq) - length)
                    e = s + length
                    made += length
                    pieces, at = [], s
                    i = bisect.bisect_left(starts, s)
                    while i < len(tracts) and tracts[i][0] + tracts[i][1] * tracts[i][2] <= e:
                        p, k, c = tracts[i]
                        i += 1
                        if p < at:
                            continue
                        if rng.random() >= slip_rate(k, c):
                            continue
                        end = p + k * c
                        pieces.append(seq[at:end])
                        if rng.random() < 0.55:
                            pieces[-1] = pieces[-1][:-k]
                        else:
                            pieces.append(seq[p:p + k])
                        at = end
                    pieces.append(seq[at:e])
                    bases = list("".join(pieces))
                    q = rng.choices(quals, k=len(bases))
                    for j, b in enumerate(bases):
                        if rng.random() < err[q[j]] and b != "N":
                            bases[j] = rng.choice([x for x in "ACGT" if x != b])
                    read = "".join(bases)
                    qual = "".join(chr(33 + x) for x in q)
                    if rng.random() < 0.5:
                        read = read.translate(COMP)[::-1]
                        qual = qual[::-1]
                    n_read += 1
                    out.write("@h%d_%d\n%s\n+\n%s\n" % (h, n_read, read, qual))


def write_repeats(ref_path, bed_path, out_path):
    confident = {}
    with open(bed_path) as f:
        for line in f:
            c, b, e = line.split()[:3]
            confident.setdefault(c, []).append((int(b), int(e)))
    with open(out_path, "w") as out:
        for name, seq in read_fasta(ref_path):
            spans = []
            for p, k, c in repeat_tracts(seq):
                b, e = max(0, p - 1), min(len(seq), p + k * c + 1)
                if spans and b <= spans[-1][1]:
                    spans[-1][1] = max(spans[-1][1], e)
                else:
                    spans.append([b, e])
            for cb, ce in confident.get(name, []):
                for b, e in spans:
                    b, e = max(b, cb), min(e, ce)
                    if b < e:
                        out.write("%s\t%d\t%d\n" % (name, b, e))


def main():
    args = sys.argv[1:]
    if len(args) == 6 and args[0] == "reads":
        simulate_reads(args[1:3], float(args[3]), int(args[4]), args[5])
    elif len(args) == 4 and args[0] == "repeats":
        write_repeats(args[1], args[2], args[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
