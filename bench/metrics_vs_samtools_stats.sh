#!/usr/bin/env bash
# One driver pass of the read metrics that `samtools stats -r ref` also
# reports (AlignmentStat, InsertSizeMetricAlgo, GCBias, MeanQualityByCycle,
# QualDistribution and WgsMetricsAlgo) beside `samtools stats -@N -r ref` on
# the same BAM, at each thread count, over two generated inputs of the
# duplicate-marking benchmark's kind: a 2 Mb and a 20 Mb genome at about
# 18x. Prints wall and CPU seconds, peak resident memory and the load
# average as each run started, our wall time over samtools' (target: at
# most 1.00 at 1 and 8 threads) and our speed-up from the first thread
# count to the last (target: above 1).
#   bench/metrics_vs_samtools_stats.sh [build-dir] [data-dir]
# data-dir (default build-dir/stats-data) caches the inputs in
# data-dir-2mb and data-dir-20mb; QM_BENCH_SIZES picks them (default
# "2mb 20mb"), QM_BENCH_THREADS the thread counts (default "1 8") and
# QM_BENCH_REPEAT how many times each side runs (default 1; the fastest
# run is reported). QM_BENCH_20MB_BAM (an indexed, coordinate-sorted BAM)
# with QM_BENCH_20MB_REF (its faidx-indexed FASTA) stand in for the
# generated 20 Mb input, e.g. a 30x tumour BAM of the somatic benchmark;
# they are only read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/stats-data}
read -r -a sizes <<< "${QM_BENCH_SIZES:-2mb 20mb}"
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
repeat=${QM_BENCH_REPEAT:-1}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
[[ $repeat =~ ^[0-9]+$ && $repeat -gt 0 ]] || { echo "QM_BENCH_REPEAT must be a positive integer" >&2; exit 1; }
qm_need samtools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best NAME COMMAND: the fastest of $repeat runs as qm_timed_row prints it.
best() {
  local i line out=""
  for ((i = 0; i < repeat; i++)); do
    line=$(qm_timed_row "$work" "$1" "$2")
    if [[ -z $out ]] || python3 -c "import sys; sys.exit(0 if $(cut -d' ' -f2 <<< "$line") < $(cut -d' ' -f2 <<< "$out") else 1)"; then
      out=$line
    fi
  done
  echo "$out"
}

printf '%-6s %-26s %8s %8s %8s %6s %10s\n' input run wall-s cpu-s peak-MB load ours/peer
for size in "${sizes[@]}"; do
  case $size in
    2mb) pairs=180000 genome=2000000 ;;
    20mb) pairs=1800000 genome=20000000 ;;
    *) echo "QM_BENCH_SIZES holds 2mb and/or 20mb, not '$size'" >&2; exit 1 ;;
  esac
  dir="$data-$size"
  if [[ $size == 20mb && -n ${QM_BENCH_20MB_BAM:-} ]]; then
    in=$QM_BENCH_20MB_BAM
    ref=${QM_BENCH_20MB_REF:?QM_BENCH_20MB_REF must name the reference of QM_BENCH_20MB_BAM}
    [[ -s $in && -s $ref && -s $ref.fai ]] || { echo "need $in, $ref and $ref.fai" >&2; exit 1; }
    [[ -s $in.bai || -s ${in%.bam}.bai || -s $in.csi ]] || { echo "$in has no index" >&2; exit 1; }
  else
    qm_dedup_data "$dir" "$pairs" "$genome"
    ref="$dir/ref.fa"
    in="$dir/in.bam"
  fi
  cat "$in" "$ref" > /dev/null
  algos="--algo AlignmentStat $work/as.txt --algo InsertSizeMetricAlgo $work/is.txt"
  algos+=" --algo GCBias --summary $work/gcs.txt $work/gc.txt --algo MeanQualityByCycle $work/mq.txt"
  algos+=" --algo QualDistribution $work/qd.txt --algo WgsMetricsAlgo $work/wgs.txt"
  first=""
  for n in "${threads[@]}"; do
    read -r _ swall scpu smem sload < <(best stats "samtools stats -@$n -r $ref $in > $work/stats.txt")
    read -r _ wall cpu mem load < <(best ours "$driver -t $n -r $ref -i $in $algos")
    printf '%-6s %-26s %8.2f %8.2f %8d %6s %10s\n' "$size" "samtools stats -@$n" "$swall" "$scpu" "$smem" "$sload" "-"
    printf '%-6s %-26s %8.2f %8.2f %8d %6s %10.2f\n' "$size" "driver -t $n (6 algos)" "$wall" "$cpu" "$mem" "$load" \
      "$(python3 -c "print($wall / $swall)")"
    [[ -n $first ]] || first=$wall
  done
  if (( ${#threads[@]} > 1 )); then
    printf '%-6s speed-up from -t %s to -t %s: %.2f (target: above 1)\n' "$size" "${threads[0]}" "${threads[-1]}" \
      "$(python3 -c "print($first / $wall)")"
  fi
done
echo "target: ours/peer at most 1.00 at every thread count; load average $(cut -d' ' -f1-3 /proc/loadavg)"
