#!/usr/bin/env bash
# TNsv's evidence files on the somatic SV harness, checked against the
# planted truth and against delly (scripts/truth/check_tnsv.py says what is
# checked). The harness slice must have been made with QM_SOMATIC_SV=1 by
# scripts/truth/run_somatic.sh WORKDIR, which also leaves delly's calls.
#
#   scripts/truth/check_tnsv.sh WORKDIR DRIVER [THREADS]
set -euo pipefail
work=${1:?usage: check_tnsv.sh WORKDIR DRIVER [THREADS]}
driver=${2:?usage: check_tnsv.sh WORKDIR DRIVER [THREADS]}
threads=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
data="$work/data"
fail() { echo "check_tnsv: $*" >&2; exit 1; }
[ -s "$data/sv_junctions.tsv" ] || fail "$data holds no SV harness (run run_somatic.sh with QM_SOMATIC_SV=1)"
[ -s "$work/delly.bcf" ] || fail "$work/delly.bcf is missing (run_somatic.sh with QM_SOMATIC_SV=1 makes it)"
rm -f "$work"/tnsv.*.vcf.gz* "$work"/tnsv_tonly.*.vcf.gz*
"$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
  --algo TNsv --tumor_sample tumor --normal_sample normal "$work/tnsv" 2> "$work/tnsv.log" \
  || fail "TNsv failed: $(tail -3 "$work/tnsv.log")"
"$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" \
  --algo TNsv --tumor_sample tumor "$work/tnsv_tonly" 2> "$work/tnsv_tonly.log" \
  || fail "TNsv (tumour only) failed: $(tail -3 "$work/tnsv_tonly.log")"
python3 "$here/check_tnsv.py" --data "$work/tnsv.data.vcf.gz" --mate "$work/tnsv.mat.vcf.gz" \
  --tumor "$data/tumor.bam" --normal "$data/normal.bam" --junctions "$data/sv_junctions.tsv" \
  --delly "$work/delly.bcf" --tumor-only-data "$work/tnsv_tonly.data.vcf.gz"
