#!/usr/bin/env python3
"""Scores a phased call set against a phased truth set.

usage: compare_phase.py --truth TRUTH.vcf[.gz] [--bed CONFIDENT.bed]
                        --calls CALLS --format vcf|samtools|pgt [--gaps REF.fa]
                        [--name NAME] [--header] [--json OUT.json]
       compare_phase.py --reads TAGGED.sam|bam [--name NAME]

Only the truth's heterozygous SNPs (REF and both GT alleles single bases,
the two alleles different) inside the BED intervals count. A call phases
such a SNP when it names the same two bases, one per haplotype, in a block:

  vcf       GT a|b with its PS (a phased GT without PS joins the contig's
            one unnamed block);
  samtools  `samtools phase` output: each PS line opens a block, its M1
            lines (M1 chr PS pos allele0 allele1 ...) are its phased SNPs
            (1-based position, allele0 is haplotype 0);
  pgt       a Haplotyper gVCF or VCF: PGT a|b in the block named by PID.

Figures (one TSV line per call set, and the JSON file):
  switch_rate    switches over the adjacent pairs of phased SNPs of each
                 block (a switch: the two SNPs of a pair take the truth's
                 haplotypes in opposite orientations);
  flips          phased SNPs, not first or last of a block, oriented
                 against both neighbours (each makes two switches);
  phased_frac    truth SNPs phased in blocks of two or more, over all truth
                 SNPs;
  n50            block N50, a block spanning its first to its last phased
                 SNP (position difference + 1), over blocks of two or more.

With --gaps REF.fa, a block is cut at every run of ten or more N in the
reference: no read crosses an assembly gap, so whatever orientation a
phaser gives the two sides is a guess, and each side is scored as a block of
its own (for every phaser alike).

With --reads, every read tagged PS and HP whose name begins h1_ or h2_ is
held against its origin: within each PS, the better of the two pairings of
HP with origin counts as agreeing (a block's orientation is arbitrary); the
line gives the share of tagged reads that agree.
"""
import argparse
import bisect
import gzip
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_truth import read_fasta  # noqa: E402

HEADER = "name\ttruth_snps\tphased\tphased_frac\tpairs\tswitches\tswitch_rate\tflips\tblocks\tn50"


