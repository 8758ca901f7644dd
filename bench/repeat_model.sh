#!/usr/bin/env bash
# RepeatModel beside RepeatStat on the same 30x BAM of the germline truth
# harness (scripts/truth/run_truth.sh), at -t 1 and -t 8: wall time, CPU
# seconds and peak memory of each run, and the ratio of RepeatModel to
# RepeatStat at each thread count. The target is a ratio of at most 1 (no
# slower than RepeatStat). Both must end with status 0 and RepeatModel's
# model file must be readable text.
#   bench/repeat_model.sh [build-dir] [harness-dir]
# harness-dir (default build-dir/truth-harness) holds data/ref.fa and
# data/reads.bam, made there by run_truth.sh when missing (QM_TRUTH_* set it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
harness=${2:-$build/truth-harness}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
qm_need samtools python3 /usr/bin/time
if [[ ! -s $harness/data/reads.bam.bai ]]; then
  echo "making the harness slice in $harness; this takes a while" >&2
  bash "$here/../scripts/truth/run_truth.sh" "$harness" > /dev/null
fi
ref="$harness/data/ref.fa"
in="$harness/data/reads.bam"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$in" "$ref" > /dev/null

declare -A wall mem cpu
for t in 1 8; do
  for algo in RepeatStat RepeatModel; do
    out="$work/$algo.$t.txt"
    read -r w m < <(qm_timed "$work" "'$driver' -t $t -r '$ref' -i '$in' --algo $algo --detail '$out.detail' '$out'")
    cpu[$algo.$t]=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$work/time")
    wall[$algo.$t]=$w
    mem[$algo.$t]=$m
  done
  awk -F'\t' 'NF < 5 {bad = 1} END {exit bad}' "$work/RepeatModel.$t.txt" ||
    { echo "RepeatModel -t $t: a model line has fewer than five fields" >&2; exit 1; }
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %8s %10s %10s %10s\n' algo threads wall_s cpu_s peak_MB
for t in 1 8; do
  for algo in RepeatStat RepeatModel; do
    printf '%-12s %8s %10s %10s %10s\n' "$algo" "$t" "${wall[$algo.$t]}" "${cpu[$algo.$t]}" "${mem[$algo.$t]}"
  done
done
for t in 1 8; do
  python3 -c "import sys; m, s = float(sys.argv[1]), float(sys.argv[2]); print(f'-t {sys.argv[3]}: RepeatModel / RepeatStat wall {m / max(s, 0.01):.2f} (target <= 1)')" \
    "${wall[RepeatModel.$t]}" "${wall[RepeatStat.$t]}" "$t"
done
