#!/usr/bin/env python3
"""Scores one contamination estimate against the planted fraction.

The estimate passes when it lies within max(0.005, 25%) of the planted
fraction, or below 0.005 for a clean sample. When a segment table was
written, the LOH region's boundaries are each matched to the nearest
segment end (a row's first or last position), and the segment that holds
the region's middle gives the fraction compared with the planted one,
(1 - purity) / 2; the segments pass when both boundaries lie within 50 kb of
a cut and that fraction within 0.05.

usage: score_contamination.py NAME MIX TABLE SEGMENTS LOH.bed PURITY
prints one row of the harness's scores.tsv
"""
import os
import sys

CUT_DISTANCE = 50000
FRACTION_GAP = 0.05


def estimate(path):
    """(contamination, error) from the table's first data line."""
    with open(path) as f:
        lines = [line for line in f if line.strip() and not line.startswith("#")]
    if len(lines) < 2:
        sys.exit("score_contamination: %s holds no estimate" % path)
    fields = lines[1].rstrip("\n").split("\t")
    return float(fields[1]), float(fields[2])


def segments(path):
    """[(contig, start, end, fraction)] of a segment table (1-based, inclusive)."""
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("contig\t"):
                continue
            contig, start, end, fraction = line.rstrip("\n").split("\t")
            rows.append((contig, int(start), int(end), float(fraction)))
    return rows


def within(mix, value):
    if mix == 0:
        return value < 0.005
    return abs(value - mix) <= max(0.005, 0.25 * mix)


def main():
    name, mix, table, seg_path, loh_path, purity = sys.argv[1:7]
    mix, purity = float(mix), float(purity)
    value, error = estimate(table)
    row = [name, "%g" % mix, "%.6f" % value, "%.6f" % error, "yes" if within(mix, value) else "no"]
    if os.path.exists(seg_path):
        with open(loh_path) as f:
            contig, start, end = f.readline().split()[:3]
        start, end = int(start), int(end)  # 0-based, half-open
        rows = [r for r in segments(seg_path) if r[0] == contig]
        cuts = [p for r in rows for p in (r[1] - 1, r[2])]
        start_cut = min((abs(c - start) for c in cuts), default=-1)
        end_cut = min((abs(c - end) for c in cuts), default=-1)
        middle = (start + end) // 2
        holding = [r for r in rows if r[1] - 1 <= middle < r[2]]
        fraction = holding[0][3] if holding else -1.0
        planted = (1 - purity) / 2
        ok = (0 <= start_cut <= CUT_DISTANCE and 0 <= end_cut <= CUT_DISTANCE
              and abs(fraction - planted) <= FRACTION_GAP)
        row += [str(start_cut), str(end_cut), "%.4f" % fraction, "%.4f" % planted, "yes" if ok else "no"]
    else:
        row += ["-"] * 5
    print("\t".join(row))


if __name__ == "__main__":
    main()
