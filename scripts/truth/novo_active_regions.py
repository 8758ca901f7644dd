#!/usr/bin/env python3
"""Holds Kelsomir's active regions and the haplotypes assembled in each
against the planted somatic truth of a harness pair, before any likelihood.

Reads the standard error of a Kelsomir run with dbgloc=*#5: the "@" region
lines ("@contig:s-e contig:s-e", 1-based) and, after each, the region's
"haplotype after assembleReads:N" dumps (haplotype lines ending with
"events=EventMap{...}"). Each region's lines are written under the debug
lock, so the dumps that follow an "@" line are that region's. Other lines
are skipped, so a log filtered down to the lines it reads will do, which
spares the disk the assemblers' graph dumps of every region:
  dbgloc='*#5' driver ... 2>&1 >/dev/null |
    grep -aE '^(@|haplotype after assembleReads:|[0-9]+ : bases=)' > RUN.err
Prints, for SNVs and indels with allele fraction 0.1 and above:
- the share of planted variants inside an "@" region;
- the share inside an "@" region whose own haplotypes carry the planted
  allele (indels compared after left-alignment, multi-base substitutions
  base by base);
and the active regions per Mb beside the planted sites per Mb, after a line
for each planted variant missed (with the regions that meet it). Fails the
exit status when the haplotype share misses --snv (0.98) or --indel (0.95);
with --regions-only (before the assembly dumps exist) the region share is
held to the same targets instead.

usage: novo_active_regions.py --log RUN.err --ref ref.fa --somatic somatic.vcf.gz [--regions-only]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_active_regions import DUMP, EVENT, REGION, normalize, vcf_records  # noqa: E402
from compare_calls import read_reference  # noqa: E402

MIN_AF = 0.1


def haplotype_events(line, seq, contig, out):
    """Adds the normalised events of one dumped haplotype line to out."""
    at = line.find("events=EventMap{")
    if at < 0:
        return
    for c, s, e, bases in EVENT.findall(line[at + len("events=EventMap{"):]):
        if c != contig:
            continue
        s, e = int(s), int(e)
        if e - s + 1 == len(bases):  # substitution, one base or several
            for k, b in enumerate(bases.upper()):
                if b != seq[s - 1 + k]:
                    out.add((s + k, seq[s - 1 + k], b))
        else:  # insertion at an anchor, deletion after one
            out.add(normalize(seq, s, seq[s - 1:e], bases))


def parse_regions(path, seqs):
    """The "@" regions per contig as [start, end, events of its haplotypes]."""
    regions = {}
    current = None
    with open(path, errors="replace") as f:
        it = iter(f)
        for line in it:
            line = line.rstrip("\n")
            m = REGION.match(line)
            if m:
                current = [int(m.group(2)), int(m.group(3)), set()]
                regions.setdefault(m.group(1), []).append(current)
                continue
            m = DUMP.match(line)
            if not m or current is None:
                continue
            contig = next(c for c, spans in regions.items() if spans and spans[-1] is current)
            for _ in range(int(m.group(1))):
                haplotype_events(next(it, ""), seqs[contig], contig, current[2])
    for spans in regions.values():
        spans.sort(key=lambda r: (r[0], r[1]))
    return regions


def truth_rows(path):
    for r in vcf_records(path):
        c, pos, ref = r[0], int(r[1]), r[3]
        af = 0.0
        for field in r[7].split(";"):
            if field.startswith("AF="):
                af = float(field[3:].split(",")[0])
        for alt in r[4].split(","):
            yield c, pos, ref, alt, af, "SNV" if len(ref) == len(alt) else "INDEL"


def carried(events, seq, pos, ref, alt, kind):
    if kind == "SNV":
        return all((pos + k, ref[k].upper(), alt[k].upper()) in events
                   for k in range(len(ref)) if ref[k].upper() != alt[k].upper())
    return normalize(seq, pos, ref, alt) in events


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--ref", required=True)
    ap.add_argument("--somatic", required=True)
    ap.add_argument("--snv", type=float, default=0.98)
    ap.add_argument("--indel", type=float, default=0.95)
    ap.add_argument("--regions-only", action="store_true")
    a = ap.parse_args()

    seqs = read_reference(a.ref)
    regions = parse_regions(a.log, seqs)
    rows = [t for t in truth_rows(a.somatic) if t[4] >= MIN_AF]
    failures = []
    for kind, target in (("SNV", a.snv), ("INDEL", a.indel)):
        chosen = [t for t in rows if t[5] == kind]
        in_region = with_allele = 0
        for c, pos, ref, alt, _, _ in chosen:
            end = pos + len(ref) - 1
            meeting = [r for r in regions.get(c, []) if r[0] <= end and pos <= r[1]]
            in_region += bool(meeting)
            hit = any(carried(r[2], seqs[c], pos, ref, alt, kind) for r in meeting)
            with_allele += hit
            if not hit:
                where = ", ".join("%d-%d with %d events" % (r[0], r[1], len(r[2])) for r in meeting)
                print("missed %s %s:%d %s>%s (%s)" % (kind, c, pos, ref, alt, where or "no region"))
        n = len(chosen)
        print("%-5s AF >= %g planted %4d  in an @ region %4d (%6.2f%%)  with the allele in its haplotypes %4d (%6.2f%%)"
              % (kind, MIN_AF, n, in_region, 100.0 * in_region / n if n else 0.0, with_allele,
                 100.0 * with_allele / n if n else 0.0))
        scored = in_region if a.regions_only else with_allele
        if n and scored < target * n:
            failures.append("%s %d/%d below %g" % (kind, scored, n, target))

    mb = sum(len(s) for s in seqs.values()) / 1e6
    count = sum(len(spans) for spans in regions.values())
    planted = len({(t[0], t[1]) for t in truth_rows(a.somatic)})
    print("active regions per Mb: %.1f  planted sites per Mb: %.1f  (%d regions, %d sites, %.3f Mb)"
          % (count / mb if mb else 0.0, planted / mb if mb else 0.0, count, planted, mb))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
