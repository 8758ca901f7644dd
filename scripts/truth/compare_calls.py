#!/usr/bin/env python3
"""Scores a call set against a truth set, after normalising both.

Both VCFs go through `bcftools norm -m -any -f REF -c e` (multi-allelic
sites split, indels left-aligned and trimmed; a REF that disagrees with the
reference is an error, not a silent miss), and substitutions longer than a
base are cut into SNPs. Calls that are filtered, or whose genotype carries no
alternate allele, are not calls. Only variants starting inside the confident
regions count.

An allele is found when a call has the same contig, position, REF and ALT
after that. Callers may still write one change another way (an indel next
to a SNP, a complex allele): unmatched truth and calls closer than CLUSTER
bases form a cluster, and when applying all of its truth alleles and all of
its called alleles to the reference gives the same sequence, all of them
count as found. Alleles that overlap cannot all be applied to one sequence
(two alternates at one site, or a caller that writes a deletion next to a
SNP as two overlapping deletions on two haplotypes): for a diploid cluster,
each side's two haplotype sequences are then built from the genotypes (the
truth's phased ones as given, every other heterozygous one in either
orientation, since phase blocks of calls need not span a cluster), and the
cluster is found when some orientation gives the same pair of sequences.
Genotypes are compared on found alleles by dosage (how many copies of the
alternate), ignoring phase.

With --somatic, calls carry no genotype: every alternate of a PASS or
unfiltered record is a call, found alleles are matched as above (same
allele, or a cluster spelling the same sequence), recall is also given per
allele-fraction bin of the truth's INFO/AF, and the extra calls that are
alleles of the germline truth (--germline) are counted as germline hits.

usage: compare_calls.py --truth T.vcf --calls C.vcf --ref REF.fa
                        [--bed confident.bed] [--sample NAME] [--json OUT]
                        [--misses OUT] [--somatic [--germline G.vcf]]
prints one line per variant type: TP, FP, FN, recall, precision, F1, GT
concordance (somatic: germline hits).
"""
import argparse
import bisect
import json
import subprocess
import sys

CLUSTER = 30
# Unphased heterozygous records of one side of a cluster whose orientations
# are tried in full (2^n haplotype pairs); larger clusters skip that test.
MAX_FLIPS = 12


def info_af(info, alt_index):
    for field in info.split(";"):
        if field.startswith("AF="):
            return float(field[3:].split(",")[alt_index])
    return None


def normalised_records(vcf, ref, sample, somatic=False, with_id=False):
    """Yields (chrom, pos1, ref, alt, dosage, slots, phased) for each called
    alternate; slots tells, per genotype slot, whether it carries the alternate;
    with_id adds the record's ID column at the end.
    Somatic calls carry no genotype: every alternate of a PASS or unfiltered
    record is called, and INFO/AF (None when absent) stands for the dosage."""
    norm = subprocess.run(["bcftools", "norm", "-m", "-any", "-f", ref, "-c", "e", "-Ov", vcf],
                          capture_output=True, text=True)
    if norm.returncode != 0:
        raise SystemExit("compare_calls: bcftools norm failed on %s:\n%s" % (vcf, norm.stderr))
    column = None
    for line in norm.stdout.splitlines():
        if line.startswith("##"):
            continue
        fields = line.split("\t")
        if line.startswith("#"):
            if somatic:
                column = 0
                continue
            samples = fields[9:]
            if not samples:
                raise SystemExit("compare_calls: %s has no sample column" % vcf)
            if sample is None:
                column = 9
            elif sample in samples:
                column = 9 + samples.index(sample)
            else:
                raise SystemExit("compare_calls: %s has no sample %s" % (vcf, sample))
            continue
        if column is None:
            raise SystemExit("compare_calls: %s has no header line" % vcf)
        chrom, pos, _, rallele, alt, _, filt = fields[:7]
        if filt not in ("PASS", "."):
            continue
        if alt in (".", "*") or alt.startswith("<"):
            continue
        if somatic:
            rallele, alt, pos = rallele.upper(), alt.upper(), int(pos)
            # split by the normalisation, so one alternate per record
            af = info_af(fields[7], 0)
            if len(rallele) == len(alt) > 1:
                for i, (a, b) in enumerate(zip(rallele, alt)):
                    if a != b:
                        yield chrom, pos + i, a, b, af, (True,), False
            else:
                yield chrom, pos, rallele, alt, af, (True,), False
            continue
        keys = fields[8].split(":")
        values = fields[column].split(":")
        if "GT" not in keys:
            raise SystemExit("compare_calls: %s:%s has no GT" % (chrom, pos))
        gt = values[keys.index("GT")] if keys.index("GT") < len(values) else "."
        slots = tuple(a == "1" for a in gt.replace("|", "/").split("/"))
        dosage = sum(slots)
        phased = "|" in gt
        if dosage == 0:
            continue
        rallele, alt = rallele.upper(), alt.upper()
        pos = int(pos)
        tail = (fields[2],) if with_id else ()
        if len(rallele) == len(alt) > 1:
            for i, (a, b) in enumerate(zip(rallele, alt)):
                if a != b:
                    yield (chrom, pos + i, a, b, dosage, slots, phased) + tail
        else:
            yield (chrom, pos, rallele, alt, dosage, slots, phased) + tail


