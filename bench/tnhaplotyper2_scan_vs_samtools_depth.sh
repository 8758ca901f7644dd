#!/usr/bin/env bash
# TNhaplotyper2's scan (locus evidence, activity, callable count) at -t 1
# and -t 8 on a somatic harness pair (scripts/truth/run_somatic.sh; 30x
# normal, 20 Mb by default) beside `samtools depth -a` of the same pair:
# wall and CPU seconds, peak memory, the shares of the run's CPU time in
# the "fetch", "calc" and "tracker" timers, and the 1 -> 8 speed-up (targets: -t 8 no slower than
# samtools depth, speed-up at least 5).
#   bench/tnhaplotyper2_scan_vs_samtools_depth.sh [build-dir] [data-dir] [contig-length]
# The pair is made once per length and cached in data-dir; QM_BENCH_THREADS
# sets the thread counts; QM_BENCH_TN_ARGS adds options to the caller's
# command line ("--assemble_mode 5" times the scan, the region cutting and
# the regions' read fetch without assembling).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_somatic_bench_args "$@"
tnargs=${QM_BENCH_TN_ARGS:-}
[[ $tnargs =~ ^[A-Za-z0-9_.,=+\ -]*$ ]] || { echo "QM_BENCH_TN_ARGS: options and numbers only" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The CPU seconds (user and system) of one named timer in a run's standard
# error: "NAME: N calls U user S sys R real".
timer() { awk -v n="$2:" '$1 == n { print $4 + $6 }' "$1"; }

printf '%-22s %9s %9s %9s %7s %7s %7s  %s\n' run wall-s cpu-s peak-MB fetch calc tracker load
declare -A wall
row=$(qm_timed_row "$work" samtools "samtools depth -a '$pair/tumor.bam' '$pair/normal.bam' > /dev/null")
read -r _ sw scpu smb sload <<< "$row"
printf '%-22s %9s %9s %9s %7s %7s %7s  %s\n' "samtools depth -a" "$sw" "$scpu" "$smb" - - - "$sload"
for t in "${threads[@]}"; do
  row=$(qm_timed_row "$work" "t$t" "'$driver' -t $t -r '$pair/ref.fa' -i '$pair/tumor.bam' -i '$pair/normal.bam' \
    --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal $tnargs '$work/out$t.vcf.gz'")
  read -r _ w cpu mb load <<< "$row"
  wall[$t]=$w
  f=$(timer "$work/t$t.err" fetch) c=$(timer "$work/t$t.err" calc) k=$(timer "$work/t$t.err" tracker)
  python3 - "$t" "$w" "$cpu" "$mb" "${f:-0}" "${c:-0}" "${k:-0}" "$load" <<'PY'
import sys
t, w, cpu, mb, f, c, k, load = sys.argv[1:]
w, cpu = float(w), float(cpu)
share = lambda x: float(x) / cpu if cpu else 0.0
print(f"{'TNhaplotyper2 -t ' + t:<22} {w:9.2f} {cpu:9.2f} {mb:>9} {share(f):7.2f} {share(c):7.2f} {share(k):7.2f}  {load}")
PY
done
first=${threads[0]} last=${threads[-1]}
python3 - "${wall[$first]}" "${wall[$last]}" "$first" "$last" "$sw" <<'PY'
import sys
a, b, first, last, s = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5])
print(f"speed-up {first} -> {last} threads (target >= 5): {a / b:.2f}")
print(f"-t {last} against samtools depth -a (target <= 1): {b / s:.2f}")
PY
