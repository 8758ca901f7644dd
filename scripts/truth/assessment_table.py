#!/usr/bin/env python3
"""Turns a ContaminationAssessment report into the contamination harness's table.

Reads the report's line for CATEGORY and prints the harness table
("sample", "contamination", "error": fractions, the error being half the
95% interval's width). Fails when the category has no line or its estimate
lies outside its own interval. With OTHER and OTHER_OUT, the line of
category OTHER is written the same way to OTHER_OUT.

usage: assessment_table.py REPORT CATEGORY [OTHER OTHER_OUT]
"""
import csv
import sys


def table(rows, name):
    row = rows.get(name)
    if row is None:
        sys.exit("assessment_table: no line for %s" % name)
    c = float(row["contamination"])
    low, high = float(row["confidence_interval_95_low"]), float(row["confidence_interval_95_high"])
    if not low <= c <= high:
        sys.exit("assessment_table: %s estimate %g outside its interval [%g, %g]" % (name, c, low, high))
    width = float(row["confidence_interval_95_width"])
    return "sample\tcontamination\terror\n%s\t%.6f\t%.6f\n" % (name, c / 100, width / 200)


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        rows = {r["name"]: r for r in csv.DictReader(f, delimiter="\t")}
    sys.stdout.write(table(rows, sys.argv[2]))
    if len(sys.argv) == 5:
        with open(sys.argv[4], "w") as out:
            out.write(table(rows, sys.argv[3]))


if __name__ == "__main__":
    main()
