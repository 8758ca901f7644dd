#!/usr/bin/env bash
# Coverage metrics on the duplicate-marking benchmark's BAM: WgsMetricsAlgo
# beside `PicardCommandLine CollectWgsMetrics` and mosdepth (per-base depth),
# and CoverageMetrics with its per-locus file beside `samtools depth -a` and
# beside mosdepth at the same thread count, each of ours at -t 1 and -t 8.
# Prints wall times, peak resident memory and the peer's time over ours (the
# speed-up), and CoverageMetrics' wall and CPU time over mosdepth's (target:
# at most 1), then checks that both print the same depth at every position.
#   bench/coverage_vs_peers.sh [build-dir] [data-dir] [pairs] [genome-length]
# data-dir, pairs and genome-length as for bench/dedup_vs_samtools_picard.sh,
# whose cached input this shares; QM_BENCH_THREADS sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need samtools PicardCommandLine mosdepth
qm_dedup_data "$data" "$pairs" "$genome"
ref="$data/ref.fa"
in="$data/in.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -s ${ref%.fa}.dict ]] || samtools dict -o "${ref%.fa}.dict" "$ref"
cat "$in" "$ref" > /dev/null

timed() { qm_timed "$work" "$1"; }
row() { printf '%-34s %9.2f %9d %12s\n' "$1" "$2" "$3" "$4"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

printf '%-34s %9s %9s %12s\n' run seconds peak-MB peer/ours
read -r pwall pmem < <(timed "PicardCommandLine CollectWgsMetrics I=$in O=$work/picard.txt R=$ref \
  VALIDATION_STRINGENCY=SILENT INCLUDE_BQ_HISTOGRAM=true")
row "Picard CollectWgsMetrics" "$pwall" "$pmem" "-"
read -r mwall mmem < <(timed "mosdepth -t 8 $work/md $in")
row "mosdepth -t 8 (per-base)" "$mwall" "$mmem" "-"
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $ref -i $in --algo WgsMetricsAlgo $work/wgs.txt")
  row "WgsMetricsAlgo -t $n" "$wall" "$mem" "$(ratio "$pwall" "$wall") / $(ratio "$mwall" "$wall")"
done
read -r swall smem < <(timed "samtools depth -a -o $work/depth.txt $in")
row "samtools depth -a" "$swall" "$smem" "-"
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $ref -i $in --algo CoverageMetrics $work/cov.txt")
  row "CoverageMetrics -t $n" "$wall" "$mem" "$(ratio "$swall" "$wall")"
done
# mosdepth counts the overlap of two mates once only for proper pairs, which
# the generated pairs are not: there both print the same depth at every
# position with CoverageMetrics' defaults (checked below). Pairs run back to
# back, each tool's CPU time beside its wall time.
printf '\n%-34s %9s %9s %9s %6s\n' run wall cpu peak-MB load
for n in "${threads[@]}"; do
  read -r _ mnwall mncpu mnmem mnload < <(qm_timed_row "$work" md "mosdepth -t $n $work/mdn $in")
  printf '%-34s %9.2f %9.2f %9d %6s\n' "mosdepth -t $n (per-base)" "$mnwall" "$mncpu" "$mnmem" "$mnload"
  read -r _ cwall ccpu cmem cload < <(qm_timed_row "$work" cov \
    "$driver -t $n -r $ref -i $in --algo CoverageMetrics $work/cov1.txt")
  printf '%-34s %9.2f %9.2f %9d %6s\n' "CoverageMetrics -t $n" "$cwall" "$ccpu" "$cmem" "$cload"
  echo "  CoverageMetrics over mosdepth at -t $n: wall $(ratio "$cwall" "$mnwall"), cpu $(ratio "$ccpu" "$mncpu") (target: at most 1.00)"
done
# The per-locus depths against mosdepth's per-base runs, position by position.
python3 - "$work/cov1.txt" "$work/mdn.per-base.bed.gz" <<'PY'
import gzip, sys
ours = open(sys.argv[1])
next(ours)
line = next(ours, None)
compared = differ = 0
for run in gzip.open(sys.argv[2], "rt"):
    contig, start, end, depth = run.rstrip("\n").split("\t")
    start, end = int(start), int(end)
    while line is not None:
        locus, ours_depth = line.split("\t", 2)[:2]
        name, pos = locus.rsplit(":", 1)
        if name != contig or int(pos) > end:
            break
        if int(pos) > start:
            compared += 1
            differ += ours_depth != depth
        line = next(ours, None)
print(f"per-locus depth against mosdepth: {compared} positions, {differ} differ")
sys.exit(1 if differ or not compared else 0)
PY
echo "targets at -t 8: WgsMetricsAlgo at least 10x Picard; CoverageMetrics no slower than samtools depth -a"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
