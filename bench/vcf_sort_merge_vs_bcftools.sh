#!/bin/sh
# Merges K sorted VCFs of N records each (default 16 x 1 M) with the
# toolkit's k-way merge and with `bcftools concat -a` (+ tabix), and sorts
# one shuffled VCF of S lines (default 5 M) with the toolkit's sorter and with
# `bcftools sort` (+ tabix), side by side in the same run; checks that the
# outputs hold the same records and prints the time ratios (below 1: the
# toolkit is faster).
# Usage: bench/vcf_sort_merge_vs_bcftools.sh [build dir built with -DQM_BENCH=ON]
set -eu
build=${1:-build}
k=${K:-16}
n=${N:-1000000}
s=${S:-5000000}
threads=${THREADS:-8}
bench="$build/bench/vcf_sort_merge_bench"
[ -x "$bench" ] || { echo "missing $bench (configure with -DQM_BENCH=ON)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

header() {
  echo "##fileformat=VCFv4.2"
  for c in 1 2 3; do echo "##contig=<ID=chr$c,length=250000000>"; done
  echo '##INFO=<ID=END,Number=1,Type=Integer,Description="End">'
  echo '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
}
# Records of input `part` of `parts`: interleaved positions, so that every
# input overlaps every other, with occasional long deletions.
records() {
  awk -v n="$1" -v part="$2" -v parts="$3" 'BEGIN {
    per = int(n / 3) + 1; srand(part + 1);
    for (i = 0; i < n; i++) {
      c = int(i / per) + 1; pos = ((i % per) * parts + part) * 3 + 1;
      info = "DP=" int(rand() * 90);
      if (i % 97 == 0) info = info ";END=" (pos + 500 + int(rand() * 5000));
      printf "chr%d\t%d\t.\tA\tG\t%d\tPASS\t%s\n", c, pos, int(rand() * 99), info;
    }
  }'
}

i=0
while [ "$i" -lt "$k" ]; do
  { header; records "$n" "$i" "$k"; } | bgzip -@3 -c > "$tmp/in$i.vcf.gz"
  tabix -p vcf "$tmp/in$i.vcf.gz"
  echo "$tmp/in$i.vcf.gz" >> "$tmp/list"
  i=$((i + 1))
done
{ header; records "$s" 0 1 | shuf --random-source=/dev/zero; } > "$tmp/shuffled.vcf"

now() { date +%s.%N; }
t0=$(now)
bcftools concat -a --threads "$threads" -O z -o "$tmp/peer_merge.vcf.gz" -f "$tmp/list"
tabix -p vcf "$tmp/peer_merge.vcf.gz"
t1=$(now)
QM_BENCH_MERGE_LIST="$tmp/list" QM_BENCH_OUT="$tmp/ours_merge.vcf.gz" QM_BENCH_THREADS="$threads" \
  "$bench" --benchmark_filter=BM_MergeSorted >/dev/null
t2=$(now)
bcftools sort -O z -o "$tmp/peer_sort.vcf.gz" -T "$tmp" "$tmp/shuffled.vcf" 2>/dev/null
tabix -p vcf "$tmp/peer_sort.vcf.gz"
t3=$(now)
QM_BENCH_SORT_IN="$tmp/shuffled.vcf" QM_BENCH_OUT="$tmp/ours_sort.vcf.gz" QM_BENCH_THREADS="$threads" \
  "$bench" --benchmark_filter=BM_Sort >/dev/null
t4=$(now)

# Same records (bcftools orders equal positions its own way: compare sorted).
for pair in merge sort; do
  a=$(bgzip -dc "$tmp/ours_$pair.vcf.gz" | grep -v '^#' | LC_ALL=C sort | md5sum)
  b=$(bgzip -dc "$tmp/peer_$pair.vcf.gz" | grep -v '^#' | LC_ALL=C sort | md5sum)
  [ "$a" = "$b" ] || { echo "$pair outputs differ" >&2; exit 1; }
done
for r in chr1:1-100000 chr2:1000000-1200000 chr3; do
  a=$(tabix "$tmp/ours_merge.vcf.gz" "$r" | LC_ALL=C sort | md5sum)
  b=$(tabix "$tmp/peer_merge.vcf.gz" "$r" | LC_ALL=C sort | md5sum)
  [ "$a" = "$b" ] || { echo "merge query $r differs" >&2; exit 1; }
done

awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" -v k="$k" -v n="$n" -v s="$s" 'BEGIN {
  pm = b - a; qm = c - b; ps = d - c; qs = e - d;
  printf "merge %d x %d records\n  bcftools concat -a + tabix %.2f s\n  mergeSortedVcf             %.2f s\n  ratio %.2f\n", k, n, pm, qm, qm / pm;
  printf "sort %d lines\n  bcftools sort + tabix      %.2f s\n  VcfSorter                  %.2f s\n  ratio %.2f\n", s, ps, qs, qs / ps;
}'
