#!/usr/bin/env python3
"""Scores a structural-variant call set against the harness's SV truth.

A call of type DEL, DUP, INV or INS matches a truth SV of the same type when
both its ends lie within 100 bases of the truth's (an insertion by its
position); a breakend call (SVTYPE=BND, with the mate's position from the
ALT brackets or CHR2/POS2) matches a truth junction when both ends lie
within 100 bases and the sides its brackets give agree. A breakend call on one contig that
matches no truth junction but joins the two ends of a DEL, DUP or INV
(with the sides that SV's junction has: a deletion joins the base before
it, kept to the left, to the base after it, kept to the right; an inversion
has two junctions) counts for that SV's type: a caller that writes such
adjacencies as breakend pairs has found the SV. Each truth SV and
each junction is matched at most once, and a further call matching one
already matched (the second record of an inversion) counts neither way;
calls with a FILTER other than PASS or '.' are left out. Somatic truth only, unless --germline is given.

With --longread the long-read rules apply instead: deletions and insertions
of at least 50 bases (DUP records count as insertions), calls with FILTER
PASS or '.'; a call matches an unmatched truth SV of its type on its contig
when the positions lie within 500 bases and the smaller size is at least 0.7
of the larger, the nearest pairs first. Rows per type and per size class
(DEL:50-300, DEL:300-1k, DEL:1k-5k, DEL:5k+, likewise INS), each with the
genotype concordance of its matches (alternate allele counts agreeing).

usage: compare_sv.py --truth SV_TRUTH.vcf.gz --calls CALLS.(vcf|vcf.gz|bcf)
                     [--name NAME] [--seconds N] [--germline | --longread] [--header]
prints one tab-separated row per type: caller, type, TP, FP, FN, recall,
precision, F1, seconds (with a header line first when --header is given),
and in long-read mode a last column gt_concordance
"""
import argparse
import re
import subprocess
import sys

SLACK = 100
TYPES = ("DEL", "DUP", "INV", "INS", "BND")
BRACKET = re.compile(r"([\[\]])([^:\[\]]+):(\d+)([\[\]])")


