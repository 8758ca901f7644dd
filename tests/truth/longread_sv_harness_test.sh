#!/usr/bin/env bash
# The long-read SV harness on its CI slice (about 500 kb, about 20 SVs, made
# once per build folder and kept): the truth describes the haplotypes the
# reads come from, the same seed makes the same truth and reads, nearly every
# read maps, and every planted deletion shows in the alignments. With the
# driver: LongReadSV's stage 0 finds link signatures of every planted
# deletion and insertion, writes the same files at 1, 4 and 8 threads, and
# refuses reads aligned with hard clips (minimap2 without -Y); stage 1 from
# that signature file writes the same candidates at 1, 4 and 8 threads, with
# a candidate of the right kind and size at the planted deletions and
# insertions and at half the dispersed copies; stage 2 from those candidates
# and the whole run write the same records at 1 and 8 threads, calling every
# planted deletion and insertion with at most four false calls of each kind.
#   tests/truth/longread_sv_harness_test.sh WORKDIR [DRIVER]
set -euo pipefail
work=${1:?usage: longread_sv_harness_test.sh WORKDIR [DRIVER]}
driver=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../../scripts"
data="$work/data"
QM_LRSV_THREADS=3 bash "$scripts/truth/run_longread_sv.sh" "$work" "truth=cp $data/truth.vcf.gz {out}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "longread_sv_harness_test: $*" >&2; exit 1; }

# The truth scores perfectly against itself.
awk -F'\t' 'NR > 1 && $1 == "truth" && $5 != 0 { bad = 1 } END { exit bad }' "$work/sv_scores.tsv" \
  || fail "the truth does not match itself: $(cat "$work/sv_scores.tsv")"

# The comparator's long-read mode: the truth against itself scores F1 1 on
# deletions and insertions; a call 400 bases away matches, one 600 away
# does not, nor one of 0.69 the truth's size.
score() { python3 "$scripts/truth/compare_sv.py" --truth "$1" --calls "$2" --name x --longread | awk -F'\t' -v t="$3" '$2 == t { print $3 }'; }
gzip -dc "$data/truth.vcf.gz" > "$tmp/self.vcf"
for kind in DEL INS; do
  python3 "$scripts/truth/compare_sv.py" --truth "$data/truth.vcf.gz" --calls "$tmp/self.vcf" --name self --longread \
    | awk -F'\t' -v t="$kind" '$2 == t && $8 != "1.0000" { bad = 1 } END { exit bad }' \
    || fail "the truth's $kind F1 against itself is not 1"
done
lrvcf() {
  printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=250000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n'
  printf 'chr1\t%s\t.\tA\t<DEL>\t.\tPASS\tSVTYPE=DEL;SVLEN=-%s;END=%s\tGT\t0/1\n' "$1" "$2" "$(($1 + $2))"
}
lrvcf 10000 1000 > "$tmp/t.vcf"
lrvcf 10400 1000 > "$tmp/c400.vcf"
lrvcf 10600 1000 > "$tmp/c600.vcf"
lrvcf 10000 690 > "$tmp/c069.vcf"
[ "$(score "$tmp/t.vcf" "$tmp/c400.vcf" DEL)" = 1 ] || fail "a deletion 400 bases away does not match"
[ "$(score "$tmp/t.vcf" "$tmp/c600.vcf" DEL)" = 0 ] || fail "a deletion 600 bases away matches"
[ "$(score "$tmp/t.vcf" "$tmp/c069.vcf" DEL)" = 0 ] || fail "a deletion of 0.69 the size matches"

# Applying the truth to the reference gives the haplotypes.
gzip -dc "$data/truth.vcf.gz" > "$tmp/truth.vcf"
for hap in 1 2; do
  python3 "$scripts/truth/apply_sv_truth.py" "$data/ref.fa" "$tmp/truth.vcf" "$hap" "$tmp/hap$hap.fa"
  cmp -s "$tmp/hap$hap.fa" "$data/hap$hap.fa" || fail "truth applied to the reference differs from hap$hap.fa"
