#!/usr/bin/env python3
"""Labels a call set against a truth set for genotype-model training.

The alleles are judged as compare_calls.py judges them: both sets normalised
with `bcftools norm` (every ALT of a call taken on its own), calls that are
filtered or carry no alternate in their genotype are no calls, only alleles
inside the confident regions count, and an allele is found when the truth
has it at the same place or a cluster of truth and calls spells the same
sequence. A found ALT has as many true copies as the truth gives it (the
called copies when only a cluster found it); any other ALT has none.

Two outputs, bgzipped with their tabix index:
  --label  the calls with INFO/LABEL: the true copies of the first ALT, or 3
           when the truth is a heterozygote of both ALTs of a two-ALT call;
           records that are no calls get no LABEL;
  --bd     a two-sample VCF, TRUTH then QUERY, with one line per call record
           at its position and alleles: FORMAT/BD "TP" when the called
           genotype is the true one, else "FP" with the true genotype as
           TRUTH's GT; "." for records that are no calls, which training
           then keeps as neighbours without a row.

usage: label_calls.py --truth T.vcf.gz --calls C.vcf.gz --ref REF.fa
                      [--bed B.bed] --label OUT.vcf.gz --bd OUT.vcf.gz
"""
import argparse
import gzip
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_calls  # noqa: E402

LABEL_LINE = ('##INFO=<ID=LABEL,Number=1,Type=Integer,Description="True copies of the first ALT allele '
              '(3: a true heterozygote of both ALT alleles)">')


def open_text(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rt") if magic == b"\x1f\x8b" else open(path)


def read_calls(path):
    """The header lines and the data lines (split) of a VCF."""
    header, records = [], []
    with open_text(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                header.append(line)
            elif line:
                records.append(line.split("\t"))
    if not header or not header[-1].startswith("#CHROM"):
        raise SystemExit("label_calls: %s has no #CHROM line" % path)
    return header, records


def genotype(fields):
    """The GT text of the first sample, or None."""
    if len(fields) < 10:
        return None
    keys = fields[8].split(":")
    values = fields[9].split(":")
    if "GT" not in keys or keys.index("GT") >= len(values):
        return None
    return values[keys.index("GT")]


def split_gt(gt, allele):
    """The GT with `allele` as 1 and every other allele as 0 ("." kept)."""
    out, sep = [], "/"
    for a in gt.replace("|", "/").split("/"):
        out.append("." if a == "." else ("1" if a == str(allele) else "0"))
    if "|" in gt:
        sep = "|"
    return sep.join(out)


def write_split(header, records, path):
    """Every ALT of every record as a record of its own, its ID "N:i" (record
    N, ALT i), with the genotype as `bcftools norm -m -any` would split it."""
    with open(path, "w") as out:
        out.write("\n".join(header[:-1]) + "\n")
        out.write("\t".join(header[-1].split("\t")[:10]) + "\n")
        for n, f in enumerate(records):
            gt = genotype(f)
            alts = [] if f[4] in (".", "") else f[4].split(",")
            for i, alt in enumerate(alts, 1):
                if gt is None:
                    continue
                keys = f[8].split(":")
                values = f[9].split(":")
                values[keys.index("GT")] = split_gt(gt, i)
                out.write("\t".join([f[0], f[1], "%d:%d" % (n, i), f[3], alt] + f[5:9] + [":".join(values)]) + "\n")


def true_copies(truth_vcf, split_vcf, ref, bed):
    """Per (record, ALT): None when the ALT is no call, else its true copies."""
    truth, calls, call_records, matched, _, found_calls = compare_calls.found_alleles(
        truth_vcf, split_vcf, ref, bed, None, with_id=True)
    per_alt = {}
    for r in call_records:
        key, ident = r[:4], r[7]
        record, alt = (int(x) for x in ident.split(":"))
        if key in matched:
            copies = truth[key]
        elif key in found_calls:
            copies = calls[key]
        else:
            copies = 0
        # An ALT written as several alleles (a substitution cut into SNPs) is
        # true only when all of them are.
        previous = per_alt.get((record, alt))
        per_alt[(record, alt)] = copies if previous is None else min(previous, copies)
    return per_alt


def ploidy(gt):
    return len(gt.replace("|", "/").split("/")) if gt else 2


def decide(fields, per_alt, n):
    """(label, bd, truth GT) of record n; label None for no call."""
    alts = [] if fields[4] in (".", "") else fields[4].split(",")
    copies = [per_alt.get((n, i)) for i in range(1, len(alts) + 1)]
    if not copies or all(c is None for c in copies):
        return None, ".", "."
    copies = [c or 0 for c in copies]
    if len(copies) == 2 and copies == [1, 1]:
        label = 3
    else:
        label = copies[0]
    gt = genotype(fields) or ""
    called = [sum(1 for a in gt.replace("|", "/").split("/") if a == str(i)) for i in range(1, len(alts) + 1)]
    if called == copies:
        return label, "TP", "."
    alleles = []
    for i, c in enumerate(copies, 1):
        alleles += [str(i)] * c
    alleles = ["0"] * max(0, ploidy(gt) - len(alleles)) + alleles
    return label, "FP", "/".join(alleles)


def with_label(info, label):
    fields = [] if info in (".", "") else [x for x in info.split(";") if not x.startswith("LABEL=") and x != "LABEL"]
    return ";".join(fields + ["LABEL=%d" % label])


def bgzip_index(text_path, out_path):
    with open(out_path, "wb") as out:
        subprocess.run(["bgzip", "-c", text_path], stdout=out, check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", out_path], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--truth", required=True)
    parser.add_argument("--calls", required=True)
    parser.add_argument("--ref", required=True)
    parser.add_argument("--bed")
    parser.add_argument("--label", required=True)
    parser.add_argument("--bd", required=True)
    args = parser.parse_args()
    header, records = read_calls(args.calls)
    with tempfile.TemporaryDirectory() as tmp:
        split_vcf = os.path.join(tmp, "split.vcf")
        write_split(header, records, split_vcf)
        per_alt = true_copies(args.truth, split_vcf, args.ref, args.bed)
        label_txt, bd_txt = os.path.join(tmp, "label.vcf"), os.path.join(tmp, "bd.vcf")
        contigs = [h for h in header if h.startswith("##contig=") or h.startswith("##fileformat=")]
        with open(label_txt, "w") as lab, open(bd_txt, "w") as bd:
            lab.write("\n".join(h for h in header[:-1] if not h.startswith("##INFO=<ID=LABEL,")) + "\n")
            lab.write(LABEL_LINE + "\n" + header[-1] + "\n")
            bd.write("\n".join(contigs) + "\n")
            bd.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
            bd.write('##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision: TP or FP">\n')
            bd.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n")
            for n, f in enumerate(records):
                label, decision, truth_gt = decide(f, per_alt, n)
                out = list(f)
                if label is not None:
                    out[7] = with_label(f[7], label)
                lab.write("\t".join(out) + "\n")
                bd.write("%s\t%s\t.\t%s\t%s\t.\t.\t.\tGT:BD\t%s:.\t%s:%s\n"
                         % (f[0], f[1], f[3], f[4], truth_gt, genotype(f) or ".", decision))
        bgzip_index(label_txt, args.label)
        bgzip_index(bd_txt, args.bd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