def read_bed(path):
    regions = {}
    if path:
        with open(path) as f:
            for line in f:
                if not line.strip() or line.startswith(("#", "track", "browser")):
                    continue
                chrom, beg, end = line.split("\t")[:3]
                regions.setdefault(chrom, []).append((int(beg), int(end)))
    for spans in regions.values():
        spans.sort()
    return regions


def inside(regions, chrom, pos1):
    if regions is None:
        return True
    spans = regions.get(chrom, [])
    i = bisect.bisect_right(spans, (pos1 - 1, float("inf"))) - 1
    return i >= 0 and spans[i][0] <= pos1 - 1 < spans[i][1]


def read_reference(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if name is not None:
                    seqs[name] = "".join(parts).upper()
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line)
    if name is not None:
        seqs[name] = "".join(parts).upper()
    return seqs


def applied(seq, beg, end, alleles):
    """seq[beg:end] with every allele (pos1, ref, alt) applied; None on overlap."""
    out, at = [], beg
    for pos1, rallele, alt in sorted(alleles):
        p = pos1 - 1
        if p < at:
            return None
        out.append(seq[at:p])
        out.append(alt)
        at = p + len(rallele)
    out.append(seq[at:end])
    return "".join(out)


def kind(rallele, alt):
    return "SNP" if len(rallele) == len(alt) == 1 else "INDEL"


def haplotype_pairs(seq, beg, end, keys, genotypes):
    """The sorted pairs of haplotype sequences that a diploid cluster side can
    stand for, or an empty set when it is not diploid or has too many choices."""
    if any(len(genotypes[k][0]) != 2 for k in keys):
        return set()
    free = [k for k in keys if not genotypes[k][1] and genotypes[k][0][0] != genotypes[k][0][1]]
    if len(free) > MAX_FLIPS:
        return set()
    pairs = set()
    for flips in range(1 << len(free)):
        flipped = {k for i, k in enumerate(free) if flips >> i & 1}
        haps = []
        for slot in (0, 1):
            carried = [k[1:4] for k in keys if genotypes[k][0][slot ^ (k in flipped)]]
            haps.append(applied(seq, beg, end, carried))
        if None not in haps:
            pairs.add(tuple(sorted(haps)))
    return pairs


