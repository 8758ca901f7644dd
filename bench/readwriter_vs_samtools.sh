#!/usr/bin/env bash
# The whole ReadWriter run (`driver -t N -r ref.fa -i in.bam --algo ReadWriter
# out.bam`, which also writes out.bam.bai) next to `samtools view -@N
# -O BAM,level=L --write-index` (which writes its .bai in the same pass)
# re-encoding the same BAM at the same level L, for N = 1, 4, 8 in the same
# run, over two inputs:
#   large: a genome of four contigs at about 10x, many shards per thread;
#   small: a 2 Mb genome (two 1 Mb contigs and a mitochondrion) at about
#          180x, so that the default 1 Mb shards are fewer than the threads
#          and only working ahead of the walkers (BGZF inflation on the pool)
#          keeps every core busy.
# Prints per case wall times, our time over samtools' (below 1.00 means we
# are faster), CPU time and utilisation (CPU seconds over wall seconds), the
# speed-up from 1 to 8 threads on both sides, peak resident memory from
# /usr/bin/time -v with the bound on the read-ahead's blocks beside it (and
# ours over samtools' at 8 threads; target: at most 4x), and
# the driver's idle timer (time pool workers spent waiting for work, which
# unlike wall time barely depends on how loaded the machine is); then checks
# that every output passes samtools quickcheck and holds the input's records
# (samtools view | md5sum, PG tags dropped; headers differ by design).
#   bench/readwriter_vs_samtools.sh [build-dir] [data-dir] [size-MB]
# data-dir (default build-dir/readwriter-data) caches the large input: a
# synthetic reference and dwgsim reads aligned with bwa mem and sorted with
# samtools (scripts/make-test-data.sh), about size-MB (default 2048) of BAM;
# the small one goes to data-dir-small. Reruns with the same sizes reuse
# them. QM_BENCH_CASES picks the cases (default "large small"),
# QM_BENCH_SMALL_GENOME the small genome's nuclear length (default 2000000)
# and QM_BENCH_SMALL_DEPTH its coverage (default 180). QM_BENCH_LEVEL sets
# the compression level (default 6), QM_BENCH_THREADS the thread counts
# (default "1 4 8") and QM_BENCH_REPEAT how many times each side runs
# (default 1; the fastest run is reported, which steadies the numbers on a
# shared machine). QM_BENCH_BUSY=N (default 0) keeps N processes spinning
# on the cores throughout, both sides alike: run once without and once with
# 16 on 8 cores and compare the ratios to samtools (target: the busy ratio
# within 1.1x of the quiet one).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
busy=${QM_BENCH_BUSY:-0}
build=${1:-build}
data=${2:-$build/readwriter-data}
mb=${3:-2048}
level=${QM_BENCH_LEVEL:-6}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 4 8}"
repeat=${QM_BENCH_REPEAT:-1}
read -r -a cases <<< "${QM_BENCH_CASES:-large small}"
small_genome=${QM_BENCH_SMALL_GENOME:-2000000}
small_depth=${QM_BENCH_SMALL_DEPTH:-180}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
[[ $mb =~ ^[0-9]+$ && $mb -gt 0 ]] || { echo "size-MB must be a positive integer, not '$mb'" >&2; exit 1; }
[[ $level =~ ^[0-9]$ ]] || { echo "QM_BENCH_LEVEL must be 0-9, not '$level'" >&2; exit 1; }
[[ $repeat =~ ^[0-9]+$ && $repeat -gt 0 ]] || { echo "QM_BENCH_REPEAT must be a positive integer" >&2; exit 1; }
[[ $small_genome =~ ^[0-9]+$ && $small_genome -ge 2000 ]] || { echo "QM_BENCH_SMALL_GENOME must be an integer >= 2000" >&2; exit 1; }
[[ $small_depth =~ ^[0-9]+$ && $small_depth -gt 0 ]] || { echo "QM_BENCH_SMALL_DEPTH must be a positive integer" >&2; exit 1; }
for c in "${cases[@]}"; do
  [[ $c == large || $c == small ]] || { echo "QM_BENCH_CASES holds large and/or small, not '$c'" >&2; exit 1; }
done

