#!/usr/bin/env bash
# The contamination truth harness end to end with ContaminationModel, tumour
# only and with its matched normal: on every mix the estimate lies within
# max(0.5%, 25%) of the planted fraction (below 0.5% for the clean tumour),
# and the tumour-only segment table cuts near both LOH boundaries with the
# LOH segment's fraction near the planted one. The slice is made once per
# WORKDIR and kept while the settings stay.
#   tests/truth/contamination_harness_test.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: contamination_harness_test.sh WORKDIR DRIVER}
driver=$(printf '%q' "${2:?usage: contamination_harness_test.sh WORKDIR DRIVER}")
here=$(cd "$(dirname "$0")" && pwd)
export QM_CONTAM_THREADS=${QM_CONTAM_THREADS:-2} QM_CONTAM_CONTIGS=${QM_CONTAM_CONTIGS:-"p1:1000000 p2:500000"}
model="$driver -t {threads} -r {ref} -i {tumor}"
algo="--algo ContaminationModel -v {population} --tumor_sample tumor"
bash "$here/../../scripts/truth/run_contamination.sh" "$work" \
  "tumor_only=$model $algo --tumor_segments {segments} {out}" \
  "tumor_normal=$model -i {normal} $algo --normal_sample normal {out}"
python3 - "$work/scores.tsv" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
if len(rows) != 10:
    sys.exit("expected 10 scored runs, got %d" % len(rows))
bad = [r for r in rows if r["within"] != "yes" or r["segments_ok"] == "no"]
for r in bad:
    print("off the truth: %s" % r, file=sys.stderr)
if bad:
    sys.exit(1)
print("contamination harness: every mix within its bound, the LOH segment found")
PY
