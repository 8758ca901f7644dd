#!/usr/bin/env bash
# TNcnv's allele counts on the copy-number truth harness's tumour and
# matched normal against bcftools' allele depths over the same targets with
# the same filters: every het site of the normal and the tumour's counts
# there, the set of normal sites exactly the positions that reach 15 reads
# and pass the binomial test, and most planted germline hets found.
#   tests/truth/tncnv_counts_test.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: tncnv_counts_test.sh WORKDIR DRIVER}
driver=${2:?usage: tncnv_counts_test.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
truth="$here/../../scripts/truth"
# The slice the CNV harness test makes (the same settings keep its data).
export QM_CNV_THREADS=${QM_CNV_THREADS:-2} QM_CNV_PURITIES=${QM_CNV_PURITIES:-0.8} QM_CNV_PANELS=${QM_CNV_PANELS:-8}
# It runs in a folder of its own that links to the slice, so that its
# (empty) score table leaves the harness test's as it was.
data="$work/data"
run="$work/tncnv"
rm -rf "$run"
mkdir -p "$run" "$data"
ln -s ../data "$run/data"
[ ! -e "$work/scores.tsv" ] || cp "$work/scores.tsv" "$run/harness_scores.tsv"
QM_CNV_PEERS= bash "$truth/run_cnv_truth.sh" "$run" > /dev/null
if [ -e "$run/harness_scores.tsv" ] && ! cmp -s "$work/scores.tsv" "$run/harness_scores.tsv"; then
  echo "tncnv counts: the harness test's score table changed" >&2
  exit 1
fi
python3 "$truth/tncnv_inputs.py" "$data/targets.bed" tumor_p80 "$run/tumor.tn.tsv" "$run/tumor.seg"
"$driver" -t 4 -r "$data/ref.fa" -i "$data/tumor_p80.bam" -i "$data/normal.bam" --interval "$data/targets.bed" \
  --algo TNcnv --tumor_sample tumor_p80 --normal_sample normal --tan_normal "$run/tumor.tn.tsv" \
  --cnv "$run/tumor.seg" "$run/out" 2> "$run/log" || { cat "$run/log" >&2; exit 1; }
bcftools mpileup -a AD -q 30 -Q 20 -B -x -A -d 1000000 --ff UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY \
  -R "$data/targets.bed" -f "$data/ref.fa" "$data/tumor_p80.bam" "$data/normal.bam" 2> /dev/null |
  bcftools query -f '%CHROM\t%POS\t%REF\t%ALT[\t%AD]\n' > "$run/counts.tsv"
python3 "$truth/check_tncnv_counts.py" "$run/counts.tsv" "$run/out_normal.het" "$run/out_tumor.het" "$data/hets.tsv"
echo "tncnv counts: the het sites and their counts match bcftools"
