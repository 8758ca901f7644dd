#!/usr/bin/env bash
# Makes a reference and aligned reads for tests and examples:
#   make-test-data.sh OUTDIR [SEED] [READ_PAIRS] [CONTIG:LENGTH ...]
# Writes OUTDIR/ref.fa(.fai, .dict), OUTDIR/reads.bam(.bai) and a call set
# with a dbSNP file (below). The reads are pairs simulated with dwgsim
# (errors, SNPs and indels against the reference), aligned with bwa mem,
# coordinate-sorted and indexed with samtools.
set -euo pipefail
out=${1:?usage: make-test-data.sh OUTDIR [SEED] [READ_PAIRS] [CONTIG:LENGTH ...]}
seed=${2:-7}
pairs=${3:-20000}
shift $(( $# < 3 ? $# : 3 ))
contigs=("$@")
[ ${#contigs[@]} -gt 0 ] || contigs=(chr1:120000 chr2:80000 chr3:50000 chrM:16569)
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/synth_ref.py" "$out/ref.fa" "$seed" "${contigs[@]}"
samtools faidx "$out/ref.fa"
samtools dict -o "$out/ref.dict" "$out/ref.fa"

dwgsim -z "$seed" -N "$pairs" -1 150 -2 150 -d 400 -s 60 -e 0.002-0.01 -E 0.002-0.01 \
  -r 0.001 -R 0.15 -y 0.01 "$out/ref.fa" "$work/sim" > /dev/null 2>&1
bwa index "$out/ref.fa" > /dev/null 2>&1
bwa mem -t 4 -R "@RG\tID:rg1\tSM:sample1\tLB:lib1\tPL:ILLUMINA" "$out/ref.fa" \
  "$work/sim.bwa.read1.fastq.gz" "$work/sim.bwa.read2.fastq.gz" 2> /dev/null \
  | samtools sort -@2 -o "$out/reads.bam" - 2> /dev/null
samtools index "$out/reads.bam"
rm -f "$out/ref.fa".{amb,ann,bwt,pac,sa}

# A genotyped call set and a dbSNP file over the same reference, for the
# variant-metrics algos: OUTDIR/calls.vcf.gz and OUTDIR/dbsnp.vcf.gz with
# their tabix indexes (the reference's ref.dict is their sequence dictionary).
python3 "$here/synth_vcf.py" "$out/ref.fa" "$seed" 3000 "$out/calls.vcf" "$out/dbsnp.vcf"
for f in calls dbsnp; do
  bgzip -f "$out/$f.vcf"
  tabix -f -p vcf "$out/$f.vcf.gz"
done

# Capture target and bait lists for the hybrid-selection metrics:
# OUTDIR/targets.interval_list and OUTDIR/baits.interval_list.
python3 "$here/synth_intervals.py" "$out/ref.fa" "$seed" "$out/targets.interval_list" "$out/baits.interval_list"
