#!/usr/bin/env python3
"""Plants copy-number changes on a capture panel and draws its reads.

usage: plant_cnv.py REF.fa SEED OUTDIR [options]

Writes into OUTDIR:
  targets.bed     the capture panel: about --targets named targets of
                  --target-size bases, evenly spread over the contigs
  truth.tsv       the tumour's segments: contig, start, end (0-based,
                  half-open, from the first target's start to the last
                  target's end), total copy number, minor copy number; the
                  runs between planted events are listed as 2 and 1
  hets.tsv        the germline heterozygous SNPs inside targets (contig,
                  0-based position, reference base, alternate base); the
                  alternate base is on the second haplotype
  NAME.r1.fq.gz, NAME.r2.fq.gz  read pairs of each sample: normals N1 ..
                  N<--normals>, the matched normal "normal" and one tumour
                  per --purity, "tumor_p80" for 0.8

What the panel of normals must remove and what it must keep:
  - each target has a capture efficiency shared by every sample (log-normal,
    sd 0.35);
  - each sample has its own coverage bias, made of three profiles shared
    by all samples (the target's GC content, a slow wave along the genome
    and a smoothed random walk) in measures drawn per sample: normals and
    tumours differ from one another in those few directions, which the
    panel's eigen-samples can learn and averaging normals cannot;
  - the tumour (at purity p) has, per target, the expected copy number
    p * CN + (1 - p) * 2; its reads are drawn from the two haplotypes in
    proportion to their copies (major copies from haplotype 1, minor copies
    and the normal cells' second copy from haplotype 2).

Read pairs per target: Poisson with mean --pairs times efficiency, bias and
copy ratio; each fragment (length 250 +- 30) lies over the target, its two
100-base reads face each other, with 0.3% substitutions.

Events (gains 3, an amplification 5, losses 1, a homozygous deletion 0 and
copy-neutral LOH 2 with minor 0) each span --event-targets or more targets
and are separated by neutral runs, so that every planted change of total
copy number borders a neutral run.
"""
import argparse
import gzip
import math
import random

COMP = str.maketrans("ACGTN", "TGCAN")
EVENTS = [  # (total, minor)
    (3, 1), (1, 0), (5, 1), (2, 0), (0, 0), (3, 1), (1, 0), (3, 2), (1, 0), (5, 2),
]


def read_fasta(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if name:
                    seqs[name] = "".join(parts).upper()
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line)
    if name:
        seqs[name] = "".join(parts).upper()
    return seqs


