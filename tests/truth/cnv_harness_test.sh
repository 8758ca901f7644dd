#!/usr/bin/env bash
# The copy-number truth harness end to end on one tumour: the planted
# truth written as a segment file scores perfectly (so targets, truth and
# comparator agree), and CNV (a panel from the normals, then the tumour
# against it) finds the planted changes, the homozygous deletion called
# lost, and scores at least as well as cnvkit when cnvkit is installed.
#   tests/truth/cnv_harness_test.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: cnv_harness_test.sh WORKDIR DRIVER}
driver=$(printf '%q' "${2:?usage: cnv_harness_test.sh WORKDIR DRIVER}")
here=$(cd "$(dirname "$0")" && pwd)
# The harness's panel and depth, with one of the four configurations it
# scores: the tumour at purity 0.8 against all 8 normals.
export QM_CNV_THREADS=${QM_CNV_THREADS:-2} QM_CNV_PURITIES=${QM_CNV_PURITIES:-0.8} QM_CNV_PANELS=${QM_CNV_PANELS:-8}
peers=cnvkit
command -v cnvkit.py > /dev/null || [ -x /usr/lib/debian-med/bin/cnvkit.py ] || command -v cnvkit > /dev/null || peers=
export QM_CNV_PEERS=$peers
# The truth as a segment file: one line per planted segment.
truth="awk -F'\\t' 'NR == 1 { print \"Sample\\tChromosome\\tStart\\tEnd\\tNum_Probes\\tSegment_Mean\\tSegment_Call\"; next }
  { print \"truth\\t\" \$1 \"\\t\" \$2 + 1 \"\\t\" \$3 \"\\t1\\t1\\t\" (\$4 > 2 ? \"+\" : \$4 < 2 ? \"-\" : \"0\") }' $(printf '%q' "$work/data/truth.tsv") > {out}"
ours="$driver -t {threads} -r {ref} {normal_inputs} --algo CNV --target {targets} --create_pon {dir}/pon.h5 &&
  $driver -t {threads} -r {ref} -i {tumor} --algo CNV --pon {dir}/pon.h5 {out}"
bash "$here/../../scripts/truth/run_cnv_truth.sh" "$work" "truth=$truth" "quillmar=$ours"
python3 - "$work/scores.tsv" "$peers" <<'PY'
import csv, sys
rows = {r["caller"]: r for r in csv.DictReader(open(sys.argv[1]), delimiter="\t")}
fail = []
if float(rows["truth"]["bp_F1"]) != 1 or float(rows["truth"]["state_F1"]) != 1:
    fail.append("the truth does not score 1: %s" % rows["truth"])
ours = rows["quillmar"]
if float(ours["homdel_lost"]) != 1:
    fail.append("the homozygous deletion is not called lost: %s" % ours)
if float(ours["state_F1"]) < 0.8 or float(ours["bp_F1"]) < 0.7:
    fail.append("CNV misses the planted changes: %s" % ours)
if sys.argv[2]:
    peer = rows["cnvkit"]
    for key in ("bp_F1", "state_F1"):
        if float(ours[key]) < float(peer[key]):
            fail.append("CNV's %s %s is below cnvkit's %s" % (key, ours[key], peer[key]))
for f in fail:
    print(f, file=sys.stderr)
if fail:
    sys.exit(1)
print("cnv harness: the truth scores 1, CNV finds the planted changes")
PY
# A caller whose command fails stops the harness with its name and the end
# of its log, rather than being scored on a segment file it never wrote.
mkdir -p "$work/failing"
ln -sfn "$work/data" "$work/failing/data"
if QM_CNV_PEERS= bash "$here/../../scripts/truth/run_cnv_truth.sh" "$work/failing" \
    "broken=echo no segments here >&2; false" > /dev/null 2> "$work/failing.err"; then
  echo "the harness went on past a caller that failed" >&2
  exit 1
fi
grep -q "broken failed on tumor_p80 with 8 normals: no segments here" "$work/failing.err" \
  || { echo "the harness did not name the failing caller:" >&2; cat "$work/failing.err" >&2; exit 1; }
