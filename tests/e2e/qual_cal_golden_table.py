#!/usr/bin/env python3
"""Works out, from first principles, the recalibration table that
`driver --algo QualCal -k SITES` must write for a small hand-written SAM.

It shares no code with the driver: every rule of the counting (which records
count, the clipped layout, the mismatch/insertion/deletion events and the
base they land on, the banded pair HMM that spreads uncertain errors, known
sites, low-quality tails, contexts, cycles) and of the table (estimated
reported qualities, the empirical-quality estimate, the quantization and the
row layout) is written out again here, so that the golden file it makes is a
second derivation, not a copy of our output.

The fixture has one read group and one contig and fits in one traversal
step, so the step boundaries of the driver play no part.

  qual_cal_golden_table.py REF.fa READS.sam SITES.vcf            # prints the table
  qual_cal_golden_table.py REF.fa READS.sam SITES.vcf GOLDEN     # exit 1 unless equal
"""
import math
import sys

MAXQ = 93
UNIT = 16777216  # errors are kept in units of 2^-24
MAX_CYCLE = 500
K = {"M": 2, "I": 3, "D": 3}  # context lengths
EVENTS = "MID"
GAP_OPEN, GAP_EXT, BAND = 0.0001, 0.1, 7
CODE = {c: i for i, c in enumerate("ACGT")}
CODE.update({c.lower(): i for i, c in enumerate("ACGT")})
CODE["*"] = 0
COMPLEMENT = {"A": "T", "C": "G", "G": "C", "T": "A", "a": "T", "c": "G", "g": "C", "t": "A"}
NEG_MAX = -sys.float_info.max


def code(b):
    return CODE.get(b, 4)


# ---------------------------------------------------------------- inputs

def read_fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif line:
            seqs[name].append(line.upper())
    return {k: "".join(v) for k, v in seqs.items()}


def read_sites(path):
    sites = []
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        start = int(f[1]) - 1
        sites.append((f[0], start, start + len(f[3])))
    return sites


def parse_cigar(text):
    out, n = [], ""
    for ch in text:
        if ch.isdigit():
            n += ch
        else:
            out.append((ch, int(n)))
            n = ""
    return out


def read_sam(path):
    groups, reads = {}, []
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("@RG"):
            tags = dict(t.split(":", 1) for t in line.split("\t")[1:])
            groups[tags["ID"]] = tags
            continue
        if line.startswith("@"):
            continue
        f = line.split("\t")
        tags = {t[:2]: t[5:] for t in f[11:]}
        reads.append({"name": f[0], "flag": int(f[1]), "contig": f[2], "pos": int(f[3]) - 1, "mapq": int(f[4]),
                      "cigar": parse_cigar(f[5]), "mpos": int(f[7]) - 1, "isize": int(f[8]), "seq": f[9],
                      "qual": None if f[10] == "*" else [ord(c) - 33 for c in f[10]],
                      "rg": tags.get("RG"), "bi": tags.get("BI"), "bd": tags.get("BD")})
    return groups, reads


def platform(pl):
    names = [("454", 5), ("CAPILLARY", 8), ("COMPLETE", 3), ("DNBSEQ", 3), ("ELEMENT", 0), ("HELICOS", 9),
             ("ILLUMINA", 0), ("IONTORRENT", 6), ("LS454", 5), ("PACBIO", 2), ("SLX", 0), ("SOLEXA", 0),
             ("SOLID", 1)]
    for name, pid in names:
        if name in pl.upper():
            return pid
    return -1


# ---------------------------------------------------------------- one read

def ref_end(r):
    return r["pos"] + sum(n for op, n in r["cigar"] if op in "MDN=X")