def records(path):
    out = subprocess.run(["bcftools", "view", "-H", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("compare_sv: cannot read %s: %s" % (path, out.stderr.strip()))
    for line in out.stdout.splitlines():
        f = line.split("\t")
        info = {}
        for kv in f[7].split(";"):
            key, _, value = kv.partition("=")
            info[key] = value
        yield f[0], int(f[1]), f[4], f[6], info


def breakend(chrom, pos, alt, info):
    """(chromA, posA, sideA, chromB, posB, sideB): side '+' keeps the part
    left of the position, '-' the part right of it."""
    m = BRACKET.search(alt)
    if m:
        side_a = "+" if alt[0] not in "[]" else "-"
        side_b = "-" if m.group(1) == "[" else "+"
        return chrom, pos, side_a, m.group(2), int(m.group(3)), side_b
    if "CHR2" in info and "POS2" in info:
        ct = info.get("CT", "3to5")
        side_a = "+" if ct.startswith("3") else "-"
        side_b = "-" if ct.endswith("5") else "+"
        return chrom, pos, side_a, info["CHR2"], int(info["POS2"]), side_b
    return None


def same_junction(a, b):
    def near(x, y):
        return x[0] == y[0] and abs(x[1] - y[1]) <= SLACK and x[2] == y[2]
    ea, eb = (a[0:3], a[3:6]), (b[0:3], b[3:6])
    return (near(ea[0], eb[0]) and near(ea[1], eb[1])) or (near(ea[0], eb[1]) and near(ea[1], eb[0]))


def sv_junctions(kind, chrom, pos, end):
    """The junctions of a DEL, DUP or INV as breakend tuples."""
    if kind == "DEL":
        return [(chrom, pos, "+", chrom, end + 1, "-")]
    if kind == "DUP":
        return [(chrom, end, "+", chrom, pos + 1, "-")]
    if kind == "INV":
        return [(chrom, pos, "+", chrom, end, "+"), (chrom, pos + 1, "-", chrom, end + 1, "-")]
    return []


def load(path, truth, germline):
    items = {t: [] for t in TYPES}
    for chrom, pos, alt, filt, info in records(path):
        if truth and ("GERMLINE" in info) != germline:
            continue
        if not truth and filt not in ("PASS", "."):
            continue
        kind = info.get("SVTYPE", "")
        if kind not in items:
            continue
        if kind == "BND":
            b = breakend(chrom, pos, alt, info)
            if b is not None and not any(same_junction(b, x) for x in items["BND"]):
                items["BND"].append(b)
            continue
        end = int(info.get("END", pos))
        items[kind].append((chrom, pos, end))
    return items


LR_SLACK = 500
LR_MIN_SIZE = 50
LR_MIN_RATIO = 0.7
LR_CLASSES = ((50, 300, "50-300"), (300, 1000, "300-1k"), (1000, 5000, "1k-5k"), (5000, None, "5k+"))


def lr_load(path, truth):
    """(type, chrom, pos, size, alt allele count or None) of each DEL and INS."""
    out = subprocess.run(["bcftools", "view", "-H", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("compare_sv: cannot read %s: %s" % (path, out.stderr.strip()))
    items = []
    for line in out.stdout.splitlines():
        f = line.split("\t")
        if not truth and f[6] not in ("PASS", "."):
            continue
        info = {}
        for kv in f[7].split(";"):
            key, _, value = kv.partition("=")
            info[key] = value
        kind = info.get("SVTYPE", "")
        if kind == "DUP":
            kind = "INS"
        if kind not in ("DEL", "INS"):
            continue
        size = None
        if info.get("SVLEN", "") not in ("", "."):
            size = max(abs(int(v)) for v in info["SVLEN"].split(",") if v not in ("", "."))
        elif not f[4].startswith("<"):
            size = max(abs(len(alt) - len(f[3])) for alt in f[4].split(","))
        elif "END" in info:
            size = int(info["END"]) - int(f[1])
        if size is None or size < LR_MIN_SIZE:
            continue
        gt = None
        if len(f) > 9:
            alleles = re.split(r"[/|]", f[9].split(":")[0])
            if all(x.isdigit() for x in alleles):
                gt = sum(1 for x in alleles if x != "0")
        items.append((kind, f[0], int(f[1]), size, gt))
    return items


def lr_class(size):
    for low, high, name in LR_CLASSES:
        if size >= low and (high is None or size < high):
            return name
    return None


def lr_match(truth, calls):
    """Pairs (truth index, call index), the nearest candidate pairs first."""
    pairs = []
    for ci, c in enumerate(calls):
        for ti, t in enumerate(truth):
            if c[0] != t[0] or c[1] != t[1] or abs(c[2] - t[2]) > LR_SLACK:
                continue
            if min(c[3], t[3]) < LR_MIN_RATIO * max(c[3], t[3]):
                continue
            pairs.append((abs(c[2] - t[2]), ti, ci))
    pairs.sort()
    used_t, used_c, out = set(), set(), []
    for _, ti, ci in pairs:
        if ti in used_t or ci in used_c:
            continue
        used_t.add(ti)
        used_c.add(ci)
        out.append((ti, ci))
    return out


def lr_main(a):
    truth = lr_load(a.truth, True)
    calls = lr_load(a.calls, False)
    matches = lr_match(truth, calls)
    if a.header:
        print("caller\ttype\tTP\tFP\tFN\trecall\tprecision\tF1\tseconds\tgt_concordance")
    rows = []
    for kind in ("DEL", "INS"):
        rows.append((kind, kind, None))
        for _, _, name in LR_CLASSES:
            rows.append(("%s:%s" % (kind, name), kind, name))
    for label, kind, cls in rows:
        def keep(x):
            return x[0] == kind and (cls is None or lr_class(x[3]) == cls)
        # A match counts in the truth's size class for recall and in the
        # call's for precision.
        n_truth = sum(1 for t in truth if keep(t))
        n_calls = sum(1 for c in calls if keep(c))
        tp_truth = [(ti, ci) for ti, ci in matches if keep(truth[ti])]
        tp_calls = sum(1 for ti, ci in matches if keep(calls[ci]))
        recall = len(tp_truth) / n_truth if n_truth else 0.0
        precision = tp_calls / n_calls if n_calls else 0.0
        f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
        judged = [(truth[ti][4], calls[ci][4]) for ti, ci in tp_truth if truth[ti][4] is not None]
        conc = sum(1 for t, c in judged if t == c) / len(judged) if judged else 0.0
        print("%s\t%s\t%d\t%d\t%d\t%.4f\t%.4f\t%.4f\t%s\t%.4f" % (
            a.name, label, len(tp_truth), n_calls - tp_calls, n_truth - len(tp_truth), recall, precision, f1,
            a.seconds, conc))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truth", required=True)
    ap.add_argument("--calls", required=True)
    ap.add_argument("--name", default="calls")
    ap.add_argument("--seconds", default="0")
    ap.add_argument("--germline", action="store_true")
    ap.add_argument("--longread", action="store_true")
    ap.add_argument("--header", action="store_true")
    a = ap.parse_args()
    if a.longread:
        lr_main(a)
        return
    truth = load(a.truth, True, a.germline)
    calls = load(a.calls, False, a.germline)
    if a.header:
        print("caller\ttype\tTP\tFP\tFN\trecall\tprecision\tF1\tseconds")
    # Breakend calls that no truth junction explains but that join the ends
    # of a DEL, DUP or INV are scored with that type.
    adjacency = {t: [] for t in TYPES}
    kept = []
    for c in calls["BND"]:
        kind = None
        if not any(same_junction(c, t) for t in truth["BND"]):
            kind = next((k for k in ("DEL", "DUP", "INV") for t in truth[k]
                         if any(same_junction(c, j) for j in sv_junctions(k, *t))), None)
        (adjacency[kind] if kind else kept).append(c)
    calls["BND"] = kept
    for kind in TYPES:
        used = [False] * len(truth[kind])
        tp = fp = 0
        for c in [(x, False) for x in calls[kind]] + [(x, True) for x in adjacency[kind]]:
            c, joined = c
            hit = None
            duplicate = False
            for i, t in enumerate(truth[kind]):
                if joined:
                    ok = any(same_junction(c, j) for j in sv_junctions(kind, *t))
                elif kind == "BND":
                    ok = same_junction(c, t)
                elif kind == "INS":
                    ok = c[0] == t[0] and abs(c[1] - t[1]) <= SLACK
                else:
                    ok = c[0] == t[0] and abs(c[1] - t[1]) <= SLACK and abs(c[2] - t[2]) <= SLACK
                if ok and used[i]:
                    duplicate = True
                elif ok:
                    hit = i
                    break
            if hit is None and not duplicate:
                fp += 1
            elif hit is None:
                continue
            else:
                used[hit] = True
                tp += 1
        fn = len(truth[kind]) - tp
        recall = tp / (tp + fn) if tp + fn else 0.0
        precision = tp / (tp + fp) if tp + fp else 0.0
        f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
        print("%s\t%s\t%d\t%d\t%d\t%.4f\t%.4f\t%.4f\t%s" % (a.name, kind, tp, fp, fn, recall, precision, f1, a.seconds))


if __name__ == "__main__":
    main()