# make_input DIR PAIRS CONTIG:LENGTH...: the cached input in DIR, made when
# missing or made with other parameters.
make_input() {
  local dir=$1 pairs=$2; shift 2
  local stamp="pairs=$pairs $*"
  mkdir -p "$dir"
  if [[ ! -s $dir/reads.bam.bai || $(cat "$dir/params" 2>/dev/null) != "$stamp" ]]; then
    echo "making $dir ($stamp); this takes a while" >&2
    rm -f "$dir/params"
    "$here/../scripts/make-test-data.sh" "$dir" 7 "$pairs" "$@"
    echo "$stamp" > "$dir/params"
  fi
}

work=$(mktemp -d)
trap 'qm_busy_stop; rm -rf "$work"' EXIT

# Runs a command under /usr/bin/time -v and appends "wall-seconds peak-MB
# cpu-seconds" (user + system) to $log.res; a failing command ends the benchmark.
timed() {
  local log=$1; shift
  /usr/bin/time -v -o "$log.time" "$@" > "$log.out" 2> "$log.err" ||
    { echo "failed: $*" >&2; cat "$log.err" >&2; exit 1; }
  python3 - "$log.time" >> "$log.res" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
w = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", t).group(1)
secs = 0.0
for part in w.split(":"):
    secs = secs * 60 + float(part)
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1))
cpu = sum(float(re.search(rf"{k} time \(seconds\): (\S+)", t).group(1)) for k in ("User", "System"))
print(f"{secs:.2f} {rss / 1024:.0f} {cpu:.2f}")
PY
}

# The fastest of the runs in $1.res, as "wall-seconds peak-MB cpu-seconds".
best() { sort -n "$1.res" | head -1; }

# The records without their PG tags, hashed; headers differ by design (@PG
# lines, and the @HD version each writer stamps).
records_md5() {
  samtools quickcheck "$1" || { echo "$1 fails samtools quickcheck" >&2; echo bad; return; }
  samtools view -@2 "$1" | sed -E 's/\tPG:Z:[^\t]*//' | md5sum | cut -d' ' -f1
}

