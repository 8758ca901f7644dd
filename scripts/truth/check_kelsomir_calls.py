#!/usr/bin/env python3
"""The checks of scripts/truth/check_kelsomir_calls.sh on call sets already
written (standard library, bcftools and tabix only). Each command prints one
line "NAME: ok ..." or "NAME: FAIL ..." and ends with status 0 when the
check holds, 1 when it fails.

  validity VCF REF                     peers accept the file; records sorted,
                                       none twice; every INFO, FORMAT and
                                       FILTER name used is declared
  annotation VCF TUMOR_BAM REF         at passing SNVs of the tumour depth
      [--sample tumor] [--depth-key AFDP] [--min-depth 20]
                                       the tumour AD alt count against
                                       bcftools mpileup on the same BAM
  leakage VCF GERMLINE REF [--regions R]
                                       passing records at the germline
                                       truth's sites
  same NAME A B                        the VCF texts are identical, the
                                       ##QuillmarCommandLine lines aside
  shards NAME DEFAULT SHARDED          the sharded run's records are sorted,
                                       none twice, and nearly all the default
                                       run's
  records NAME A B                     the data lines of A and B are identical

A passing record has FILTER PASS or "." (as the harness comparator scores
them). R is a comma-separated list of CHROM:BEG-END (1-based, inclusive).
"""
import argparse
import gzip
import os
import subprocess
import sys
import tempfile

# The allowed distance of the tumour alt count from the peer's: at least
# this many reads, or this share of the peer's count when larger.
AD_READS = 2
AD_SHARE = 0.10
# The share of checked records within that distance that the check needs.
AD_AGREEING = 0.95
# Passing records at germline sites: fewer than this share of the sites.
LEAK_SHARE = 0.001
# Records of a run with other shard sizes identical to the default run's.
SHARD_IDENTICAL = 0.999
WORST = 5


def report(name, ok, text):
    print("%s: %s %s" % (name, "ok" if ok else "FAIL", text))
    return 0 if ok else 1


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def read_vcf(path):
    """(header lines, data lines) of a plain or BGZF-compressed VCF."""
    with open(path, "rb") as f:
        magic = f.read(2)
    opener = gzip.open if magic == b"\x1f\x8b" else open
    header, records = [], []
    with opener(path, "rt") as f:
        for line in f:
            line = line.rstrip("\n")
            (header if line.startswith("#") else records).append(line)
    return header, records


def declared(header):
    """The IDs of the INFO, FORMAT and FILTER lines, and the contig order."""
    ids = {"INFO": set(), "FORMAT": set(), "FILTER": {"PASS"}}
    contigs = []
    for line in header:
        for kind in ids:
            if line.startswith("##%s=<ID=" % kind):
                ids[kind].add(line[len(kind) + 7:].split(",")[0].rstrip(">"))
        if line.startswith("##contig=<ID="):
            contigs.append(line[13:].split(",")[0].rstrip(">"))
    return ids, contigs


def order_faults(records, contigs):
    """Lines telling where records go back in position or repeat (same
    CHROM, POS, REF and ALT); records on contigs the header lacks count too."""
    rank = {c: i for i, c in enumerate(contigs)}
    faults = []
    last = None
    seen = set()
    for line in records:
        f = line.split("\t")
        if f[0] not in rank:
            faults.append("contig %s not in the header: %s:%s" % (f[0], f[0], f[1]))
            continue
        key = (rank[f[0]], int(f[1]))
        if last is not None and key < last:
            faults.append("out of order: %s:%s after %s:%d" % (f[0], f[1], contigs[last[0]], last[1]))
        last = max(last, key) if last else key
        ident = (f[0], f[1], f[3], f[4])
        if ident in seen:
            faults.append("twice: %s:%s %s>%s" % ident)
        seen.add(ident)
    return faults


