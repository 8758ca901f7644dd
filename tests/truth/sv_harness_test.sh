#!/usr/bin/env bash
# The somatic harness with planted SVs on a small slice, and TNsv's evidence
# files on it: the SV truth finds all of itself (so the truth file and its
# comparator agree), delly finds the planted deletions and duplications
# (so the tumour's reads carry them where the truth says), and TNsv's data
# and mate files pass scripts/truth/check_tnsv.py (samtools' abnormal pairs,
# the planted junctions with their texts, delly's precise breakpoints, no
# germline junction, the germline junctions in a tumour-only run).
#   tests/truth/sv_harness_test.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: sv_harness_test.sh WORKDIR DRIVER}
driver=${2:?usage: sv_harness_test.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
export QM_SOMATIC_SV=1 QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= \
  QM_SOMATIC_THREADS=2
bash "$here/../../scripts/truth/run_somatic.sh" "$work"
python3 "$here/../../scripts/truth/compare_sv.py" --truth "$work/data/sv_truth.vcf.gz" \
  --calls "$work/data/sv_truth.vcf.gz" --name truth > "$work/self.tsv"
python3 - "$work/self.tsv" "$work/sv_scores.tsv" <<'PY'
import sys
for row in open(sys.argv[1]):
    f = row.split("\t")
    if float(f[5]) < 1.0:
        sys.exit("truth against itself: %s" % row.strip())
for row in open(sys.argv[2]):
    f = row.split("\t")
    if f[1] in ("DEL", "DUP") and float(f[5]) < 0.75:
        sys.exit("delly finds too few planted SVs: %s" % row.strip())
PY
bash "$here/../../scripts/truth/check_tnsv.sh" "$work" "$driver" 2
