#!/usr/bin/env bash
# TNhaplotyper2's local assembly against the planted somatic events of the
# somatic truth harness (scripts/truth/run_somatic.sh makes WORKDIR/data):
# the driver runs over the tumour and the normal with dbgloc level 4 on the
# planted sites, and check_tnh2_assembly.py reads the assembled haplotypes
# of their regions from the dump.
#
#   scripts/truth/check_tnh2_assembly.sh WORKDIR DRIVER [THREADS]
#
# Writes WORKDIR/tnh2_assembly.dump (the run's standard error) and
# WORKDIR/tnh2_assembly.tsv (planted and assembled counts per type and
# allele-fraction bin); fails when fewer than 97% of the SNVs or 90% of the
# indels at allele fraction 0.2 or more are assembled.
set -euo pipefail
work=${1:?usage: check_tnh2_assembly.sh WORKDIR DRIVER [THREADS]}
driver=${2:?usage: check_tnh2_assembly.sh WORKDIR DRIVER [THREADS]}
threads=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
data="$work/data"
for f in ref.fa tumor.bam normal.bam somatic.vcf.gz; do
  [ -s "$data/$f" ] || { echo "check_tnh2_assembly: $data/$f is missing (run scripts/truth/run_somatic.sh first)" >&2; exit 1; }
done
# One dbgloc interval per planted event, over its REF.
sites=$(bcftools query -f '%CHROM:%POS-%END\n' "$data/somatic.vcf.gz" | paste -sd, -)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
dbgloc="$sites#4" "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
  --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal "$out/calls.vcf.gz" \
  2> "$work/tnh2_assembly.dump"
python3 "$here/check_tnh2_assembly.py" "$data/somatic.vcf.gz" "$work/tnh2_assembly.dump" | tee "$work/tnh2_assembly.tsv"
