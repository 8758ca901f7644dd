#!/usr/bin/env python3
"""Plants variants on the two haplotypes of a synthetic window and aligns reads
simulated from each haplotype, for tests of assemblers and realigners that need
to know exactly which haplotypes the reads came from.

usage: two_hap_reads.py OUTDIR [--seed S] [--length L] [--depth D]
                        [--read-length R] [--insert I] [--no-errors]
                        [--contig NAME] --var SPEC [--var SPEC ...]

SPEC is HAP:POS:CHANGE with HAP 1, 2 or 12 (both haplotypes), POS the 1-based
VCF position in the window and CHANGE one of
  REF>ALT    bases as in a VCF record; REF must match the window
  snp        a SNP to another base (chosen from the seed), snp:G to G
  del:N      deletion of the N bases after POS (POS is the anchor base)
  ins:N      insertion of N random bases after POS, ins:ACGT of those bases
Variants on one haplotype must not overlap.

OUTDIR receives
  ref.fa (+ .fai, .dict)  the window: upper case, no N, one contig
  hap1.fa, hap2.fa        the two haplotype sequences
  truth.vcf               the planted variants, phased (1|0, 0|1, 1|1)
  reads.bam (+ .bai)      pairs from both haplotypes, half the depth each,
                          aligned with bwa mem, sorted; read names start
                          h1_ or h2_ by haplotype

The window is cut from a scripts/synth_ref.py contig, so it has the repeats
real sequence has. Reads carry sequencing errors unless --no-errors; dwgsim's
own mutations are always off, so the planted variants are the only ones.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(msg):
    sys.exit("two_hap_reads: " + msg)


def read_fasta(path):
    seq = []
    with open(path) as f:
        for line in f:
            if not line.startswith(">"):
                seq.append(line.strip())
    return "".join(seq)


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def pick_window(seed, length):
    """The first N-free window of a synthetic contig, upper-cased."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "src.fa")
        contig = max(20000, 8 * length)
        subprocess.run([sys.executable, os.path.join(HERE, "synth_ref.py"), path, str(seed),
                        "src:%d" % contig], check=True)
        src = read_fasta(path).upper()
    for start in range(1000, len(src) - length, 97):
        window = src[start:start + length]
        if "N" not in window:
            return window
    fail("no N-free window of %d bases in a %d-base contig" % (length, len(src)))


def parse_var(spec, ref, rng):
    parts = spec.split(":", 2)
    if len(parts) != 3:
        fail("bad --var %r: expected HAP:POS:CHANGE" % spec)
    hap, pos, change = parts
    if hap not in ("1", "2", "12"):
        fail("bad haplotype in --var %r: 1, 2 or 12" % spec)
    try:
        pos = int(pos)
    except ValueError:
        fail("bad position in --var %r" % spec)
    if not 1 <= pos <= len(ref):
        fail("position of --var %r is outside the %d-base window" % (spec, len(ref)))
    i = pos - 1
    if ">" in change:
        r, a = change.split(">", 1)
        if ref[i:i + len(r)] != r:
            fail("REF of --var %r does not match the window (%s)" % (spec, ref[i:i + len(r)]))
    elif change == "snp" or change.startswith("snp:"):
        r = ref[i]
        a = change[4:] if change.startswith("snp:") else rng.choice([b for b in "ACGT" if b != r])
    elif change.startswith("del:"):
        n = int(change[4:])
        r, a = ref[i:i + n + 1], ref[i]
        if len(r) != n + 1:
            fail("deletion of --var %r runs off the window" % spec)
    elif change.startswith("ins:"):
        what = change[4:]
        seq = "".join(rng.choice("ACGT") for _ in range(int(what))) if what.isdigit() else what
        r, a = ref[i], ref[i] + seq
    else:
        fail("bad change in --var %r" % spec)
    if not r or not a or set(r + a) - set("ACGT"):
        fail("bad bases in --var %r" % spec)
    return [int(h) for h in hap], pos, r, a


