#!/usr/bin/env python3
"""Writes a target and a bait list, as Picard interval_list files, over a
reference with its .fai index: targets of 120 to 400 bases spread over every
contig of at least 20 kb, and for each target two baits that overlap each
other and pad the target by 30 to 80 bases on either side, plus a few baits
with no target at all.

usage: synth_intervals.py REF.fa SEED TARGETS.interval_list BAITS.interval_list
The header is the reference's sequence dictionary (@SQ lines from the .fai).
"""
import random
import sys


def main():
    ref, seed, targets_path, baits_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rng = random.Random(seed)
    contigs = []
    with open(ref + ".fai") as fai:
        for line in fai:
            name, length = line.split("\t")[:2]
            contigs.append((name, int(length)))
    header = "@HD\tVN:1.6\tSO:coordinate\n" + "".join(f"@SQ\tSN:{n}\tLN:{l}\n" for n, l in contigs)
    order = {n: i for i, (n, _) in enumerate(contigs)}
    targets, baits = [], []
    for name, length in contigs:
        if length < 20000:
            continue
        pos = rng.randint(300, 3000)
        k = 0
        while pos + 1000 < length:
            size = rng.randint(120, 400)
            k += 1
            targets.append((name, pos, pos + size, f"{name}_t{k}"))
            mid = pos + size // 2
            baits.append((name, max(0, pos - rng.randint(30, 80)), mid + 20, f"{name}_b{k}a"))
            baits.append((name, mid - 20, min(length, pos + size + rng.randint(30, 80)), f"{name}_b{k}b"))
            if k % 7 == 0:
                s = pos + size + 600
                baits.append((name, s, s + 120, f"{name}_x{k}"))
            pos += size + rng.randint(1500, 6000)
    for path, rows in ((targets_path, targets), (baits_path, sorted(baits, key=lambda b: (order[b[0]], b[1])))):
        with open(path, "w") as out:
            out.write(header)
            for name, start, end, label in rows:
                out.write(f"{name}\t{start + 1}\t{end}\t+\t{label}\n")


if __name__ == "__main__":
    main()
