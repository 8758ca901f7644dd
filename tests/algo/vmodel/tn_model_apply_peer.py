"""The forest library's own Python binding as the oracle of TNModelApply.

train OUT_DIR: trains a SNP and an INDEL forest on seeded rows in the
ranges of the test's calls and writes their file-storage texts (under
"my_model") to OUT_DIR/snp.yml and OUT_DIR/indel.yml.

check OUT_DIR CALLS SCORED CUTOFF: computes each call's features from
`bcftools query` output of CALLS, lets the forests vote on them, and
checks that SCORED holds the same calls in order with ML_PROB equal to the
vote fraction at "%.2f" and MLrejected exactly where it is at or below
CUTOFF. Prints every mismatch; exit status 1 on any.
"""
import gzip
import subprocess
import sys

import cv2
import numpy as np

SNP_SCALE = [90.0, 90.0, 1.0, 200.0, 1.0]  # DP, AD<0>[1], AF<0>, QUAL, AD<0>[1]/DP
INDEL_SCALE = [90.0, 4.0, 100.0]  # DP, AD<1>[1], AF<0>*100


def train(scale, trees, seed):
    rng = np.random.default_rng(seed)
    x = (rng.random((600, len(scale))) * np.array(scale)).astype(np.float32)
    frac = x[:, 2] / scale[2]
    y = (frac + 0.004 * x[:, 0] + 0.3 * rng.random(600) > 0.75).astype(np.int32)
    rf = cv2.ml.RTrees_create()
    rf.setMaxDepth(6)
    rf.setMinSampleCount(3)
    rf.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER, trees, 0))
    rf.train(x, cv2.ml.ROW_SAMPLE, y)
    return rf


def text_of(rf):
    fs = cv2.FileStorage(".yml", cv2.FILE_STORAGE_WRITE | cv2.FILE_STORAGE_MEMORY)
    rf.write(fs, "my_model")
    return fs.releaseAndGetString()


def load(path):
    fs = cv2.FileStorage(open(path).read(), cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
    rf = cv2.ml.RTrees_create()
    rf.read(fs.getNode("my_model"))
    return rf


def query(path, fmt):
    out = subprocess.run(["bcftools", "query", "-f", fmt, path], check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def scored_records(path):
    """CHROM, POS, FILTER and the ML_PROB text as written (bcftools would
    print the number in its own way)."""
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            col = line.rstrip("\n").split("\t")
            info = dict(item.split("=", 1) for item in col[7].split(";") if "=" in item)
            out.append((col[0], col[1], col[6], info.get("ML_PROB", "")))
    return out


def values(text):
    return [float(v) for v in text.split(",")]


def fractions(rf, rows):
    if not rows:
        return []
    votes = rf.getVotes(np.array(rows, dtype=np.float32), 0)
    column = list(votes[0]).index(1)
    return [np.float32(v[column]) / np.float32(v.sum()) for v in votes[1:]]


def check(out_dir, calls, scored, cutoff):
    snp_rf, indel_rf = load(out_dir + "/snp.yml"), load(out_dir + "/indel.yml")
    rows = {True: [], False: []}
    order = []
    for chrom, pos, ref, alt, qual, dp, ad_t, af_t, ad_n, _af_n, _ in query(
            calls, "%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%INFO/DP\t[%AD\t%AF\t]\n"):
        if chrom == "chrUn":  # not in the reference: not written
            continue
        is_snp = len(ref) == 1 and len(alt.split(",")[0]) == 1
        dp, ad_t, ad_n, af = float(dp), values(ad_t), values(ad_n), sum(values(af_t))
        if is_snp:
            row = [dp, ad_t[1], af, float(qual), ad_t[1] / dp]
        else:
            row = [dp, ad_n[1], af * 100]
        order.append((chrom, pos, is_snp, len(rows[is_snp])))
        rows[is_snp].append(row)
    probs = {True: fractions(snp_rf, rows[True]), False: fractions(indel_rf, rows[False])}
    got = scored_records(scored)
    bad = 0
    if len(got) != len(order):
        print("%d records scored, %d expected" % (len(got), len(order)))
        return 1
    for (chrom, pos, is_snp, i), (gchrom, gpos, gfilter, gprob) in zip(order, got):
        p = probs[is_snp][i]
        want = "%.2f" % float(p)
        rejected = "MLrejected" in gfilter.split(";")
        if (gchrom, gpos) != (chrom, pos) or gprob != want or rejected != (p <= np.float32(cutoff)):
            bad += 1
            print("%s:%s %s ML_PROB=%s, cv2 %s (%.6f)" % (chrom, pos, gfilter, gprob, want, float(p)))
    print("%d records, %d mismatches" % (len(order), bad))
    return 1 if bad else 0


def main():
    if sys.argv[1] == "train":
        open(sys.argv[2] + "/snp.yml", "w").write(text_of(train(SNP_SCALE, 40, 31)))
        open(sys.argv[2] + "/indel.yml", "w").write(text_of(train(INDEL_SCALE, 30, 32)))
        return 0
    return check(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))


if __name__ == "__main__":
    sys.exit(main())
