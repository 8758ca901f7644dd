#!/usr/bin/env python3
"""Scores copy-number calls against the planted segments of the CNV harness.

usage: compare_cnv.py --targets targets.bed --truth truth.tsv --calls FILE
                      --format seg|cns|tsv [--json OUT.json] [--name NAME]

Calls come as our segment file (seg: Chromosome, 1-based Start, End,
Segment_Call "+", "-" or "0"), as a cnvkit call file (cns: chromosome,
0-based start, end and the integer cn; above 2 a gain, below 2 a loss) or
as plain rows (tsv: contig, 0-based start, end, gain|loss|neutral).

Every target gets a state from the truth (total copy number above 2 gain,
below 2 loss, 2 neutral: copy-neutral LOH is neutral for a total-copy
caller) and from the calls: the called segment holding the target's
middle; for a target between two called segments of its contig (one a
caller left out, say for low coverage in its normals), the nearer of the
two, since the change between them lies somewhere in that gap; neutral
for a tie and outside the first and last segments. Scores:
  states       per target, over the altered states: TP a gain or loss
               called as such, FP a gain or loss called where the truth
               differs, FN a planted gain or loss called otherwise (a gain
               called lost is both an FP and an FN);
  breakpoints  the boundaries between neighbouring targets of one contig
               where the state changes, planted against called; a called
               boundary matches a planted one when no other target boundary
               lies between them (the same gap between targets, or the next
               one either side), each used once, the nearest first;
  homdel_lost  the share of the homozygous deletion's targets called lost.
Each as TP, FP, FN, recall, precision and F1 in the JSON and on one line.
"""
import argparse
import json
import sys


def read_targets(path):
    out = []
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith(("#", "track", "browser")):
                continue
            c, s, e = line.split("\t")[:3]
            out.append((c, int(s), int(e)))
    return out


def state_of_cn(cn):
    return "gain" if cn > 2 else "loss" if cn < 2 else "neutral"


def read_truth(path):
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            c, s, e, total, minor = line.split()
            rows.append((c, int(s), int(e), int(total), int(minor)))
    return rows


def read_calls(path, fmt):
    rows = []
    with open(path) as f:
        header = None
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fmt in ("seg", "cns") and header is None:
                header = fields
                continue
            if not line.strip() or line.startswith("#"):
                continue
            if fmt == "seg":
                col = dict(zip(header, fields))
                call = {"+": "gain", "-": "loss"}.get(col["Segment_Call"], "neutral")
                rows.append((col["Chromosome"], int(col["Start"]) - 1, int(col["End"]), call))
            elif fmt == "cns":
                col = dict(zip(header, fields))
                rows.append((col["chromosome"], int(col["start"]), int(col["end"]), state_of_cn(int(col["cn"]))))
            else:
                rows.append((fields[0], int(fields[1]), int(fields[2]), fields[3]))
    return rows


def lookup(rows, contig, pos):
    for r in rows:
        if r[0] == contig and r[1] <= pos < r[2]:
            return r
    return None


def nearest(rows, contig, pos):
    """The row holding pos, else the nearer of the rows either side of it on
    its contig (a tie goes to neither); None off every row's reach."""
    hit = lookup(rows, contig, pos)
    if hit:
        return hit
    before = [r for r in rows if r[0] == contig and r[2] <= pos]
    after = [r for r in rows if r[0] == contig and r[1] > pos]
    left = max(before, key=lambda r: r[2]) if before else None
    right = min(after, key=lambda r: r[1]) if after else None
    if left is None or right is None:
        return None
    dl, dr = pos - left[2], right[1] - pos
    return left if dl < dr else right if dr < dl else None


def prf(tp, fp, fn):
    recall = tp / (tp + fn) if tp + fn else 1.0
    precision = tp / (tp + fp) if tp + fp else 1.0
    f1 = 2 * recall * precision / (recall + precision) if recall + precision else 0.0
    return {"TP": tp, "FP": fp, "FN": fn, "recall": recall, "precision": precision, "F1": f1}


def boundaries(targets, states):
    return [g for g in range(len(targets) - 1)
            if targets[g][0] == targets[g + 1][0] and states[g] != states[g + 1]]


def match_breakpoints(planted, called):
    pairs = sorted((abs(p - c), p, c) for p in planted for c in called if abs(p - c) <= 1)
    used_p, used_c = set(), set()
    for _, p, c in pairs:
        if p not in used_p and c not in used_c:
            used_p.add(p)
            used_c.add(c)
    return prf(len(used_p), len(called) - len(used_c), len(planted) - len(used_p))


def score(targets, truth, calls):
    truth_states, call_states, homdel = [], [], []
    for c, s, e in targets:
        mid = (s + e) // 2
        t = lookup(truth, c, mid)
        if t is None:
            sys.exit("compare_cnv: target %s:%d-%d is outside the truth" % (c, s, e))
        truth_states.append(state_of_cn(t[3]))
        called = nearest(calls, c, mid)
        call_states.append(called[3] if called else "neutral")
        if t[3] == 0:
            homdel.append(call_states[-1] == "loss")
    tp = sum(1 for t, c in zip(truth_states, call_states) if t != "neutral" and t == c)
    fp = sum(1 for t, c in zip(truth_states, call_states) if c != "neutral" and t != c)
    fn = sum(1 for t, c in zip(truth_states, call_states) if t != "neutral" and t != c)
    out = {"states": prf(tp, fp, fn),
           "breakpoints": match_breakpoints(boundaries(targets, truth_states), boundaries(targets, call_states)),
           "homdel_lost": sum(homdel) / len(homdel) if homdel else 1.0}
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--targets", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--calls", required=True)
    ap.add_argument("--format", choices=("seg", "cns", "tsv"), required=True)
    ap.add_argument("--json")
    ap.add_argument("--name", default="calls")
    args = ap.parse_args()
    result = score(read_targets(args.targets), read_truth(args.truth), read_calls(args.calls, args.format))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1, sort_keys=True)
    b, s = result["breakpoints"], result["states"]
    print("%s\tbreakpoint F1 %.4f (TP %d FP %d FN %d)\tstate F1 %.4f (TP %d FP %d FN %d)\thomdel lost %.2f"
          % (args.name, b["F1"], b["TP"], b["FP"], b["FN"], s["F1"], s["TP"], s["FP"], s["FN"],
             result["homdel_lost"]))


if __name__ == "__main__":
    main()