def make_targets(seqs, count, size, rng):
    total = sum(len(s) for s in seqs.values())
    step = total // count
    targets = []
    for contig, seq in seqs.items():
        pos = step // 2
        while pos + size + 400 < len(seq):
            start = pos + rng.randint(-step // 8, step // 8)
            start = max(400, min(start, len(seq) - size - 400))
            window = seq[start:start + size]
            # Gaps of N cannot be captured: move on.
            if window.count("N") == 0:
                targets.append([contig, start, start + size, "T%04d" % (len(targets) + 1)])
            pos += step
    return targets


def plant_events(targets, event_targets, rng):
    """Per target (total, minor); the events and the neutral runs between."""
    state = [(2, 1)] * len(targets)
    by_contig = {}
    for i, t in enumerate(targets):
        by_contig.setdefault(t[0], []).append(i)
    # Events go contig by contig with neutral runs around them.
    slots = []
    for contig, idx in by_contig.items():
        at = idx[0] + event_targets
        while at + 2 * event_targets <= idx[-1]:
            slots.append(at)
            at += 2 * event_targets + rng.randint(0, event_targets)
    rng.shuffle(slots)
    slots = sorted(slots[:len(EVENTS)])
    for k, at in enumerate(slots):
        length = event_targets + rng.randint(0, event_targets // 2)
        for i in range(at, min(at + length, len(targets))):
            if targets[i][0] != targets[at][0]:
                break
            state[i] = EVENTS[k % len(EVENTS)]
    return state


def plant_hets(seqs, targets, rng):
    hets = []
    for contig, start, end, _ in targets:
        for pos in range(start + 10, end - 10, 60):
            if rng.random() < 0.5:
                ref = seqs[contig][pos]
                if ref in "ACGT":
                    hets.append((contig, pos, ref, rng.choice([b for b in "ACGT" if b != ref])))
    return hets


def bias_profiles(targets, gc, rng):
    """Per-target coverage profiles that every sample shares, each sample in
    its own measure: the GC content, a slow wave along the genome and a
    smoothed random walk (what fragment length, library and batch do)."""
    mean_gc = sum(gc) / len(gc)
    period, phase = rng.uniform(120, 250), rng.uniform(0, 6.3)
    walk, level = [], 0.0
    for _ in targets:
        level = 0.9 * level + rng.gauss(0, 0.3)
        walk.append(level)
    return [[g - mean_gc for g in gc],
            [math.sin(phase + i * 2 * math.pi / period) for i in range(len(targets))],
            walk]


def sample_bias(profiles, rng):
    scales = (2.5, 0.2, 0.25)
    coef = [rng.gauss(0, s) for s in scales]
    return [math.exp(sum(c * p[i] for c, p in zip(coef, profiles))) for i in range(len(profiles[0]))]


def poisson(rng, lam):
    if lam <= 0:
        return 0
    if lam > 50:
        return max(0, int(round(rng.gauss(lam, math.sqrt(lam)))))
    limit, k, p = math.exp(-lam), 0, 1.0
    while True:
        p *= rng.random()
        if p <= limit:
            return k
        k += 1


def mutate(read, rng):
    if rng.random() < 0.3:
        i = rng.randrange(len(read))
        read = read[:i] + rng.choice([b for b in "ACGT" if b != read[i]]) + read[i + 1:]
    return read


class Writer:
    def __init__(self, prefix):
        self.r1 = gzip.open(prefix + ".r1.fq.gz", "wt", compresslevel=1)
        self.r2 = gzip.open(prefix + ".r2.fq.gz", "wt", compresslevel=1)
        self.n = 0

    def pair(self, name, a, b):
        q = "I" * len(a)
        self.n += 1
        self.r1.write("@%s_%d/1\n%s\n+\n%s\n" % (name, self.n, a, q))
        self.r2.write("@%s_%d/2\n%s\n+\n%s\n" % (name, self.n, b, q))

    def close(self):
        self.r1.close()
        self.r2.close()


def draw_sample(name, path, seqs, haps, targets, weights, hap2_share, rng, read_len=100):
    w = Writer(path)
    for i, (contig, start, end, _) in enumerate(targets):
        n = poisson(rng, weights[i])
        for _ in range(n):
            hap = haps[1] if rng.random() < hap2_share[i] else haps[0]
            seq = hap[contig]
            frag = max(2 * read_len - 20, int(rng.gauss(250, 30)))
            lo = max(0, start - frag + 60)
            hi = min(len(seq) - frag, end - 60)
            s = rng.randint(lo, max(lo, hi))
            f = seq[s:s + frag]
            a = f[:read_len]
            b = f[-read_len:].translate(COMP)[::-1]
            if rng.random() < 0.5:
                a, b = b, a
            w.pair(name, mutate(a, rng), mutate(b, rng))
    w.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("seed", type=int)
    ap.add_argument("out")
    ap.add_argument("--targets", type=int, default=600)
    ap.add_argument("--target-size", type=int, default=200)
    ap.add_argument("--event-targets", type=int, default=10)
    ap.add_argument("--normals", type=int, default=8)
    ap.add_argument("--pairs", type=float, default=120)
    ap.add_argument("--purity", type=float, action="append")
    args = ap.parse_args()
    purities = args.purity or [0.8, 0.5]
    rng = random.Random(args.seed)
    seqs = read_fasta(args.ref)
    targets = make_targets(seqs, args.targets, args.target_size, rng)
    state = plant_events(targets, args.event_targets, rng)
    hets = plant_hets(seqs, targets, rng)
    hap2 = {c: list(s) for c, s in seqs.items()}
    for contig, pos, _, alt in hets:
        hap2[contig][pos] = alt
    haps = (seqs, {c: "".join(s) for c, s in hap2.items()})
    gc = []
    for contig, start, end, _ in targets:
        window = seqs[contig][start:end]
        gc.append((window.count("G") + window.count("C")) / max(1, len(window)))
    efficiency = [math.exp(rng.gauss(0, 0.35)) for _ in targets]
    profiles = bias_profiles(targets, gc, rng)

    with open(args.out + "/targets.bed", "w") as f:
        for t in targets:
            f.write("%s\t%d\t%d\t%s\n" % tuple(t))
    with open(args.out + "/truth.tsv", "w") as f:
        f.write("contig\tstart\tend\ttotal_cn\tminor_cn\n")
        i = 0
        while i < len(targets):
            j = i
            while j + 1 < len(targets) and targets[j + 1][0] == targets[i][0] and state[j + 1] == state[i]:
                j += 1
            f.write("%s\t%d\t%d\t%d\t%d\n" % (targets[i][0], targets[i][1], targets[j][2], state[i][0], state[i][1]))
            i = j + 1
    with open(args.out + "/hets.tsv", "w") as f:
        for h in hets:
            f.write("%s\t%d\t%s\t%s\n" % h)

    half = [0.5] * len(targets)
    samples = [("N%d" % k, 1.0, None) for k in range(1, args.normals + 1)] + [("normal", 1.0, None)]
    samples += [("tumor_p%02d" % round(100 * p), 1.0, p) for p in purities]
    for name, depth, purity in samples:
        bias = sample_bias(profiles, rng)
        weights, share = [], half
        if purity is None:
            weights = [args.pairs * depth * efficiency[i] * bias[i] for i in range(len(targets))]
        else:
            share = []
            for i, (total, minor) in enumerate(state):
                copies = purity * total + (1 - purity) * 2
                weights.append(args.pairs * depth * efficiency[i] * bias[i] * copies / 2)
                share.append((purity * minor + (1 - purity)) / copies if copies > 0 else 0.5)
        draw_sample(name, args.out + "/" + name, seqs, haps, targets, weights, share, rng)


if __name__ == "__main__":
    main()
