#!/usr/bin/env bash
# TNhaplotyper's region calculation on a somatic harness pair
# (scripts/truth/run_somatic.sh; 20 Mb by default) at -t 1 and -t 8: wall
# and CPU seconds, peak memory and the shares of the run's CPU time in the
# "pairhmm", "realign", "build_variants" and "calc_region" timers, beside
# the Haplotyper's "pairhmm" seconds on the tumour BAM alone; pair-HMM
# cells (read bases x haplotype bases) per CPU second of the "pairhmm" timer
# for both (target: the caller's within 10% of the Haplotyper's) and per run,
# and the same for the cells the engines evaluated: a haplotype reuses the
# columns it shares with its sorted neighbour, so a region with many similar
# haplotypes scores several cells per evaluated one and its scored rate says
# more about its haplotype count than about the kernels;
# the 1 -> 8 speed-up of the run and of its pair-HMM step (target at least
# 5x), the step's wall time taken as its share of the run's CPU time.
#   bench/tnhaplotyper_region_calc.sh [build-dir] [data-dir] [contig-length]
# The pair is made once per length and cached in data-dir; QM_BENCH_THREADS
# sets the thread counts. QM_BENCH_ALGO=TNhaplotyper2 measures that caller
# instead, its last share being the "call_region" timer; QM_BENCH_ALGO=
# Kelsomir measures Kelsomir's small-variant caller (bench/tnnovo_pairhmm.sh).
# QM_BENCH_PAIR names a ready pair directory (ref.fa, tumor.bam, normal.bam)
# to use as it is instead, and QM_BENCH_INTERVAL (e.g. s1:1-200000) limits
# every run to that interval, for a quick check on a slice, cut into
# QM_BENCH_SHARDS shards (qm_stretch_traverse in bench_common.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/tnhaplotyper-calc-data}
length=${3:-20000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
algo=${QM_BENCH_ALGO:-TNhaplotyper}
extra=()
case $algo in
  TNhaplotyper) last=calc_region ;;
  TNhaplotyper2) last=call_region ;;
  Kelsomir) last=calc_region extra=(--disable_detector sv) ;;
  *) echo "QM_BENCH_ALGO: TNhaplotyper, TNhaplotyper2 or Kelsomir" >&2; exit 1 ;;
esac
limit=()
if [[ -n ${QM_BENCH_INTERVAL:-} ]]; then
  read -r -a cut <<< "$(qm_stretch_traverse "$QM_BENCH_INTERVAL")"
  limit=(--interval "$QM_BENCH_INTERVAL" "${cut[@]}")
fi
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
[[ $length =~ ^[0-9]+$ ]] || { echo "contig-length must be an integer" >&2; exit 1; }

if [[ -n ${QM_BENCH_PAIR:-} ]]; then
  pair=$QM_BENCH_PAIR
  for f in ref.fa tumor.bam normal.bam; do
    [[ -s $pair/$f ]] || { echo "QM_BENCH_PAIR: no $pair/$f" >&2; exit 1; }
  done
