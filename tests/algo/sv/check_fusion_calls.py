#!/usr/bin/env python3
"""Checks the breakend-pair and insertion calls of an SV VCF against the
harness's planted SVs, where TNsv's data file shows them.

A planted translocation junction counts as seen when TNsv's data file
holds a breakend of its side within 10 bases of it with more than SUPPORT
reads; a planted BND pair seen at both ends, by breakends whose consensus
texts agree on the 20 bases around the junction (the pairing seeds on
them), must be called as a bnd_ pair
whose two positions lie within 10 bases of the truth's, with the same ALT
form (base before or after the brackets, bracket letter, mate contig) and
the mate within 10 bases. A planted insertion seen from both sides must
have an ins_ record within 10 bases. Every bnd_ record's MATEID must name a
record whose MATEID names it back. Last it prints "adjacencies N": the bnd_
pairs whose two ends lie within 100 bases of the two ends of a planted
DEL, DUP or INV, true adjacencies that the fusion mode writes as breakend
pairs (compare_sv.py scores those of somatic SVs, with the SV's sides,
under the SV's type).

usage: check_fusion_calls.py TRUTH.vcf.gz DATA.vcf.gz CALLS.vcf.gz SUPPORT
prints what it checked and each failure; status 1 on any failure
"""
import re
import subprocess
import sys

NEAR = 10
BRACKET = re.compile(r"([\[\]])([^:\[\]]+):(\d+)[\[\]]")


def rows(path):
    out = subprocess.run(["bcftools", "view", "-H", path], capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        f = line.split("\t")
        info = dict(kv.partition("=")[::2] for kv in f[7].split(";"))
        yield f, info


def alt_form(alt):
    """(base first, bracket letter, mate contig, mate position)."""
    m = BRACKET.search(alt)
    return alt[0] not in "[]", m.group(1), m.group(2), int(m.group(3))


def main():
    truth, data, calls, support = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    seen = {}  # (contig, side) -> (position, 20 bases around the junction)
    for f, info in rows(data):
        if int(info.get("rct", 0)) > support:
            ref, alt = info["ref"], info["alt"]
            text, j = (ref + alt, len(ref)) if info["type"] == "R" else (alt + ref, len(alt))
            seen.setdefault((f[0], info["type"]), []).append((int(f[1]), text[max(0, j - 10):j + 10]))

    def shows(contig, side, pos):
        return [t for p, t in seen.get((contig, side), []) if abs(p - pos) <= NEAR]

    bnds, inss, ids, svs = [], [], {}, []
    for f, info in rows(calls):
        if f[2].startswith("bnd_"):
            bnds.append((f[0], int(f[1]), alt_form(f[4])))
            ids[f[2]] = info.get("MATEID")
        elif f[2].startswith("ins_"):
            inss.append((f[0], int(f[1])))
    failures = []
    for rid, mate in ids.items():
        if ids.get(mate) != rid:
            failures.append("MATEID of %s names %s, whose MATEID is %s" % (rid, mate, ids.get(mate)))

    expected_bnd = found_bnd = expected_ins = found_ins = 0
    for f, info in rows(truth):
        contig, pos = f[0], int(f[1])
        if info.get("SVTYPE") == "BND":
            form = alt_form(f[4])
            # Base first: the part left of POS is kept, an R junction after
            # POS; bracket first: an L junction at POS.
            side, at = ("R", pos + 1) if form[0] else ("L", pos)
            mside = "L" if form[1] == "[" else "R"
            mat = form[3] if mside == "L" else form[3] + 1
            mine, theirs = shows(contig, side, at), shows(form[2], mside, mat)
            if not set(mine) & set(theirs):
                continue
            expected_bnd += 1
            hit = [c for c in bnds if c[0] == contig and abs(c[1] - pos) <= NEAR and c[2][:3] == form[:3]
                   and abs(c[2][3] - form[3]) <= NEAR]
            if hit:
                found_bnd += 1
            else:
                failures.append("no bnd_ call for %s %s:%d %s" % (f[2], contig, pos, f[4]))
        elif info.get("SVTYPE") in ("DEL", "DUP", "INV"):
            svs.append((contig, pos, int(info["END"])))
        elif info.get("SVTYPE") == "INS" and "SOMATIC" in info:
            if not (shows(contig, "R", pos + 1) and shows(contig, "L", pos + 1)):
                continue
            expected_ins += 1
            if any(c[0] == contig and abs(c[1] - pos) <= NEAR for c in inss):
                found_ins += 1
            else:
                failures.append("no ins_ call for %s %s:%d" % (f[2], contig, pos))
    print("BND breakends seen %d, called %d; INS seen %d, called %d; bnd_ records %d, ins_ records %d"
          % (expected_bnd, found_bnd, expected_ins, found_ins, len(bnds), len(inss)))
    adjacencies = 0
    for contig, pos, form in bnds:
        if (contig, pos) > (form[2], form[3]):
            continue  # each pair once, from its first record
        ends = sorted([pos, form[3]])
        if contig == form[2] and any(c == contig and abs(ends[0] - a) <= 100 and abs(ends[1] - b) <= 100
                                     for c, a, b in svs):
            adjacencies += 1
    for text in failures:
        print(text)
    print("adjacencies %d" % adjacencies)
    return 1 if failures else 0


sys.exit(main())
