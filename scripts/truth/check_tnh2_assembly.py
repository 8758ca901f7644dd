#!/usr/bin/env python3
"""Which planted somatic events TNhaplotyper2's local assembly keeps.

    check_tnh2_assembly.py SOMATIC_VCF DUMP [--min-snv 0.97] [--min-indel 0.90]

DUMP is the standard error of a TNhaplotyper2 run with dbgloc level 4 over
the planted sites: per region "extened active region CONTIG:START-END", then
"haplotype after assembleReads:N" and N lines "i : ...,events=EventMap{
CONTIG:FROM-TO/BASES,...}". A planted SNV counts as assembled when some
haplotype of a region holds an event at its position with its base; an
indel when some haplotype holds an insertion (or deletion) of the same
length whose anchor lies within 10 bases of the planted one (the dump and
the truth may place an indel differently inside a repeat). Prints, per type
and allele-fraction bin, the planted and assembled counts; fails when fewer
than the given shares of the SNVs and indels at allele fraction 0.2 or more
are assembled.
"""
import argparse
import gzip
import re
import sys

EVENT = re.compile(r"([^,{}]+):(\d+)-(\d+)/([A-Za-z]*)")
BINS = [(0.0, 0.1), (0.1, 0.2), (0.2, 1.01)]


def planted(path):
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            chrom, pos, _, ref, alts = line.split("\t")[:5]
            info = line.split("\t")[7]
            af = float(re.search(r"(?:^|;)AF=([0-9.eE+-]+)", info).group(1))
            for alt in alts.split(","):
                out.append((chrom, int(pos), ref, alt, af))
    return out


def assembled_events(path):
    """(contig, 0-based start, kind, length or base) of every dumped haplotype event."""
    events = set()
    with open(path, errors="replace") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"haplotype after assembleReads:(\d+)$", lines[i])
        i += 1
        if not m:
            continue
        for line in lines[i:i + int(m.group(1))]:
            at = line.find("events=EventMap{")
            if at < 0:
                continue
            for ev in EVENT.finditer(line[at + len("events=EventMap{"):]):
                contig, start1, stop, bases = ev.group(1), int(ev.group(2)), int(ev.group(3)), ev.group(4)
                start = start1 - 1
                span = stop - start
                if span == 1 and len(bases) == 1:
                    events.add((contig, start, "snv", bases.upper()))
                elif span == 1 and len(bases) > 1:
                    events.add((contig, start, "ins", len(bases) - 1))
                elif len(bases) == 1 and span > 1:
                    events.add((contig, start, "del", span - 1))
        i += int(m.group(1))
    return events


def found(event, events):
    chrom, pos, ref, alt, _ = event
    if len(ref) == 1 and len(alt) == 1:
        return (chrom, pos - 1, "snv", alt.upper()) in events
    if len(ref) == len(alt):
        return all((chrom, pos - 1 + k, "snv", alt[k].upper()) in events
                   for k in range(len(ref)) if ref[k].upper() != alt[k].upper())
    kind, n = ("ins", len(alt) - len(ref)) if len(alt) > len(ref) else ("del", len(ref) - len(alt))
    return any((chrom, pos - 1 + d, kind, n) in events for d in range(-10, 11))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("somatic_vcf")
    ap.add_argument("dump")
    ap.add_argument("--min-snv", type=float, default=0.97)
    ap.add_argument("--min-indel", type=float, default=0.90)
    a = ap.parse_args()
    truth = planted(a.somatic_vcf)
    events = assembled_events(a.dump)
    ok = True
    print("type\taf_bin\tplanted\tassembled\tshare")
    for kind, want in (("SNV", a.min_snv), ("INDEL", a.min_indel)):
        for lo, hi in BINS:
            sel = [e for e in truth if ((len(e[2]) == len(e[3])) == (kind == "SNV")) and lo <= e[4] < hi]
            hit = sum(found(e, events) for e in sel)
            share = hit / len(sel) if sel else 1.0
            print("%s\t%.1f-%.1f\t%d\t%d\t%.4f" % (kind, lo, min(hi, 1.0), len(sel), hit, share))
            if lo >= 0.2 and share < want:
                ok = False
                for e in sel:
                    if not found(e, events):
                        print("missed\t%s:%d %s>%s AF=%g" % e, file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
