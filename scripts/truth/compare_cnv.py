#!/usr/bin/env python3
"""Scores copy-number calls against the planted segments of the CNV harness.

usage: compare_cnv.py --targets targets.bed --truth truth.tsv --calls FILE
                      --format seg|cns|tsv|acnv [--json OUT.json] [--name NAME]
                      [--purity P]

Calls come as our segment file (seg: Chromosome, 1-based Start, End,
Segment_Call "+", "-" or "0"), as a cnvkit call file (cns: chromosome,
0-based start, end and the integer cn; above 2 a gain, below 2 a loss; with
a VCF also cn2, the minor copies), as plain rows (tsv: contig, 0-based
start, end, gain|loss|neutral) or as TNcnv's allele-specific segment file
(acnv: Chromosome, 0-based Start, End, Segment_Mean_Post_Mode and
MAF_Post_Mode). An acnv segment is called the way `cnvkit.py call` calls
a segment (its default thresholds -1.1, -0.25, 0.2, 0.7 on the log2 ratio
give cn 0 to 4, above that the ratio's copies; the minor copies cn2 =
cn - round(cn * (1 - MAF))), so that both callers' allele-specific
calls come from one rule.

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
Allele-specific scores, for calls that carry minor copies (acnv, and cns
with cn2):
  segments     the boundaries between neighbouring targets of one contig
               that lie in different called segments, against the
               boundaries where the planted total or minor copy number
               changes, matched as the breakpoints are;
  loh          per target, over the targets with at least one copy planted:
               LOH planted (minor copy 0) against LOH called (cn2 0);
and, with --purity, for acnv and for cns that carries log2 and baf (cnvkit
with a VCF; its folded baf read as the minor fraction):
  cr_within    the share of planted segments whose every covering called
               segment has a Segment_Mean_Post_Mode within 0.2 of the
               planted log2 ratio (purity applied, less the median over the
               targets, as the tangent table centres it); the covering
               segments are those that hold one of its targets as above;
  loh_maf      the share of planted LOH segments (minor copy 0, one copy
               or more) all of whose covering segments have a MAF_Post_Mode
               below 0.25, and balanced_maf the share of balanced ones
               (minor copy half the total) above 0.4.
Each as TP, FP, FN, recall, precision and F1 in the JSON and on one line.
"""
import argparse
import json
import math
import sys

CNVKIT_THRESHOLDS = (-1.1, -0.25, 0.2, 0.7)


def cnvkit_copies(log2):
    """cnvkit call's threshold method at ploidy 2: cn 0 .. 3 by the
    thresholds, above the last the ratio's copies rounded up."""
    for cn, thr in enumerate(CNVKIT_THRESHOLDS):
        if log2 <= thr:
            return cn
    return int(math.ceil(2 * 2 ** log2))


def minor_copies(cn, maf):
    """cnvkit call's minor copies: cn less the rounded major share (numpy
    rounds halves to even, as Python's round does); None without a MAF."""
    if maf is None or math.isnan(maf):
        return None
    return cn - min(cn, max(0, round(cn * (1 - maf))))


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
            if fmt in ("seg", "cns", "acnv") and header is None:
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
                row = (col["chromosome"], int(col["start"]), int(col["end"]), state_of_cn(int(col["cn"])))
                if "cn2" in col:
                    cn2 = col["cn2"]
                    row += (int(float(cn2)) if cn2 not in ("", "nan", "NaN") else None,)
                    if "baf" in col:
                        # The segment's log2 ratio and its minor-allele
                        # fraction (the B-allele fraction folded below 1/2),
                        # so that means and fractions are scored as TNcnv's.
                        baf = float(col["baf"]) if col["baf"] not in ("", "nan", "NaN") else math.nan
                        row += (float(col["log2"]), min(baf, 1 - baf))
                rows.append(row)
            elif fmt == "acnv":
                col = dict(zip(header, fields))
                log2 = float(col["Segment_Mean_Post_Mode"])
                maf = float(col["MAF_Post_Mode"])
                cn = cnvkit_copies(log2) if not math.isnan(log2) else 2
                rows.append((col["Chromosome"], int(col["Start"]), int(col["End"]), state_of_cn(cn),
                             minor_copies(cn, maf), log2, maf))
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


