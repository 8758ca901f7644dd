#!/usr/bin/env python3
"""Planted indels in the CIGARs of realigned reads against the aligner's.

    hap_bam_indels.py TRUTH.vcf[.gz] MIN_AF READ_GROUP HAP.bam INPUT.bam

Every indel of the somatic truth with INFO/AF >= MIN_AF is looked for in the
read records of READ_GROUP (the tumour) of both BAMs (HAPLOTYPE records left
out): a read shows it when its CIGAR has an indel of the same kind and length
starting within 20 bases of the planted one (aligners and realigners may
place an indel anywhere along a repeat). Prints per indel the two read
counts and "ok" where the realigned reads show it at least as often as the
aligner's, then "indels N ok M fraction F".
"""
import gzip
import subprocess
import sys


def truth_indels(path, min_af):
    opener = gzip.open if path.endswith(".gz") else open
    out = []
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            ref, alts = c[3], c[4].split(",")
            info = dict(kv.split("=", 1) for kv in c[7].split(";") if "=" in kv)
            af = float(info.get("AF", "0").split(",")[0])
            if af < min_af:
                continue
            for alt in alts:
                if len(ref) == len(alt) or ref[0] != alt[0]:
                    continue
                pos = int(c[1])  # 1-based anchor base
                if len(ref) > len(alt):
                    out.append((c[0], pos + 1, "D", len(ref) - len(alt), ""))
                else:
                    out.append((c[0], pos, "I", len(alt) - len(ref), alt[1:]))
    return out


def cigar_ops(cigar):
    n = 0
    for ch in cigar:
        if ch.isdigit():
            n = n * 10 + ord(ch) - 48
        else:
            yield n, ch
            n = 0


WINDOW = 20


def read_indels(bam, read_group):
    """Counts of (contig, position, kind, length, inserted bases) over read records."""
    counts = {}
    proc = subprocess.Popen(["samtools", "view", "-r", read_group, bam], stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        c = line.split("\t", 11)
        if c[0] == "HAPLOTYPE" or c[5] == "*" or int(c[1]) & 4:
            continue
        contig, ref_pos, seq = c[2], int(c[3]), c[9]
        q = 0
        for n, op in cigar_ops(c[5]):
            if op in "M=X":
                ref_pos += n
                q += n
            elif op == "D":
                key = (contig, ref_pos, "D", n, "")
                counts[key] = counts.get(key, 0) + 1
                ref_pos += n
            elif op == "N":
                ref_pos += n
            elif op == "I":
                key = (contig, ref_pos - 1, "I", n, seq[q:q + n] if seq != "*" else "")
                counts[key] = counts.get(key, 0) + 1
                q += n
            elif op == "S":
                q += n
    if proc.wait() != 0:
        sys.exit("samtools view failed on " + bam)
    return counts


def near(counts, key):
    """Reads with an indel of key's kind and length within WINDOW bases of it."""
    contig, pos, kind, length = key[:4]
    return sum(n for k, n in counts.items()
               if k[0] == contig and k[2] == kind and k[3] == length and abs(k[1] - pos) <= WINDOW)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    truth = truth_indels(sys.argv[1], float(sys.argv[2]))
    hap = read_indels(sys.argv[4], sys.argv[3])
    aligned = read_indels(sys.argv[5], sys.argv[3])
    ok = 0
    for key in truth:
        a, b = near(hap, key), near(aligned, key)
        ok += a >= b
        print("%s\t%s:%d %s%d\trealigned %d aligned %d" % ("ok" if a >= b else "fewer", key[0], key[1], key[2],
                                                           key[3], a, b))
    frac = ok / len(truth) if truth else 0.0
    print("indels %d ok %d fraction %.3f" % (len(truth), ok, frac))


if __name__ == "__main__":
    main()
