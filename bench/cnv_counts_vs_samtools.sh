#!/usr/bin/env bash
# CNV's read counting (--create_coverage) on the duplicate-marking
# benchmark's BAM over 20,000 generated targets, at -t 1 and -t 8, beside
# `samtools bedcov -c` over the same rows (the rows of our table; -g 0x100
# makes bedcov count secondary alignments as CNV does). Prints wall times,
# peak resident memory, bedcov's time over ours and the 1 -> 8 thread
# speed-up, and checks that every cell agrees. Targets: -t 1 within 1.5x of
# bedcov, -t 8 at least 4x faster than -t 1.
#   bench/cnv_counts_vs_samtools.sh [build-dir] [data-dir] [pairs] [genome-length]
# data-dir, pairs and genome-length as for bench/dedup_vs_samtools_picard.sh,
# whose cached input this shares (5 M pairs: about 10 M reads).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/dedup-data}
pairs=${3:-5000000}
genome=${4:-50000000}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need samtools python3
qm_dedup_data "$data" "$pairs" "$genome"
ref="$data/ref.fa"
in="$data/in.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 20,000 targets of 120 to 400 bases, evenly spread over the contigs.
python3 - "$ref.fai" "$work/targets.bed" <<'PY'
import random, sys
contigs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(sys.argv[1])]
total = sum(n for _, n in contigs)
rng = random.Random(5)
with open(sys.argv[2], "w") as out:
    k = 0
    for name, length in contigs:
        count = round(20000 * length / total)
        gap = length // (count + 1)
        for i in range(count):
            start = gap * (i + 1) + rng.randint(-gap // 4, gap // 4)
            k += 1
            out.write(f"{name}\t{start}\t{start + rng.randint(120, 400)}\tt{k}\n")
PY
cat "$in" "$ref" > /dev/null

row() { printf '%-28s %9.2f %9d %s\n' "$1" "$2" "$3" "$4"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

printf '%-28s %9s %9s %s\n' run seconds peak-MB ratio
declare -A wall
for n in 1 8; do
  read -r w m < <(qm_timed "$work" "$driver -t $n -r $ref -i $in --algo CNV --target $work/targets.bed \
    --create_coverage $work/counts$n.tsv")
  wall[$n]=$w
  row "CNV counts -t $n" "$w" "$m" "-"
done
cmp -s "$work/counts1.tsv" "$work/counts8.tsv" || { echo "tables differ between -t 1 and -t 8" >&2; exit 1; }
grep -v '^#' "$work/counts1.tsv" | tail -n +2 | cut -f1-4 > "$work/rows.bed"
read -r bw bm < <(qm_timed "$work" "samtools bedcov -c -g 0x100 $work/rows.bed $in > $work/bedcov.txt")
row "samtools bedcov -c" "$bw" "$bm" "-"
cut -f1-4,6 "$work/bedcov.txt" | diff -q - <(grep -v '^#' "$work/counts1.tsv" | tail -n +2) > /dev/null ||
  { echo "counts differ from samtools bedcov" >&2; exit 1; }
echo "bedcov / CNV -t 1: $(ratio "$bw" "${wall[1]}") (target at least 0.67)"
echo "CNV -t 1 / -t 8: $(ratio "${wall[1]}" "${wall[8]}") (target at least 4)"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