done
[ "$(grep -vc '^#' "$tmp/truth.vcf")" -ge 18 ] || fail "fewer than 18 truth records"
grep -q 'SOURCE=' "$tmp/truth.vcf" || fail "no dispersed copy planted"
grep -q 'SVTYPE=BND' "$tmp/truth.vcf" || fail "no translocation planted"
grep -q 'chrUn_decoy_sequence_1' "$data/ref.fa.fai" || fail "no decoy contig"
! grep -q '^chrUn_decoy' "$tmp/truth.vcf" || fail "an SV on the decoy"

# The same seed gives the same truth and reads.
python3 "$scripts/synth_ref.py" "$tmp/ref.fa" 5 chr1:250000 chr2:200000 chrUn_decoy_sequence_1:50000
cmp -s "$tmp/ref.fa" "$data/ref.fa" || fail "the reference is not reproducible"
python3 "$scripts/truth/plant_longread_sv.py" "$tmp/ref.fa" 5 "$tmp" chrUn_decoy_sequence_1
cmp -s "$tmp/truth.vcf" <(gzip -dc "$data/truth.vcf.gz") || fail "the truth is not reproducible"
for hap in 1 2; do
  python3 "$scripts/truth/simulate_long_reads.py" "$tmp/hap$hap.fa" $((500 + hap)) 10 "h${hap}_" accurate \
    > "$tmp/reads$hap.fq" &
done
wait %1 && wait %2 || fail "simulate_long_reads.py failed"
cat "$tmp/reads1.fq" "$tmp/reads2.fq" | gzip -n | cmp -s - "$data/reads.fq.gz" || fail "the reads are not reproducible"

# Nearly every read maps, and every planted deletion shows.
total=$(samtools view -c -F 0x900 "$data/reads.bam")
mapped=$(samtools view -c -F 0x904 "$data/reads.bam")
python3 -c "import sys; sys.exit(0 if $mapped >= 0.99 * $total else 1)" || fail "only $mapped of $total reads map"
python3 "$scripts/truth/check_longread_sv.py" deletions "$data/truth.vcf.gz" "$data/reads.bam" > "$tmp/dels.txt" \
  || fail "planted deletions missing from the alignments: $(cat "$tmp/dels.txt")"

[ -n "$driver" ] || exit 0
# Stage 0: the same files at any thread count, and signatures at every
# planted deletion and insertion.
for t in 1 4 8; do
  "$driver" -t "$t" -r "$data/ref.fa" -i "$data/reads.bam" --algo LongReadSV --stage 0 \
    --signature "$tmp/sig$t.txt" "$tmp/out$t.vcf" 2> "$tmp/run$t.log" || fail "stage 0 at -t $t: $(tail -3 "$tmp/run$t.log")"
  grep -q '^fetch: ' "$tmp/run$t.log" || fail "no fetch timer in the report at -t $t"
done
for t in 4 8; do
  cmp -s "$tmp/sig1.txt" "$tmp/sig$t.txt" || fail "signature file differs at -t $t"
  cmp -s "$tmp/sig1.txt.align" "$tmp/sig$t.txt.align" || fail "align file differs at -t $t"
done
python3 "$scripts/truth/check_longread_sv.py" signatures "$data/truth.vcf.gz" "$tmp/sig1.txt" > "$tmp/sigs.txt" \
  || fail "planted SVs without signatures: $(cat "$tmp/sigs.txt")"

# Stage 1 from the signature file: the same candidates at any thread count,
# at the planted deletions and insertions (the dispersed copies through the
# pieces aligned at their sources).
for t in 1 4 8; do
  "$driver" -t "$t" -r "$data/ref.fa" -i "$data/reads.bam" --algo LongReadSV --stage 1 --signature "$tmp/sig1.txt" \
    --candidate "$tmp/cand$t.txt" "$tmp/out$t.vcf" 2> "$tmp/cluster$t.log" \
    || fail "stage 1 at -t $t: $(tail -3 "$tmp/cluster$t.log")"
  grep -q '^cluster: ' "$tmp/cluster$t.log" || fail "no cluster timer in the report at -t $t"
