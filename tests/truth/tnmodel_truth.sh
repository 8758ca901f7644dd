#!/usr/bin/env bash
# Does TNModelTrain's filter help? Two germline harness slices over one
# reference (A and B, other variant seeds, depth 15, made here by
# scripts/truth/run_truth.sh when WORK_A or WORK_B holds none), permissive
# freebayes calls on both (-F 0.05 -C 2, so that false calls abound), a model
# trained on A's calls against A's truth and applied by TNModelApply to B's.
# Prints the harness F1 of B's calls before and after the filter (its PASS
# calls), and Youden's J on B (labels by the training's own rule: a call
# matching a truth record's position, REF and ALT) of our filter and of
# scikit-learn's random forest trained on the same features and labels of A
# (cutoff: the best J on a 20 % hold-out of A). Fails unless the filtered F1
# is above the unfiltered one and our J is at least sklearn's minus 0.02.
#
# The training labels a call by the exact text of its REF and ALT, so calls
# and truth must spell a variant the same way. freebayes pads indels with
# the bases around them (ATA>AGAATTA where the truth has A>AGAAT) and joins
# alleles of one site, so by default every call set and truth set here is
# first normalised as the harness itself does (bcftools norm -m -any -f
# REF: alleles split, trimmed and left-aligned). QM_TNMODEL_CALLS=raw keeps
# freebayes's own spelling, where nearly every true indel gets label 0.
#
#   tests/truth/tnmodel_truth.sh DRIVER WORK_A WORK_B OUT [THREADS]
set -euo pipefail
driver=$(realpath "${1:?usage: tnmodel_truth.sh DRIVER WORK_A WORK_B OUT [THREADS]}")
work_a=${2:?usage}
work_b=${3:?usage}
out=${4:?usage}
threads=${5:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../../scripts/truth"
for t in freebayes bcftools bgzip tabix; do command -v $t > /dev/null || { echo "$t not installed" >&2; exit 1; }; done
# Debian's interpreter, which has the Debian scikit-learn: a python3 earlier
# on the PATH (a version manager's) may lack it.
py=/usr/bin/python3
"$py" -c "import sklearn" 2> /dev/null || { echo "python3-sklearn not installed" >&2; exit 1; }
seeds=(11 12)
works=("$work_a" "$work_b")
for i in 0 1; do
  if [[ ! -s ${works[$i]}/data/truth.vcf.gz || ! -s ${works[$i]}/data/reads.bam.bai ]]; then
    QM_TRUTH_VARIANT_SEED=${seeds[$i]} QM_TRUTH_DEPTH=15 QM_TRUTH_PEERS="" QM_TRUTH_THREADS=$threads \
      bash "$scripts/run_truth.sh" "${works[$i]}" > /dev/null
  fi
done
a=$(realpath "$work_a")/data
b=$(realpath "$work_b")/data
cmp -s "$a/ref.fa" "$b/ref.fa" || { echo "tnmodel_truth: A and B must share one reference" >&2; exit 1; }
ref="$b/ref.fa"
mkdir -p "$out"
out=$(realpath "$out")
cd "$out"
spelling=${QM_TNMODEL_CALLS:-normalised}
case $spelling in normalised | raw) ;; *) echo "QM_TNMODEL_CALLS must be normalised or raw" >&2; exit 1 ;; esac
rm -f norm.log
for s in A B; do
  d=$a; [ $s = B ] && d=$b
  freebayes -F 0.05 -C 2 -f "$ref" "$d/reads.bam" | bgzip -c > $s.freebayes.vcf.gz
  if [ "$spelling" = raw ]; then
    cp $s.freebayes.vcf.gz $s.calls.vcf.gz
    cp "$d/truth.vcf.gz" $s.truth.vcf.gz
  else
    bcftools norm -m -any -f "$ref" -Oz -o $s.calls.vcf.gz $s.freebayes.vcf.gz 2>> norm.log
    bcftools norm -m -any -f "$ref" -c e -Oz -o $s.truth.vcf.gz "$d/truth.vcf.gz" 2>> norm.log
  fi
  tabix -f -p vcf $s.calls.vcf.gz
  tabix -f -p vcf $s.truth.vcf.gz
done
features='QUAL,DP,MQM,AB,SAF,SAR,AD<0>[1]/(AD<0>[0]+AD<0>[1])'
cat > params.json <<JSON
{"TruthVCF":"$out/A.truth.vcf.gz","InputVCF":"$out/A.calls.vcf.gz","Model_Params_File":"$out/tn.model",
 "Tuning_Info":"$out/tuning.txt","Features":"$features"}
