#!/usr/bin/env python3
"""Holds TNsv's evidence files from the somatic SV harness against the truth.

Checks, each printed as a line and failing the exit status when it fails:
- the mate file: its (QNAME, FLAG) pairs are exactly the reads samtools
  selects (-F 0x604, MAPQ at least --min-maq and not 255, PAIRED, and mate
  unmapped, or both reads on one strand, or the mate on another contig, or
  d <= -500 or d >= 1000 with d the mate position less the read's for a
  forward read and the other way round for a reverse one), less reads whose
  mate has no contig; TN is 1 exactly for the tumour's reads;
- the data file: every planted somatic junction carried by 4 or more tumour
  split reads has a data line of its side within 10 bases whose text across
  the junction matches the junction table's 20 bases (2 mismatches allowed);
  the recall of all planted somatic junctions is at least delly's recall of
  them as PRECISE breakpoints (a breakpoint within 10 bases); no data line
  lies within 50 bases of a germline junction;
- with --tumor-only-data: the tumour-only run finds every germline junction
  carried by 4 or more tumour split reads.

usage: check_tnsv.py --data D.data.vcf.gz --mate D.mat.vcf.gz --tumor T.bam
       --normal N.bam --junctions sv_junctions.tsv --delly delly.bcf
       [--tumor-only-data T.data.vcf.gz] [--min-maq 6]
"""
import argparse
import gzip
import re
import subprocess
import sys

CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def lines(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def sam(args):
    p = subprocess.Popen(["samtools", "view"] + args, stdout=subprocess.PIPE, text=True)
    for line in p.stdout:
        yield line.split("\t", 11)
    if p.wait() != 0:
        sys.exit("check_tnsv: samtools view %s failed" % " ".join(args))


def expected_mates(bam, min_maq):
    out = set()
    for f in sam(["-F", "0x604", bam]):
        flag, rname, pos, mapq, rnext, pnext = int(f[1]), f[2], int(f[3]), int(f[4]), f[6], int(f[7])
        if not flag & 1 or mapq < min_maq or mapq == 255 or rnext == "*":
            continue
        other = rnext != "=" and rnext != rname
        d = pnext - pos if not flag & 16 else pos - pnext
        if flag & 8 or bool(flag & 16) == bool(flag & 32) or other or d <= -500 or d >= 1000:
            out.add((f[0], flag))
    return out


def read_data(path):
    out = []
    for f in lines(path):
        info = dict(kv.split("=", 1) for kv in f[7].split(";"))
        out.append((f[0], int(f[1]), info["type"], info["ref"], info["alt"]))
    return out


def read_junctions(path):
    rows = []
    for line in open(path):
        if line.startswith("#"):
            continue
        contig, pos, side, text, origin, ident = line.rstrip("\n").split("\t")
        rows.append((contig, int(pos), side, text, origin, ident))
    return rows


def matches(row, data):
    contig, pos, side, text = row[:4]
    for c, p, t, ref, alt in data:
        if c != contig or t != side or abs(p - pos) > 10:
            continue
        seq, at = (ref + alt, len(ref)) if side == "R" else (alt + ref, len(alt))
        at -= p - pos
        window = seq[at - 10:at + 10] if at >= 10 else ""
        if len(window) == 20 and sum(x != y for x, y in zip(window, text)) <= 2:
            return True
    return False


def split_reads(bam, row):
    contig, pos, side = row[:3]
    n = 0
    for f in sam([bam, "%s:%d-%d" % (contig, max(1, pos - 300), pos + 300)]):
        ops = [(int(k), op) for k, op in CIGAR.findall(f[5])]
        ops = [o for o in ops if o[1] != "H"]
        if not ops:
            continue
        start0 = int(f[3]) - 1
        if side == "L" and ops[0][1] == "S" and ops[0][0] >= 5 and abs(start0 - (pos - 1)) <= 3:
            n += 1
        elif side == "R" and ops[-1][1] == "S" and ops[-1][0] >= 5:
            end0 = start0 + sum(k for k, op in ops if op in "MDN=X")
            if abs(end0 - (pos - 1)) <= 3:
                n += 1
    return n


def delly_breakpoints(path):
    out = subprocess.run(["bcftools", "query", "-i", "INFO/PRECISE=1", "-f", "%CHROM\t%POS\t%INFO/END\t%INFO/CHR2\t%INFO/POS2\n",
                          path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("check_tnsv: cannot read %s: %s" % (path, out.stderr.strip()))
    points = []
    for line in out.stdout.splitlines():
        chrom, pos, end, chr2, pos2 = line.split("\t")
        points.append((chrom, int(pos)))
        if end != ".":
            points.append((chr2 if chr2 != "." else chrom, int(end)))
        if pos2 != ".":
            points.append((chr2, int(pos2)))
    return points


def main():
    ap = argparse.ArgumentParser()
    for name in ("--data", "--mate", "--tumor", "--normal", "--junctions", "--delly"):
        ap.add_argument(name, required=True)
    ap.add_argument("--tumor-only-data")
    ap.add_argument("--min-maq", type=int, default=6)
    a = ap.parse_args()
    failures = []

    def check(ok, text):
        print(("ok   " if ok else "FAIL ") + text)
        if not ok:
            failures.append(text)

    tumour = expected_mates(a.tumor, a.min_maq)
    normal = expected_mates(a.normal, a.min_maq)
    got, tn_wrong = set(), 0
    for f in lines(a.mate):
        key = (f[2], int(f[5]))
        got.add(key)
        tn = re.search(r"TN=(\d)", f[7]).group(1)
        if (tn == "1") != (key in tumour):
            tn_wrong += 1
    want = tumour | normal
    check(got == want, "mate file: %d reads, samtools selects %d (%d missing, %d extra)" % (
        len(got), len(want), len(want - got), len(got - want)))
    check(tn_wrong == 0, "mate file: TN wrong on %d lines" % tn_wrong)

    data = read_data(a.data)
    rows = read_junctions(a.junctions)
    somatic = [r for r in rows if r[4] == "somatic"]
    germline = [r for r in rows if r[4] == "germline"]
    carried = [r for r in somatic if split_reads(a.tumor, r) >= 4]
    missed = [r for r in carried if not matches(r, data)]
    for r in missed:
        print("     missed %s:%d %s %s (%s)" % (r[0], r[1], r[2], r[3], r[5]))
    check(not missed, "data file: %d of %d somatic junctions with 4+ tumour split reads found" % (
        len(carried) - len(missed), len(carried)))
    found = sum(matches(r, data) for r in somatic)
    points = delly_breakpoints(a.delly)
    delly = sum(any(c == r[0] and abs(p - r[1]) <= 10 for c, p in points) for r in somatic)
    check(found >= delly, "data file: somatic junction recall %.3f (%d/%d), delly PRECISE %.3f (%d)" % (
        found / len(somatic), found, len(somatic), delly / len(somatic), delly))
    near = [d for d in data if any(d[0] == g[0] and abs(d[1] - g[1]) <= 50 for g in germline)]
    check(not near, "data file: %d lines within 50 bases of a germline junction (%d data lines)" % (
        len(near), len(data)))
    if a.tumor_only_data:
        alone = read_data(a.tumor_only_data)
        carried = [r for r in germline if split_reads(a.tumor, r) >= 4]
        hit = sum(matches(r, alone) for r in carried)
        check(hit == len(carried), "tumour-only data file: %d of %d germline junctions with 4+ split reads found" % (
            hit, len(carried)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