# run_case NAME DIR: both sides at every thread count on DIR's input.
run_case() {
local name=$1 data=$2
local ref="$data/ref.fa" in="$data/reads.bam"
work="$top/$name"
mkdir -p "$work"
# Warm the page cache so the first timed run does not pay for the disk.
cat "$in" "$ref" > /dev/null
local load n r m side same in_md5
load=$(cut -d' ' -f1-3 /proc/loadavg)
results="$work/results"
qm_busy_start "$busy"
for n in "${threads[@]}"; do
  # Alternating the two sides spreads the load of a shared machine over both.
  for (( r = 0; r < repeat; ++r )); do
    timed "$work/ours$n" "$driver" -t "$n" -r "$ref" -i "$in" \
      --algo ReadWriter --bam_compression "$level" "$work/ours$n.bam"
    timed "$work/sam$n" samtools view -@"$n" -O "BAM,level=$level" \
      --write-index -o "$work/sam$n.bam##idx##$work/sam$n.bam.bai" "$in"
  done
  [[ -s $work/ours$n.bam.bai ]] || { echo "driver -t $n wrote no .bai" >&2; exit 1; }
  echo "$n $(best "$work/ours$n") $(best "$work/sam$n") $(stat -c %s "$work/ours$n.bam") $(stat -c %s "$work/sam$n.bam")" >> "$results"
done
qm_busy_stop

in_md5=$(records_md5 "$in")
same=yes
for n in "${threads[@]}"; do
  for side in ours sam; do
    m=$(records_md5 "$work/$side$n.bam")
    [[ $m == "$in_md5" ]] || { same=no; echo "records differ: $side -t $n ($m, input $in_md5)" >&2; }
  done
done

echo
echo "== $name genome: $(cut -f1,2 "$ref.fai" | tr '\t\n' ': ' | sed 's/ $//')"
echo "input $in ($(( $(stat -c %s "$in") / 1048576 )) MB, $(samtools idxstats "$in" | awk '{s += $3 + $4} END {print s}') records), level $level, $(nproc) cores, best of $repeat run(s), $busy busy processes beside, load average before: $load"
echo "ours: driver -t N -r ref.fa -i in.bam --algo ReadWriter --bam_compression $level out.bam (writes out.bam.bai)"
echo "samtools: samtools view -@N -O BAM,level=$level --write-index (writes the .bai in the same pass; -@N adds N worker threads to the main one)"
python3 - "$results" "$name" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
case = sys.argv[2]
print(f"{'threads':8} {'ours s':>8} {'samtools s':>11} {'ours/samtools':>14} {'ours MB RSS':>12} {'samtools MB RSS':>16} {'ours cpu s':>11} {'samtools cpu s':>15} {'ours cpu/wall':>14} {'samtools cpu/wall':>18} {'ours out MB':>12} {'samtools out MB':>16}")
worst = 0.0
wall = {}
for n, ow, om, oc, sw, sm, sc, osz, ssz in rows:
    ow, sw = float(ow), float(sw)
    wall[n] = (ow, sw)
    worst = max(worst, ow / sw)
    print(f"{n:8} {ow:8.2f} {sw:11.2f} {ow / sw:14.2f} {om:>12} {sm:>16} {oc:>11} {sc:>15} {float(oc) / ow:14.2f} {float(sc) / sw:18.2f} {int(osz) / 2**20:12.1f} {int(ssz) / 2**20:16.1f}")
for n, _, _, *rest in rows:
    t = int(n)
    depth = 0 if t < 2 else min(8, max(4, 2 * t))
    # Each walker's input holds at most depth blocks of 64 KiB compressed
    # plus 64 KiB inflated, and with two or more threads three batches of
    # records read ahead, each stopping after 512 records or 1 MiB of
    # records (one more record may pass that), bounded here by the 1 MiB.
    batches = 3 if t >= 2 else 0
    print(f"read-ahead bound at -t {n}: {depth} blocks and {batches} record batches per walker, "
          f"{t * (depth * 128 / 1024 + batches):.1f} MB for {t} walkers")
for n, _, om, _, _, sm, *rest in rows:
    if n == "8":
        ratio = float(om) / max(float(sm), 1.0)
        print(f"peak memory at 8 threads: ours {om} MB, samtools {sm} MB, {ratio:.1f}x (target at most 4x): " +
              ("met" if ratio <= 4 else "missed"))
if "1" in wall and "8" in wall:
    us, them = wall["1"][0] / wall["8"][0], wall["1"][1] / wall["8"][1]
    target = " (target 5x met)" if us >= 5 else " (below the 5x target)"
    print(f"speed-up 1 -> 8 threads: ours {us:.2f}x, samtools {them:.2f}x" + (target if case == "large" else ""))
if case == "small" and "4" in wall and "8" in wall:
    print("8 threads " + ("no slower than 4" if wall["8"][0] <= wall["4"][0] else "slower than 4") +
          f" ({wall['8'][0]:.2f} s against {wall['4'][0]:.2f} s)")
print(f"worst ratio to samtools {worst:.2f} (target 0.80): " + ("met" if worst <= 0.8 else "missed"))
PY
echo "same records as the input on every output (records only, PG tags dropped): $same"
# Where our wall time goes: the driver's own timer report for each run.
for n in "${threads[@]}"; do
  echo "driver -t $n timers:"
  grep -E '^(advance|execute|exec_no_coor|idle|write|overall):' "$work/ours$n.err" | sed 's/^/  /'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
[[ $same == yes ]]
}

top=$work
status=0
for c in "${cases[@]}"; do
  if [[ $c == large ]]; then
    # About 270 compressed bytes per aligned 2x150 pair; about 10x coverage
    # over four nuclear contigs plus a mitochondrion.
    pairs=$(( mb * 1048576 / 270 ))
    genome=$(( pairs * 30 ))
    make_input "$data" "$pairs" chr1:$(( genome * 4 / 10 )) chr2:$(( genome * 3 / 10 )) \
      chr3:$(( genome * 2 / 10 )) chr4:$(( genome / 10 )) chrM:16569
    run_case large "$data" || status=1
  else
    # 300 bases per pair at the given depth over two equal nuclear contigs.
    make_input "$data-small" $(( small_genome * small_depth / 300 )) chr1:$(( small_genome / 2 )) \
      chr2:$(( small_genome / 2 )) chrM:16569
    run_case small "$data-small" || status=1
  fi
done
exit $status
