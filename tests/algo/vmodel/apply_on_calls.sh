#!/usr/bin/env bash
# A genotype model applied to the Haplotyper's VCF and gVCF of a reference
# and reads (apply_check.py judges the outputs). With no interval, the gVCF
# covers the whole genome; the example's is cut short to keep CI quick.
# Skipped (status 77) when the reads are not there (the truth slice before
# the harness has made it).
#   tests/algo/vmodel/apply_on_calls.sh REF BAM DRIVER VMODEL_DUMP [GVCF_INTERVAL]
set -euo pipefail
ref=${1:?usage: apply_on_calls.sh REF BAM DRIVER VMODEL_DUMP [GVCF_INTERVAL]}
bam=${2:?usage: apply_on_calls.sh REF BAM DRIVER VMODEL_DUMP [GVCF_INTERVAL]}
driver=${3:?usage: apply_on_calls.sh REF BAM DRIVER VMODEL_DUMP [GVCF_INTERVAL]}
dump=${4:?usage: apply_on_calls.sh REF BAM DRIVER VMODEL_DUMP [GVCF_INTERVAL]}
interval=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -s $bam.bai || ! -s $ref.fai ]]; then
  echo "no reads at $bam; skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$driver" -t 4 -r "$ref" -i "$bam" --algo Haplotyper "$tmp/haplotyper.vcf.gz"
"$driver" -t 4 -r "$ref" -i "$bam" ${interval:+--interval "$interval"} \
  --algo Haplotyper --emit_mode gvcf "$tmp/haplotyper.g.vcf.gz"
python3 "$here/apply_check.py" "$dump" "$tmp/haplotyper.vcf.gz" "$tmp/haplotyper.g.vcf.gz"
