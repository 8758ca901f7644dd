#!/usr/bin/env bash
# Holds the outputs of the scatter workflow (workflows/quillmar) against
# those of the same algos run in one process each
# (scripts/workflow_one_process.sh): BAM records (samtools view), Dedup
# metrics and VCF/gVCF records less the command-line lines, QualCal tables
# and TNhaplotyper2's statistics as they are. Prints every difference and
# exits 1 when there is one.
#
#   scripts/workflow_compare.sh WORKFLOW_OUT ONE_PROCESS_OUT CALLERS TN SAMPLE [SAMPLE ...]
#
# CALLERS comma-separated; TN non-empty when the tumour/normal road ran.
# Joint calls are compared when there are two samples or more.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: workflow_compare.sh WORKFLOW_OUT ONE_PROCESS_OUT CALLERS TN SAMPLE ..." >&2; exit 2; }
out=$1 whole=$2 callers=$3 tn=$4
shift 4
IFS=, read -r -a caller_list <<< "$callers"
differences=0

records() { bgzip -dc "$1" | grep -v '^##QuillmarCommandLine'; }
bam_records() { samtools view "$1"; }
metrics() { grep -v '^#QuillmarCommandLine' "$1"; }
as_is() { cat "$1"; }
# What, the function printing the compared text of a file, the file's path
# below both folders.
same() {
  local what=$1 show=$2 path=$3
  if [ ! -s "$out/$path" ] || [ ! -s "$whole/$path" ]; then
    echo "$what: $path is missing" >&2
    differences=$((differences + 1))
  elif ! cmp -s <($show "$out/$path") <($show "$whole/$path"); then
    echo "$what: $path differs from the one-process run:" >&2
    diff <($show "$out/$path") <($show "$whole/$path") | head -5 >&2 || true
    differences=$((differences + 1))
  fi
}
indexed() {
  [ -s "$out/$1.tbi" ] || { echo "$1 has no index" >&2; differences=$((differences + 1)); }
}

for s in "$@"; do
  same "BAM records" bam_records "$s/$s.dedup.bam"
  same "Dedup metrics" metrics "$s/$s.dedup_metrics.txt"
  same "QualCal table" as_is "$s/$s.qcal.txt"
  for c in "${caller_list[@]}"; do
    for ext in g.vcf.gz vcf.gz; do
      same "$c $ext" records "$s/$s.$c.$ext"
      indexed "$s/$s.$c.$ext"
    done
  done
done
if [ $# -ge 2 ]; then
  for c in "${caller_list[@]}"; do
    same "joint $c" records "joint/$c.vcf.gz"
    indexed "joint/$c.vcf.gz"
  done
fi
if [ -n "$tn" ]; then
  same "TNhaplotyper2 VCF" records tumor_normal/tnhaplotyper2.vcf.gz
  same "TNhaplotyper2 statistics" as_is tumor_normal/tnhaplotyper2.vcf.gz.stats
  same "TNfilter VCF" records tumor_normal/tnhaplotyper2.filtered.vcf.gz
  same "Kelsomir VCF" records tumor_normal/kelsomir.vcf.gz
fi
[ "$differences" -eq 0 ] || { echo "$differences output(s) differ" >&2; exit 1; }
