#!/usr/bin/env bash
# Whole-line check on the germline truth slice: the Haplotyper's variant and
# gVCF outputs and bcftools' calls, every feature value of every line from
# vmodel_dump against the Python re-implementation (whole_line_check.py).
# Skipped (status 77) when the harness has not made the slice in WORKDIR.
#   tests/algo/vmodel/truth_whole_line.sh WORKDIR DRIVER VMODEL_DUMP
set -euo pipefail
work=${1:?usage: truth_whole_line.sh WORKDIR DRIVER VMODEL_DUMP}
driver=${2:?usage: truth_whole_line.sh WORKDIR DRIVER VMODEL_DUMP}
dump=${3:?usage: truth_whole_line.sh WORKDIR DRIVER VMODEL_DUMP}
here=$(cd "$(dirname "$0")" && pwd)
data="$work/data"
if [[ ! -s $data/reads.bam.bai || ! -s $data/ref.fa.fai ]]; then
  echo "no truth slice in $work (scripts/truth/run_truth.sh makes it); skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$driver" -t 4 -r "$data/ref.fa" -i "$data/reads.bam" --algo Haplotyper "$tmp/haplotyper.vcf.gz"
"$driver" -t 4 -r "$data/ref.fa" -i "$data/reads.bam" --algo Haplotyper --emit_mode gvcf "$tmp/haplotyper.g.vcf.gz"
files=("$tmp/haplotyper.vcf.gz" "$tmp/haplotyper.g.vcf.gz")
if [[ -s $work/bcftools.vcf.gz ]]; then
  files+=("$work/bcftools.vcf.gz")
else
  bcftools mpileup -f "$data/ref.fa" -a AD,DP -Ou "$data/reads.bam" 2> /dev/null \
    | bcftools call -mv -Oz -o "$tmp/bcftools.vcf.gz" 2> /dev/null
  files+=("$tmp/bcftools.vcf.gz")
fi
python3 "$here/whole_line_check.py" "$dump" "${files[@]}"
