#!/usr/bin/env python3
"""Writes the copy-number inputs TNcnv needs beside its reads when only the
allele counts are of interest: a tangent table with every target's ratio 0
for the sample, and one neutral segment per contig over its targets.

usage: tncnv_inputs.py TARGETS.bed SAMPLE OUT.tn.tsv OUT.seg
"""
import sys


def main():
    bed, sample, tangent, segments = sys.argv[1:5]
    targets = []
    for line in open(bed):
        f = line.rstrip("\n").split("\t")
        if len(f) < 4 or line.startswith(("#", "track", "browser")):
            continue
        targets.append((f[0], int(f[1]), int(f[2]), f[3]))
    with open(tangent, "w") as out:
        out.write("contig\tstart\tstop\tname\t%s\n" % sample)
        for c, s, e, n in targets:
            out.write("%s\t%d\t%d\t%s\t0\n" % (c, s + 1, e, n))
    runs = []
    for t in targets:
        if runs and runs[-1][0][0] == t[0]:
            runs[-1].append(t)
        else:
            runs.append([t])
    with open(segments, "w") as out:
        out.write("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n")
        for run in runs:
            out.write("%s\t%s\t%d\t%d\t%d\t0.000000\t0\n" % (sample, run[0][0], run[0][1] + 1, run[-1][2], len(run)))


if __name__ == "__main__":
    main()
