#!/usr/bin/env bash
# The ReadWriter run (`driver -t N --traverse_param S/S -r ref.fa -i in.bam
# --algo ReadWriter out.bam`) on a small genome at shrinking shard sizes, so
# that the number of shards grows tenfold from row to row. Prints the wall
# time of each, its ratio to the row before next to the ratio of the shard
# counts (a run whose time grows linearly with its shards shows the two
# ratios alike), the time per thousand shards, and the most part files seen
# beside the output at once (sampled every 10 ms); `samtools view` of the
# same input, measured in the same run, is the floor. Every output must pass
# samtools quickcheck and hold the input's records.
#   bench/readwriter_shards.sh [build-dir] [data-dir]
# data-dir (default build-dir/shards-data) caches the input: a 116 kb
# synthetic genome (chr1:100000 chrM:16000) with 5000 dwgsim read pairs
# aligned by bwa mem (scripts/make-test-data.sh). QM_BENCH_SHARDS sets the
# shard sizes (default "100 10 1", each used as size/step),
# QM_BENCH_THREADS the thread count (default 8).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
data=${2:-$build/shards-data}
read -r -a sizes <<< "${QM_BENCH_SHARDS:-100 10 1}"
threads=${QM_BENCH_THREADS:-8}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools not installed" >&2; exit 1; }
[[ $threads =~ ^[0-9]+$ && $threads -gt 0 ]] || { echo "QM_BENCH_THREADS must be a positive integer" >&2; exit 1; }
for s in "${sizes[@]}"; do
  [[ $s =~ ^[0-9]+$ && $s -gt 0 ]] || { echo "QM_BENCH_SHARDS must hold positive integers, not '$s'" >&2; exit 1; }
done

contigs=(chr1:100000 chrM:16000)
stamp="pairs=5000 ${contigs[*]}"
mkdir -p "$data"
if [[ ! -s $data/reads.bam.bai || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp)" >&2
  rm -f "$data/params"
  "$here/../scripts/make-test-data.sh" "$data" 5 5000 "${contigs[@]}"
  echo "$stamp" > "$data/params"
fi
ref="$data/ref.fa"
in="$data/reads.bam"
bases=$(awk '{s += $2} END {print s}' "$ref.fai")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$in" "$ref" > /dev/null

now() { date +%s%N; }
records_md5() {
  samtools quickcheck "$1" || { echo "$1 fails samtools quickcheck" >&2; echo bad; return; }
  samtools view "$1" | sed -E 's/\tPG:Z:[^\t]*//' | md5sum | cut -d' ' -f1
}

t0=$(now)
samtools view -b -o "$work/samtools.bam" "$in"
floor=$(( $(now) - t0 ))

in_md5=$(records_md5 "$in")
results="$work/results"
same=yes
for s in "${sizes[@]}"; do
  # Every run in a fresh folder: part files churned by one run must not
  # slow the next through a grown directory.
  out="$work/s$s/out.bam"
  mkdir -p "$work/s$s"
  "$driver" -t "$threads" --traverse_param "$s/$s" -r "$ref" -i "$in" --algo ReadWriter "$out" \
    > "$work/s$s.log" 2>&1 &
  pid=$!
  t0=$(now)
  peak=0
  while kill -0 "$pid" 2> /dev/null; do
    n=$(find "$work/s$s" -maxdepth 1 -name 'out.bam_*' 2> /dev/null | wc -l)
    (( n > peak )) && peak=$n
    sleep 0.01
  done
  wait "$pid" || { echo "failed: --traverse_param $s/$s" >&2; cat "$work/s$s.log" >&2; exit 1; }
  wall=$(( $(now) - t0 ))
  m=$(records_md5 "$out")
  [[ $m == "$in_md5" ]] || { same=no; echo "records differ at --traverse_param $s/$s" >&2; }
  echo "$s $(( (bases + s - 1) / s )) $wall $peak" >> "$results"
  rm -rf "$work/s$s"
done

echo "input $in ($bases bases, $(samtools idxstats "$in" | awk '{s += $3 + $4} END {print s}') records), $threads threads, $(nproc) cores"
python3 - "$results" "$floor" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
floor = int(sys.argv[2]) / 1e9
print(f"samtools view -b of the same input: {floor:.2f} s")
print(f"{'shard':>6} {'shards':>8} {'wall s':>8} {'x time':>7} {'x shards':>9} {'ms/1000 shards':>15} {'peak parts':>11}")
prev = None
for size, shards, wall, peak in rows:
    shards, wall = int(shards), int(wall) / 1e9
    xt = f"{wall / prev[1]:7.1f}" if prev else f"{'':7}"
    xs = f"{shards / prev[0]:9.1f}" if prev else f"{'':9}"
    print(f"{size:>6} {shards:8d} {wall:8.2f} {xt} {xs} {wall * 1e6 / shards:15.1f} {peak:>11}")
    prev = (shards, wall)
PY
echo "same records as the input on every output: $same"
[[ $same == yes ]]