def rescue(reference, missed, extra, genotypes=None, matched=()):
    """Keys of missed truth and extra calls that are the same change written
    apart; genotypes (key: (slots, phased), truth then calls) allows the
    diploid comparison, in which the matched alleles near the cluster take
    part on both sides."""
    found_truth, found_calls = set(), set()
    shared = sorted(matched)
    events = sorted([(k[0], k[1], 0, k) for k in missed] + [(k[0], k[1], 1, k) for k in extra])
    cluster = []

    def close():
        truth = [e[3] for e in cluster if e[2] == 0]
        calls = [e[3] for e in cluster if e[2] == 1]
        if not truth or not calls:
            return
        chrom = cluster[0][0]
        beg = min(k[1] for k in truth + calls) - 1
        end = max(k[1] - 1 + len(k[2]) for k in truth + calls)
        seq = reference[chrom]
        a = applied(seq, beg, end, [k[1:4] for k in truth])
        b = applied(seq, beg, end, [k[1:4] for k in calls])
        same = a is not None and a == b
        if not same and genotypes is not None:
            # Matched alleles within CLUSTER bases belong to the same two
            # haplotypes (an indel in a run may be written on either side of
            # them); REF alleles longer than CLUSTER are looked for no further.
            i = bisect.bisect_left(shared, (chrom, beg + 1 - 2 * CLUSTER))
            near = []
            while i < len(shared) and shared[i][0] == chrom and shared[i][1] <= end + CLUSTER:
                k = shared[i]
                if k[1] - 1 + len(k[2]) > beg - CLUSTER:
                    near.append(k)
                i += 1
            lo = min([beg] + [k[1] - 1 for k in near])
            hi = max([end] + [k[1] - 1 + len(k[2]) for k in near])
            same = bool(haplotype_pairs(seq, lo, hi, truth + near, genotypes[0])
                        & haplotype_pairs(seq, lo, hi, calls + near, genotypes[1]))
        if same:
            found_truth.update(truth)
            found_calls.update(calls)

    for e in events:
        if cluster and (e[0] != cluster[-1][0] or e[1] - max(c[1] + len(c[3][2]) for c in cluster) > CLUSTER):
            close()
            cluster = []
        cluster.append(e)
    if cluster:
        close()
    return found_truth, found_calls


def found_alleles(truth_vcf, calls_vcf, ref, bed=None, sample=None, with_id=False):
    """The normalised truth and call alleles inside the confident regions
    (key: dosage), the call records themselves, and which keys matched or
    were found as clusters: (truth, calls, call_records, matched,
    found_truth, found_calls)."""
    regions = read_bed(bed) if bed else None
    truth_records = [r for r in normalised_records(truth_vcf, ref, None) if inside(regions, r[0], r[1])]
    call_records = [r for r in normalised_records(calls_vcf, ref, sample, with_id=with_id)
                    if inside(regions, r[0], r[1])]
    truth = {r[:4]: r[4] for r in truth_records}
    calls = {r[:4]: r[4] for r in call_records}
    genotypes = ({r[:4]: r[5:7] for r in truth_records}, {r[:4]: (r[5], False) for r in call_records})
    matched = truth.keys() & calls.keys()
    found_truth, found_calls = rescue(read_reference(ref), truth.keys() - matched, calls.keys() - matched, genotypes,
                                      matched)
    return truth, calls, call_records, matched, found_truth, found_calls


def score(truth_vcf, calls_vcf, ref, bed=None, sample=None, misses=None):
    truth, calls, _, matched, found_truth, found_calls = found_alleles(truth_vcf, calls_vcf, ref, bed, sample)
    if misses is not None:
        misses.extend(("FN",) + k for k in truth if k not in matched and k not in found_truth)
        misses.extend(("FP",) + k for k in calls if k not in matched and k not in found_calls)
        misses.sort(key=lambda m: (m[1], m[2], m[0]))
    result = {}
    for t in ("SNP", "INDEL"):
        tp = sum(1 for k in truth if kind(k[2], k[3]) == t and (k in matched or k in found_truth))
        fn = sum(1 for k in truth if kind(k[2], k[3]) == t) - tp
        tp_calls = sum(1 for k in calls if kind(k[2], k[3]) == t and (k in matched or k in found_calls))
        fp = sum(1 for k in calls if kind(k[2], k[3]) == t) - tp_calls
        same_gt = [truth[k] == calls[k] for k in matched if kind(k[2], k[3]) == t]
        recall = tp / (tp + fn) if tp + fn else 1.0
        precision = tp_calls / (tp_calls + fp) if tp_calls + fp else 1.0
        f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
        result[t] = {
            "TP": tp, "FP": fp, "FN": fn,
            "recall": recall, "precision": precision, "F1": f1,
            "GT_concordance": sum(same_gt) / len(same_gt) if same_gt else 1.0,
        }
    return result


# Allele-fraction bins of the somatic truth: [low, high), the last closed.
AF_BINS = [(0.05, 0.1), (0.1, 0.2), (0.2, 0.5)]


def af_bin(af):
    for low, high in AF_BINS:
        if low <= af < high or (high == AF_BINS[-1][1] and af == high):
            return "%g-%g" % (low, high)
    return "other"


