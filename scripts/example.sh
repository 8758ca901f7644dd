#!/usr/bin/env bash
# Builds the driver and runs it on the bundled example: the reads of
# examples/reads.bam copied through the ReadWriter algo on every core, then
# checked with samtools; and SNPs and indels called from them with the
# Genotyper, the VCF checked with bcftools.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_LTO=ON
cmake --build build --target driver -j "$(nproc)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build/src/driver -t "$(nproc)" -r examples/ref.fa -i examples/reads.bam \
  --algo ReadWriter "$out/copy.bam"
samtools quickcheck -v "$out/copy.bam"
echo "records in: $(samtools view -c examples/reads.bam)  records out: $(samtools view -c "$out/copy.bam")"
samtools idxstats "$out/copy.bam"
./build/src/driver -t "$(nproc)" -r examples/ref.fa -i examples/reads.bam \
  --algo Genotyper --var_type both "$out/calls.vcf.gz"
bcftools view -H "$out/calls.vcf.gz" > /dev/null
echo "calls: $(bcftools view -H -v snps "$out/calls.vcf.gz" | wc -l) SNPs, $(bcftools view -H -v indels "$out/calls.vcf.gz" | wc -l) indels"
bcftools view -H "$out/calls.vcf.gz" | head -3
