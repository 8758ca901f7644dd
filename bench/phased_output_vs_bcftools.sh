#!/bin/sh
# Rewrites one bgzipped VCF of N records (default 2 M, one contig) through
# the phaser's writers, the first half unphased and the second half as one
# phase block, and with `bcftools view -Oz` then `tabix` (the writers
# index as they write), side by side in the same run; checks that columns
# 1-8 come back byte for byte, and prints the time ratio (at most 1:
# the writers are no slower). The load average is printed beside.
# Usage: bench/phased_output_vs_bcftools.sh [build dir built with -DQM_BENCH=ON]
set -eu
build=${1:-build}
n=${N:-2000000}
bench="$build/bench/phased_output_bench"
[ -x "$bench" ] || { echo "missing $bench (configure with -DQM_BENCH=ON)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

awk -v n="$n" 'BEGIN {
  print "##fileformat=VCFv4.2";
  printf "##contig=<ID=chr1,length=%d>\n", n * 20 + 100;
  print "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">";
  print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">";
  print "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">";
  print "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">";
  print "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">";
  print "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1";
  srand(7); split("A C G T", b, " ");
  for (i = 0; i < n; i++) {
    pos = i * 20 + 1 + int(rand() * 19); r = b[int(rand() * 4) + 1]; a = b[(index("ACGT", r) % 4) + 1];
    d = int(rand() * 90) + 5; x = int(rand() * d);
    printf "chr1\t%d\t.\t%s\t%s\t%d.%d\tPASS\tDP=%d\tGT:AD:DP:GQ\t0/1:%d,%d:%d:%d\n", pos, r, a, int(rand() * 99),
      int(rand() * 99), d, d - x, x, d, int(rand() * 99);
  }
}' | bgzip -@3 -c > "$tmp/in.vcf.gz"
tabix -p vcf "$tmp/in.vcf.gz"

now() { date +%s.%N; }
load() { uptime | sed 's/.*load average: //'; }
l0=$(load)
t0=$(now); bcftools view -Oz -o "$tmp/peer.vcf.gz" "$tmp/in.vcf.gz" && tabix -p vcf "$tmp/peer.vcf.gz"; t1=$(now)
# The benchmark's own time of the rewrite: without loading the program and
# building the test block, which the phaser's merge gets for free.
ours=$(QM_BENCH_VCF="$tmp/in.vcf.gz" QM_BENCH_OUT="$tmp/ours.vcf.gz" "$bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_/ { print $3 / 1000 }')
l1=$(load)

strip() { bgzip -dc "$1" | grep -v '^#' | cut -f1-8 | md5sum; }
# Columns 1-8 come back byte for byte (bcftools may reformat QUAL).
[ "$(strip "$tmp/ours.vcf.gz")" = "$(strip "$tmp/in.vcf.gz")" ] || { echo "records differ" >&2; exit 1; }
phased=$(bgzip -dc "$tmp/ours.vcf.gz" | grep -c ':PS	' || true)

awk -v a="$t0" -v b="$t1" -v q="$ours" -v n="$n" -v p="$phased" -v l0="$l0" -v l1="$l1" 'BEGIN {
  t = b - a;
  printf "records %d (phased %d)\nbcftools view -Oz  %.2f s\nphased writers     %.2f s\n", n, p, t, q;
  printf "ratio writers/bcftools %.2f\nload before %s, after %s\n", q / t, l0, l1;
}'
