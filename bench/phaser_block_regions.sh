#!/usr/bin/env bash
# The phaser's working-block stages on generated regions of 200 and 2,000
# SNPs (one per kilobase, 5 % of them where the haplotypes agree) with 30x
# reads of 15 kb from two haplotypes (1 % base errors, fixed seeds;
# tests/support/phaser_region_gen.h), on one thread: the extension of a
# trusted range of three events to the whole region, the update of the
# grown block and its conversion to an output block with BED regions, in
# seconds per region (mean over the regions run), with the peak RSS of the
# whole run (the generated reads included). No peer tool does these stages
# alone; the speed target of the phaser against its peer belongs to the
# whole region phasing.
#   bench/phaser_block_regions.sh [build-dir] [regions]
set -euo pipefail
build=${1:-build}
regions=${2:-5}
[[ $regions =~ ^[0-9]+$ && $regions -gt 0 ]] || { echo "regions must be a positive integer" >&2; exit 1; }
run=""
for d in "$build/bench/phaser_block_run" "$build/tests/phaser_block_run"; do [[ -x $d ]] && { run=$d; break; }; done
[[ -n $run ]] || { echo "no phaser_block_run under $build: configure with -DQM_TESTS=ON and build it" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-8s %11s %11s %11s %11s %9s %s\n' events extend update generate total-s peak-MB load
for events in 200 2000; do
  /usr/bin/time -v -o "$work/time" "$run" "$events" "$regions" 30 15000 123 > "$work/out"
  get() { awk -v k="$1" '$1 == k { print $2 }' "$work/out"; }
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/time")
  printf '%-8s %11s %11s %11s %11s %9s %s\n' "$events" "$(get extend)" "$(get update)" "$(get generate)" \
    "$(get total)" "$peak" "$(cut -d' ' -f1 /proc/loadavg)"
  grep '^last region' "$work/out" | sed "s/^/  /"
done
