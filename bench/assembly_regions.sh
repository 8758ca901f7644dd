#!/usr/bin/env bash
# Makes (once, cached) the active regions the assembly benchmarks share: a
# synthetic genome with 30x dwgsim reads aligned by bwa mem
# (scripts/make-test-data.sh), cut into 300-base active regions every 1000
# bases, each padded by 100 bases on both sides; the window's reference bases
# and the bases and qualities of every mapped read overlapping the window.
#   bench/assembly_regions.sh DATA-DIR  -> DATA-DIR/regions.txt
# Format: "R <window bases>", then one "Q <bases> <qualities>" per read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${1:?usage: assembly_regions.sh DATA-DIR}
length=200000
pairs=$(( length * 30 / 300 ))
if [[ ! -s $data/regions.txt ]]; then
  "$here/../scripts/make-test-data.sh" "$data" 7 "$pairs" "chr1:$length" >&2
  tmp=$data/regions.tmp
  : > "$tmp"
  for (( start = 1000; start + 400 < length; start += 1000 )); do
    from=$(( start - 100 )) to=$(( start + 400 ))
    printf 'R %s\n' "$(samtools faidx "$data/ref.fa" "chr1:$(( from + 1 ))-$to" | tail -n +2 | tr -d '\n')" >> "$tmp"
    samtools view -F 0xF04 "$data/reads.bam" "chr1:$(( from + 1 ))-$to" | awk '{print "Q", $10, $11}' >> "$tmp"
  done
  mv "$tmp" "$data/regions.txt"
fi
echo "$data/regions.txt"