def open_text(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rt") if magic == b"\x1f\x8b" else open(path)


def vcf_rows(path):
    """(contig, 1-based pos, ref, alts, {FORMAT key: first sample's value})."""
    with open_text(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            col = line.rstrip("\n").split("\t")
            if len(col) < 10:
                continue
            sample = dict(zip(col[8].split(":"), col[9].split(":")))
            yield col[0], int(col[1]), col[3], col[4].split(","), sample


def split_gt(text, phased_only):
    sep = "|" if "|" in text else "/"
    if phased_only and sep != "|":
        return None
    parts = text.split(sep)
    if len(parts) != 2 or "." in parts:
        return None
    try:
        return int(parts[0]), int(parts[1])
    except ValueError:
        return None


def allele_bases(ref, alts, gt):
    alleles = [ref] + alts
    if max(gt) >= len(alleles):
        return None
    bases = tuple(alleles[i] for i in gt)
    if any(len(b) != 1 or b not in "ACGT" for b in bases) or bases[0] == bases[1]:
        return None
    return bases


def read_bed(path):
    spans = defaultdict(list)
    if path:
        with open(path) as f:
            for line in f:
                col = line.split()
                if len(col) >= 3 and not line.startswith(("#", "track", "browser")):
                    spans[col[0]].append((int(col[1]), int(col[2])))
    return spans


def inside(spans, contig, pos0):
    return any(a <= pos0 < b for a, b in spans.get(contig, ()))


def truth_snps(truth, bed):
    """{(contig, 1-based pos): (haplotype 0 base, haplotype 1 base)}"""
    spans = read_bed(bed)
    out = {}
    for contig, pos, ref, alts, sample in vcf_rows(truth):
        gt = split_gt(sample.get("GT", ""), phased_only=True)
        if gt is None or gt[0] == gt[1] or len(ref) != 1:
            continue
        bases = allele_bases(ref, alts, gt)
        if bases and (not bed or inside(spans, contig, pos - 1)):
            out[(contig, pos)] = bases
    return out


def calls_vcf(path, gt_key, block_key):
    """[(block, contig, pos, (base0, base1))] of a VCF's phased calls."""
    out = []
    for contig, pos, ref, alts, sample in vcf_rows(path):
        gt = split_gt(sample.get(gt_key, ""), phased_only=True)
        if gt is None or gt[0] == gt[1]:
            continue
        bases = allele_bases(ref, alts, gt)
        block = sample.get(block_key, ".")
        # A PGT without its PID belongs to no group.
        if bases is None or (block == "." and block_key == "PID"):
            continue
        out.append(((contig, block), contig, pos, bases))
    return out


def calls_samtools(path):
    """M1 lines: M1 chr PS pos allele0 allele1 ..., inside a PS ... // set."""
    out = []
    block = None
    with open_text(path) as f:
        for n, line in enumerate(f):
            col = line.rstrip("\n").split("\t")
            if col[0] == "PS":
                block = (col[1], col[2], n)
            elif col[0] == "M1" and block is not None and len(col) >= 6:
                a0, a1 = col[4].upper(), col[5].upper()
                if len(a0) == 1 and len(a1) == 1 and a0 != a1:
                    out.append((block, col[1], int(col[3]), (a0, a1)))
            elif col[0] == "//":
                block = None
    return out


def n50(lengths):
    total, run = sum(lengths), 0
    for length in sorted(lengths, reverse=True):
        run += length
        if 2 * run >= total:
            return length
    return 0


def reference_gaps(path, shortest=10):
    """{contig: sorted 1-based starts of its runs of `shortest` or more N}"""
    gaps = {}
    for name, seq in read_fasta(path):
        gaps[name] = [m.start() + 1 for m in re.finditer("[Nn]{%d,}" % shortest, seq)]
    return gaps


def score(truth, calls, gaps=None):
    blocks = defaultdict(list)
    for block, contig, pos, bases in calls:
        want = truth.get((contig, pos))
        if want is None or set(bases) != set(want):
            continue
        piece = bisect.bisect_right(gaps.get(contig, []), pos) if gaps else 0
        blocks[(block, piece)].append((contig, pos, 0 if bases[0] == want[0] else 1))
    phased = pairs = switches = flips = 0
    lengths = []
    for snps in blocks.values():
        snps.sort()
        if len(snps) < 2:
            continue
        phased += len(snps)
        lengths.append(snps[-1][1] - snps[0][1] + 1)
        o = [s[2] for s in snps]
        pairs += len(o) - 1
        switches += sum(1 for i in range(1, len(o)) if o[i] != o[i - 1])
        flips += sum(1 for i in range(1, len(o) - 1) if o[i] != o[i - 1] and o[i] != o[i + 1])
    return {
        "truth_snps": len(truth),
        "phased": phased,
        "phased_frac": phased / len(truth) if truth else 0.0,
        "pairs": pairs,
        "switches": switches,
        "switch_rate": switches / pairs if pairs else 0.0,
        "flips": flips,
        "blocks": len(lengths),
        "n50": n50(lengths),
    }


def line(name, s):
    return "%s\t%d\t%d\t%.4f\t%d\t%d\t%.5f\t%d\t%d\t%d" % (
        name, s["truth_snps"], s["phased"], s["phased_frac"], s["pairs"], s["switches"], s["switch_rate"],
        s["flips"], s["blocks"], s["n50"])


def sam_lines(path):
    if path.endswith((".bam", ".cram")):
        proc = subprocess.run(["samtools", "view", path], capture_output=True, text=True, check=False)
        if proc.returncode != 0:
            sys.exit("compare_phase: samtools view %s failed: %s" % (path, proc.stderr.strip()))
        return proc.stdout.splitlines()
    with open_text(path) as f:
        return [l for l in f.read().splitlines() if not l.startswith("@")]


def score_reads(rows):
    """(tagged reads, agreeing reads) of h1_/h2_ reads tagged PS and HP."""
    counts = defaultdict(lambda: [[0, 0], [0, 0]])  # PS -> [origin][HP - 1]
    for row in rows:
        col = row.split("\t")
        if len(col) < 11 or int(col[1]) & 0x900:
            continue
        origin = 0 if col[0].startswith("h1_") else 1 if col[0].startswith("h2_") else None
        tags = dict((t[:2], t[5:]) for t in col[11:])
        if origin is None or "PS" not in tags or tags.get("HP") not in ("1", "2"):
            continue
        counts[(col[2], tags["PS"])][origin][int(tags["HP"]) - 1] += 1
    tagged = agree = 0
    for c in counts.values():
        tagged += c[0][0] + c[0][1] + c[1][0] + c[1][1]
        agree += max(c[0][0] + c[1][1], c[0][1] + c[1][0])
    return tagged, agree


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--truth")
    ap.add_argument("--bed")
    ap.add_argument("--calls")
    ap.add_argument("--format", choices=["vcf", "samtools", "pgt"], default="vcf")
    ap.add_argument("--reads")
    ap.add_argument("--name", default="calls")
    ap.add_argument("--header", action="store_true")
    ap.add_argument("--json")
    ap.add_argument("--gaps", help="reference FASTA: cut blocks at its runs of N")
    a = ap.parse_args()
    if a.reads:
        tagged, agree = score_reads(sam_lines(a.reads))
        print("%s\ttagged %d\tagree %d\tshare %.4f" % (a.name, tagged, agree, agree / tagged if tagged else 0.0))
        return
    if not a.truth or not a.calls:
        ap.error("--truth and --calls are needed (or --reads)")
    truth = truth_snps(a.truth, a.bed)
    if a.format == "samtools":
        calls = calls_samtools(a.calls)
    elif a.format == "pgt":
        calls = calls_vcf(a.calls, "PGT", "PID")
    else:
        calls = calls_vcf(a.calls, "GT", "PS")
    s = score(truth, calls, reference_gaps(a.gaps) if a.gaps else None)
    if a.header:
        print(HEADER)
    print(line(a.name, s))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(dict(s, name=a.name), f, indent=1)


if __name__ == "__main__":
    main()
