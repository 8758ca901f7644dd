#!/usr/bin/env bash
# Makes (once, cached) the active regions the assembly benchmarks share: a
# synthetic genome with 30x dwgsim reads aligned by bwa mem
# (scripts/make-test-data.sh), cut into 300-base active regions every 1000
# bases, each padded by 100 bases on both sides; the window's reference bases
# and the bases and qualities of every mapped read overlapping the window.
#   bench/assembly_regions.sh DATA-DIR  -> DATA-DIR/regions.txt
# Format: "R <window bases>", then one "Q <bases> <qualities>" per read.
# The same windows with the reads' alignments go to DATA-DIR/fg_regions.txt:
# "R <0-based start> <window bases>", then per read "A <flag> <1-based pos>
# <mapq> <cigar> <mate contig> <bases> <qualities>".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${1:?usage: assembly_regions.sh DATA-DIR}
length=200000
pairs=$(( length * 30 / 300 ))
if [[ ! -s $data/regions.txt || ! -s $data/fg_regions.txt ]]; then
  [[ -s $data/reads.bam ]] || "$here/../scripts/make-test-data.sh" "$data" 7 "$pairs" "chr1:$length" >&2
  tmp=$data/regions.tmp
  fgtmp=$data/fg_regions.tmp
  : > "$tmp"
  : > "$fgtmp"
  for (( start = 1000; start + 400 < length; start += 1000 )); do
    from=$(( start - 100 )) to=$(( start + 400 ))
    window=$(samtools faidx "$data/ref.fa" "chr1:$(( from + 1 ))-$to" | tail -n +2 | tr -d '\n')
    printf 'R %s\n' "$window" >> "$tmp"
    printf 'R %d %s\n' "$from" "$window" >> "$fgtmp"
    samtools view -F 0xF04 "$data/reads.bam" "chr1:$(( from + 1 ))-$to" |
      awk -v q="$tmp" -v a="$fgtmp" '{print "Q", $10, $11 >> q; print "A", $2, $4, $5, $6, $7, $10, $11 >> a}'
  done
  mv "$fgtmp" "$data/fg_regions.txt"
  mv "$tmp" "$data/regions.txt"
fi
echo "$data/regions.txt"
