#!/usr/bin/env bash
# VariantPhaser on the phasing truth harness's long reads (30x HiFi-like,
# 15 +- 5 kb, minimap2 map-hifi) over a 10 Mb slice of two contigs, at -t 1
# and -t 8, beside `samtools phase` (one thread) on the same BAM. Prints
# wall, CPU, peak RSS and page faults per run with the load average as it
# started, the speed-up over samtools phase and from 1 to 8 threads, and the share of the
# run's wall time in each of VariantPhaser's timers (timers overlap: the
# region timers run inside the worker threads, so shares may sum past 1).
#   bench/phaser_vs_samtools_phase.sh [build-dir] [data-dir]
# The data (data-dir/germline: the germline harness's 10 Mb slice;
# data-dir/phase: the long reads) is made once and kept.
# Targets: -t 8 faster than samtools phase; 1 -> 8 speed-up at least 4x.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/phase-bench-data}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need samtools bcftools bgzip tabix bwa dwgsim minimap2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

QM_TRUTH_CONTIGS="chrA:6000000 chrB:4000000" QM_TRUTH_PEERS="" \
  bash "$here/../scripts/truth/run_truth.sh" "$data/germline" > /dev/null
QM_PHASE_GERMLINE="$data/germline/data" QM_PHASE_DATA_ONLY=1 \
  bash "$here/../scripts/truth/run_phase_truth.sh" "$data/phase" "$driver" > /dev/null
bam="$data/phase/data/long.bam"
ref="$data/phase/data/ref.fa"
in="$data/phase/data/input.vcf.gz"
cat "$bam" "$ref" > /dev/null

printf '%-20s %9s %9s %9s %6s %10s %9s\n' run wall cpu peak-MB load vs-samtools faults
read -r _ swall scpu smem load < <(qm_timed_row "$work" samtools_phase "samtools phase $bam")
printf '%-20s %9.2f %9.2f %9d %6s %10s %9s\n' "samtools phase" "$swall" "$scpu" "$smem" "$load" - \
  "$(qm_minor_faults "$work" samtools_phase)"
declare -A walls
for n in 1 8; do
  rm -f "$work/out.vcf.gz" "$work/out.vcf.gz.tbi"
  read -r _ wall cpu mem load < <(qm_timed_row "$work" "vp$n" \
    "$driver -t $n -r $ref -i $bam --algo VariantPhaser -v $in $work/out.vcf.gz")
  walls[$n]=$wall
  printf '%-20s %9.2f %9.2f %9d %6s %10s %9s\n' "VariantPhaser -t $n" "$wall" "$cpu" "$mem" "$load" \
    "$(python3 -c "print(f'{$swall / $wall:.2f}')")" "$(qm_minor_faults "$work" "vp$n")"
  # Timer lines of the report: "NAME: N calls U user S sys R real".
  python3 - "$work/vp$n.err" "$wall" <<'PY'
import re, sys
wall = float(sys.argv[2])
for line in open(sys.argv[1]):
    m = re.match(r"(\w+): \d+ calls [\d.]+ user [\d.]+ sys ([\d.]+) real", line)
    if m and m.group(1) in ("execLoci", "execRegionByClustering", "clustering", "get_read_thead", "graph_split",
                            "callDipoldyByDP"):
        print(f"    {m.group(1):24s} {float(m.group(2)) / wall:6.2f} of wall")
PY
done
echo "speed-up 1 -> 8 threads: $(python3 -c "print(f'{${walls[1]} / ${walls[8]}:.2f}')")x (target >= 4)"
echo "-t 8 over samtools phase: $(python3 -c "print(f'{$swall / ${walls[8]}:.2f}')")x (target > 1)"
