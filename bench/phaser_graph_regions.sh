#!/usr/bin/env bash
# The phaser's region core on generated regions of 200 and 2,000 SNPs
# (one per kilobase, 5 % of them where the haplotypes agree) with 30x reads
# of 15 kb from two haplotypes (1 % base errors, fixed seeds;
# tests/support/phaser_region_gen.h),
# on one thread: the window clustering, the feature threads and graph
# building, the pruning and the splitting at x shapes, in seconds per
# region (mean over the regions run), with the peak RSS of the whole run.
# No peer tool does these stages alone; the speed target of the phaser
# against its peer belongs to the whole region phasing.
#   bench/phaser_graph_regions.sh [build-dir] [regions]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
regions=${2:-5}
[[ $regions =~ ^[0-9]+$ && $regions -gt 0 ]] || { echo "regions must be a positive integer" >&2; exit 1; }
run=""
for d in "$build/bench/phaser_graph_run" "$build/tests/phaser_graph_run"; do [[ -x $d ]] && { run=$d; break; }; done
[[ -n $run ]] || { echo "no phaser_graph_run under $build: configure with -DQM_TESTS=ON and build it" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-8s %11s %11s %11s %11s %11s %9s %10s %s\n' events clustering graph pruning splitting total-s peak-MB \
  splits/reg load
for events in 200 2000; do
  /usr/bin/time -v -o "$work/time" "$run" "$events" "$regions" 30 15000 123 > "$work/out"
  get() { awk -v k="$1" '$1 == k { print $2 }' "$work/out"; }
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/time")
  splits=$(awk '/^x shapes split per region/ { print $NF }' "$work/out")
  printf '%-8s %11s %11s %11s %11s %11s %9s %10s %s\n' "$events" "$(get clustering)" "$(get graph)" \
    "$(get pruning)" "$(get splitting)" "$(get total)" "$peak" "$splits" "$(cut -d' ' -f1 /proc/loadavg)"
  grep '^last region' "$work/out" | sed "s/^/  /"
done
