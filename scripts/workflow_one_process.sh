#!/usr/bin/env bash
# The roads of the scatter workflow (workflows/quillmar) run without it: each
# algo once over the whole genome in one process, for the workflow's test
# and benchmark to hold its gathered outputs against. The outputs have the
# workflow's names, under OUT instead of its output folder.
#
#   scripts/workflow_one_process.sh DRIVER THREADS REF KNOWN OUT CALLERS TN SAMPLE=BAM [SAMPLE=BAM ...]
#
# CALLERS: comma-separated germline callers (Haplotyper, Ferrovan); KNOWN:
# the known-sites VCF ("" for none); TN: "TUMOR,NORMAL" (two of the samples)
# for the tumour/normal road with Kelsomir, "" for the germline road alone.
# Joint genotyping runs when there are two samples or more.
set -euo pipefail
[ $# -ge 8 ] || { echo "usage: workflow_one_process.sh DRIVER THREADS REF KNOWN OUT CALLERS TN SAMPLE=BAM ..." >&2; exit 2; }
driver=$1 threads=$2 ref=$3 known=$4 out=$5 callers=$6 tn=$7
shift 7
IFS=, read -r -a caller_list <<< "$callers"
known_opt=()
[ -n "$known" ] && known_opt=(-k "$known")
run() {  # LOG COMMAND...: the driver's report goes to the log
  local log=$1
  shift
  "$driver" "$@" 2> "$out/logs/$log.log" || { echo "workflow_one_process: $log failed: $(tail -3 "$out/logs/$log.log")" >&2; exit 1; }
}
mkdir -p "$out/logs"
samples=()
for pair in "$@"; do
  s=${pair%%=*} bam=${pair#*=}
  samples+=("$s")
  d="$out/$s"
  mkdir -p "$d"
  run "$s.score" -t "$threads" -r "$ref" -i "$bam" --algo LocusCollector --fun score_info "$d/$s.score.gz"
  run "$s.dedup" -t "$threads" -r "$ref" -i "$bam" --algo Dedup --score_info "$d/$s.score.gz" \
    --metrics "$d/$s.dedup_metrics.txt" "$d/$s.dedup.bam"
  run "$s.qualcal" -t "$threads" -r "$ref" -i "$d/$s.dedup.bam" --algo QualCal "${known_opt[@]}" "$d/$s.qcal.txt"
  for c in "${caller_list[@]}"; do
    run "$s.$c.g" -t "$threads" -r "$ref" -i "$d/$s.dedup.bam" -q "$d/$s.qcal.txt" --algo "$c" --emit_mode gvcf \
      "$d/$s.$c.g.vcf.gz"
    run "$s.$c" -t "$threads" -r "$ref" -i "$d/$s.dedup.bam" -q "$d/$s.qcal.txt" --algo "$c" "$d/$s.$c.vcf.gz"
  done
done
if [ ${#samples[@]} -ge 2 ]; then
  mkdir -p "$out/joint"
  for c in "${caller_list[@]}"; do
    gvcfs=()
    for s in "${samples[@]}"; do gvcfs+=("$out/$s/$s.$c.g.vcf.gz"); done
    run "joint.$c" -t "$threads" -r "$ref" --algo GVCFtyper "$out/joint/$c.vcf.gz" "${gvcfs[@]}"
  done
fi
if [ -n "$tn" ]; then
  tumor=${tn%,*} normal=${tn#*,}
  d="$out/tumor_normal"
  mkdir -p "$d"
  reads=(-r "$ref" -i "$out/$tumor/$tumor.dedup.bam" -i "$out/$normal/$normal.dedup.bam"
         -q "$out/$tumor/$tumor.qcal.txt" -q "$out/$normal/$normal.qcal.txt")
  pair=(--tumor_sample "$tumor" --normal_sample "$normal")
  run tnhaplotyper2 -t "$threads" "${reads[@]}" --algo TNhaplotyper2 "${pair[@]}" "$d/tnhaplotyper2.vcf.gz"
  run tnfilter -t "$threads" -r "$ref" --algo TNfilter "${pair[@]}" -v "$d/tnhaplotyper2.vcf.gz" \
    "$d/tnhaplotyper2.filtered.vcf.gz"
  run kelsomir -t "$threads" "${reads[@]}" --algo Kelsomir "${pair[@]}" "$d/kelsomir.vcf.gz"
fi
