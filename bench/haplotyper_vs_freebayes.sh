#!/usr/bin/env bash
# The Haplotyper beside freebayes on the same 30x BAM of the germline truth
# harness, in one run: CPU seconds per Mb of both (target: the Haplotyper
# uses no more), the Haplotyper's wall time at 1 and at N threads (target: at
# least 5x faster at 8), peak RSS, and the shares of its "pairhmm",
# "assemble_region", "realign" and "calc_inactive" timers in its CPU time,
# and the CPU time of gVCF mode over variant mode (target: at most 1.2x).
#   bench/haplotyper_vs_freebayes.sh [build-dir] [truth-work-dir] [threads]
# truth-work-dir (default build-dir/truth-bench) holds the harness slice; it
# is made by scripts/truth/run_truth.sh when missing (QM_TRUTH_CONTIGS sets
# its size, e.g. "slice1:12000000 slice2:8000000" for 20 Mb). Prints the
# load average beside the figures: they mean little on a busy machine.
# QM_BENCH_CALLER names another assembling caller to measure in the
# Haplotyper's place (bench/ferrovan_vs_freebayes.sh); the Haplotyper's
# single-thread run is then measured beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/truth-bench}
threads=${3:-8}
caller=${QM_BENCH_CALLER:-Haplotyper}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ $threads =~ ^[0-9]+$ && $threads -gt 0 ]] || { echo "threads must be a positive integer" >&2; exit 1; }
qm_need freebayes samtools /usr/bin/time
if [[ ! -s $work/data/reads.bam.bai ]]; then
  echo "making the harness slice in $work/data" >&2
  QM_TRUTH_PEERS="" "$here/../scripts/truth/run_truth.sh" "$work" > /dev/null
fi
ref="$work/data/ref.fa"
bam="$work/data/reads.bam"
mb=$(awk '{s += $2} END {printf "%.3f", s / 1e6}' "$ref.fai")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# measure NAME COMMAND: one line "NAME wall cpu peak-MB"; the command's
# standard error is kept in $tmp/NAME.err.
measure() {
  local name=$1 cmd=$2
  /usr/bin/time -v -o "$tmp/$name.time" bash -c "$cmd" 2> "$tmp/$name.err" > /dev/null \
    || { cat "$tmp/$name.err" >&2; exit 1; }
  python3 - "$tmp/$name.time" "$name" <<'PY'
import sys
t = open(sys.argv[1]).read().splitlines()
get = lambda key: next(l.split(": ", 1)[1] for l in t if l.strip().startswith(key))
parts = get("Elapsed (wall clock) time").split(":")
wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
cpu = float(get("User time (seconds)")) + float(get("System time (seconds)"))
print(f"{sys.argv[2]} {wall:.2f} {cpu:.2f} {int(get('Maximum resident set size')) / 1024:.0f}")
PY
}

echo "slice: $mb Mb; load before: $(uptime | sed 's/.*load average: //')"
name=${caller,,}
one=$(measure "${name}_t1" "'$driver' -t 1 -r '$ref' -i '$bam' --algo $caller '$tmp/h1.vcf.gz'")
many=$(measure "${name}_tN" "'$driver' -t $threads -r '$ref' -i '$bam' --algo $caller '$tmp/hN.vcf.gz'")
peer=$(measure freebayes "freebayes -f '$ref' '$bam' > '$tmp/f.vcf'")
beside=()
if [[ $caller != Haplotyper ]]; then
  beside=("$(measure haplotyper_t1 "'$driver' -t 1 -r '$ref' -i '$bam' --algo Haplotyper '$tmp/hh.vcf.gz'")")
else
  # gVCF mode beside variant mode, both at one thread.
  beside=("$(measure haplotyper_gvcf_t1 \
    "'$driver' -t 1 -r '$ref' -i '$bam' --algo Haplotyper --emit_mode gvcf '$tmp/hg.g.vcf.gz'")")
fi
echo "load after: $(uptime | sed 's/.*load average: //')"
printf "%-16s %10s %10s %10s %10s\n" run wall_s cpu_s cpu_s/Mb peak_MB
for line in "$one" "$many" "$peer" "${beside[@]}"; do
  read -r n w c m <<< "$line"
  printf "%-16s %10s %10s %10.2f %10s\n" "$n" "$w" "$c" "$(awk -v c="$c" -v mb="$mb" 'BEGIN {print c / mb}')" "$m"
done
read -r _ w1 c1 _ <<< "$one"
read -r _ wn _ _ <<< "$many"
read -r _ _ pc _ <<< "$peer"
awk -v c1="$c1" -v pc="$pc" -v w1="$w1" -v wn="$wn" -v t="$threads" -v who="$caller" \
  'BEGIN {printf "%s / freebayes CPU: %.2fx (target <= 1); speed-up at %d threads: %.2fx (target >= 5)\n",
          who, c1 / pc, t, w1 / wn}'
if [[ $caller == Haplotyper ]]; then
  read -r _ _ gc _ <<< "${beside[0]}"
  awk -v gc="$gc" -v c1="$c1" 'BEGIN {printf "gVCF / variant mode CPU at 1 thread: %.2fx (target <= 1.2)\n", gc / c1}'
fi
# Timer shares of the single-thread run, from its timer report
# ("NAME: N calls U user S sys R real").
python3 - "$tmp/${name}_t1.err" "$c1" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
cpu = float(sys.argv[2])
for name in ("pairhmm", "assemble_region", "realign", "calc_inactive"):
    m = re.search(r"^%s: \d+ calls ([0-9.]+) user ([0-9.]+) sys" % re.escape(name), text, re.M)
    if m:
        t = float(m.group(1)) + float(m.group(2))
        print(f"timer {name}: {t:.2f} s CPU, {100 * t / cpu:.1f}% of the run")
    else:
        print(f"timer {name}: not reported")
PY
