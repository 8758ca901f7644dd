#!/usr/bin/env bash
# QualCal's counting speed: `driver -t N -r ref.fa -i reads.bam --algo
# QualCal table.txt` at N = 1, 4 and 8, in reads per second, with the 1 -> 8
# speed-up (target at least 5x); then the cost of applying the table while
# reads load: `-q table.txt --algo ReadWriter` against plain ReadWriter at
# -t 8 (target at most 1.25x). Every table must be byte-identical. No peer
# computes this table, so none runs beside it.
#   bench/qualcal_threads.sh [build-dir] [data-dir]
# data-dir (default build-dir/qualcal-data) caches the input: a 2 Mb
# synthetic genome (scripts/synth_ref.py) and QM_BENCH_READS (default
# 400000) 100-base reads with 1% errors at Q30 (scripts/synth_reads.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
data=${2:-$build/qualcal-data}
reads=${QM_BENCH_READS:-400000}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools not installed" >&2; exit 1; }
[[ $reads =~ ^[0-9]+$ && $reads -gt 0 ]] || { echo "QM_BENCH_READS must be a positive integer" >&2; exit 1; }

stamp="reads=$reads chr1:1200000 chr2:800000"
mkdir -p "$data"
if [[ ! -s $data/reads.bam.bai || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp)" >&2
  rm -f "$data/params"
  python3 "$here/../scripts/synth_ref.py" "$data/ref.fa" 11 chr1:1200000 chr2:800000
  samtools faidx "$data/ref.fa"
  python3 "$here/../scripts/synth_reads.py" "$data/ref.fa" "$data/reads.bam" 5 "$reads" 100 30:0.01:3 20:0.01:1
  echo "$stamp" > "$data/params"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
run() {  # run THREADS OUT [driver words...]: seconds
  local t=$1 out=$2
  shift 2
  local s e
  s=$(now)
  "$driver" -t "$t" -r "$data/ref.fa" -i "$data/reads.bam" "$@" "$out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  e=$(now)
  awk -v a="$s" -v b="$e" 'BEGIN {printf "%.3f", (b - a) / 1e9}'
}
printf "%-22s %10s %14s\n" run seconds reads/s
declare -A secs
for t in 1 4 8; do
  secs[$t]=$(run "$t" "$work/t$t.txt" --algo QualCal)
  cmp -s "$work/t1.txt" "$work/t$t.txt" || { echo "table of -t $t differs from -t 1" >&2; exit 1; }
  printf "%-22s %10s %14.0f\n" "QualCal -t $t" "${secs[$t]}" "$(awk -v n="$reads" -v s="${secs[$t]}" 'BEGIN {print n / s}')"
done
awk -v a="${secs[1]}" -v b="${secs[8]}" 'BEGIN {printf "speed-up 1 -> 8 threads: %.2fx (target >= 5x)\n", a / b}'
plain=$(run 8 "$work/plain.bam" --algo ReadWriter)
applied=$(run 8 "$work/q.bam" -q "$work/t1.txt" --algo ReadWriter)
printf "%-22s %10s\n%-22s %10s\n" "ReadWriter -t 8" "$plain" "-q ReadWriter -t 8" "$applied"
awk -v a="$applied" -v b="$plain" 'BEGIN {printf "-q cost: %.2fx (target <= 1.25x)\n", a / b}'
