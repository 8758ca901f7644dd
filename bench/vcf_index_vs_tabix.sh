#!/bin/sh
# Indexes one bgzipped VCF of N records (default 5 M) with `tabix -p vcf` and
# with the toolkit's indexer, side by side in the same run, checks that both
# indexes answer the same region queries, and prints the time ratio
# (below 1: the toolkit is faster).
# Usage: bench/vcf_index_vs_tabix.sh [build dir built with -DQM_BENCH=ON]
set -eu
build=${1:-build}
n=${N:-5000000}
bench="$build/bench/vcf_index_bench"
[ -x "$bench" ] || { echo "missing $bench (configure with -DQM_BENCH=ON)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sorted records over three contigs, with occasional long deletions.
awk -v n="$n" 'BEGIN {
  print "##fileformat=VCFv4.2";
  for (c = 1; c <= 3; c++) printf "##contig=<ID=chr%d,length=250000000>\n", c;
  print "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">";
  print "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">";
  print "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1";
  per = int(n / 3) + 1; srand(7);
  for (i = 0; i < n; i++) {
    c = int(i / per) + 1; pos = (i % per) * 40 + 1 + int(rand() * 30);
    info = "DP=" int(rand() * 90);
    if (i % 97 == 0) info = info ";END=" (pos + 500 + int(rand() * 5000));
    printf "chr%d\t%d\t.\tA\tG\t%d\tPASS\t%s\tGT:GQ\t0/1:%d\n", c, pos, int(rand() * 99), info, int(rand() * 99);
  }
}' | bgzip -@3 -c > "$tmp/peer.vcf.gz"
cp "$tmp/peer.vcf.gz" "$tmp/ours.vcf.gz"

now() { date +%s.%N; }
t0=$(now); tabix -p vcf "$tmp/peer.vcf.gz"; t1=$(now)
QM_BENCH_VCF="$tmp/ours.vcf.gz" "$bench" >/dev/null 2>&1; t2=$(now)

for r in chr1:1-100000 chr2:1000000-1200000 chr3:40000000-40000100 chr3; do
  a=$(tabix "$tmp/ours.vcf.gz" "$r" | md5sum)
  b=$(tabix "$tmp/peer.vcf.gz" "$r" | md5sum)
  [ "$a" = "$b" ] || { echo "query $r differs" >&2; exit 1; }
done

awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$n" 'BEGIN {
  t = b - a; q = c - b;
  printf "records %d\ntabix -p vcf   %.2f s\nvcf indexer    %.2f s\nratio indexer/tabix %.2f\n", n, t, q, q / t;
}'
