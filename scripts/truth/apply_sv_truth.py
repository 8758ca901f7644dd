#!/usr/bin/env python3
"""Applies one haplotype of a long-read SV truth VCF to the reference.

usage: apply_sv_truth.py REF.fa TRUTH.vcf HAP(1|2) OUT.fa

Reads the records alone (symbolic DEL, DUP and INV with END, explicit
insertions, and BND pairs in the "t[p[" form, each joining the head of one
contig to the tail of another), so that the harness can check that its truth
describes the haplotypes it simulated reads from.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_truth import read_fasta, write_fasta  # noqa: E402

COMP = str.maketrans("ACGTN", "TGCAN")
JOIN = re.compile(r"^[ACGTN]+\[([^:]+):(\d+)\[$")


def main():
    ref, vcf, hap, out = sys.argv[1], sys.argv[2], int(sys.argv[3]) - 1, sys.argv[4]
    contigs = read_fasta(ref)
    names = [n for n, _ in contigs]
    seqs = {n: seq.upper() for n, seq in contigs}
    edits = {n: [] for n in names}  # (start, end, replacement) in 0-based reference coordinates
    joins = {}  # contig -> (cut, other contig, other start)
    for line in open(vcf):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        chrom, pos, alt = f[0], int(f[1]), f[4]
        info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
        if f[9].replace("/", "|").split("|")[hap] != "1":
            continue
        kind = info["SVTYPE"]
        seq = seqs[chrom]
        if kind == "BND":
            m = JOIN.match(alt)
            if m:
                joins[chrom] = (pos, m.group(1), int(m.group(2)) - 1)
            continue
        if kind == "INS":
            edits[chrom].append((pos, pos, alt[1:]))
            continue
        end = int(info["END"])
        if kind == "DEL":
            edits[chrom].append((pos, end, ""))
        elif kind == "DUP":
            edits[chrom].append((pos, end, seq[pos:end] * 2))
        elif kind == "INV":
            edits[chrom].append((pos, end, seq[pos:end].translate(COMP)[::-1]))

    def edited(name, lo, hi):
        out, at = [], lo
        for s, e, r in sorted(edits[name]):
            if s < lo or s >= hi:
                continue
            out.append(seqs[name][at:s])
            out.append(r)
            at = e
        out.append(seqs[name][at:hi])
        return "".join(out)

    haplotype = []
    for n in names:
        if n in joins:
            cut, other, start = joins[n]
            haplotype.append((n, edited(n, 0, cut) + edited(other, start, len(seqs[other]))))
        else:
            haplotype.append((n, edited(n, 0, len(seqs[n]))))
    write_fasta(out, haplotype)

if __name__ == "__main__":
    main()
