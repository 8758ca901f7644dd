#!/usr/bin/env python3
"""A second, independent computation of the genotype-model features of a VCF
or gVCF, written from the feature definitions alone (standard library only).

    vmodel_features.py VCF    writes the rows as vmodel_dump does: contig,
                              POS, "row" or "mirror", the 82 values

Per contig: every line is extracted (lines of type -1 dropped), DB_present
is set, the neighbourhood values are added, and each record is encoded and
written; a diploid two-ALT record is then mirrored (mode 2, as a model of
version 20220112 without a "mirror" parameter) and written again. A line
whose values cannot be read ends the run with status 1, as vmodel_dump's.
"""
import ctypes
import ctypes.util
import gzip
import math
import re
import sys

MISSING = -999
INT_MIN = -2 ** 31

FEATURES = (
    "QUAL MQRankSum FS MQ MQ0 SOR DP QD NBQ GQ Entropy ReadPosEndDist AC DB REF ALT AD_0 AD_2 PL_1 PL_2 PL_3 "
    "PL_1_r PL_5_r PLdiffOverDP DPdiffratio AD_1_r AD_2_r AD_diff_DP PL_12_diff_r AD_12_diff PL_12_diff_DP "
    "MQ_by_NBQ MQRS_by_DP UDP_r GQ_by_DP PL_34_diff_r PL_35_diff_r PL_01_diff PL_02_diff PL_23_diff_DP "
    "PL_13_diff_DP mq_prev_diff_r mq_after_diff_r pos_dist_mean mq_diff_mean qual_prev_diff_r qual_after_diff_r "
    "UDP_diff GC NB_20 NB_100 NB_200 NB_1000 NB_QUAL_MEAN_100 NB_QUAL_MEAN_200 NB_QUAL_MEAN_1000 NB_MQ_MEAN_100 "
    "NB_MQ_MEAN_200 NB_MQ_MEAN_1000 NB_NBQ_MEAN_100 NB_NBQ_MEAN_200 NB_NBQ_MEAN_1000 NB_GQ_MEAN_100 "
    "NB_GQ_MEAN_200 NB_GQ_MEAN_1000 NB_ReadPosEndDist_MEAN_100 NB_ReadPosEndDist_MEAN_200 "
    "NB_ReadPosEndDist_MEAN_1000 NB_AD_diff_DP_MEAN_100 NB_AD_diff_DP_MEAN_200 NB_AD_diff_DP_MEAN_1000 "
    "REF_ALT_inter AC_MLEAF_inter RU_A_r RU_C_r RU_G_r RU_T_r RU RPA_0 RPA_1_d RPA_2_d DB_present").split()
assert len(FEATURES) == 82

# Integer-typed features (and codes): compared exactly.
INTEGER_FEATURES = set(
    "MQ0 DP GQ AC DB REF ALT AD_0 AD_2 PL_1 PL_2 PL_3 AD_12_diff PL_01_diff PL_02_diff UDP_diff NB_20 NB_100 "
    "NB_200 NB_1000 REF_ALT_inter AC_MLEAF_inter RU RPA_0 RPA_1_d RPA_2_d DB_present".split())

AC_TABLE = ["1,1", "1", "2"]
SNP_REF = ["A", "C", "G", "T"]
SNP_ALT = ["A", "A,C", "A,G", "A,T", "C", "C,A", "C,G", "C,T", "G", "G,A", "G,C", "G,T", "T", "T,A", "T,C",
           "T,G"]
SNP_REF_ALT = ("A_C A_C,G A_C,T A_G A_G,C A_G,T A_T A_T,C A_T,G C_A C_A,G C_A,T C_G C_G,A C_G,T C_T C_T,A C_T,G "
               "G_A G_A,C G_A,T G_C G_C,A G_C,T G_T G_T,A G_T,C T_A T_A,C T_A,G T_C T_C,A T_C,G T_G T_G,A "
               "T_G,C").split()
