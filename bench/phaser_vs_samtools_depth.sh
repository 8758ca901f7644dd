#!/usr/bin/env bash
# VariantPhaser's loading pass on germline truth-harness slices (30x 2x150,
# scripts/truth/run_truth.sh) with the slice's truth, GT made unphased, as
# its input, at -t 1 and -t 8, beside `samtools depth -a` of the same BAM
# (the loading is a pileup pass). Two slices, 5 Mb and 20 Mb, so that the
# peak memory shows whether it follows the phasing frontier (it should
# not grow with the contig). Prints wall, CPU and peak RSS per run, the
# speed-up over samtools depth and the memory ratio 20 Mb / 5 Mb.
#   bench/phaser_vs_samtools_depth.sh [build-dir] [data-dir]
# Targets: -t 8 faster than samtools depth -a; peak RSS at 20 Mb within
# 1.2x of that at 5 Mb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/phaser-data}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need samtools bcftools bgzip tabix bwa dwgsim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed COMMAND: "wall-seconds cpu-seconds peak-MB"
timed() {
  /usr/bin/time -v -o "$work/time" bash -c "$1" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  python3 - "$work/time" <<'PY'
import sys
t = open(sys.argv[1]).read().splitlines()
get = lambda key: next(l.split(": ", 1)[1] for l in t if l.strip().startswith(key))
parts = get("Elapsed (wall clock) time").split(":")
wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
cpu = float(get("User time (seconds)")) + float(get("System time (seconds)"))
print(f"{wall:.2f} {cpu:.2f} {int(get('Maximum resident set size')) / 1024:.0f}")
PY
}

printf '%-28s %9s %9s %9s %12s %s\n' run wall cpu peak-MB depth/ours load
declare -A peak
for size in 5 20; do
  slice="$data/slice$size"
  # One contig of SIZE Mb; the harness keeps it once made.
  QM_TRUTH_CONTIGS="chrA:${size}000000" QM_TRUTH_DEPTH=30 QM_TRUTH_PEERS="" \
    bash "$here/../scripts/truth/run_truth.sh" "$slice" > /dev/null
  in="$work/in$size.vcf.gz"
  bcftools view "$slice/data/truth.vcf.gz" | sed '/^#/!s/|/\//g' | bgzip -c > "$in"
  tabix -p vcf "$in"
  bam="$slice/data/reads.bam"
  ref="$slice/data/ref.fa"
  cat "$bam" "$ref" > /dev/null
  read -r swall scpu smem < <(timed "samtools depth -a -o $work/depth.txt $bam")
  printf '%-28s %9.2f %9.2f %9d %12s %s\n' "samtools depth -a ${size}Mb" "$swall" "$scpu" "$smem" - \
    "$(cut -d' ' -f1 /proc/loadavg)"
  for n in 1 8; do
    rm -f "$work/out.vcf.gz" "$work/out.vcf.gz.tbi"
    read -r wall cpu mem < <(timed "$driver -t $n -r $ref -i $bam --algo VariantPhaser -v $in $work/out.vcf.gz")
    printf '%-28s %9.2f %9.2f %9d %12s %s\n' "VariantPhaser -t $n ${size}Mb" "$wall" "$cpu" "$mem" \
      "$(python3 -c "print(f'{$swall / $wall:.2f}')")" "$(cut -d' ' -f1 /proc/loadavg)"
    peak[$size.$n]=$mem
  done
  # Five 1 Mb shards keep only five walkers busy at -t 8, against eight on
  # 20 Mb, and each walker holds its own read window: cut into 250 kb
  # shards the small slice keeps all eight busy as well.
  if [[ $size == 5 ]]; then
    rm -f "$work/out.vcf.gz" "$work/out.vcf.gz.tbi"
    read -r wall cpu mem < <(timed "$driver -t 8 --traverse_param 250000 -r $ref -i $bam --algo VariantPhaser -v $in $work/out.vcf.gz")
    printf '%-28s %9.2f %9.2f %9d %12s %s\n' "VariantPhaser -t 8 5Mb/250kb" "$wall" "$cpu" "$mem" \
      "$(python3 -c "print(f'{$swall / $wall:.2f}')")" "$(cut -d' ' -f1 /proc/loadavg)"
    peak[5.8s]=$mem
  fi
done
for n in 1 8; do
  echo "peak RSS 20Mb / 5Mb at -t $n: $(python3 -c "print(f'{${peak[20.$n]} / ${peak[5.$n]}:.2f}')")"
done
echo "peak RSS 20Mb / 5Mb at -t 8, eight walkers busy on both: $(python3 -c "print(f'{${peak[20.8]} / ${peak[5.8s]}:.2f}')")"
echo "targets: -t 8 faster than samtools depth -a (depth/ours above 1); RSS ratio at most 1.2"
