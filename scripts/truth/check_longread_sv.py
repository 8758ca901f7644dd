#!/usr/bin/env python3
"""Checks of the long-read SV harness's slice and of LongReadSV's signatures.

usage: check_longread_sv.py deletions TRUTH.vcf.gz READS.bam
       check_longread_sv.py signatures TRUTH.vcf.gz SIGNATURES [MAX_SV_SIZE]
       check_longread_sv.py candidates TRUTH.vcf.gz CANDIDATES [MAX_SV_SIZE]

deletions: every planted deletion of 50 bp or more is crossed by at least
one read that shows it, by a CIGAR deletion of at least 70% of its size
within 200 bp, or by a split alignment (two records of one read on the
contig, one ending and the other starting within 200 bp of its ends).

signatures: for every planted deletion and insertion of 50 bp or more, at
least three link signatures of its kind within 200 bp whose size lies within
30% of the planted size; the kind and size follow the signature head as the
cluster stage reads it (ends on one contig with opposite orientations; d =
second position - first; an insertion of readSpan - d when d < readSpan,
else a deletion of d - readSpan below the largest size).

candidates: LongReadSV's candidate file (stage 1) holds, within 500 bp of at
least 95% of the planted deletions and insertions of 50 bp or more (the
dispersed copies aside), a candidate of the same kind, read from its head as
above, whose size lies within 30% of the planted size; and one for at least
half of the dispersed copies (insertions with INFO/SOURCE), which show as a
piece aligned at the source with links to both flanks.

Prints one line per planted event and fails (status 1) when any misses.
"""
import re
import subprocess
import sys

SLACK = 200
CIGAR = re.compile(r"(\d+)([MIDNSHP=XB])")


def truth_events(path, kinds, with_source=False):
    out = subprocess.run(["bcftools", "view", "-H", path], capture_output=True, text=True, check=True)
    events = []
    for line in out.stdout.splitlines():
        f = line.split("\t")
        info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
        kind = info.get("SVTYPE")
        if kind not in kinds:
            continue
        size = abs(int(info["SVLEN"]))
        if size < 50:
            continue
        # 0-based: the deletion covers [pos, end); the insertion goes before pos.
        event = (kind, f[0], int(f[1]), int(info["END"]), size, f[2])
        events.append(event + (info.get("SOURCE"),) if with_source else event)
    return events


def check_deletions(truth, bam):
    dels = truth_events(truth, ("DEL",))
    shown = {e[5]: 0 for e in dels}
    by_read = {}
    out = subprocess.Popen(["samtools", "view", "-F", "0x904", bam], stdout=subprocess.PIPE, text=True)
    sup = subprocess.run(["samtools", "view", "-f", "0x800", "-F", "0x104", bam], capture_output=True, text=True,
                         check=True)
    lines = list(out.stdout) + sup.stdout.splitlines()
    out.wait()
    for line in lines:
        f = line.split("\t")
        name, chrom, pos, cigar = f[0], f[2], int(f[3]) - 1, f[5]
        ref = pos
        for n, op in CIGAR.findall(cigar):
            n = int(n)
            if op == "D":
                for kind, c, s, e, size, vid in dels:
                    if c == chrom and abs(ref - s) <= SLACK and n >= 0.7 * size and n <= 1.3 * size:
                        shown[vid] += 1
            if op in "MD=XN":
                ref += n
        by_read.setdefault(name, []).append((chrom, pos, ref))
    for name, recs in by_read.items():
        for kind, c, s, e, size, vid in dels:
            ends = [r for r in recs if r[0] == c and abs(r[2] - s) <= SLACK]
            starts = [r for r in recs if r[0] == c and abs(r[1] - e) <= SLACK]
            if ends and starts:
                shown[vid] += 1
    bad = 0
    for kind, c, s, e, size, vid in dels:
        print("%s\t%s:%d\t%d\treads showing it: %d" % (vid, c, s, size, shown[vid]))
        bad += shown[vid] == 0
    return bad


def read_links(path, max_size):
    """The insertion and deletion heads of a signature or candidate file: (kind, contig, position, size)."""
    links = []
    with open(path) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            if c[7] != "S" or c[0] != c[3] or c[2] == c[5]:
                continue
            p0, p1, span = int(c[1]), int(c[4]), int(c[6])
            d = p1 - p0
            if d < span:
                links.append(("INS", c[0], p0, span - d))
            elif d < max_size:
                links.append(("DEL", c[0], p0, d - span))
    return links


def check_signatures(truth, path, max_size):
    events = truth_events(truth, ("DEL", "INS"))
    links = read_links(path, max_size)
    bad = 0
    for kind, chrom, s, e, size, vid in events:
        n = sum(1 for k, c, p, z in links
                if k == kind and c == chrom and abs(p - s) <= SLACK and abs(z - size) <= 0.3 * size)
        print("%s\t%s\t%s:%d\t%d\tsignatures: %d" % (vid, kind, chrom, s, size, n))
        bad += n < 3
    return bad


def check_candidates(truth, path, max_size):
    cands = read_links(path, max_size)
    found = {False: [0, 0], True: [0, 0]}  # by dispersed copy: [found, planted]
    for kind, chrom, s, e, size, vid, source in truth_events(truth, ("DEL", "INS"), True):
        hits = [(p, z) for k, c, p, z in cands
                if k == kind and c == chrom and abs(p - s) <= 500 and abs(z - size) <= 0.3 * size]
        best = min(hits, key=lambda h: abs(h[0] - s)) if hits else None
        print("%s\t%s%s\t%s:%d\t%d\tcandidate: %s" % (vid, kind, " (copy of %s)" % source if source else "", chrom, s,
                                                     size, "%d (size %d)" % best if best else "none"))
        found[bool(source)][0] += best is not None
        found[bool(source)][1] += 1
    (plain, plain_all), (copies, copies_all) = found[False], found[True]
    print("candidates at %d of %d deletions and insertions, %d of %d dispersed copies"
          % (plain, plain_all, copies, copies_all))
    return (plain < 0.95 * plain_all) + (copies < 0.5 * copies_all)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("deletions", "signatures", "candidates"):
        sys.exit(__doc__)
    max_size = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
    if sys.argv[1] == "deletions":
        bad = check_deletions(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "signatures":
        bad = check_signatures(sys.argv[2], sys.argv[3], max_size)
    else:
        bad = check_candidates(sys.argv[2], sys.argv[3], max_size)
    if bad:
        print("check_longread_sv: %s" % ("planted events missed" if sys.argv[1] == "candidates"
                                         else "%d planted events missed" % bad), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
