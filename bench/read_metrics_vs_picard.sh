#!/usr/bin/env bash
# The six read-level metrics algos in one driver pass (AlignmentStat,
# MeanQualityByCycle, QualDistribution, BaseDistributionByCycle,
# QualityYield, InsertSizeMetricAlgo) and WgsMetricsAlgo at -t 1 and -t 8,
# beside `PicardCommandLine CollectMultipleMetrics` with the six matching
# programs in its one pass plus `CollectWgsMetrics` (which that pass cannot
# run), on the duplicate-marking benchmark's BAM. Prints wall
# times, peak resident memory and Picard's time over ours (the speed-up).
#   bench/read_metrics_vs_picard.sh [build-dir] [data-dir] [pairs] [genome-length]
# data-dir, pairs and genome-length as for bench/dedup_vs_samtools_picard.sh,
# whose cached input this shares; QM_BENCH_THREADS sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need samtools PicardCommandLine
command -v Rscript > /dev/null || { echo "R not installed: Picard's chart tools need it" >&2; exit 1; }
qm_dedup_data "$data" "$pairs" "$genome"
ref="$data/ref.fa"
in="$data/in.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -s ${ref%.fa}.dict ]] || samtools dict -o "${ref%.fa}.dict" "$ref"
cat "$in" "$ref" > /dev/null

timed() { qm_timed "$work" "$1"; }

algos="--algo AlignmentStat $work/as.txt --algo MeanQualityByCycle $work/mq.txt --algo QualDistribution $work/qd.txt"
algos+=" --algo BaseDistributionByCycle $work/bd.txt --algo QualityYield $work/qy.txt"
algos+=" --algo InsertSizeMetricAlgo $work/is.txt --algo WgsMetricsAlgo $work/wgs.txt"
read -r pwall pmem < <(timed "PicardCommandLine CollectMultipleMetrics I=$in O=$work/picard R=$ref VALIDATION_STRINGENCY=SILENT \
  PROGRAM=null PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=MeanQualityByCycle \
  PROGRAM=QualityScoreDistribution PROGRAM=CollectBaseDistributionByCycle PROGRAM=CollectQualityYieldMetrics \
  PROGRAM=CollectInsertSizeMetrics")
read -r wwall wmem < <(timed "PicardCommandLine CollectWgsMetrics I=$in O=$work/picard.wgs R=$ref VALIDATION_STRINGENCY=SILENT")
pwall=$(python3 -c "print($pwall + $wwall)")
pmem=$(( pmem > wmem ? pmem : wmem ))
printf '%-22s %9s %9s %12s\n' run seconds peak-MB picard/ours
printf '%-22s %9.2f %9d %12s\n' "Picard (two runs)" "$pwall" "$pmem" "-"
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $ref -i $in $algos")
  printf '%-22s %9.2f %9d %12.2f\n' "driver -t $n" "$wall" "$mem" "$(python3 -c "print($pwall / $wall)")"
done
echo "target: picard/ours at least 10 at -t 8; load average $(cut -d' ' -f1-3 /proc/loadavg)"