SNP_AC_MLEAF = ["1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"]
INDEL_ALLELE = ("A AAC AAG AAT AC ACC ACG ACT AG AGC AGG AGT AT ATC ATG ATT C CA CAA CAG CAT CCA CCG CCT CG CGA "
                "CGG CGT CT CTA CTG CTT G GA GAA GAC GAT GC GCA GCC GCT GGA GGC GGT GT GTA GTC GTT T TA TAA TAC "
                "TAG TC TCA TCC TCG TG TGA TGC TGG TTA TTC TTG multi").split()
INDEL_RU = [""] + ("10 11 12 13 14 4 5 6 7 8 9 A AAC AAG AAT AC ACA ACC ACG ACT AG AGA AGC AGG AGT AT ATA ATC "
                   "ATG ATT C CA CAA CAC CAG CAT CCA CCG CCT CG CGA CGC CGG CGT CT CTA CTC CTG CTT G GA GAA GAC "
                   "GAG GAT GC GCA GCC GCG GCT GGA GGC GGT GT GTA GTC GTG GTT T TA TAA TAC TAG TAT TC TCA TCC "
                   "TCG TCT TG TGA TGC TGG TGT TTA TTC TTG multi").split()
assert (len(SNP_REF_ALT), len(INDEL_ALLELE), len(INDEL_RU)) == (36, 65, 89)


def code(table, value):
    return table.index(value) if value in table else len(table)


class Refused(Exception):
    pass


# ---------------------------------------------------------------- numbers

REAL = re.compile(r"[ \t\n\v\f\r]*([+-]?(?:inf(?:inity)?|nan|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))", re.I)
INTEGER = re.compile(r"[ \t\n\v\f\r]*([+-]?\d+)")
SMALLEST_NORMAL = 2.2250738585072014e-308


def wrap32(v):
    return (v + 2 ** 31) % 2 ** 32 - 2 ** 31


def parse_real(text, key):
    m = REAL.match(text)
    if not m:
        raise Refused("%s %r is not a number" % (key, text))
    v = float(m.group(1))
    digits = re.sub(r"[eE].*", "", m.group(1))
    if (math.isinf(v) and "inf" not in m.group(1).lower()) or (
            v != 0 and abs(v) < SMALLEST_NORMAL) or (v == 0 and re.search(r"[1-9]", digits)):
        raise Refused("%s %r is out of range" % (key, text))
    return v


def parse_int(text, key):
    m = INTEGER.match(text)
    if not m:
        raise Refused("%s %r is not a number" % (key, text))
    v = int(m.group(1))
    if not -2 ** 63 <= v < 2 ** 63:
        raise Refused("%s %r is out of range" % (key, text))
    return wrap32(v)


def value(values, i, key, default, parse):
    """Value i of a key's list: the default when absent, beyond the list or "."."""
    if values is None or i >= len(values) or values[i] == ".":
        return default
    return parse(values[i], key)


def div(a, b):
    """IEEE division: infinities and NaN instead of errors."""
    a, b = float(a), float(b)
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


# ---------------------------------------------------------------- VCF lines

def symbolic_text(text):
    if len(text) > 2 and text[0] == "<" and text[-1] == ">":
        return text if text in ("<NON_REF>", "<*:DEL>") else "<UNKNOWN>"
    return text


class Line:
    def __init__(self, text, sample_count):
        cols = text.split("\t")
        self.chrom = cols[0]
        self.pos = int(cols[1]) - 1
        self.ref = cols[3]
        self.alts = [] if cols[4] == "." else [symbolic_text(a) for a in cols[4].split(",")]
        m = REAL.match(cols[5]) if len(cols) > 5 and cols[5] != "." else None
        self.qual = (float(m.group(1)) if m else 0.0) if len(cols) > 5 and cols[5] != "." else math.nan
        self.info = {}
        if len(cols) > 7:
            for field in cols[7].split(";"):
                key, eq, val = field.partition("=")
                if key == ".":
                    continue
                self.info[key] = val.split(",") if eq else []
        self.format = None
        if sample_count and len(cols) > 9:
            self.format = {}
            for key, val in zip(cols[8].split(":"), cols[9].split(":")):
                if val == "" or (val == "." and key != "GT"):
                    continue
                self.format[key] = val.split(",")

    def fmt(self, key):
        return None if self.format is None else self.format.get(key)