else
  stamp="length=$length"
  if [[ ! -s $data/data/normal.bam.bai || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
    echo "making $data ($stamp); this takes a while" >&2
    rm -rf "$data"
    mkdir -p "$data"
    QM_SOMATIC_CONTIGS="b1:$length" QM_SOMATIC_PEERS= bash "$here/../scripts/truth/run_somatic.sh" "$data" >&2
    echo "$stamp" > "$data/params"
  fi
  pair=$data/data
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every run reports its pair-HMM cells, scored and evaluated ("pairhmm cells:
# N", "pairhmm computed cells: N").
export QUILLMAR_WORK_COUNTERS=1

# The CPU seconds of one named timer in a run's standard error.
timer() { awk -v n="$2:" '$1 == n { print $4 + $6 }' "$1"; }
# Pair-HMM cells per CPU second of the "pairhmm" timer, in millions; with a
# second argument the evaluated cells.
cell_rate() {
  awk -v want="${2:-cells:}" '$1 == "pairhmm" && $2 == want { n = $3 } $1 == "pairhmm" && $2 == "computed" { c = $4 }
       $1 == "pairhmm:" { s = $4 + $6 }
       END { if (want == "computed") n = c; printf "%.0f", (s > 0 ? n / s / 1e6 : 0) }' "$1"
}
# Wall and CPU seconds and peak MB from /usr/bin/time -v.
usage() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
              /User time/ { c += $2 } /System time/ { c += $2 } /Maximum resident/ { m = $2 / 1024 }
              END { printf "%.1f %.1f %.0f", w, c, m }' "$1"
}

printf '%-14s %4s %8s %8s %8s %8s %8s %8s %8s %8s %8s  %s\n' run t wall cpu peakMB pairhmm realign build \
  "${last%_region}" Mcells/s Meval/s load
for t in "${threads[@]}"; do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  /usr/bin/time -v "$driver" -t "$t" -r "$pair/ref.fa" "${limit[@]}" -i "$pair/tumor.bam" -i "$pair/normal.bam" \
    --algo "$algo" --tumor_sample tumor --normal_sample normal "${extra[@]}" "$work/tn$t.vcf.gz" \
    2> "$work/tn$t.err" || { tail "$work/tn$t.err" >&2; exit 1; }
  read -r wall cpu mem <<< "$(usage "$work/tn$t.err")"
  share() { awk -v a="$(timer "$work/tn$t.err" "$1")" -v c="$cpu" 'BEGIN { printf "%.1f%%", (c > 0 ? 100 * a / c : 0) }'; }
  printf '%-14s %4s %8s %8s %8s %8s %8s %8s %8s %8s %8s  %s\n' "$algo" "$t" "$wall" "$cpu" "$mem" "$(share pairhmm)" \
    "$(share realign)" "$(share build_variants)" "$(share "$last")" "$(cell_rate "$work/tn$t.err")" \
    "$(cell_rate "$work/tn$t.err" computed)" "$load"
  echo "$wall" > "$work/wall$t"
  # The pair-HMM step's wall seconds: its share of the CPU time of the run.
  awk -v a="$(timer "$work/tn$t.err" pairhmm)" -v c="$cpu" -v w="$wall" \
    'BEGIN { printf "%.3f", (c > 0 ? w * a / c : 0) }' > "$work/step$t"
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
/usr/bin/time -v "$driver" -t "${threads[0]}" -r "$pair/ref.fa" "${limit[@]}" -i "$pair/tumor.bam" \
  --algo Haplotyper "$work/hap.vcf.gz" 2> "$work/hap.err" || { tail "$work/hap.err" >&2; exit 1; }
read -r wall cpu mem <<< "$(usage "$work/hap.err")"
printf 'pairhmm seconds at -t %s: %s %s, Haplotyper on the tumour %s (load %s)\n' "${threads[0]}" "$algo" \
  "$(timer "$work/tn${threads[0]}.err" pairhmm)" "$(timer "$work/hap.err" pairhmm)" "$load"
rate_tn=$(cell_rate "$work/tn${threads[0]}.err")
rate_hap=$(cell_rate "$work/hap.err")
awk -v a="$rate_tn" -v b="$rate_hap" -v n="$algo" \
  'BEGIN { printf "pairhmm Mcells per CPU second: %s %s, Haplotyper %s (ratio %.2f; target >= 0.90)\n", n, a, b, (b > 0 ? a / b : 0) }'
eval_tn=$(cell_rate "$work/tn${threads[0]}.err" computed)
eval_hap=$(cell_rate "$work/hap.err" computed)
share_of() { awk '$1 == "pairhmm" && $2 == "cells:" { n = $3 } $1 == "pairhmm" && $2 == "computed" { c = $4 }
                  END { printf "%.2f", (n > 0 ? c / n : 0) }' "$1"; }
awk -v a="$eval_tn" -v b="$eval_hap" -v n="$algo" -v sa="$(share_of "$work/tn${threads[0]}.err")" \
  -v sb="$(share_of "$work/hap.err")" \
  'BEGIN { printf "pairhmm evaluated Mcells per CPU second: %s %s, Haplotyper %s (ratio %.2f); evaluated/scored cells %s, Haplotyper %s\n", n, a, b, (b > 0 ? a / b : 0), sa, sb }'
if [[ ${#threads[@]} -ge 2 ]]; then
  awk -v a="$(cat "$work/wall${threads[0]}")" -v b="$(cat "$work/wall${threads[-1]}")" -v t0="${threads[0]}" \
    -v t1="${threads[-1]}" 'BEGIN { printf "speed-up %s -> %s: %.1fx (target 5x)\n", t0, t1, (b > 0 ? a / b : 0) }'
  awk -v a="$(cat "$work/step${threads[0]}")" -v b="$(cat "$work/step${threads[-1]}")" -v t0="${threads[0]}" \
    -v t1="${threads[-1]}" \
    'BEGIN { printf "pairhmm step speed-up %s -> %s: %.1fx (wall %ss -> %ss; target 5x)\n", t0, t1, (b > 0 ? a / b : 0), a, b }'
fi
