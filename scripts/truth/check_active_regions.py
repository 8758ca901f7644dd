#!/usr/bin/env python3
"""Holds TNhaplotyper's active regions and assembled haplotypes against the
somatic truth, before any likelihood is computed.

Reads the standard error of runs with dbgloc at level 4 (or 1, for the
regions alone): the "@" region lines ("@contig:s-e contig:s-e", the region
and its padded span, 1-based) and the "haplotype after assembleReads:N"
dumps, whose haplotype lines end with "events=EventMap{contig:s-e/bases,...}";
other lines are skipped, so a log filtered down to these lines will do.
With --log given more than once the regions and events of all are joined
(e.g. a dbgloc=*#1 run for every region and a run at level 4 on the planted
sites alone, which spares the assemblers' graph dumps of every region).
Prints, per allele-fraction bin and for SNVs and indels apart:
- the share of planted somatic variants that lie in an "@" region;
- the share that appear as an event of an assembled haplotype (indels
  compared after left-alignment on the reference, multi-base substitutions
  taken base by base);
and the active bases per Mb, and the share of the germline heterozygous
sites that lie in an active region (with --tumor-only-log also for the run
without the normal). Fails the exit status when a target misses:
  SNVs / indels with AF >= 0.1 in a region: --region-snv (0.98) / --region-indel (0.95)
  SNVs / indels with AF >= 0.2 as events:   --event-snv (0.97) / --event-indel (0.90)

usage: check_active_regions.py --log RUN.log [--log RUN2.log] --ref ref.fa --somatic somatic.vcf.gz
       --germline germline.vcf.gz [--tumor-only-log RUN_T.log] [--json out.json]
"""
import argparse
import bisect
import gzip
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_calls import read_reference  # noqa: E402

REGION = re.compile(r"^@(\S+):(\d+)-(\d+) (\S+):(\d+)-(\d+)$")
DUMP = re.compile(r"^haplotype after assembleReads:(\d+)$")
EVENT = re.compile(r"([^,{}/]+):(\d+)-(\d+)/([A-Za-z]*)")
BINS = [(0.0, 0.1), (0.1, 0.2), (0.2, 1.01)]


