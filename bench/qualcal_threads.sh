#!/usr/bin/env bash
# QualCal's counting speed: `driver -t N -r ref.fa -i in.bam --algo QualCal
# table.txt` at N = 1, 4 and 8, in reads per second, with the 1 -> 8
# speed-up (target at least 5x); then the cost of applying the table while
# reads load: `-q table.txt --algo ReadWriter` against plain ReadWriter at
# -t 8 (target at most 1.25x). Every table must be byte-identical. No peer
# computes this table, so none runs beside it.
#   bench/qualcal_threads.sh [build-dir] [data-dir] [pairs] [genome-length]
# The input is the duplicate-marking benchmark's BAM (bench_common.sh
# qm_dedup_data, cached in data-dir, default build-dir/dedup-data): `pairs`
# templates (default 5000000) over a two-contig genome of genome-length bases
# (default 50000000), so the genome cuts into enough shards to keep every
# thread counting. QM_BENCH_CPUS (a taskset CPU list) pins every run to those
# processors; the load average is printed beside every figure, since a busy
# machine moves them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
cpus=${QM_BENCH_CPUS:-}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
qm_need samtools
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
pin=()
if [[ -n $cpus ]]; then
  qm_need taskset
  pin=(taskset -c "$cpus")
fi

qm_dedup_data "$data" "$pairs" "$genome"
ref="$data/ref.fa"
in="$data/in.bam"
reads=$(samtools idxstats "$in" | awk '{n += $3 + $4} END {print n}')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$in" "$ref" > /dev/null

load() { uptime | sed 's/.*load average: //; s/,.*//'; }
# run THREADS OUT [driver words...]: wall seconds and CPU seconds (user +
# system). On a shared machine whose scheduler groups a session's threads,
# more threads may not buy more processor time: the CPU column tells
# whether a wall time was lost to waiting.
run() {
  local t=$1 out=$2
  shift 2
  /usr/bin/time -f "%e %U %S" -o "$work/time" "${pin[@]}" "$driver" -t "$t" -r "$ref" -i "$in" "$@" "$out" \
    2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  awk '{printf "%.2f %.2f", $1, $2 + $3}' "$work/time"
}
printf "input %s: %s records%s\n" "$in" "$reads" "${cpus:+, pinned to CPUs $cpus}"
printf "%-22s %10s %10s %14s %8s\n" run "wall s" "cpu s" reads/s load
declare -A secs
for t in 1 4 8; do
  l=$(load)
  r=$(run "$t" "$work/t$t.txt" --algo QualCal)
  read -r secs[$t] cpu <<< "$r"
  cmp -s "$work/t1.txt" "$work/t$t.txt" || { echo "table of -t $t differs from -t 1" >&2; exit 1; }
  printf "%-22s %10s %10s %14.0f %8s\n" "QualCal -t $t" "${secs[$t]}" "$cpu" \
    "$(awk -v n="$reads" -v s="${secs[$t]}" 'BEGIN {print n / s}')" "$l"
done
awk -v a="${secs[1]}" -v b="${secs[8]}" 'BEGIN {printf "speed-up 1 -> 8 threads: %.2fx (target >= 5x)\n", a / b}'
l=$(load)
r=$(run 8 "$work/plain.bam" --algo ReadWriter)
read -r plain cpu <<< "$r"
printf "%-22s %10s %10s %14s %8s\n" "ReadWriter -t 8" "$plain" "$cpu" "" "$l"
l=$(load)
r=$(run 8 "$work/q.bam" -q "$work/t1.txt" --algo ReadWriter)
read -r applied cpu <<< "$r"
printf "%-22s %10s %10s %14s %8s\n" "-q ReadWriter -t 8" "$applied" "$cpu" "" "$l"
awk -v a="$applied" -v b="$plain" 'BEGIN {printf "-q cost: %.2fx (target <= 1.25x)\n", a / b}'
