#!/usr/bin/env bash
# TNhaplotyper2's active regions and local assembly at -t 1 and -t 8 on a
# somatic harness pair (scripts/truth/run_somatic.sh; 30x, 20 Mb by
# default) beside the Haplotyper on the tumour alone: wall seconds, regions
# assembled per second, the shares of the run's CPU time in the
# "assemble_region", "fg_assemble" and "trim_region" timers, and the
# assembly CPU of each caller per region and per active Mb (target:
# TNhaplotyper2 no more than 1.5 times the Haplotyper's per active Mb).
# Assembly CPU is the k-mer and feature-graph assembly of a region: the
# "assemble_region" timer of TNhaplotyper2, which holds its "fg_assemble",
# and the sum of the two timers of the Haplotyper, which keeps them apart.
# Active Mb are the summed lengths of the active regions a caller
# assembled, read from the "@region padded-region" line each caller writes
# per region under dbgloc (a level no other output uses, in a run of its
# own at the last thread count: the dbgloc lock serialises regions).
#   bench/tnhaplotyper2_assembly_vs_haplotyper.sh [build-dir] [data-dir] [contig-length]
# The pair is made once per length and cached in data-dir (a data-dir whose
# data folder holds a pair made elsewhere is taken as it is);
# QM_BENCH_THREADS sets the thread counts.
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

command_of() {  # CALLER THREADS OUTPUT-PREFIX
  if [[ $1 == TNhaplotyper2 ]]; then
    echo "'$driver' -t $2 -r '$pair/ref.fa' -i '$pair/tumor.bam' -i '$pair/normal.bam' --algo TNhaplotyper2 \
      --tumor_sample tumor --normal_sample normal '$3.vcf.gz'"
  else
    echo "'$driver' -t $2 -r '$pair/ref.fa' -i '$pair/tumor.bam' --algo Haplotyper '$3.vcf.gz'"
  fi
}

# Regions and active bases each caller assembles: every region's
# "@contig:start-end contig:start-end" line (1-based, inclusive) under a
# dbgloc level that selects every region and prints nothing else.
declare -A active
for caller in TNhaplotyper2 Haplotyper; do
  t=${threads[-1]}
  dbgloc='*#4096' bash -c "$(command_of "$caller" "$t" "$work/count$caller")" > /dev/null 2> "$work/count$caller.err" \
    || { tail -5 "$work/count$caller.err" >&2; exit 1; }
  active[$caller]=$(awk '/^@/ { split($1, a, /[:-]/); n++; b += a[3] - a[2] + 1 } END { print n + 0, b + 0 }' \
    "$work/count$caller.err")
  echo "$caller: ${active[$caller]% *} regions, ${active[$caller]#* } active bases (dbgloc run at -t $t)"
done

printf '%-18s %8s %8s %10s %9s %9s %9s %13s %12s  %s\n' run wall-s cpu-s regions/s assemble fg trim cpu-ms/region cpu-s/act-Mb load
for t in "${threads[@]}"; do
  for caller in TNhaplotyper2 Haplotyper; do
    row=$(qm_timed_row "$work" "$caller$t" "$(command_of "$caller" "$t" "$work/out$caller$t")")
    read -r _ w cpu _ load <<< "$row"
    e="$work/$caller$t.err"
    python3 - "$caller" "$t" "$w" "$cpu" "$(calls "$e" assemble_region)" "$(cpu_of "$e" assemble_region)" \
      "$(cpu_of "$e" fg_assemble)" "$(cpu_of "$e" trim_region)" ${active[$caller]} "$load" >> "$work/rows" <<'PY'
import sys
caller, t, w, cpu, n, a, f, tr, regions, bases, load = sys.argv[1:]
w, cpu, n, regions, bases = float(w), float(cpu), int(n or 0), int(regions), int(bases)
a, f, tr = (float(x or 0) for x in (a, f, tr))
# TNhaplotyper2's assembly timer holds its feature-graph timer; the
# Haplotyper's does not.
asm = a if caller == "TNhaplotyper2" else a + f
share = lambda x: x / cpu if cpu else 0.0
per_region = 1000 * asm / regions if regions else 0.0
per_mb = asm / (bases / 1e6) if bases else 0.0
print(f"{caller + ' -t ' + t:<18} {w:8.2f} {cpu:8.2f} {regions / w if w else 0:10.1f} {share(a):9.3f} {share(f):9.3f} "
      f"{share(tr):9.3f} {per_region:13.3f} {per_mb:12.3f}  {load}")
PY
    tail -1 "$work/rows"
  done
done
python3 - "$work/rows" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
per = {(r[0], r[2]): (float(r[9]), float(r[10])) for r in rows}
for (caller, t), (region, mb) in sorted(per.items()):
    h = per.get(("Haplotyper", t))
    if caller == "TNhaplotyper2" and h and h[0] and h[1]:
        print(f"-t {t}: assembly CPU TNhaplotyper2 / Haplotyper: per active Mb {mb / h[1]:.2f} (target <= 1.5), "
              f"per region {region / h[0]:.2f}")
PY