def validity(args):
    faults = []
    for argv in (["bcftools", "view", "-Ou", "-o", os.devnull, args.vcf],
                 ["bcftools", "norm", "-c", "e", "-f", args.ref, "-Ou", "-o", os.devnull, args.vcf]):
        r = run(argv)
        errors = [l for l in r.stderr.splitlines() if l.startswith("[E::") or "rror" in l]
        if r.returncode != 0 or errors:
            faults.append("%s %s: status %d %s" % (argv[0], argv[1], r.returncode,
                                                   (errors or r.stderr.splitlines() or [""])[0]))
    header, records = read_vcf(args.vcf)
    ids, contigs = declared(header)
    faults += order_faults(records, contigs)
    undeclared = {}
    per_contig = {}
    for line in records:
        f = line.split("\t")
        per_contig[f[0]] = per_contig.get(f[0], 0) + 1
        used = {"FILTER": [] if f[6] == "." else f[6].split(";"),
                "INFO": [] if f[7] == "." else [kv.split("=")[0] for kv in f[7].split(";")],
                "FORMAT": f[8].split(":") if len(f) > 8 else []}
        for kind, names in used.items():
            for n in names:
                if n not in ids[kind]:
                    undeclared.setdefault("%s/%s" % (kind, n), "%s:%s" % (f[0], f[1]))
    faults += ["%s undeclared (first at %s)" % kv for kv in sorted(undeclared.items())]
    # The writer's index answers for every contig with its records, and
    # tabix indexes the file afresh (it refuses unsorted or plain files).
    if not os.path.exists(args.vcf + ".tbi"):
        faults.append("no index %s.tbi" % args.vcf)
    else:
        for contig, n in per_contig.items():
            r = run(["tabix", args.vcf, contig])
            got = len(r.stdout.splitlines())
            if r.returncode != 0 or got != n:
                faults.append("tabix %s: %d records of %d (status %d)" % (contig, got, n, r.returncode))
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "copy.vcf.gz")
        with open(args.vcf, "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        r = run(["tabix", "-f", "-p", "vcf", copy])
        if r.returncode != 0:
            faults.append("tabix -p vcf: %s" % r.stderr.strip())
    return report("validity", not faults, "%d records%s" % (len(records), "".join("; " + x for x in faults[:10])))


def passing(fields):
    return fields[6] in ("PASS", ".")


def parse_regions(text):
    regions = []
    for item in filter(None, (text or "").split(",")):
        chrom, _, span = item.rpartition(":")
        beg, _, end = span.partition("-")
        regions.append((chrom, int(beg), int(end)))
    return regions


def inside(regions, chrom, pos):
    return not regions or any(c == chrom and b <= pos <= e for c, b, e in regions)


def annotation(args):
    header, records = read_vcf(args.vcf)
    samples = header[-1].split("\t")[9:] if header else []
    if args.sample not in samples:
        return report("annotation", False, "no sample column %s in %s" % (args.sample, args.vcf))
    column = 9 + samples.index(args.sample)
    sites = []
    for line in records:
        f = line.split("\t")
        if not passing(f) or len(f[3]) != 1 or len(f[4]) != 1 or f[4] in ".*":
            continue
        keys, values = f[8].split(":"), f[column].split(":")
        value = dict(zip(keys, values))
        try:
            depth = int(value.get(args.depth_key, "."))
            ad = [int(x) for x in value["AD"].split(",")]
        except (KeyError, ValueError):
            continue
        if depth >= args.min_depth and len(ad) == 2:
            sites.append((f[0], int(f[1]), f[3].upper(), f[4].upper(), ad[1], depth))
    if not sites:
        return report("annotation", False, "no PASS SNV with tumour depth >= %d" % args.min_depth)
    peer = {}
    with tempfile.TemporaryDirectory() as tmp:
        listing = os.path.join(tmp, "sites.tsv")
        with open(listing, "w") as out:
            for s in sorted(set(s[:2] for s in sites)):
                out.write("%s\t%d\n" % s)
        pile = subprocess.Popen(["bcftools", "mpileup", "-a", "AD", "-q", "20", "-Q", "15", "-d", "100000",
                                 "-f", args.ref, "-R", listing, "-Ou", args.bam],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        query = run(["bcftools", "query", "-f", "%CHROM\t%POS\t%REF\t%ALT\t%INDEL\t[%AD]\n"], stdin=pile.stdout)
        pile.stdout.close()
        pile_err = pile.stderr.read().decode()
        if pile.wait() != 0 or query.returncode != 0:
            return report("annotation", False, "bcftools mpileup failed: %s%s" % (pile_err.strip(), query.stderr.strip()))
    for line in query.stdout.splitlines():
        chrom, pos, ref, alts, indel, ad = line.split("\t")
        if indel == "1":
            continue
        counts = dict(zip(alts.split(","), [int(x) for x in ad.split(",")[1:]]))
        peer[(chrom, int(pos))] = counts
    off = []
    for chrom, pos, ref, alt, ours, depth in sites:
        theirs = peer.get((chrom, pos), {}).get(alt, 0)
        allowed = max(AD_READS, AD_SHARE * theirs)
        if abs(ours - theirs) > allowed:
            off.append((abs(ours - theirs) - allowed, chrom, pos, ref, alt, ours, theirs, depth))
    share = 1 - len(off) / len(sites)
    worst = sorted(off, reverse=True)[:WORST]
    text = "%.4f of %d PASS SNVs with tumour depth >= %d within max(%d, %d%%) of mpileup's alt count (need %.2f)" % (
        share, len(sites), args.min_depth, AD_READS, round(100 * AD_SHARE), AD_AGREEING)
    if worst:
        text += "; worst: " + ", ".join("%s:%d %s>%s AD %d mpileup %d AFDP %d" % w[1:] for w in worst)
    return report("annotation", share >= AD_AGREEING, text)


def normalised_sites(vcf, ref, only_passing):
    """(CHROM, POS) of the records after splitting and left-alignment."""
    r = run(["bcftools", "norm", "-m", "-any", "-f", ref, "-c", "w", "-Ov", vcf])
    if r.returncode != 0:
        raise SystemExit("bcftools norm failed on %s: %s" % (vcf, r.stderr.strip()))
    sites = []
    for line in r.stdout.splitlines():
        if line.startswith("#"):
            continue
        f = line.split("\t")
        if not only_passing or passing(f):
            sites.append((f[0], int(f[1])))
    return sites


def leakage(args):
    regions = parse_regions(args.regions)
    germline = {s for s in normalised_sites(args.germline, args.ref, False) if inside(regions, *s)}
    calls = [s for s in normalised_sites(args.vcf, args.ref, True) if inside(regions, *s)]
    hits = sorted({s for s in calls if s in germline})
    if not germline:
        return report("germline leakage", False, "no germline truth site in the checked span")
    share = len(hits) / len(germline)
    text = "%d of %d germline sites have a PASS record (%.4f%%, need < %.1f%%; %d PASS records)" % (
        len(hits), len(germline), 100 * share, 100 * LEAK_SHARE, len(calls))
    if hits:
        text += "; first: " + ", ".join("%s:%d" % h for h in hits[:WORST])
    return report("germline leakage", share < LEAK_SHARE, text)


def strip_command_lines(lines):
    return [l for l in lines if not l.startswith("##QuillmarCommandLine")]


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "line %d: %.120s | %.120s" % (i + 1, x, y)
    return "line %d: one file ends (%d against %d lines)" % (min(len(a), len(b)) + 1, len(a), len(b))


def same(args):
    ha, ra = read_vcf(args.a)
    hb, rb = read_vcf(args.b)
    a, b = strip_command_lines(ha) + ra, strip_command_lines(hb) + rb
    if a == b:
        return report(args.name, True, "identical, %d records" % len(ra))
    return report(args.name, False, "texts differ at " + first_difference(a, b))


def shards(args):
    _, base = read_vcf(args.default)
    header, other = read_vcf(args.sharded)
    faults = order_faults(other, declared(header)[1])
    common = len(set(base) & set(other))
    total = max(len(base), len(other))
    share = common / total if total else 1.0
    text = "%d of %d records identical (%.4f, need %.3f)" % (common, total, share, SHARD_IDENTICAL)
    if share < SHARD_IDENTICAL:
        only = sorted(set(base) ^ set(other), key=lambda l: (l.split("\t")[0], int(l.split("\t")[1])))
        text += "; first differing: " + " | ".join(l[:100] for l in only[:3])
    return report(args.name, share >= SHARD_IDENTICAL and not faults,
                  text + "".join("; " + f for f in faults[:10]))


def records(args):
    _, ra = read_vcf(args.a)
    _, rb = read_vcf(args.b)
    if ra == rb:
        return report(args.name, True, "same %d records" % len(ra))
    return report(args.name, False, "records differ at " + first_difference(ra, rb))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    # command, its positional arguments, its function
    commands = (("validity", ("vcf", "ref"), validity),
                ("annotation", ("vcf", "bam", "ref"), annotation),
                ("leakage", ("vcf", "germline", "ref"), leakage),
                ("same", ("name", "a", "b"), same),
                ("records", ("name", "a", "b"), records),
                ("shards", ("name", "default", "sharded"), shards))
    parsers = {}
    for name, positional, func in commands:
        p = parsers[name] = sub.add_parser(name)
        for word in positional:
            p.add_argument(word)
        p.set_defaults(func=func)
    parsers["annotation"].add_argument("--sample", default="tumor")
    parsers["annotation"].add_argument("--depth-key", default="AFDP")
    parsers["annotation"].add_argument("--min-depth", type=int, default=20)
    parsers["leakage"].add_argument("--regions")
    args = parser.parse_args()
    sys.exit(args.func(args))


if __name__ == "__main__":
    main()
