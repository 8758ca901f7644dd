#!/usr/bin/env bash
# TNhaplotyper's outputs on the small somatic harness pair (the slice
# SomaticTruth.HarnessScoresTruthAndPeer makes; made here if missing): the
# run ends with status 0 and leaves in its output folder only what it was
# asked for, a VCF with its index that bcftools reads, a haplotype BAM that
# samtools accepts with the caller's @PG line, and the area table's header.
#   tests/truth/tnhaplotyper_harness_outputs.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: tnhaplotyper_harness_outputs.sh WORKDIR DRIVER}
driver=${2:?usage: tnhaplotyper_harness_outputs.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
if [ ! -s "$data/normal.bam.bai" ]; then
  QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= QM_SOMATIC_THREADS=2 \
    bash "$here/../../scripts/truth/run_somatic.sh" "$work"
fi
out=$work/tnhaplotyper_outputs
rm -rf "$out"
mkdir -p "$out"
fail() { echo "tnhaplotyper outputs: $*" >&2; exit 1; }
"$driver" -t 2 -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo TNhaplotyper \
  --tumor_sample tumor --normal_sample normal --bam_output "$out/hap.bam" --area_info "$out/area.txt" \
  "$out/calls.vcf.gz" 2> "$work/tnhaplotyper.log" || fail "status $? (see $work/tnhaplotyper.log)"
listed=$(cd "$out" && ls -A | sort | tr '\n' ' ')
[ "$listed" = "area.txt calls.vcf.gz calls.vcf.gz.tbi hap.bam hap.bam.bai " ] || fail "files left: $listed"
bcftools view -h "$out/calls.vcf.gz" > /dev/null || fail "bcftools cannot read the VCF"
tabix -l "$out/calls.vcf.gz" > /dev/null || fail "tabix cannot read the index"
samtools quickcheck "$out/hap.bam" || fail "samtools quickcheck fails on the haplotype BAM"
samtools view -H "$out/hap.bam" | grep -q $'^@PG\tID:quillmar-TNhaplotyper\t' || fail "no @PG of the caller"
head -n 1 "$out/area.txt" | grep -q $'^#chr\tstart\tend\t' || fail "area table header: $(head -n 1 "$out/area.txt")"
echo "tnhaplotyper outputs: all present and accepted by the peers"