# ---------------------------------------------------------------- extraction

def count_genotype(gt, slots, line):
    counts = [0] * slots
    ploidy, i = 0, 0
    while i < len(gt):
        ploidy += 1
        if gt[i] == ".":
            i += 2
            continue
        m = INTEGER.match(gt, i)
        if not m or not 0 <= int(m.group(1)) < slots:
            raise Refused("genotype %r at %s:%d" % (gt, line.chrom, line.pos + 1))
        counts[int(m.group(1))] += 1
        i = m.end() + 1
    return counts, ploidy


def log10_factorial(n):
    # cumulative log10 sums as far as 200, lgamma beyond (the C library's)
    if n <= 200:
        return LOG10_FACTORIAL[n]
    return LGAMMA(n + 1.0) * (1 / math.log(10))


LOG10_FACTORIAL = [0.0]
for _i in range(1, 201):
    LOG10_FACTORIAL.append(LOG10_FACTORIAL[-1] + math.log10(_i))
_libm = ctypes.util.find_library("m")
if _libm:
    _lgamma = ctypes.CDLL(_libm).lgamma
    _lgamma.restype, _lgamma.argtypes = ctypes.c_double, [ctypes.c_double]
    LGAMMA = _lgamma
else:
    LGAMMA = math.lgamma


def fisher_fs(a, b, c, d):
    n = a + b + c + d
    if n > 400:
        a, b, c, d = (int(x * (200.0 / n)) for x in (a, b, c, d))

    def p(a, b, c, d):
        lf = log10_factorial
        x = (lf(a + b) + lf(c + d) + lf(a + c) + lf(b + d) - lf(a) - lf(b) - lf(c) - lf(d) -
             lf(a + b + c + d))
        return math.exp(math.log(10.0) * x)

    p0 = p(a, b, c, d)
    cut = p0 * (1 + 1e-10)
    # each walk summed on its own, then p0 + one + other: the order in which
    # the toolkit rounds, so that an FS of rounding noise agrees too
    total = p0
    for step in ((-1, 1, 1, -1), (1, -1, -1, 1)):
        t, walk = [a, b, c, d], 0.0
        while True:
            t = [x + s for x, s in zip(t, step)]
            if min(t) < 0:
                break
            q = p(*t)
            if q <= cut:
                walk += q
        total += walk
    if total > 1:
        return 0.0
    fs = -10 * math.log10(total)
    return 0.0 if fs <= 0 else fs


def odds_ratio(a, b, c, d):
    a, b, c, d = a + 1.0, b + 1.0, c + 1.0, d + 1.0
    r = a * d / (b * c)
    return math.log((r + 1 / r) * (min(a, b) / max(a, b)) / (min(c, d) / max(c, d)))


