#!/usr/bin/env bash
# Both duplicate-marking passes (`driver -t N --algo LocusCollector s.vcf.gz`,
# then `driver -t N --algo Dedup --score_info s.vcf.gz --metrics m.txt
# out.bam`) next to samtools' whole pipeline (collate, fixmate -m, sort,
# markdup, each with -@N) and Picard MarkDuplicates, all writing BAM at the
# same compression level, for N = 1 and 8 in the same run. Prints wall
# times, peak resident memory (/usr/bin/time -v), our time over each peer's
# (below 1.00 means we are faster) and the speed-up from 1 to 8 threads.
# (tests/e2e/dedup_run_test.cpp holds the duplicates to both peers.)
#   bench/dedup_vs_samtools_picard.sh [build-dir] [data-dir] [pairs] [genome-length]
# data-dir (default build-dir/dedup-data) caches the input, made with
# scripts/make_dedup_sam.py: `pairs` templates (default 5000000) over a
# two-contig synthetic genome of genome-length bases (default 50000000),
# about 30x with 2x100 reads. QM_BENCH_THREADS sets the thread counts
# (default "1 8"), QM_BENCH_LEVEL the compression level (default 6),
# QM_BENCH_PICARD=0 leaves Picard out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
level=${QM_BENCH_LEVEL:-6}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
picard=${QM_BENCH_PICARD:-1}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
if [[ $picard == 1 ]] && ! command -v PicardCommandLine >/dev/null; then
  echo "PicardCommandLine not installed: Picard left out" >&2
  picard=0
fi

qm_dedup_data "$data" "$pairs" "$genome"
ref="$data/ref.fa"
in="$data/in.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$in" "$ref" > /dev/null

timed() { qm_timed "$work" "$1"; }

declare -A wall mem
for n in "${threads[@]}"; do
  read -r wall[ours$n] mem[ours$n] < <(timed "$driver -t $n -r $ref -i $in --algo LocusCollector $work/s.vcf.gz && \
    $driver -t $n -r $ref -i $in --algo Dedup --bam_compression $level --score_info $work/s.vcf.gz \
    --metrics $work/m.txt $work/ours.bam")
  read -r wall[st$n] mem[st$n] < <(timed "samtools collate -@$n -O -u $in $work/c | samtools fixmate -@$n -m -u - - | \
    samtools sort -@$n -u -T $work/sort - | samtools markdup -@$n -l $level -s - $work/st.bam")
  if [[ $picard == 1 ]]; then
    read -r wall[pi$n] mem[pi$n] < <(timed "PicardCommandLine MarkDuplicates I=$in O=$work/pi.bam M=$work/pi.txt \
      COMPRESSION_LEVEL=$level VALIDATION_STRINGENCY=SILENT")
  fi
done

printf "input %s: %s pairs, %s bases, level %s\n" "$in" "$pairs" "$genome" "$level"
printf "%-28s %8s %10s %8s\n" "run" "wall s" "peak MB" "ours/it"
for n in "${threads[@]}"; do
  printf "%-28s %8s %10s %8s\n" "LocusCollector+Dedup -t $n" "${wall[ours$n]}" "${mem[ours$n]}" "1.00"
  printf "%-28s %8s %10s %8.2f\n" "samtools pipeline -@$n" "${wall[st$n]}" "${mem[st$n]}" \
    "$(python3 -c "print(${wall[ours$n]} / ${wall[st$n]})")"
  if [[ $picard == 1 ]]; then
    printf "%-28s %8s %10s %8.2f\n" "Picard MarkDuplicates ($n)" "${wall[pi$n]}" "${mem[pi$n]}" \
      "$(python3 -c "print(${wall[ours$n]} / ${wall[pi$n]})")"
  fi
done
first=${threads[0]}
last=${threads[-1]}
printf "speed-up %s -> %s threads: ours %.2f, samtools %.2f\n" "$first" "$last" \
  "$(python3 -c "print(${wall[ours$first]} / ${wall[ours$last]})")" \
  "$(python3 -c "print(${wall[st$first]} / ${wall[st$last]})")"
for n in "${threads[@]}"; do
  if python3 -c "import sys; sys.exit(0 if ${wall[ours$n]} < ${wall[st$n]} else 1)"; then
    echo "-t $n: faster than samtools' pipeline"
  else
    echo "-t $n: slower than samtools' pipeline"
  fi
done