def vcf_records(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def normalize(seq, pos, ref, alt):
    """Left-aligns and trims an allele (pos 1-based); returns (pos, ref, alt)."""
    ref, alt = ref.upper(), alt.upper()
    while True:
        changed = False
        if ref and alt and ref[-1] == alt[-1]:
            ref, alt, changed = ref[:-1], alt[:-1], True
        if (not ref or not alt) and pos > 1:
            pos -= 1
            base = seq[pos - 1]
            ref, alt, changed = base + ref, base + alt, True
        if not changed:
            break
    while len(ref) > 1 and len(alt) > 1 and ref[0] == alt[0]:
        ref, alt, pos = ref[1:], alt[1:], pos + 1
    return pos, ref, alt


def parse_logs(paths, seqs):
    """The merged "@" regions per contig and the set of normalised events."""
    regions, events = {}, set()
    for path in paths:
        parse_log(path, seqs, regions, events)
    merged = {}
    for c, spans in regions.items():
        spans.sort()
        out = []
        for s, e in spans:
            if out and s <= out[-1][1] + 1:
                out[-1][1] = max(out[-1][1], e)
            else:
                out.append([s, e])
        merged[c] = out
    return merged, events


def parse_log(path, seqs, regions, events):
    with open(path, errors="replace") as f:
        it = iter(f)
        for line in it:
            line = line.rstrip("\n")
            m = REGION.match(line)
            if m:
                regions.setdefault(m.group(1), []).append((int(m.group(2)), int(m.group(3))))
                continue
            m = DUMP.match(line)
            if not m:
                continue
            for _ in range(int(m.group(1))):
                hap = next(it, "")
                at = hap.find("events=EventMap{")
                if at < 0:
                    continue
                for c, s, e, bases in EVENT.findall(hap[at + len("events=EventMap{"):]):
                    if c not in seqs:
                        continue
                    s, e, span = int(s), int(e), int(e) - int(s) + 1
                    seq = seqs[c]
                    if span == len(bases):  # substitution, one base or several
                        for k, b in enumerate(bases.upper()):
                            if b != seq[s - 1 + k]:
                                events.add((c, s + k, seq[s - 1 + k], b))
                    else:  # insertion (or clip) at an anchor, deletion after one
                        events.add((c,) + normalize(seq, s, seq[s - 1:e], bases))


def inside(merged, c, s, e):
    """Whether [s, e] (1-based) meets a merged region of contig c."""
    spans = merged.get(c, [])
    k = bisect.bisect_right(spans, [s, float("inf")]) - 1
    for j in (k, k + 1):
        if 0 <= j < len(spans) and spans[j][0] <= e and s <= spans[j][1]:
            return True
    return False


def het_share(merged, germline):
    het = [(c, p) for c, p, gt in germline if gt in ("0|1", "1|0", "0/1", "1/0")]
    hit = sum(1 for c, p in het if inside(merged, c, p, p))
    return hit, len(het)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True, action="append")
    ap.add_argument("--tumor-only-log")
    ap.add_argument("--ref", required=True)
    ap.add_argument("--somatic", required=True)
    ap.add_argument("--germline", required=True)
    ap.add_argument("--json")
    ap.add_argument("--region-snv", type=float, default=0.98)
    ap.add_argument("--region-indel", type=float, default=0.95)
    ap.add_argument("--event-snv", type=float, default=0.97)
    ap.add_argument("--event-indel", type=float, default=0.90)
    a = ap.parse_args()

    seqs = read_reference(a.ref)
    merged, events = parse_logs(a.log, seqs)
    truth = []
    for r in vcf_records(a.somatic):
        c, pos, ref = r[0], int(r[1]), r[3]
        af = 0.0
        for field in r[7].split(";"):
            if field.startswith("AF="):
                af = float(field[3:].split(",")[0])
        for alt in r[4].split(","):
            kind = "SNV" if len(ref) == len(alt) else "INDEL"
            truth.append((c, pos, ref, alt, af, kind))

    figures, failures, missed = {}, [], []
    for kind in ("SNV", "INDEL"):
        for lo, hi in BINS + [(0.1, 1.01), (0.2, 1.01)]:
            rows = [t for t in truth if t[5] == kind and lo <= t[4] < hi]
            in_region = in_event = 0
            for c, pos, ref, alt, af, _ in rows:
                region = inside(merged, c, pos, pos + len(ref) - 1)
                if kind == "SNV":
                    found = all((c, pos + k, ref[k].upper(), alt[k].upper()) in events
                                for k in range(len(ref)) if ref[k].upper() != alt[k].upper())
                else:
                    found = (c,) + normalize(seqs[c], pos, ref, alt) in events
                in_region += region
                in_event += found
                if hi > 1 and lo in (0.1, 0.2) and (lo == 0.1 and not region or lo == 0.2 and not found):
                    missed.append("%s %s:%d %s>%s AF=%g region=%s event=%s" %
                                  (kind, c, pos, ref, alt, af, "yes" if region else "no", "yes" if found else "no"))
            name = "%s AF %s" % (kind, ("[%g,%g)" % (lo, hi)) if hi <= 1 else ">= %g" % lo)
            n = len(rows)
            figures[name] = {"planted": n, "in_region": in_region, "as_event": in_event}
            print("%-22s planted %4d  in an @ region %4d (%6.2f%%)  as a haplotype event %4d (%6.2f%%)" %
                  (name, n, in_region, 100.0 * in_region / n if n else 0.0, in_event,
                   100.0 * in_event / n if n else 0.0))
            if hi > 1 and n:
                if lo == 0.1:
                    target = a.region_snv if kind == "SNV" else a.region_indel
                    if in_region < target * n:
                        failures.append("%s in a region %d/%d below %g" % (name, in_region, n, target))
                if lo == 0.2:
                    target = a.event_snv if kind == "SNV" else a.event_indel
                    if in_event < target * n:
                        failures.append("%s as an event %d/%d below %g" % (name, in_event, n, target))
    for line in sorted(set(missed)):
        print("missed: " + line)

    genome = sum(len(s) for s in seqs.values())
    active = sum(e - s + 1 for spans in merged.values() for s, e in spans)
    figures["active_bases_per_mb"] = active * 1e6 / genome if genome else 0.0
    print("active bases per Mb: %.0f (%d of %d bases)" % (figures["active_bases_per_mb"], active, genome))
    germline = []
    for r in vcf_records(a.germline):
        fmt = r[8].split(":") if len(r) > 9 else []
        gt = r[9].split(":")[fmt.index("GT")] if "GT" in fmt else ""
        germline.append((r[0], int(r[1]), gt))
    hit, n = het_share(merged, germline)
    figures["germline_het_in_region"] = hit / n if n else 0.0
    print("germline het sites in an active region, with the normal: %d of %d (%.2f%%)" %
          (hit, n, 100.0 * hit / n if n else 0.0))
    if a.tumor_only_log:
        merged_t, _ = parse_logs([a.tumor_only_log], seqs)
        hit, n = het_share(merged_t, germline)
        figures["germline_het_in_region_tumor_only"] = hit / n if n else 0.0
        print("germline het sites in an active region, tumour only: %d of %d (%.2f%%)" %
              (hit, n, 100.0 * hit / n if n else 0.0))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(figures, f, indent=1, sort_keys=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