def extract(line):
    r = {"ref": line.ref, "type": 0 if len(line.ref) == 1 else 1}
    slots = len(line.alts) + 1
    gt = line.fmt("GT")
    counts, r["ploidy"] = count_genotype(",".join(gt) if gt else "", slots, line)
    r["altCount"], r["alt1"], r["alt2"] = 0, slots, slots
    if not line.alts:
        return None
    gvcf = line.alts[-1] == "<NON_REF>"
    candidates = line.alts[:-1] if gvcf else line.alts
    if gvcf and (not candidates or counts[0] == r["ploidy"]):
        return None
    alt_texts = []
    for i, alt in enumerate(candidates, start=1):
        if gvcf and counts[i] == 0:
            continue
        if r["altCount"] == 2:
            break
        r["alt1" if r["altCount"] == 0 else "alt2"] = i
        r["altCount"] += 1
        if len(alt) != 1:
            r["type"] = 1
        alt_texts.append(alt)
    r["alt"] = ",".join(alt_texts)
    if gvcf:
        r["ac"] = {2: "1,1", 1: "1" if counts[0] else "2", 0: ""}[r["altCount"]]
    else:
        r["ac"] = ",".join(line.info.get("AC", []))
    r["pos"] = line.pos
    r["QUAL"] = line.qual
    info = line.info.get

    def real(key, default=MISSING):
        return value(info(key), 0, key, default, parse_real)

    def integer(key, default=MISSING):
        return value(info(key), 0, key, default, parse_int)

    r["MQRankSum"], r["FS"], r["MQ"], r["MQ0"] = real("MQRankSum"), real("FS"), real("MQ"), integer("MQ0")
    r["SOR"], r["DP"], r["QD"], r["NBQ"] = real("SOR"), integer("DP"), real("QD"), real("NBQ")
    r["GQ"] = value(line.fmt("GQ"), 0, "GQ", MISSING, parse_int)
    r["GC"] = real("GC")
    r["sampleDP"] = value(line.fmt("DP"), 0, "DP", MISSING, parse_int)
    r["UDP"] = integer("UDP")
    r["ReadPosEndDist"], r["Entropy"] = real("ReadPosEndDist"), real("Entropy")
    r["dbFlag"] = "DB" in line.info

    if gvcf:
        if not r["MQ"] >= 0 and r["DP"] >= 1:
            raw = real("RAW_MQ")
            if raw >= 0:
                r["MQ"] = math.sqrt(raw / r["DP"])
        if r["QD"] < 0 and r["sampleDP"] > 0:
            r["QD"] = r["QUAL"] / r["sampleDP"]
        if r["FS"] < 0 and r["SOR"] < 0:
            sb = [value(line.fmt("SB"), k, "SB", MISSING, parse_int) for k in range(4)]
            if min(sb) >= 0:
                r["SOR"] = odds_ratio(*sb)
                if sum(sb) > 2:
                    r["FS"] = fisher_fs(*sb)

    def g(j, k):
        return k * (k + 1) // 2 + j

    a1, a2 = r["alt1"], r["alt2"]
    m1 = value(info("MLEAF"), a1 - 1, "MLEAF", 0, parse_real)
    m2 = value(info("MLEAF"), a2 - 1, "MLEAF", 0, parse_real)
    r["mleaf"] = "[0.5, 0.5]" if m1 - m2 == 0 else "[0.5]" if m1 - m2 == 0.5 else "[1.0]"
    r["ru"] = ",".join(line.info.get("RU", []))
    rpa = info("RPA")
    r["RPA_0"], r["RPA_1"], r["RPA_2"] = (value(rpa, i, "RPA", 0, parse_int) for i in (0, a1, a2))
    r["RPA_1_d"], r["RPA_2_d"] = wrap32(r["RPA_1"] - r["RPA_0"]), wrap32(r["RPA_2"] - r["RPA_0"])
    ad = line.fmt("AD")
    r["AD_0"], r["AD_1"], r["AD_2"] = (value(ad, i, "AD", 0, parse_int) for i in (0, a1, a2))
    pl = line.fmt("PL")
    for k, (j, kk) in enumerate(((0, 0), (0, a1), (a1, a1), (0, a2), (a1, a2), (a2, a2))):
        r["PL_%d" % k] = value(pl, g(j, kk), "PL", MISSING, parse_int)

    dp = float(r["DP"])
    for k in range(1, 6):
        r["PL_%d_r" % k] = div(r["PL_%d" % k], r["PL_0"])
    r["DPdiffratio"] = div((dp - r["sampleDP"]) * 100, dp + 1)
    r["AD_1_r"] = div(r["AD_1"] + 1.0, r["AD_0"] + 1.0)
    r["AD_2_r"] = div(r["AD_2"] + 1.0, r["AD_0"] + 1.0)
    r["AD_diff_DP"] = div(float(max(r["AD_1"], r["AD_2"])) - r["AD_0"], dp)
    r["MQ_by_NBQ"] = div(r["MQ"] + 1, r["NBQ"] + 1)
    r["MQRS_by_DP"] = div(r["MQRankSum"] + 1, dp + 1)
    r["UDP_diff"] = wrap32(r["UDP"] - r["DP"])
    r["UDP_r"] = div(dp, r["UDP"])
    r["GQ_by_DP"] = div(r["GQ"] + 1.0, dp + 1)
    derive_pairs(r)
    return r