def apply(ref, variants):
    out, at = [], 0
    for pos, r, a in sorted(variants):
        i = pos - 1
        if i < at:
            fail("variants overlap on one haplotype at position %d" % pos)
        out.append(ref[at:i])
        out.append(a)
        at = i + len(r)
    out.append(ref[at:])
    return "".join(out)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stderr=subprocess.DEVNULL, **kw)


def main():
    p = argparse.ArgumentParser(description="two-haplotype reads around planted variants")
    p.add_argument("outdir")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--length", type=int, default=600)
    p.add_argument("--depth", type=float, default=30)
    p.add_argument("--read-length", type=int, default=150)
    p.add_argument("--insert", type=int, default=300)
    p.add_argument("--no-errors", action="store_true")
    p.add_argument("--contig", default="chr1")
    p.add_argument("--var", action="append", default=[])
    args = p.parse_args()
    for tool in ("dwgsim", "bwa", "samtools"):
        if shutil.which(tool) is None:
            fail("%s is not installed (scripts/install-deps.sh brings it)" % tool)

    rng = random.Random(args.seed)
    ref = pick_window(args.seed, args.length)
    variants = [parse_var(v, ref, rng) for v in args.var]
    haps = [apply(ref, [(pos, r, a) for h, pos, r, a in variants if k in h]) for k in (1, 2)]

    out = args.outdir
    os.makedirs(out, exist_ok=True)
    write_fasta(os.path.join(out, "ref.fa"), args.contig, ref)
    for k in (1, 2):
        write_fasta(os.path.join(out, "hap%d.fa" % k), "hap%d" % k, haps[k - 1])
    with open(os.path.join(out, "truth.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n" % (args.contig, len(ref)))
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttruth\n")
        for h, pos, r, a in sorted(variants, key=lambda v: v[1]):
            gt = "%d|%d" % (1 in h, 2 in h)
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (args.contig, pos, r, a, gt))
    run(["samtools", "faidx", os.path.join(out, "ref.fa")])
    run(["samtools", "dict", "-o", os.path.join(out, "ref.dict"), os.path.join(out, "ref.fa")])

    errors = ["-e", "0", "-E", "0"] if args.no_errors else ["-e", "0.001-0.008", "-E", "0.002-0.012"]
    with tempfile.TemporaryDirectory() as tmp:
        for k in (1, 2):
            run(["dwgsim", "-z", str(args.seed + k), "-C", str(args.depth / 2),
                 "-1", str(args.read_length), "-2", str(args.read_length),
                 "-d", str(args.insert), "-s", str(max(1, args.insert // 10)),
                 *errors, "-r", "0", "-R", "0", "-y", "0", "-H", "-P", "h%d_" % k,
                 os.path.join(out, "hap%d.fa" % k), os.path.join(tmp, "sim%d" % k)],
                stdout=subprocess.DEVNULL)
        fq = []
        for mate in (1, 2):
            path = os.path.join(tmp, "r%d.fq.gz" % mate)
            with open(path, "wb") as dst:
                for k in (1, 2):
                    with open(os.path.join(tmp, "sim%d.bwa.read%d.fastq.gz" % (k, mate)), "rb") as src:
                        shutil.copyfileobj(src, dst)
            fq.append(path)
        bwaref = os.path.join(tmp, "bwaref.fa")
        shutil.copy(os.path.join(out, "ref.fa"), bwaref)
        run(["bwa", "index", bwaref], stdout=subprocess.DEVNULL)
        rg = "@RG\\tID:rg1\\tSM:sample1\\tLB:lib1\\tPL:ILLUMINA"
        aln = subprocess.Popen(["bwa", "mem", "-R", rg, bwaref] + fq,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        run(["samtools", "sort", "-o", os.path.join(out, "reads.bam"), "-"], stdin=aln.stdout)
        aln.stdout.close()
        if aln.wait() != 0:
            fail("bwa mem failed")
    run(["samtools", "index", os.path.join(out, "reads.bam")])


if __name__ == "__main__":
    main()
