#!/usr/bin/env bash
# Kelsomir's structural-variant calls on the somatic SV harness, scored by
# compare_sv.py beside delly's somatic calls on the same pair. The harness
# slice must have been made with QM_SOMATIC_SV=1 by run_somatic.sh WORKDIR
# (which also scores delly into WORKDIR/sv_scores.tsv; without that table
# delly is run here: `delly call` on the pair, `delly filter -f somatic`).
#
#   scripts/truth/kelsomir_sv_truth.sh WORKDIR DRIVER [THREADS] [KELSOMIR_OPTION...]
#
# Prints compare_sv.py's rows (caller, type, TP, FP, FN, recall, precision,
# F1, seconds) for "kelsomir_sv" (the SV stage's own file, kept with
# --keep_tmp_output), "kelsomir" (the merged output, when the run wrote
# one) and "delly", then one "all" row per caller over DEL, DUP, INV and BND.
set -euo pipefail
work=${1:?usage: kelsomir_sv_truth.sh WORKDIR DRIVER [THREADS] [KELSOMIR_OPTION...]}
driver=${2:?usage: kelsomir_sv_truth.sh WORKDIR DRIVER [THREADS] [KELSOMIR_OPTION...]}
threads=${3:-4}
shift $(($# < 3 ? $# : 3))
here=$(cd "$(dirname "$0")" && pwd)
data="$work/data"
fail() { echo "kelsomir_sv_truth: $*" >&2; exit 1; }
[ -s "$data/sv_truth.vcf.gz" ] || fail "$data holds no SV harness (run run_somatic.sh with QM_SOMATIC_SV=1)"

out="$work/kelsomir.vcf.gz"
tmp="$work/kelsomir_tmp"
rm -rf "$tmp" "$out" "$out".tbi
mkdir -p "$tmp"
start=$SECONDS
"$driver" -t "$threads" --temp_dir "$tmp" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
  --algo Kelsomir --tumor_sample tumor --normal_sample normal --keep_tmp_output "$@" "$out" \
  2> "$work/kelsomir.log" || fail "Kelsomir failed: $(tail -3 "$work/kelsomir.log")"
seconds=$((SECONDS - start))
sv=$(find "$tmp" -name 'kelsomir.vcf.gz_sv_*.vcf.gz' | head -1)
[ -n "$sv" ] || fail "the run kept no SV call file in $tmp"

{
  python3 "$here/compare_sv.py" --truth "$data/sv_truth.vcf.gz" --calls "$sv" --name kelsomir_sv \
    --seconds "$seconds" --header
  if [ -s "$out" ]; then
    python3 "$here/compare_sv.py" --truth "$data/sv_truth.vcf.gz" --calls "$out" --name kelsomir --seconds "$seconds"
  fi
  if [ -s "$work/sv_scores.tsv" ]; then
    grep -P '^delly\t' "$work/sv_scores.tsv"
  else
    command -v delly > /dev/null || fail "delly is not installed"
    printf 'tumor\ttumor\nnormal\tcontrol\n' > "$work/delly_samples.tsv"
    start=$SECONDS
    delly call -g "$data/ref.fa" -o "$work/delly.bcf" "$data/tumor.bam" "$data/normal.bam" > "$work/delly.log" 2>&1 \
      || fail "delly call failed: $(tail -3 "$work/delly.log")"
    delly filter -f somatic -s "$work/delly_samples.tsv" -o "$work/delly.somatic.bcf" "$work/delly.bcf" \
      >> "$work/delly.log" 2>&1 || fail "delly filter failed: $(tail -3 "$work/delly.log")"
    python3 "$here/compare_sv.py" --truth "$data/sv_truth.vcf.gz" --calls "$work/delly.somatic.bcf" --name delly \
      --seconds $((SECONDS - start))
  fi
} > "$work/kelsomir_sv_scores.tsv"

awk -F'\t' 'BEGIN { OFS = "\t" }
  { print }
  NR > 1 && ($2 == "DEL" || $2 == "DUP" || $2 == "INV" || $2 == "BND") {
    if (!($1 in tp)) order[++n] = $1
    tp[$1] += $3; fp[$1] += $4; fn[$1] += $5; sec[$1] = $9
  }
  END {
    for (i = 1; i <= n; ++i) {
      c = order[i]
      r = tp[c] + fn[c] ? tp[c] / (tp[c] + fn[c]) : 0
      p = tp[c] + fp[c] ? tp[c] / (tp[c] + fp[c]) : 0
      f = r + p ? 2 * r * p / (r + p) : 0
      printf "%s\tall\t%d\t%d\t%d\t%.4f\t%.4f\t%.4f\t%s\n", c, tp[c], fp[c], fn[c], r, p, f, sec[c]
    }
  }' "$work/kelsomir_sv_scores.tsv"
