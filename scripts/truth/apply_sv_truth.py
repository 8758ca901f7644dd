#!/usr/bin/env python3
"""Applies one haplotype of a long-read SV truth VCF to the reference.

usage: apply_sv_truth.py REF.fa TRUTH.vcf HAP(1|2) OUT.fa

Reads the records alone (symbolic DEL, DUP and INV with END, explicit
insertions, and BND pairs in the "t[p[" form, each joining the head of one
contig to the tail of another), so that the harness can check that its truth
describes the haplotypes it simulated reads from.
"""
import re
import sys

COMP = str.maketrans("ACGTN", "TGCAN")
JOIN = re.compile(r"^[ACGTN]+\[([^:]+):(\d+)\[$")


def main():
    ref, vcf, hap, out = sys.argv[1], sys.argv[2], int(sys.argv[3]) - 1, sys.argv[4]
    names, seqs, cur = [], {}, None
    for line in open(ref):
        line = line.strip()
        if line.startswith(">"):
            cur = line[1:].split()[0]
            names.append(cur)
            seqs[cur] = []
        elif line:
            seqs[cur].append(line.upper())
    seqs = {n: "".join(s) for n, s in seqs.items()}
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

    with open(out, "w") as fo:
        for n in names:
            if n in joins:
                cut, other, start = joins[n]
                s = edited(n, 0, cut) + edited(other, start, len(seqs[other]))
            else:
                s = edited(n, 0, len(seqs[n]))
            fo.write(">%s\n" % n)
            for i in range(0, len(s), 60):
                fo.write(s[i:i + 60] + "\n")


if __name__ == "__main__":
    main()