done
for t in 4 8; do
  cmp -s "$tmp/cand1.txt" "$tmp/cand$t.txt" || fail "candidate file differs at -t $t"
done
python3 "$scripts/truth/check_longread_sv.py" candidates "$data/truth.vcf.gz" "$tmp/cand1.txt" > "$tmp/cands.txt" \
  || fail "planted SVs without candidates: $(cat "$tmp/cands.txt")"

# Stage 2 from those candidates, and the whole run, at 1 and 8 threads: the
# same records (the command line aside), every planted deletion and
# insertion called with its genotype, and few false calls of either kind.
for t in 1 8; do
  "$driver" -t "$t" -r "$data/ref.fa" -i "$data/reads.bam" --algo LongReadSV --stage 2 --candidate "$tmp/cand1.txt" \
    "$tmp/called$t.vcf.gz" 2> "$tmp/call$t.log" || fail "stage 2 at -t $t: $(tail -3 "$tmp/call$t.log")"
  "$driver" -t "$t" -r "$data/ref.fa" -i "$data/reads.bam" --algo LongReadSV "$tmp/whole$t.vcf.gz" \
    2> "$tmp/whole$t.log" || fail "whole run at -t $t: $(tail -3 "$tmp/whole$t.log")"
done
records() { gzip -dc "$1" | grep -v '^##QuillmarCommandLine'; }
records "$tmp/called1.vcf.gz" > "$tmp/called1.txt"
for run in called8 whole1 whole8; do
  records "$tmp/$run.vcf.gz" | cmp -s "$tmp/called1.txt" - || fail "$run.vcf.gz differs from stage 2 at -t 1"
done
python3 "$scripts/truth/compare_sv.py" --truth "$data/truth.vcf.gz" --calls "$tmp/called1.vcf.gz" --name lrsv \
  --longread > "$tmp/calls.tsv"
# Columns: caller, type, TP, FP, FN, recall, precision, F1, seconds, genotype concordance.
for kind in DEL INS; do
  awk -F'\t' -v t="$kind" '$2 == t { found = 1; if ($3 == 0 || $5 != 0 || $4 > 4 || $10 < 0.9) bad = 1 }
    END { exit !found || bad }' "$tmp/calls.tsv" \
    || fail "LongReadSV's $kind calls: missed, false or mistyped ones: $(grep -P "\t$kind\t" "$tmp/calls.tsv")"
done
awk -F'\t' '$2 == "DEL" || $2 == "INS" { printf "longread_sv_harness_test: %s %d found, %d false\n", $2, $3, $4 }' \
  "$tmp/calls.tsv"

# Reads of split alignments, aligned again without -Y: supplementary records
# carry hard clips, which the stage refuses.
samtools view -f 0x800 "$data/reads.bam" | cut -f1 | sort -u | head -20 > "$tmp/split.txt"
[ -s "$tmp/split.txt" ] || fail "no split alignments in the slice"
samtools view -b -N "$tmp/split.txt" -F 0x900 "$data/reads.bam" | samtools fastq - 2> /dev/null > "$tmp/split.fq"
minimap2 -ax map-hifi -t 2 -R '@RG\tID:lr1\tSM:sample' "$data/ref.fa" "$tmp/split.fq" 2> /dev/null \
  | samtools sort -o "$tmp/hard.bam" - 2> /dev/null
samtools index "$tmp/hard.bam"
set +e
"$driver" -t 2 -r "$data/ref.fa" -i "$tmp/hard.bam" --algo LongReadSV --stage 0 --signature "$tmp/hsig.txt" \
  "$tmp/hard.vcf" 2> "$tmp/hard.log"
status=$?
set -e
[ "$status" -eq 255 ] || fail "hard-clipped reads gave status $status"
grep -q "LongReadSV: can't support read with hardclip" "$tmp/hard.log" || fail "no hard-clip message: $(tail -3 "$tmp/hard.log")"
echo "longread_sv_harness_test: passed"
