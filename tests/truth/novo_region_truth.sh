#!/usr/bin/env bash
# Kelsomir's active regions on the small somatic harness slice (made here if
# missing): the "@" region lines of a dbgloc=*#1 run are the same, each
# once, whether the genome is one shard per contig on one thread or shards
# of 50 kb on two, and so are the records of the haplotype BAM; and the
# regions hold the planted variants (scripts/truth/novo_active_regions.py,
# on the regions alone until the assembly dumps its haplotypes).
#   tests/truth/novo_region_truth.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: novo_region_truth.sh WORKDIR DRIVER}
driver=${2:?usage: novo_region_truth.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
if [ ! -s "$data/normal.bam.bai" ]; then
  QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS= QM_SOMATIC_THREADS=2 \
    bash "$here/../../scripts/truth/run_somatic.sh" "$work"
fi
out=$work/novo_regions
rm -rf "$out"
mkdir -p "$out"
# run NAME DBGLOC DRIVER-OPTIONS...: the run's standard error in NAME.err.
run() {
  local name=$1 dbgloc=$2
  shift 2
  if ! dbgloc=$dbgloc "$driver" "$@" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
      --algo Kelsomir --tumor_sample tumor --normal_sample normal --disable_detector sv \
      --bam_output "$out/$name.bam" "$out/$name.vcf.gz" \
      > /dev/null 2> "$out/$name.err"; then
    echo "Kelsomir ($name) failed" >&2
    exit 1
  fi
  grep -a '^@' "$out/$name.err" | sort > "$out/$name.at" || true
}
run whole '*#1' -t 1
run shards '*#1' -t 2 --traverse_param 50000
if [ ! -s "$out/whole.at" ]; then
  echo "no active region at all" >&2
  exit 1
fi
dups=$(uniq -d "$out/shards.at" | wc -l)
if [ "$dups" != 0 ]; then
  echo "$dups region lines printed twice with shards of 50 kb:" >&2
  uniq -d "$out/shards.at" | head >&2
  exit 1
fi
if ! cmp -s "$out/whole.at" "$out/shards.at"; then
  echo "region lines differ between one thread and shards of 50 kb on two:" >&2
  diff "$out/whole.at" "$out/shards.at" | head >&2
  exit 1
fi
# The haplotype BAM: readable, indexable, and the same records whatever
# the threads and shards (the header holds the command line).
for name in whole shards; do
  if ! samtools quickcheck "$out/$name.bam" || ! samtools index "$out/$name.bam"; then
    echo "haplotype BAM ($name) unreadable" >&2
    exit 1
  fi
  samtools view "$out/$name.bam" > "$out/$name.records"
done
if [ ! -s "$out/whole.records" ]; then
  echo "haplotype BAM without records" >&2
  exit 1
fi
if ! cmp -s "$out/whole.records" "$out/shards.records"; then
  echo "haplotype BAM records differ between one thread and shards of 50 kb on two:" >&2
  diff "$out/whole.records" "$out/shards.records" | cut -c1-200 | head >&2
  exit 1
fi
python3 "$here/../../scripts/truth/novo_active_regions.py" --log "$out/whole.err" --ref "$data/ref.fa" \
  --somatic "$data/somatic.vcf.gz" --regions-only
