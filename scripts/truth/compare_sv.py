#!/usr/bin/env python3
"""Scores a structural-variant call set against the harness's SV truth.

A call of type DEL, DUP, INV or INS matches a truth SV of the same type when
both its ends lie within 100 bases of the truth's (an insertion by its
position); a breakend call (SVTYPE=BND, with the mate's position from the
ALT brackets or CHR2/POS2) matches a truth junction when both ends lie
within 100 bases and the sides its brackets give agree. Each truth SV and
each junction is matched at most once, and a further call matching one
already matched (the second record of an inversion) counts neither way;
calls with a FILTER other than PASS or '.' are left out. Somatic truth only, unless --germline is given.

usage: compare_sv.py --truth SV_TRUTH.vcf.gz --calls CALLS.(vcf|vcf.gz|bcf)
                     [--name NAME] [--seconds N] [--germline] [--header]
prints one tab-separated row per type: caller, type, TP, FP, FN, recall,
precision, F1, seconds (with a header line first when --header is given)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--truth", required=True)
    ap.add_argument("--calls", required=True)
    ap.add_argument("--name", default="calls")
    ap.add_argument("--seconds", default="0")
    ap.add_argument("--germline", action="store_true")
    ap.add_argument("--header", action="store_true")
    a = ap.parse_args()
    truth = load(a.truth, True, a.germline)
    calls = load(a.calls, False, a.germline)
    if a.header:
        print("caller\ttype\tTP\tFP\tFN\trecall\tprecision\tF1\tseconds")
    for kind in TYPES:
        used = [False] * len(truth[kind])
        tp = fp = 0
        for c in calls[kind]:
            hit = None
            duplicate = False
            for i, t in enumerate(truth[kind]):
                if kind == "BND":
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