def derive_pairs(r):
    dp = float(r["DP"])
    r["PLdiff"] = float(sorted((r["PL_0"], r["PL_1"], r["PL_2"]))[1])
    r["PLdiffOverDP"] = div(r["PLdiff"], dp + 1)
    r["AD_12_diff"] = wrap32(r["AD_1"] - r["AD_2"])
    r["PL_01_diff"] = wrap32(r["PL_1"] - r["PL_0"])
    r["PL_02_diff"] = wrap32(r["PL_2"] - r["PL_0"])
    r["PL_12_diff_DP"] = div(float(r["PL_1"]) - r["PL_2"], dp)
    r["PL_23_diff_DP"] = div(float(r["PL_2"]) - r["PL_3"], dp)
    r["PL_13_diff_DP"] = div(float(r["PL_1"]) - r["PL_3"], dp)
    r["PL_12_diff_r"] = r["PL_1_r"] - r["PL_2_r"]
    r["PL_34_diff_r"] = r["PL_3_r"] - r["PL_4_r"]
    r["PL_35_diff_r"] = r["PL_3_r"] - r["PL_5_r"]


# ---------------------------------------------------------------- encoding

def encode(r):
    if r["type"] == 0:
        r["AC"], r["DB"] = code(AC_TABLE, r["ac"]), int(r["dbFlag"])
        r["REF"], r["ALT"] = code(SNP_REF, r["ref"]), code(SNP_ALT, r["alt"])
        r["AC_MLEAF_inter"] = code(SNP_AC_MLEAF, r["ac"] + "_" + r["mleaf"])
        r["REF_ALT_inter"] = code(SNP_REF_ALT, r["ref"] + "_" + r["alt"])
        return
    ru = r["ru"]
    n = len(ru)
    for base in "ACGT":
        r["RU_%s_r" % base] = (ru.count(base) + 0.25) / (n + 1)
    r["ru"] = ru if n < 4 else str(n) if n < 15 else "multi"
    r["AC"], r["DB"] = code(AC_TABLE, r["ac"]), int(r["dbFlag"])
    r["REF"] = code(INDEL_ALLELE, r["ref"] if len(r["ref"]) < 4 else "multi")
    r["ALT"] = code(INDEL_ALLELE, r["alt"] if len(r["alt"]) < 4 else "multi")
    r["RU"] = code(INDEL_RU, r["ru"])


def mirror(r):
    if r["ploidy"] != 2 or r["altCount"] != 2:
        return False
    r["alt1"], r["alt2"] = r["alt2"], r["alt1"]
    first, _, second = r["alt"].partition(",")
    r["alt"] = second + "," + first
    for x, y in (("AD_1", "AD_2"), ("AD_1_r", "AD_2_r"), ("RPA_1", "RPA_2"), ("RPA_1_d", "RPA_2_d"),
                 ("PL_1", "PL_3"), ("PL_2", "PL_5"), ("PL_1_r", "PL_3_r"), ("PL_2_r", "PL_5_r")):
        r[x], r[y] = r[y], r[x]
    derive_pairs(r)
    return True


# ---------------------------------------------------------------- neighbourhood

def trunc32(v):
    if math.isnan(v) or not -2147483649.0 < v < 2147483648.0:
        return INT_MIN
    return int(v)