JSON
rm -f tn.model tuning.txt B.scored.vcf.gz
"$driver" -t "$threads" -r "$ref" --algo TNModelTrain -p params.json 2> train.log
"$driver" -t "$threads" -r "$ref" --algo TNModelApply -v B.calls.vcf.gz -m tn.model B.scored.vcf.gz > apply.log
f1() {
  python3 "$scripts/compare_calls.py" --truth "$b/truth.vcf.gz" --calls "$1" --ref "$ref" --bed "$b/confident.bed" \
    --json "$2.json" --name "$2" > /dev/null
  python3 -c "import json, sys
r = json.load(open(sys.argv[1]))
tp = sum(v['TP'] for v in r.values()); fp = sum(v['FP'] for v in r.values()); fn = sum(v['FN'] for v in r.values())
rec = tp / (tp + fn) if tp + fn else 1.0
pre = tp / (tp + fp) if tp + fp else 1.0
print('%.4f' % (2 * rec * pre / (rec + pre) if rec + pre else 0.0))" "$2.json"
}
all=$(f1 B.calls.vcf.gz all)
pass=$(f1 B.scored.vcf.gz pass)
PYTHONPATH="$here/../algo/vmodel" "$py" - A.truth.vcf.gz A.calls.vcf.gz B.truth.vcf.gz B.calls.vcf.gz B.scored.vcf.gz \
  "$all" "$pass" "$spelling" <<'PY'
import gzip, math, sys
import numpy as np
from sklearn.ensemble import RandomForestClassifier

from forest_sklearn import STAND_IN, cutoffs

truth_a, calls_a, truth_b, calls_b, scored_b, f1_all, f1_pass, spelling = sys.argv[1:]

def lines(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def truth_keys(path):
    return {(f[0], f[1], f[3], f[4]) for f in lines(path)}


def number_sum(text):
    try:
        return sum(float(x) for x in text.split(","))
    except ValueError:
        return math.nan


def features(f):
    info = dict(x.split("=", 1) if "=" in x else (x, "") for x in f[7].split(";"))
    row = [float(f[5]) if f[5] != "." else 0.0]
    for key in ("DP", "MQM", "AB", "SAF", "SAR"):
        row.append(number_sum(info[key]) if key in info else math.nan)
    fmt = dict(zip(f[8].split(":"), f[9].split(":"))) if len(f) > 9 else {}
    ad = fmt.get("AD", ".").split(",")
    try:
        a0, a1 = float(ad[0]), float(ad[1])
        row.append(a1 / (a0 + a1) if a0 + a1 else 0.5)
    except (ValueError, IndexError):
        row.append(math.nan)
    return row


def kind(f):
    return 0 if len(f[3]) == 1 and len(f[4]) == 1 else 1


def table(calls, truth):
    keys = truth_keys(truth)
    rows = [(features(f), 1 if (f[0], f[1], f[3], f[4]) in keys else 0, kind(f), (f[0], f[1], f[3], f[4]))
            for f in lines(calls)]
    X = np.array([r[0] for r in rows], dtype=np.float32)
    X[np.isnan(X)] = STAND_IN
    return X, np.array([r[1] for r in rows]), np.array([r[2] for r in rows]), [r[3] for r in rows]


def youden(pred, y):
    tp = np.sum(pred & (y == 1)); fn = np.sum(~pred & (y == 1))
    tn = np.sum(~pred & (y == 0)); fp = np.sum(pred & (y == 0))
    return tp / max(1, tp + fn) + tn / max(1, tn + fp) - 1


Xa, ya, ka, _ = table(calls_a, truth_a)
Xb, yb, kb, keys_b = table(calls_b, truth_b)
rng = np.random.RandomState(1)
pred_sk = np.zeros(len(yb), dtype=bool)
for t in (0, 1):
    idx = np.where(ka == t)[0]
    rng.shuffle(idx)
    cut = int(math.ceil(len(idx) * 0.8))
    train, hold = idx[:cut], idx[cut:]
    rf = RandomForestClassifier(n_estimators=100, max_depth=15, min_samples_split=6, max_features="sqrt",
                                n_jobs=-1, random_state=1)
    rf.fit(Xa[train], ya[train])
    p = rf.predict_proba(Xa[hold])[:, list(rf.classes_).index(1)]
    best, chosen = 0.0, 0.0
    for c in cutoffs():
        j = youden(p > c, ya[hold])
        if j > best:
            best, chosen = j, float(c)
    sel = np.where(kb == t)[0]
    if len(sel):
        pred_sk[sel] = rf.predict_proba(Xb[sel])[:, list(rf.classes_).index(1)] > chosen
kept = {}
for f in lines(scored_b):
    kept[(f[0], f[1], f[3], f[4])] = "MLrejected" not in f[6].split(";")
pred_ours = np.array([kept.get(k, False) for k in keys_b])
j_ours, j_sk = youden(pred_ours, yb), youden(pred_sk, yb)
print("B calls (%s spelling): %d (%d true by the training's rule)" % (spelling, len(yb), int(yb.sum())))
print("harness F1 of B: all calls %s, PASS calls after TNModelApply %s" % (f1_all, f1_pass))
print("J on B: TNModelTrain %.4f, sklearn RandomForestClassifier %.4f" % (j_ours, j_sk))
ok = float(f1_pass) > float(f1_all) and j_ours >= j_sk - 0.02
print("PASS" if ok else "FAIL")
sys.exit(0 if ok else 1)
PY
