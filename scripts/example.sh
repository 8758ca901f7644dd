#!/usr/bin/env bash
# Builds the driver and runs the germline road on the bundled example
# (examples/ref.fa, examples/reads.bam): a copy through ReadWriter, duplicate
# marking, variant calling (VCF and gVCF), base-quality recalibration and its
# apply pass, and read metrics. Each output is checked by its peer tool
# (samtools, bcftools) or by its header line.
#
# QM_BUILD_DIR names a build folder to reuse (CI points it at the test
# build); without it the driver is built with link-time optimisation in
# build-example/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if [ -n "${QM_BUILD_DIR:-}" ]; then
  build=$QM_BUILD_DIR
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
else
  build=build-example
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_LTO=ON -DQM_TESTS=OFF
fi
cmake --build "$build" --target driver -j "$(nproc)"
driver=$build/src/driver

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ref=examples/ref.fa
reads=examples/reads.bam
threads=$(nproc)
start=$SECONDS

step() { printf '\n== %s\n' "$*"; }
# The driver's progress and timer lines go to a log per run; a failed run
# prints its log and ends the example with the driver's status.
runs=0
run_driver() {
  runs=$((runs + 1))
  local log="$out/driver.$runs.log" status=0
  "$driver" "$@" 2>"$log" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "example: the driver failed with status $status: $driver $*" >&2
    exit "$status"
  fi
}
# Every peer check reads its whole input before anything is printed, so no
# reader closes a pipe early (a pipeline under pipefail would then fail at
# random with SIGPIPE).
first_lines() { local n=$1 text=$2; sed -n "1,${n}p" <<<"$text"; }
check_metrics() {
  local file=$1 head
  head=$(sed -n 1p "$file")
  case "$head" in
    "#QuillmarCommandLine: "*) echo "$(basename "$file"): $(grep -vc '^#' "$file") table lines" ;;
    *) echo "example: $file does not start with its command-line header" >&2; exit 1 ;;
  esac
}

step "ReadWriter: copy the reads on $threads threads"
run_driver -t "$threads" -r "$ref" -i "$reads" --algo ReadWriter "$out/copy.bam"
samtools quickcheck -v "$out/copy.bam"
echo "records in: $(samtools view -c "$reads")  records out: $(samtools view -c "$out/copy.bam")"

step "LocusCollector then Dedup: mark duplicates"
run_driver -t "$threads" -r "$ref" -i "$reads" --algo LocusCollector "$out/score.txt.gz"
run_driver -t "$threads" -r "$ref" -i "$reads" \
  --algo Dedup --score_info "$out/score.txt.gz" --metrics "$out/dedup_metrics.txt" "$out/dedup.bam"
samtools quickcheck -v "$out/dedup.bam"
check_metrics "$out/dedup_metrics.txt"
echo "reads flagged as duplicates: $(samtools view -c -f 0x400 "$out/dedup.bam")"

step "Haplotyper: variant calls and a gVCF in one pass"
run_driver -t "$threads" -r "$ref" -i "$out/dedup.bam" \
  --algo Haplotyper "$out/calls.vcf.gz" \
  --algo Haplotyper --emit_mode gvcf "$out/calls.g.vcf.gz"
calls=$(bcftools view -H "$out/calls.vcf.gz")
blocks=$(bcftools view -H "$out/calls.g.vcf.gz")
echo "calls: $(bcftools view -H -v snps "$out/calls.vcf.gz" | wc -l) SNPs, $(bcftools view -H -v indels "$out/calls.vcf.gz" | wc -l) indels"
echo "gVCF lines: $(wc -l <<<"$blocks")"
echo "first calls (CHROM POS REF ALT QUAL):"
first_lines 3 "$calls" | cut -f 1,2,4,5,6

step "QualCal: recalibration table (the first calls stand in for known sites)"
run_driver -t "$threads" -r "$ref" -i "$out/dedup.bam" \
  --algo QualCal -k "$out/calls.vcf.gz" "$out/recal.table"
table_head=$(sed -n 1p "$out/recal.table")
case "$table_head" in
  "#:QUILLMAR_QCAL_TABLE"*) echo "recal.table: $table_head" ;;
  *) echo "example: recal.table does not start with its table header" >&2; exit 1 ;;
esac

step "-q pass: recalibrated reads and read metrics in one pass"
run_driver -t "$threads" -r "$ref" -i "$out/dedup.bam" -q "$out/recal.table" \
  --algo ReadWriter "$out/recal.bam" \
  --algo AlignmentStat "$out/aln_metrics.txt" \
  --algo InsertSizeMetricAlgo "$out/is_metrics.txt" \
  --algo WgsMetricsAlgo "$out/wgs_metrics.txt"
samtools quickcheck -v "$out/recal.bam"
echo "recalibrated records: $(samtools view -c "$out/recal.bam")"
for m in aln_metrics is_metrics wgs_metrics; do check_metrics "$out/$m.txt"; done

printf '\nexample: all steps passed in %d s\n' "$((SECONDS - start))"