def neighbourhood(batch):
    n = len(batch)
    for k, r in enumerate(batch):
        dist = [MISSING, MISSING]
        mq = [MISSING, MISSING]
        qual = [MISSING, MISSING]
        for side, j in enumerate((k - 1, k + 1)):
            if not 0 <= j < n:
                continue
            d = r["pos"] - batch[j]["pos"] if side == 0 else batch[j]["pos"] - r["pos"]
            if d > 1000:
                continue
            dist[side] = d
            o_mq, o_qual = trunc32(batch[j]["MQ"]), trunc32(batch[j]["QUAL"])
            if o_mq != MISSING:
                mq[side] = r["MQ"] - o_mq
            if o_qual != MISSING:
                qual[side] = r["QUAL"] - o_qual
        r["pos_dist_mean"] = (float(dist[0]) + dist[1]) * 0.5
        r["mq_diff_mean"] = (float(mq[0]) + mq[1]) * 0.5
        r["mq_prev_diff_r"], r["mq_after_diff_r"] = div(mq[0], r["MQ"]), div(mq[1], r["MQ"])
        r["qual_prev_diff_r"], r["qual_after_diff_r"] = div(qual[0], r["QUAL"]), div(qual[1], r["QUAL"])

    def fixed(v):
        return trunc32(v * 1000 * 1000)

    for w in (20, 100, 200, 1000):
        back = front = 0
        sums = [0] * 6
        fields = ("QUAL", "MQ", "NBQ", "GQ", "ReadPosEndDist", "AD_diff_DP")

        def contribution(rec):
            return [rec["GQ"] if f == "GQ" else fixed(rec[f]) for f in fields]

        for r in batch:
            c = r["pos"]
            lo = 0 if c < w else c - w
            while front < n and batch[front]["pos"] <= c + w:
                sums = [s + x for s, x in zip(sums, contribution(batch[front]))]
                front += 1
            while back < front and batch[back]["pos"] < lo:
                sums = [s - x for s, x in zip(sums, contribution(batch[back]))]
                back += 1
            count = front - back
            r["NB_%d" % w] = count - 1
            if w == 20:
                continue
            for f, s in zip(fields, sums):
                s = wrap32(s)
                r["NB_%s_MEAN_%d" % (f, w)] = s / count if f == "GQ" else s / count / 1000 / 1000


def values(r):
    return [float(r[f]) for f in FEATURES]


def rows(path):
    opener = gzip.open if path.endswith(".gz") else open
    out = []
    with opener(path, "rt") as f:
        sample_count, db_present = 0, 0
        batch, contig = [], None

        def finish():
            for r in batch:
                r["DB_present"] = db_present
            neighbourhood(batch)
            for r in batch:
                encode(r)
                out.append((contig, r["pos"] + 1, "row", values(r)))
                if mirror(r):
                    encode(r)
                    out.append((contig, r["pos"] + 1, "mirror", values(r)))
            batch.clear()

        for text in f:
            text = text.rstrip("\n")
            if text.startswith("##"):
                if text.startswith("##INFO=<ID=DB,"):
                    db_present = 1
                continue
            if text.startswith("#"):
                sample_count = max(0, len(text.split("\t")) - 9)
                if sample_count == 0:
                    raise Refused("%s has no sample column" % path)
                continue
            if not text:
                continue
            line = Line(text, sample_count)
            if line.chrom != contig:
                finish()
                contig = line.chrom
            r = extract(line)
            if r is not None:
                for k in ("NB_20", "NB_100", "NB_200", "NB_1000"):
                    r[k] = 0
                r.setdefault("RU", 0)
                r.setdefault("REF_ALT_inter", 0)
                r.setdefault("AC_MLEAF_inter", 0)
                for base in "ACGT":
                    r.setdefault("RU_%s_r" % base, 0.0)
                batch.append(r)
        finish()
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: vmodel_features.py VCF")
    try:
        result = rows(sys.argv[1])
    except Refused as e:
        print("vmodel_features: %s" % e, file=sys.stderr)
        sys.exit(1)
    w = sys.stdout.write
    for contig, pos, kind, vals in result:
        w("%s\t%d\t%s\t%s\n" % (contig, pos, kind, "\t".join("%.17g" % v for v in vals)))


if __name__ == "__main__":
    main()