def allele_scores(targets, truth, calls, purity):
    """The segment boundaries against the planted total and minor changes,
    per-target LOH, and for acnv calls with a purity the segment means and
    minor fractions against the planted ones."""
    planted, where = [], []
    for c, s, e in targets:
        t = lookup(truth, c, (s + e) // 2)
        planted.append((t[3], t[4]))
        where.append(nearest(calls, c, (s + e) // 2))
    changes = [g for g in range(len(targets) - 1)
               if targets[g][0] == targets[g + 1][0] and planted[g] != planted[g + 1]]
    cuts = [g for g in range(len(targets) - 1)
            if targets[g][0] == targets[g + 1][0] and where[g] is not where[g + 1]]
    out = {"segments": match_breakpoints(changes, cuts)}
    tp = fp = fn = 0
    for (total, minor), call in zip(planted, where):
        if total == 0:
            continue
        truth_loh = minor == 0
        called_loh = call is not None and call[4] == 0
        tp += truth_loh and called_loh
        fp += called_loh and not truth_loh
        fn += truth_loh and not called_loh
    out["loh"] = prf(tp, fp, fn)
    if purity is None or not calls or len(calls[0]) < 7:
        return out
    expected = [math.log2(max(1e-3, purity * total + 2 * (1 - purity)) / 2) for total, _ in planted]
    centre = sorted(expected)[len(expected) // 2] if len(expected) % 2 else \
        (sorted(expected)[len(expected) // 2 - 1] + sorted(expected)[len(expected) // 2]) / 2
    within = loh_ok = loh_n = bal_ok = bal_n = 0
    for row in truth:
        idx = [i for i, (c, s, e) in enumerate(targets) if c == row[0] and row[1] <= (s + e) // 2 < row[2]]
        covering = [where[i] for i in idx if where[i] is not None]
        want = expected[idx[0]] - centre
        within += bool(covering) and all(abs(r[5] - want) <= 0.2 for r in covering)
        if row[3] > 0 and row[4] == 0:
            loh_n += 1
            loh_ok += bool(covering) and all(r[6] < 0.25 for r in covering)
        elif row[3] > 0 and 2 * row[4] == row[3]:
            bal_n += 1
            bal_ok += bool(covering) and all(r[6] > 0.4 for r in covering)
    out["cr_within"] = within / len(truth)
    out["loh_maf"] = loh_ok / loh_n if loh_n else 1.0
    out["balanced_maf"] = bal_ok / bal_n if bal_n else 1.0
    return out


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
    ap.add_argument("--format", choices=("seg", "cns", "tsv", "acnv"), required=True)
    ap.add_argument("--purity", type=float)
    ap.add_argument("--json")
    ap.add_argument("--name", default="calls")
    args = ap.parse_args()
    targets, truth = read_targets(args.targets), read_truth(args.truth)
    calls = read_calls(args.calls, args.format)
    result = score(targets, truth, calls)
    if calls and len(calls[0]) > 4:
        result.update(allele_scores(targets, truth, calls, args.purity))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1, sort_keys=True)
    b, s = result["breakpoints"], result["states"]
    print("%s\tbreakpoint F1 %.4f (TP %d FP %d FN %d)\tstate F1 %.4f (TP %d FP %d FN %d)\thomdel lost %.2f"
          % (args.name, b["F1"], b["TP"], b["FP"], b["FN"], s["F1"], s["TP"], s["FP"], s["FN"],
             result["homdel_lost"]))
    if "loh" in result:
        g, l = result["segments"], result["loh"]
        print("%s\tsegment breakpoint F1 %.4f (TP %d FP %d FN %d)\tLOH F1 %.4f (TP %d FP %d FN %d)"
              % (args.name, g["F1"], g["TP"], g["FP"], g["FN"], l["F1"], l["TP"], l["FP"], l["FN"]))
    if "cr_within" in result:
        print("%s\tsegment means within 0.2 %.2f\tLOH MAF below 0.25 %.2f\tbalanced MAF above 0.4 %.2f"
              % (args.name, result["cr_within"], result["loh_maf"], result["balanced_maf"]))


if __name__ == "__main__":
    main()