def somatic_kind(rallele, alt):
    return "SNV" if kind(rallele, alt) == "SNP" else "INDEL"


def match(reference, truth, calls):
    """Truth keys found and call keys that found them: the same allele after
    normalisation, or a cluster written apart that spells the same sequence."""
    matched = truth & calls
    found_truth, found_calls = rescue(reference, truth - matched, calls - matched)
    return matched | found_truth, matched | found_calls


def score_somatic(truth_vcf, calls_vcf, ref, bed=None, germline_vcf=None, misses=None):
    """Scores somatic calls (no genotype; INFO/AF of the truth binned) and
    counts the extra calls that are germline truth alleles."""
    regions = read_bed(bed) if bed else None
    reference = read_reference(ref)
    truth = {r[:4]: r[4] for r in normalised_records(truth_vcf, ref, None, True) if inside(regions, r[0], r[1])}
    calls = {r[:4] for r in normalised_records(calls_vcf, ref, None, True) if inside(regions, r[0], r[1])}
    found_truth, found_calls = match(reference, truth.keys(), calls)
    germline_calls = set()
    if germline_vcf:
        germline = {r[:4] for r in normalised_records(germline_vcf, ref, None, True) if inside(regions, r[0], r[1])}
        germline_calls = match(reference, germline, calls - found_calls)[1]
    if misses is not None:
        misses.extend(("FN",) + k for k in truth if k not in found_truth)
        misses.extend(("GERMLINE" if k in germline_calls else "FP",) + k for k in calls if k not in found_calls)
        misses.sort(key=lambda m: (m[1], m[2], m[0]))
    result = {}
    for t in ("SNV", "INDEL"):
        typed = [k for k in truth if somatic_kind(k[2], k[3]) == t]
        tp = sum(1 for k in typed if k in found_truth)
        fn = len(typed) - tp
        typed_calls = [k for k in calls if somatic_kind(k[2], k[3]) == t]
        tp_calls = sum(1 for k in typed_calls if k in found_calls)
        fp = len(typed_calls) - tp_calls
        recall = tp / (tp + fn) if tp + fn else 1.0
        precision = tp_calls / (tp_calls + fp) if tp_calls + fp else 1.0
        f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
        by_bin = {}
        for k in typed:
            b = by_bin.setdefault(af_bin(truth[k] or 0.0), [0, 0])
            b[0] += k in found_truth
            b[1] += 1
        result[t] = {
            "TP": tp, "FP": fp, "FN": fn,
            "recall": recall, "precision": precision, "F1": f1,
            "germline_hits": sum(1 for k in typed_calls if k in germline_calls),
            "recall_by_af": {b: {"TP": n[0], "total": n[1], "recall": n[0] / n[1]} for b, n in sorted(by_bin.items())},
        }
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--truth", required=True)
    parser.add_argument("--calls", required=True)
    parser.add_argument("--ref", required=True)
    parser.add_argument("--bed")
    parser.add_argument("--sample")
    parser.add_argument("--json")
    parser.add_argument("--name", default="calls")
    parser.add_argument("--misses", help="write the missed truth (FN) and the extra calls (FP) here")
    parser.add_argument("--somatic", action="store_true",
                        help="somatic calls: no genotype, recall per INFO/AF bin of the truth")
    parser.add_argument("--germline", help="with --somatic: the germline truth, whose alleles called count apart")
    args = parser.parse_args()
    misses = [] if args.misses else None
    if args.somatic:
        result = score_somatic(args.truth, args.calls, args.ref, args.bed, args.germline, misses)
    else:
        result = score(args.truth, args.calls, args.ref, args.bed, args.sample, misses)
    if args.misses:
        with open(args.misses, "w") as out:
            for m in misses:
                out.write("%s\t%s\t%d\t%s\t%s\n" % m)
    for t, r in result.items():
        last = ("germline %d" % r["germline_hits"]) if args.somatic else ("GT %.4f" % r["GT_concordance"])
        print("%-12s %-6s TP %6d  FP %6d  FN %6d  recall %.4f  precision %.4f  F1 %.4f  %s" % (
            args.name, t, r["TP"], r["FP"], r["FN"], r["recall"], r["precision"], r["F1"], last))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(result, out, indent=1)


if __name__ == "__main__":
    sys.exit(main())
