#!/usr/bin/env bash
# TNhaplotyper's active-locus search and region assembly at -t 1 and -t 8 on
# a somatic harness pair (scripts/truth/run_somatic.sh; 30x tumour and
# normal, 20 Mb by default) beside `samtools mpileup` of the same pair: the
# CPU seconds per Mb of the search (the "calc" timer) against mpileup's, the
# regions per second (calls of the "assemble_region" timer over the wall
# time) and the shares of the run's CPU time in "assemble_region",
# "fg_assemble" and "trim_region", and the walkers busy on regions on average
# (the "region" timer's wall seconds summed over the threads, over the run's
# wall time: how many threads the shards keep in work, whatever the machine's
# load), with the load average beside each run.
# Targets: the search costs less CPU per Mb than samtools mpileup; the
# 1 -> 8 speed-up is at least 5.
#   bench/tnhaplotyper_regions_vs_mpileup.sh [build-dir] [data-dir] [contig-length]
# data-dir holds data/{ref.fa,tumor.bam,normal.bam} (made once per length
# when missing, as the TNhaplotyper2 scan benchmark does; an existing
# harness folder may be given). Use a build without link-time optimisation
# or with it, but say which. QM_BENCH_THREADS sets the thread counts;
# QM_BENCH_INTERVAL (contig:start-end, 1-based) limits every run to one
# stretch of the pair, the figures per Mb then being of that stretch, cut
# into QM_BENCH_SHARDS shards (qm_stretch_traverse in bench_common.sh).
# QM_BENCH_ALGO replaces the algo and its words (another caller with the
# same timers, as bench/tnnovo_activity_vs_mpileup.sh runs it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_somatic_bench_args "$@"
interval=${QM_BENCH_INTERVAL:-}
if [[ -n $interval ]]; then
  [[ $interval =~ ^[^:]+:([0-9]+)-([0-9]+)$ ]] || { echo "QM_BENCH_INTERVAL must be contig:start-end" >&2; exit 1; }
  mb=$(python3 -c "print('%.6f' % ((${BASH_REMATCH[2]} - ${BASH_REMATCH[1]} + 1) / 1e6))")
  region=(-r "$interval") limit="--interval '$interval' $(qm_stretch_traverse "$interval")"
else
  mb=$(awk '{s += $2} END {printf "%.6f", s / 1e6}' "$pair/ref.fa.fai")
  region=() limit=
fi
algo=${QM_BENCH_ALGO:-TNhaplotyper --tumor_sample tumor --normal_sample normal}
name=${algo%% *}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The CPU seconds (user and system) and the calls of one named timer in a
# run's standard error: "NAME: N calls U user S sys R real".
timer() { awk -v n="$2:" '$1 == n { print $4 + $6 }' "$1"; }
real() { awk -v n="$2:" '$1 == n { print $8 }' "$1"; }
calls() { awk -v n="$2:" '$1 == n { print $2 }' "$1"; }

printf '%-22s %8s %8s %8s %10s %9s %8s %8s %8s %8s  %s\n' run wall-s cpu-s peak-MB calc-s/Mb regions/s assemble fg trim walkers load
row=$(qm_timed_row "$work" mpileup "samtools mpileup ${region[*]:+-r '$interval'} -f '$pair/ref.fa' '$pair/tumor.bam' '$pair/normal.bam' > /dev/null")
read -r _ mw mcpu mmb mload <<< "$row"
mpileup_mb=$(python3 -c "print('%.3f' % ($mcpu / $mb))")
printf '%-22s %8s %8s %8s %10s %9s %8s %8s %8s %8s  %s\n' "samtools mpileup" "$mw" "$mcpu" "$mmb" "$mpileup_mb" - - - - - "$mload"
declare -A wall calc
for t in "${threads[@]}"; do
  row=$(qm_timed_row "$work" "t$t" "'$driver' -t $t -r '$pair/ref.fa' -i '$pair/tumor.bam' -i '$pair/normal.bam' $limit \
    --algo $algo '$work/out$t.vcf.gz'")
  read -r _ w cpu peak load <<< "$row"
  wall[$t]=$w
  err=$work/t$t.err
  c=$(timer "$err" calc) a=$(timer "$err" assemble_region) f=$(timer "$err" fg_assemble) r=$(timer "$err" trim_region)
  n=$(calls "$err" assemble_region) busy=$(real "$err" region)
  calc[$t]=$(python3 -c "print('%.3f' % (${c:-0} / $mb))")
  python3 - "$t" "$w" "$cpu" "$peak" "${calc[$t]}" "${n:-0}" "${a:-0}" "${f:-0}" "${r:-0}" "$load" "$name" "${busy:-0}" <<'PY'
import sys
t, w, cpu, peak, calc, n, a, f, r, load, name, busy = sys.argv[1:]
w, cpu = float(w), float(cpu)
share = lambda x: float(x) / cpu if cpu else 0.0
rate = int(n) / w if w else 0.0
print(f"{name + ' -t ' + t:<22} {w:8.2f} {cpu:8.2f} {peak:>8} {calc:>10} {rate:9.1f} "
      f"{share(a):8.2f} {share(f):8.2f} {share(r):8.2f} {float(busy) / w if w else 0.0:8.2f}  {load}")
PY
done
first=${threads[0]} last=${threads[-1]}
python3 - "${wall[$first]}" "${wall[$last]}" "$first" "$last" "${calc[$first]}" "$mpileup_mb" <<'PY'
import sys
a, b, first, last, calc, mp = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5]), float(sys.argv[6])
print(f"speed-up {first} -> {last} threads (target >= 5): {a / b:.2f}")
print(f"locus search CPU per Mb against samtools mpileup (target < 1): {calc / mp if mp else 0:.2f}")
PY
