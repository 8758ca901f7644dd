#!/usr/bin/env bash
# The six read-level metrics algos in one driver pass (AlignmentStat,
# MeanQualityByCycle, QualDistribution, BaseDistributionByCycle,
# QualityYield, InsertSizeMetricAlgo) at -t 1 and -t 8, beside
# `PicardCommandLine CollectMultipleMetrics` with the six matching programs
# in its one pass, on the duplicate-marking benchmark's BAM. Prints wall
# times, peak resident memory and Picard's time over ours (the speed-up).
#   bench/read_metrics_vs_picard.sh [build-dir] [data-dir] [pairs] [genome-length]
# data-dir, pairs and genome-length as for bench/dedup_vs_samtools_picard.sh,
# whose cached input this shares; QM_BENCH_THREADS sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
command -v PicardCommandLine > /dev/null || { echo "PicardCommandLine not installed" >&2; exit 1; }
command -v Rscript > /dev/null || { echo "R not installed: Picard's chart tools need it" >&2; exit 1; }
stamp="pairs=$pairs genome=$genome"
mkdir -p "$data"
if [[ ! -s $data/in.bam.bai || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  # The same input, made the same way, as the duplicate-marking benchmark's.
  echo "making $data ($stamp); this takes a while" >&2
  rm -f "$data/params"
  python3 "$here/../scripts/make_dedup_sam.py" "$data/ref.fa" "$data/raw.sam" 7 "$pairs" \
    "$(( genome * 2 / 3 )),$(( genome - genome * 2 / 3 ))"
  samtools faidx "$data/ref.fa"
  samtools sort -@8 -l 1 -o "$data/in.bam" "$data/raw.sam" 2>/dev/null
  samtools index "$data/in.bam"
  rm -f "$data/raw.sam"
  echo "$stamp" > "$data/params"
fi
[[ -s $data/in.bam.bai ]] || { echo "no BAM in $data" >&2; exit 1; }
ref="$data/ref.fa"
in="$data/in.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -s ${ref%.fa}.dict ]] || samtools dict -o "${ref%.fa}.dict" "$ref"
cat "$in" "$ref" > /dev/null

timed() {
  /usr/bin/time -v -o "$work/time" bash -c "$1" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  python3 - "$work/time" <<'PY'
import sys
t = open(sys.argv[1]).read().splitlines()
get = lambda key: next(l.split(": ", 1)[1] for l in t if l.strip().startswith(key))
parts = get("Elapsed (wall clock) time").split(":")
wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
print(f"{wall:.2f} {int(get('Maximum resident set size')) / 1024:.0f}")
PY
}

algos="--algo AlignmentStat $work/as.txt --algo MeanQualityByCycle $work/mq.txt --algo QualDistribution $work/qd.txt"
algos+=" --algo BaseDistributionByCycle $work/bd.txt --algo QualityYield $work/qy.txt"
algos+=" --algo InsertSizeMetricAlgo $work/is.txt"
read -r pwall pmem < <(timed "PicardCommandLine CollectMultipleMetrics I=$in O=$work/picard R=$ref VALIDATION_STRINGENCY=SILENT \
  PROGRAM=null PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=MeanQualityByCycle \
  PROGRAM=QualityScoreDistribution PROGRAM=CollectBaseDistributionByCycle PROGRAM=CollectQualityYieldMetrics \
  PROGRAM=CollectInsertSizeMetrics")
printf '%-22s %9s %9s %12s\n' run seconds peak-MB picard/ours
printf '%-22s %9.2f %9d %12s\n' "Picard (one pass)" "$pwall" "$pmem" "-"
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $ref -i $in $algos")
  printf '%-22s %9.2f %9d %12.2f\n' "driver -t $n" "$wall" "$mem" "$(python3 -c "print($pwall / $wall)")"
done
echo "target: picard/ours at least 10 at -t 8; load average $(cut -d' ' -f1-3 /proc/loadavg)"
