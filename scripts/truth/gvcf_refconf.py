#!/usr/bin/env python3
"""Scores the reference confidence of a gVCF against a truth set.

usage: gvcf_refconf.py GVCF TRUTH_VCF CONFIDENT_BED BAM [--min-depth 10]
                       [--min-gq 20] [--want 0.98]

A confident hom-ref base is a base of the confident bed that no truth
variant's REF covers. For those with a read depth (samtools depth, mapping
quality 20 or more) of at least --min-depth, the share that lies in a
reference block (ALT <NON_REF> only) of GQ --min-gq or more is printed; a
base inside a variant record or a block of lower GQ counts against it.
Bases no read covers must lie in blocks of GQ 0. The exit status is 1 when
the share is below --want or an uncovered base has a confident block.
"""
import argparse
import gzip
import subprocess
import sys
from array import array


def open_text(path):
    return gzip.open(path, "rt") if path.endswith(".gz") else open(path)


def contig_lengths(vcf_path):
    lengths = {}
    with open_text(vcf_path) as f:
        for line in f:
            if not line.startswith("##"):
                break
            if line.startswith("##contig=<"):
                fields = dict(kv.split("=", 1) for kv in line[10:].rstrip(">\n").split(",") if "=" in kv)
                lengths[fields["ID"]] = int(fields["length"])
    return lengths


def record_end(fields):
    """1-based last base of a record: END= when present, else the REF span."""
    start = int(fields[1])
    end = start + len(fields[3]) - 1
    for kv in fields[7].split(";"):
        if kv.startswith("END="):
            end = int(kv[4:])
    return end


def read_gvcf(path, lengths):
    """Per contig and base: the block GQ, -2 inside a variant record, -1 uncovered."""
    gq = {c: array("h", [-1]) * n for c, n in lengths.items()}
    with open_text(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            contig, start, end = fields[0], int(fields[1]), record_end(fields)
            if contig not in gq:
                continue
            value = -2
            if fields[4] == "<NON_REF>":
                keys, values = fields[8].split(":"), fields[9].split(":")
                value = int(values[keys.index("GQ")]) if "GQ" in keys else 0
            row = gq[contig]
            for p in range(start - 1, min(end, len(row))):
                row[p] = value
    return gq


def truth_mask(path, lengths):
    mask = {c: bytearray(n) for c, n in lengths.items()}
    with open_text(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.split("\t", 5)
            row = mask.get(fields[0])
            if row is None:
                continue
            start = int(fields[1]) - 1
            for p in range(start, min(start + len(fields[3]), len(row))):
                row[p] = 1
    return mask


def depths(bam, lengths):
    depth = {c: array("i", [0]) * n for c, n in lengths.items()}
    proc = subprocess.Popen(["samtools", "depth", "-a", "-Q", "20", bam], stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        contig, pos, d = line.split("\t")
        row = depth.get(contig)
        if row is not None and int(pos) <= len(row):
            row[int(pos) - 1] = int(d)
    if proc.wait() != 0:
        sys.exit("gvcf_refconf: samtools depth failed")
    return depth


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("gvcf")
    ap.add_argument("truth")
    ap.add_argument("bed")
    ap.add_argument("bam")
    ap.add_argument("--min-depth", type=int, default=10)
    ap.add_argument("--min-gq", type=int, default=20)
    ap.add_argument("--want", type=float, default=0.98)
    args = ap.parse_args()

    lengths = contig_lengths(args.gvcf)
    gq = read_gvcf(args.gvcf, lengths)
    variant = truth_mask(args.truth, lengths)
    depth = depths(args.bam, lengths)

    deep = confident = uncovered = uncovered_ok = 0
    with open(args.bed) as f:
        for line in f:
            fields = line.split("\t")
            if len(fields) < 3 or fields[0] not in lengths:
                continue
            contig, start, end = fields[0], int(fields[1]), int(fields[2])
            g, v, d = gq[contig], variant[contig], depth[contig]
            for p in range(start, min(end, lengths[contig])):
                if v[p]:
                    continue
                if d[p] >= args.min_depth:
                    deep += 1
                    confident += g[p] >= args.min_gq
                elif d[p] == 0:
                    uncovered += 1
                    uncovered_ok += g[p] == 0
    share = confident / deep if deep else 1.0
    print(f"hom-ref bases with depth >= {args.min_depth}: {deep}")
    print(f"  in blocks of GQ >= {args.min_gq}: {confident} ({100 * share:.3f}%)")
    print(f"uncovered hom-ref bases: {uncovered}, in GQ 0 blocks: {uncovered_ok}")
    ok = share >= args.want and uncovered_ok == uncovered
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