def layout(r, contig_len):
    """Entries (op, len, ref start, query start) between the clips, or None."""
    pos, end, flag = r["pos"], ref_end(r), r["flag"]
    keep = (pos, end)
    # Adapter overhang of a pair whose ends point at each other.
    if flag & 1 and not flag & 4 and not flag & 8 and bool(flag & 16) != bool(flag & 32) and r["isize"]:
        if not flag & 16 and pos <= r["mpos"] + r["isize"]:
            keep = (pos, min(end, pos + abs(r["isize"])))
        elif flag & 16 and r["mpos"] > pos and r["mpos"] + 1 < end:
            keep = (r["mpos"], end)
    entries, x, q = [], pos, 0
    for op, n in r["cigar"]:
        if op in "M=X":
            s, e = max(x, keep[0]), min(x + n, keep[1])
            if s < e:
                entries.append(["M", e - s, s, q + s - x])
            x, q = x + n, q + n
        elif op == "I":
            if keep[0] <= x <= keep[1]:
                entries.append(["I", n, x, q])
            q += n
        elif op == "D":
            s, e = max(x, keep[0]), min(x + n, keep[1])
            if s < e:
                entries.append(["D", e - s, s, q])
            x += n
        elif op == "S":
            q += n
        elif op == "N":
            return None
    if not entries:
        return None
    first_clip = entries[0][3] > 0 and entries[0][2] <= pos
    q_off = entries[0][3]
    if entries[0][0] == "D":
        entries.pop(0)
    if not entries:
        return None
    last = entries[-1]
    q_end = last[3] if last[0] == "D" else last[3] + last[1]
    last_end = last[2] + (0 if last[0] == "I" else last[1])
    reaches_end = last_end >= end
    if not reaches_end and last[0] == "D":
        entries.pop()
    if not entries:
        return None
    align_start = entries[0][2]
    last = entries[-1]
    align_end = last[2] + (0 if last[0] == "I" else last[1])
    lead_ins = entries[0][1] if entries[0][0] == "I" and not first_clip else 0
    trail_ins = last[1] if last[0] == "I" and reaches_end and q_end == len(r["seq"]) else 0
    win_start = max(0, align_start - BAND // 2 - lead_ins)
    win_end_raw = align_end + BAND // 2 + trail_ins
    return {"entries": entries, "q_off": q_off, "L": q_end - q_off, "start": align_start, "end": align_end,
            "win": (win_start, min(contig_len, win_end_raw)), "win_end_raw": win_end_raw}


def emission(q):
    e = 10.0 ** (-max(q, 4) / 10.0)
    return 1.0 - e, e * 0.33333333333


def hmm(ref, query, quals):
    """Per query base: the best state (4k for a match at window position k,
    4k + 1 for an insertion) and the model's Phred confidence in it."""
    lr, lq = len(ref), len(query)
    d, e = GAP_OPEN, GAP_EXT
    s = 1.0 / (2.0 * lq + 2.0)
    mm, mg = (1 - 2 * d) * (1 - s), d * (1 - s)
    im, ii = (1 - e) * (1 - s), e * (1 - s)
    dm, dd = 1 - e, e
    w = abs(lr - lq)
    w = w if w > BAND else min(BAND, max(lr, lq))

    def band(j):
        return range(max(0, j - w), min(lr - 1, j + w) + 1)

    def em(j, k):
        a = 4 if query[j] == "*" else code(query[j])
        b = 4 if ref[k] == "*" else code(ref[k])
        if a == 4 or b == 4:
            return 1.0
        match, mismatch = emission(min(quals[j], MAXQ))
        return match if a == b else mismatch

    f = [dict() for _ in range(lq)]
    g = [dict() for _ in range(lq)]
    zero = (0.0, 0.0, 0.0)
    scale = []
    for j in range(lq):
        for k in band(j):
            if j == 0:
                m, i = em(j, k) * (1 - d) / lr, 0.25 * d / lr
            else:
                pm, pi, pd = f[j - 1].get(k - 1, zero)
                m = em(j, k) * (mm * pm + im * pi + dm * pd)
                qm, qi, _ = f[j - 1].get(k, zero)
                i = 0.25 * (mg * qm + ii * qi)
            lm, _, ld = f[j].get(k - 1, zero)
            f[j][k] = (m, i, mg * lm + dd * ld)
        total = sum(sum(v) for v in f[j].values())
        scale.append(1.0 / total if total > 0 else 1.0)
        f[j] = {k: tuple(x * scale[j] for x in v) for k, v in f[j].items()}
    for j in range(lq - 1, -1, -1):
        for k in reversed(band(j)):
            if j == lq - 1:
                bm, bi, bdel = s, s, 0.0
            else:
                m1 = em(j + 1, k + 1) * g[j + 1].get(k + 1, zero)[0] if k + 1 < lr else 0.0
                i1 = 0.25 * g[j + 1].get(k, zero)[1]
                dn = g[j].get(k + 1, zero)[2]
                bdel = dm * m1 + dd * dn
                bm = mm * m1 + mg * i1 + mg * dn
                bi = im * m1 + ii * i1
            g[j][k] = (bm, bi, bdel)
        g[j] = {k: tuple(x * scale[j] for x in v) for k, v in g[j].items()}
    states, confidence = [], []
    for j in range(lq):
        best, total, state = -1.0, 0.0, 0
        for k in band(j):
            for st in (0, 1):
                p = f[j][k][st] * g[j][k][st]
                total += p
                if p > best:
                    best, state = p, 4 * k + st
        rest = 1.0 - best / total if total > 0 else 0.0
        mq = int(-4.343 * math.log(rest) + 0.499) if rest > 0 else 10 ** 6
        mq = 99 if mq > 100 else max(mq, 4)
        states.append(state)
        confidence.append(mq)
    return states, confidence


def cycles(L, reverse, second):
    m = []
    for i in range(L):
        c = L - i if reverse else i + 1
        m.append(-c if second else c)
    gap = [None if i < 4 or i >= L - 4 else m[i] for i in range(L)]
    return m, gap


def contexts(bases, quals, k, reverse):
    """Context text of every base ("" for none), in sequencing order."""
    good = [i for i, q in enumerate(quals) if q > 2]
    lo, hi = (good[0], good[-1] + 1) if good else (0, 0)
    out = []
    for i in range(len(bases)):
        span = range(i, i + k) if reverse else range(i - k + 1, i + 1)
        if span[0] < lo or span[-1] >= hi or any(code(bases[t]) == 4 or bases[t] == "*" for t in span):
            out.append("")
            continue
        if reverse:
            out.append("".join(COMPLEMENT[bases[t]] for t in reversed(span)).upper())
        else:
            out.append("".join(bases[t] for t in span).upper())
    return out


def count_read(r, ref, sites, table):
    lay = layout(r, len(ref))
    if lay is None or lay["L"] <= 0:
        return
    L, off, ents = lay["L"], lay["q_off"], lay["entries"]
    bases = r["seq"][off:off + L]
    quals = r["qual"][off:off + L]
    reverse = bool(r["flag"] & 16)
    second = bool(r["flag"] & 1) and bool(r["flag"] & 128)

    # Events, each on the base its strand names.
    flags = {ev: [0] * L for ev in EVENTS}
    p, x = 0, lay["start"]
    for idx, (op, n, _, _) in enumerate(ents):
        if op == "M":
            for j in range(n):
                if code(bases[p + j]) != code(ref[x + j]):
                    flags["M"][p + j] = 1
            p, x = p + n, x + n
        elif op == "I":
            if not reverse and p > 0:
                flags["I"][p - 1] = 1
            elif reverse and p + n < L:
                flags["I"][p + n] = 1
            p += n
        else:
            at = p if reverse else p - 1
            if idx != 0 and 0 <= at < L:
                flags["D"][at] = 1
            x += n
    events = {ev: sum(flags[ev]) for ev in EVENTS}
    err = {ev: [0.0] * L for ev in EVENTS}
    if sum(events.values()):
        if lay["win_end_raw"] > len(ref) or not any(op in "MI" for op, *_ in ents):
            return
        if L == 1:
            return
        ws, we = lay["win"]
        states, conf = hmm(ref[ws:we], bases, quals)
        u = [0] * L
        p, x = 0, lay["start"] - ws
        for op, n, _, _ in ents:
            if op == "M":
                for _ in range(n):
                    bq = quals[p]
                    if states[p] != 4 * x:
                        u[p] = (bq - 4) % 256
                    else:
                        u[p] = 0 if conf[p] >= bq else bq - conf[p]
                    p, x = p + 1, x + 1
            elif op == "I":
                p += n
            else:
                x += n
        if p != L:
            u = [0] * L
        for ev in EVENTS:
            fl = flags[ev]
            err[ev] = [float(fl[i]) if u[i] == 0 else 0.0 for i in range(L)]
            i = 0
            while i < L:
                if u[i] == 0:
                    i += 1
                    continue
                j = i
                while j < L and u[j] != 0:
                    j += 1
                lo, hi = max(i - 1, 0), min(j, L - 1)
                mean = sum(fl[lo:hi + 1]) / (hi - lo + 1)
                for t in range(lo, hi + 1):
                    err[ev][t] = mean
                i = j

    # Bases left out: known sites, quality below 6, not A/C/G/T.
    skip = [q < 6 or code(b) == 4 for b, q in zip(bases, quals)]
    for contig, ks, ke in sites:
        if contig != r["contig"] or ke <= r["pos"] or ks >= ref_end(r) or ke <= lay["start"] or ks >= lay["end"]:
            continue

        def to_query(refpos):
            p, x = 0, lay["start"]
            for op, n, _, _ in ents:
                if op == "M":
                    if refpos < x + n:
                        return p + refpos - x
                    p, x = p + n, x + n
                elif op == "I":
                    p += n
                else:
                    if refpos < x + n:
                        return max(p - 1, 0)
                    x += n
            return L

        a = 0 if ks < lay["start"] else to_query(ks)
        b = L if ke > lay["end"] else min(L, to_query(ke - 1) + 1)
        for i in range(max(a, 0), b):
            skip[i] = True

    cyc_m, cyc_gap = cycles(L, reverse, second)
    for ev in EVENTS:
        ctx = contexts(bases, quals, K[ev], reverse)
        tag = r["bi"] if ev == "I" else r["bd"] if ev == "D" else None
        tag = tag[off:off + L] if tag else None
        cyc = cyc_m if ev == "M" else cyc_gap
        summary = table.setdefault(("summary", ev), [0, 0])
        total = 0.0
        for i in range(L):
            if skip[i]:
                continue
            e = err[ev][i] if events[ev] else 0.0
            summary[0] += 1
            total += e
            key = quals[i] if ev == "M" else ord(tag[i]) if tag else 78
            if key > MAXQ:
                continue
            units = round(e * UNIT)  # halves to even
            for cell in (("q", ev, key), ("ctx", ev, key, ctx[i]), ("cyc", ev, key, cyc[i])):
                c = table.setdefault(cell, [0, 0])
                c[0] += 1
                c[1] += units
        summary[1] += round(total * UNIT)


# ---------------------------------------------------------------- the table

def log10_choose(n, k):
    return math.log10(math.comb(n, k))


def empirical(obs, prior, errors):
    n, k = obs + 2, int(errors + 0.5) + 1
    if n > 2147483646:
        k, n = int(k * (2147483646 / n) + 0.5), 2147483646
    h = log10_choose(n, k)
    best, best_q = NEG_MAX, 0
    for q in range(61):
        dist = min(abs(int(q - prior)), 40)
        correct = math.log10(1 - 10 ** (-q / 10)) if q else -math.inf
        like = (n - k) * correct + k * (-q / 10) + h
        if not math.isfinite(like):
            like = NEG_MAX
        pr = 0.9 * math.exp(-2.0 * dist * dist)
        pr = math.log10(pr) if pr > 0 else NEG_MAX
        if like + pr > best:
            best, best_q = like + pr, q
    return float(min(MAXQ, best_q))


def reported(ev, key):
    return key if ev == "M" else key - 33


def quantized(hist, levels=16, floor=6):
    n = MAXQ + 1
    units = []
    for i in range(n):
        p = 10 ** (-i / 10)
        units.append([i, i + 1, hist[i], int(hist[i] * p), math.log10(p)])
    cur = [list(u) for u in units]
    while len(cur) > levels:
        best, best_pen, best_y = 0, 0.0, 0.0
        for x in range(len(cur) - 1):
            X, Z = cur[x], cur[x + 1]
            U, V = X[2] + Z[2], X[3] + Z[3]
            pen, y = 0.0, 0.0
            if U:
                y = math.log10((V + 1) / (U + 1))
                for j in range(max(floor + 1, X[0]), Z[1]):
                    pen += hist[j] * abs(units[j][4] - y)
            if x == 0 or pen < best_pen:
                best, best_pen, best_y = x, pen, y
        X, Z = cur[best], cur[best + 1]
        cur[best] = [X[0], Z[1], X[2] + Z[2], X[3] + Z[3], best_y]
        del cur[best + 1]
    rows = []
    for start, end, count, _, log_err in cur:
        if end - start == 1:
            score = start
        elif count == 0:
            score = MAXQ
        else:
            v = -10 * log_err
            score = min(max(int(v + 0.5) if v >= 0 else int(v - 0.5), 1), MAXQ)
        rows += [f"{q}\t{hist[q]}\t{score}" for q in range(start, end)]
    return rows


def context_index(text):
    return sum(CODE[c] << (2 * p) for p, c in enumerate(text))


ARGUMENTS = """binary_tag_name\tnull
covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate
default_platform\tnull
deletions_default_quality\t45
force_platform\tnull
indels_context_size\t3
insertions_default_quality\t45
low_quality_tail\t2
maximum_cycle_value\t500
mismatches_context_size\t2
mismatches_default_quality\t-1
no_standard_covs\tfalse
quantizing_levels\t16
recalibration_report\tnull
run_without_dbsnp\tfalse
solid_nocall_strategy\tTHROW_EXCEPTION
solid_recal_mode\tSET_Q_ZERO""".split("\n")


def write_table(rg, t):
    tag = "#:QUILLMAR_QCAL_TABLE"
    hist = [0] * (MAXQ + 1)
    rows0, rows1, rows_ctx, rows_cyc = [], [], [], []
    for ev in EVENTS:
        cells = sorted((key[2], v) for key, v in t.items() if key[0] == "q" and key[1] == ev)
        weighted = sum(obs * 10 ** (-reported(ev, key) / 10) for key, (obs, _) in cells)
        total = sum(obs for _, (obs, _) in cells)
        estimate = -10 * math.log10(weighted / total) if total else float(MAXQ)
        obs, units = t.get(("summary", ev), (0, 0))
        if obs:
            emp = empirical(obs, estimate, units / UNIT)
            rows0.append(f"{rg}\t{ev}\t{emp:.4f}\t{estimate:.4f}\t{obs}\t{units / UNIT:.2f}")
        for key, (obs, units) in cells:
            emp = empirical(obs, reported(ev, key), units / UNIT)
            v = emp + 0.5
            hist[int(v)] += obs
            rows1.append(f"{rg}\t{reported(ev, key)}\t{ev}\t{emp:.2f}\t{obs}\t{units / UNIT:.2f}")
        for kind, out, order in (("ctx", rows_ctx, context_index), ("cyc", rows_cyc, int)):
            cells = [(key[2], key[3], v) for key, v in t.items()
                     if key[0] == kind and key[1] == ev and key[3] not in ("", None)]
            for key, value, (obs, units) in sorted(cells, key=lambda c: (c[0], order(c[1]))):
                emp = empirical(obs, reported(ev, key), units / UNIT)
                name = "Context" if kind == "ctx" else "Cycle"
                out.append(f"{rg}\t{reported(ev, key)}\t{value}\t{name}\t{ev}\t{emp:.2f}\t{obs}\t{units / UNIT:.2f}")
    lines = [f"{tag}.V1:5", f"{tag}:2:17;",
             f"{tag}:Arguments:Recalibration argument collection values used in this run", "Argument\tValue"]
    lines += ARGUMENTS + [""]
    lines += [f"{tag}:3:{MAXQ + 1}", f"{tag}:Quantized:Quality quantization map", "QualityScore\tCount\tQuantizedScore"]
    lines += quantized(hist) + [""]
    lines += [f"{tag}:6:{len(rows0)}", f"{tag}:RecalTable0:",
              "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors"] + rows0 + [""]
    lines += [f"{tag}:6:{len(rows1)}", f"{tag}:RecalTable1:",
              "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors"] + rows1 + [""]
    rows2 = rows_ctx + rows_cyc
    lines += [f"{tag}:8:{len(rows2)}", f"{tag}:RecalTable2:",
              "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors"]
    lines += rows2 + [""]
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    ref = read_fasta(argv[1])
    groups, reads = read_sam(argv[2])
    sites = read_sites(argv[3])
    assert len(groups) == 1, "the fixture has one read group"
    rg = next(iter(groups))
    assert platform(groups[rg]["PL"]) in (0, 1, 3) and platform(groups[rg]["PL"]) != 1
    table = {}
    for r in reads:
        # Unmapped, secondary, QC-failed and duplicate records, mapping
        # quality 0 or 255, and records stored without qualities count nothing.
        if r["flag"] & 0x704 or r["mapq"] in (0, 255) or r["qual"] is None or r["rg"] != rg:
            continue
        count_read(r, ref[r["contig"]], sites, table)
    text = write_table(rg, table)
    if len(argv) == 5:
        golden = open(argv[4]).read()
        if golden != text:
            sys.stderr.write("the derived table differs from " + argv[4] + "\n")
            return 1
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
