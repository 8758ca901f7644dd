#!/usr/bin/env bash
# TNhaplotyper2's active regions and local assembly at -t 1 and -t 8 on a
# somatic harness pair (scripts/truth/run_somatic.sh; 30x, 20 Mb by
# default) beside the Haplotyper on the tumour alone: wall seconds, regions
# assembled per second, the shares of the run's CPU time in the
# "assemble_region", "fg_assemble" and "trim_region" timers, and the
# assembly CPU per region of each caller (target: TNhaplotyper2 no more than
# 1.5 times the Haplotyper's). Regions stand in for active bases: both cut
# pieces of at most 300 bases from the same kind of activity profile.
#   bench/tnhaplotyper2_assembly_vs_haplotyper.sh [build-dir] [data-dir] [contig-length]
# The pair is made once per length and cached in data-dir; QM_BENCH_THREADS
# sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/tnhaplotyper2-data}
length=${3:-20000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
[[ $length =~ ^[0-9]+$ ]] || { echo "contig-length must be an integer" >&2; exit 1; }

qm_somatic_pair "$data" "$length"
pair=$data/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "NAME: N calls U user S sys R real" in a run's standard error: the calls,
# and the CPU seconds.
calls() { awk -v n="$2:" '$1 == n { print $2 }' "$1"; }
cpu_of() { awk -v n="$2:" '$1 == n { print $4 + $6 }' "$1"; }

printf '%-24s %8s %8s %10s %9s %9s %9s %12s  %s\n' run wall-s cpu-s regions/s assemble fg trim cpu-ms/region load
for t in "${threads[@]}"; do
  for caller in TNhaplotyper2 Haplotyper; do
    if [[ $caller == TNhaplotyper2 ]]; then
      cmd="'$driver' -t $t -r '$pair/ref.fa' -i '$pair/tumor.bam' -i '$pair/normal.bam' --algo TNhaplotyper2 \
        --tumor_sample tumor --normal_sample normal '$work/tn$t.vcf.gz'"
    else
      cmd="'$driver' -t $t -r '$pair/ref.fa' -i '$pair/tumor.bam' --algo Haplotyper '$work/h$t.vcf.gz'"
    fi
    row=$(qm_timed_row "$work" "$caller$t" "$cmd")
    read -r _ w cpu _ load <<< "$row"
    e="$work/$caller$t.err"
    python3 - "$caller -t $t" "$w" "$cpu" "$(calls "$e" assemble_region)" "$(cpu_of "$e" assemble_region)" \
      "$(cpu_of "$e" fg_assemble)" "$(cpu_of "$e" trim_region)" "$load" >> "$work/rows" <<'PY'
import sys
name, w, cpu, n, a, f, t, load = sys.argv[1:]
w, cpu, n = float(w), float(cpu), int(n or 0)
a, f, t = (float(x or 0) for x in (a, f, t))
share = lambda x: x / cpu if cpu else 0.0
per = 1000 * a / n if n else 0.0
print(f"{name:<24} {w:8.2f} {cpu:8.2f} {n / w if w else 0:10.1f} {share(a):9.3f} {share(f):9.3f} {share(t):9.3f} {per:12.3f}  {load}")
PY
    tail -1 "$work/rows"
  done
done
python3 - "$work/rows" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
per = {(r[0], r[2]): float(r[9]) for r in rows}
for (caller, t), v in sorted(per.items()):
    if caller == "TNhaplotyper2" and per.get(("Haplotyper", t)):
        print(f"-t {t}: assembly CPU per region, TNhaplotyper2 / Haplotyper (target <= 1.5): {v / per[('Haplotyper', t)]:.2f}")
PY
