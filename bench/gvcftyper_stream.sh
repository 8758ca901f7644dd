#!/usr/bin/env bash
# The streaming path beside the shard path: GVCFtyper on INPUTS synthetic
# single-sample gVCFs (the data of gvcftyper_scale.sh, over LENGTH bases) at
# THREADS threads, once through the shard engines and once with
# --io_threads IO; prints each run's wall time, time per input and peak RSS,
# the wall-time ratio, and whether the stream stayed within 2 GiB.
#   bench/gvcftyper_stream.sh [build-dir] [data-dir] [inputs] [threads] [io-threads] [length]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
data=${2:-$build/gvcftyper-stream-bench}
inputs=${3:-500}
threads=${4:-8}
io=${5:-4}
export GVCF_BENCH_LENGTH=${6:-2000000}
[[ $io =~ ^[0-9]+$ && $io -gt 0 ]] || { echo "io-threads must be a positive integer" >&2; exit 1; }

shard=$("$here/gvcftyper_scale.sh" "$build" "$data" "$inputs" "$threads")
stream=$("$here/gvcftyper_scale.sh" "$build" "$data" "$inputs" "$threads" --io_threads "$io")
echo "shard path:"
echo "$shard"
echo "streaming path (--io_threads $io):"
echo "$stream"
# "wall W s  cpu C s  per input P ms  peak RSS R MB"
field() { awk -v k="$2" '$1 == "wall" { for (i = 1; i <= NF; ++i) if ($i == k) print $(i + 1) }' <<< "$1"; }
awk -v a="$(field "$shard" wall)" -v b="$(field "$stream" wall)" -v r="$(field "$stream" RSS)" 'BEGIN {
  printf "stream / shard wall time: %.2f\n", b / a
  printf "stream peak RSS %.1f MB: %s\n", r, r <= 2048 ? "within 2 GiB" : "OVER 2 GiB"
}'
