#!/usr/bin/env bash
# TNhaplotyper's outputs on the small somatic harness pair (the run
# tests/truth/tnhaplotyper_pair_run.sh makes in WORKDIR once per test run;
# made here if missing): the run ends with status 0 and leaves in its output
# folder only what it was asked for, a VCF with its index that bcftools reads,
# a haplotype BAM that samtools accepts with the caller's @PG line, and the
# area table's header; the VCF's REF bases, columns, order and uniqueness, the
# haplotype BAM's order and tags, and a run with many shard seams against the
# default one.
#   tests/truth/tnhaplotyper_harness_outputs.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: tnhaplotyper_harness_outputs.sh WORKDIR DRIVER}
driver=${2:?usage: tnhaplotyper_harness_outputs.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
data=$work/data
[ -e "$work/tnhaplotyper_pair/done" ] || bash "$here/tnhaplotyper_pair_run.sh" "$work" "$driver"
out=$work/tnhaplotyper_pair/out
fail() { echo "tnhaplotyper outputs: $*" >&2; exit 1; }
listed=$(cd "$out" && ls -A | sort | tr '\n' ' ')
[ "$listed" = "area.txt calls.vcf.gz calls.vcf.gz.tbi hap.bam hap.bam.bai " ] || fail "files left: $listed"
bcftools view -h "$out/calls.vcf.gz" > /dev/null || fail "bcftools cannot read the VCF"
tabix -l "$out/calls.vcf.gz" > /dev/null || fail "tabix cannot read the index"
samtools quickcheck "$out/hap.bam" || fail "samtools quickcheck fails on the haplotype BAM"
samtools view -H "$out/hap.bam" | grep -q $'^@PG\tID:quillmar-TNhaplotyper\t' || fail "no @PG of the caller"
head -n 1 "$out/area.txt" | grep -q $'^#chr\tstart\tend\t' || fail "area table header: $(head -n 1 "$out/area.txt")"
awk -F'\t' '!/^#/ && ($7 < 0 || $7 > 1 || $8 < 0 || $8 > 1) { print; exit 1 }' "$out/area.txt" ||
  fail "area table ratio outside [0, 1]"

# The VCF: REF bases that match the reference, the tumour's column first,
# records in the header's contig order and by position, none twice.
checks=$work/tnhaplotyper_checks
rm -rf "$checks"
mkdir -p "$checks"
bcftools norm -c e -f "$data/ref.fa" -o /dev/null "$out/calls.vcf.gz" 2> "$checks/norm.err" ||
  fail "bcftools norm -c e rejects the VCF: $(head -n 3 "$checks/norm.err")"
[ "$(bcftools query -l "$out/calls.vcf.gz" | tr '\n' ' ')" = "tumor normal " ] ||
  fail "sample columns: $(bcftools query -l "$out/calls.vcf.gz" | tr '\n' ' ')"
# sorted_once FILE: fails on a record before its predecessor or the same
# record twice (contig order as the header lists it).
sorted_once() {
  zcat "$1" | awk -F'\t' '/^##contig=<ID=/ { id = $0; sub(/^##contig=<ID=/, "", id); sub(/[,>].*/, "", id); rank[id] = ++n; next }
    /^#/ { next }
    { r = rank[$1]; if (r < lr || (r == lr && $2 < lp)) { print "out of order: " $1 ":" $2; bad = 1 }
      k = $1 FS $2 FS $4 FS $5; if (k in seen) { print "twice: " k; bad = 1 }
      seen[k] = 1; lr = r; lp = $2 }
    END { exit bad }'
}
sorted_once "$out/calls.vcf.gz" || fail "VCF records out of order or repeated"
n_calls=$(bcftools view -H "$out/calls.vcf.gz" | wc -l)
[ "$n_calls" -gt 0 ] || fail "no call on the harness pair"

# The haplotype BAM: indexable, listed in coordinate order, and every record
# tagged with its region (reads also with their own index in it).
samtools index "$out/hap.bam" "$checks/hap.bam.bai" || fail "samtools index rejects the haplotype BAM"
samtools view "$out/hap.bam" | awk -F'\t' '
  { if ($3 == lc && $4 < lp) { print "out of order: " $1 " " $3 ":" $4; exit 1 }
    if ($3 != lc) { if ($3 in done) { print "contig again: " $3; exit 1 } done[lc] = 1 }
    lc = $3; lp = $4; zh = zr = ""
    for (i = 12; i <= NF; i++) { if ($i ~ /^ZH:Z:/) zh = substr($i, 6); if ($i ~ /^ZR:Z:/) zr = substr($i, 6) }
    if ($1 == "HAPLOTYPE") { if (zh !~ /^A[0-9]+_[0-9]+_H[0-9]+$/ || zr != "") { print "haplotype tags: " $0; exit 1 } }
    else if (zh !~ /^A[0-9]+_[0-9]+_H-?[0-9]+$/ || zr !~ /^A[0-9]+_[0-9]+_H-?[0-9]+_R[0-9]+$/ || index(zr, zh "_R") != 1 || $5 > 254) {
      print "read tags: " $0; exit 1 } }' > "$checks/bam.err" || fail "haplotype BAM: $(head -c 300 "$checks/bam.err")"

# Shards of 10 kb walked in steps of 1 kb put many seams inside active
# regions: still no record twice or out of order, and nearly every record is
# the one the default shards give (on the last contig alone, to keep the
# test short).
last=$(tail -n 1 "$data/ref.fa.fai" | cut -f1)
"$driver" -t 2 --traverse_param 10000/1000 -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
  --interval "$last" --algo TNhaplotyper --tumor_sample tumor --normal_sample normal "$checks/small_shards.vcf.gz" \
  2> "$checks/small_shards.log" || fail "small shards: status $? (see $checks/small_shards.log)"
sorted_once "$checks/small_shards.vcf.gz" || fail "small shards: records out of order or repeated"
n_calls=$(bcftools view -H "$out/calls.vcf.gz" "$last" | wc -l)
[ "$n_calls" -gt 0 ] || fail "no call on $last"
bcftools view -H "$out/calls.vcf.gz" "$last" | sort > "$checks/default.txt"
bcftools view -H "$checks/small_shards.vcf.gz" | sort > "$checks/small.txt"
same=$(comm -12 "$checks/default.txt" "$checks/small.txt" | wc -l)
small=$(wc -l < "$checks/small.txt")
most=$((n_calls > small ? n_calls : small))
echo "small shards on $last: $same of $most records identical (default $n_calls, small shards $small)"
[ $((same * 1000)) -ge $((most * 999)) ] || fail "small shards: only $same of $most records identical"
echo "tnhaplotyper outputs: all present and accepted by the peers"
