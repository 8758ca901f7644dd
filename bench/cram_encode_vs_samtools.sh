#!/usr/bin/env bash
# CRAM size next to samtools: one BAM encoded into CRAM through our codec
# (the tests' bam_to_cram, the test-only writer over the descriptor) and by
# `samtools view -C` at the same version and level, in the same run. Prints
# both sizes, our size over samtools' (the target is at most 1.05), both
# wall times, and checks that both files pass samtools quickcheck and read
# back through samtools as the same number of records as the input; peak
# resident memory of both beside.
#   bench/cram_encode_vs_samtools.sh [build-dir] [data-dir]
# data-dir (default build-dir/readwriter-data) is the cached input of
# bench/readwriter_vs_samtools.sh (reads.bam and ref.fa); when it holds no
# reads.bam, a smaller input is made from simulated reads
# (scripts/make-test-data.sh, QM_CRAM_BENCH_PAIRS read pairs, default
# 200000). QM_BENCH_VERSION (default 3.0), QM_BENCH_LEVEL (default 5) and
# QM_BENCH_THREADS (our encoding threads and samtools' -@, default 4).
# QM_BENCH_BUSY=N (default 0) times both sides once more with N processes
# spinning on the cores (e.g. 16 on 8 cores) and prints that ratio to
# samtools over the quiet one (target: at most 1.1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/readwriter-data}
version=${QM_BENCH_VERSION:-3.0}
level=${QM_BENCH_LEVEL:-5}
threads=${QM_BENCH_THREADS:-4}
harness="$build/tests/bam_to_cram"
[[ -x $harness ]] || { echo "no $harness: build with -DQM_TESTS=ON" >&2; exit 1; }
qm_need samtools
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
[[ $version == 3.0 || $version == 2.1 ]] || { echo "QM_BENCH_VERSION is 3.0 or 2.1, not '$version'" >&2; exit 1; }
[[ $level =~ ^[0-9]$ ]] || { echo "QM_BENCH_LEVEL must be 0-9, not '$level'" >&2; exit 1; }
[[ $threads =~ ^[0-9]+$ ]] || { echo "QM_BENCH_THREADS must be a non-negative integer" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'qm_busy_stop; rm -rf "$tmp"' EXIT
busy=${QM_BENCH_BUSY:-0}
in="$data/reads.bam"
ref="$data/ref.fa"
if [[ ! -s $in || ! -s $ref ]]; then
  echo "no cached input in $data: making a smaller one" >&2
  "$here/../scripts/make-test-data.sh" "$tmp/data" 11 "${QM_CRAM_BENCH_PAIRS:-200000}" chr1:20000000 chr2:10000000 >/dev/null
  in="$tmp/data/reads.bam"
  ref="$tmp/data/ref.fa"
fi
[[ -s $ref.fai ]] || samtools faidx "$ref"
cat "$in" "$ref" > /dev/null
mkdir -p "$tmp/ours" "$tmp/sam"
read -r ours_t ours_mb < <(qm_timed "$tmp/ours" "'$harness' -t $threads -r '$ref' -O version=$version,compression_level=$level '$in' '$tmp/ours.cram'")
read -r theirs_t theirs_mb < <(qm_timed "$tmp/sam" "samtools view -@ $threads -C --no-PG -T '$ref' --output-fmt cram,version=$version,level=$level -o '$tmp/sam.cram' '$in'")
records=$(samtools view -c "$in")
for side in ours sam; do
  samtools quickcheck "$tmp/$side.cram" || { echo "$side.cram fails samtools quickcheck" >&2; exit 1; }
  n=$(samtools view -c -T "$ref" "$tmp/$side.cram")
  [[ $n == "$records" ]] || { echo "$side.cram holds $n records, the input $records" >&2; exit 1; }
done
ours=$(stat -c %s "$tmp/ours.cram")
theirs=$(stat -c %s "$tmp/sam.cram")
printf 'input %s: %d records, %.0f MB BAM; CRAM %s level %s, %s threads; load %s\n' "$in" "$records" \
  "$(echo "$(stat -c %s "$in") / 1000000" | bc -l)" "$version" "$level" "$threads" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %14s %14s %14s\n' "" ours samtools ours/samtools
printf '%-10s %14d %14d %14.3f\n' bytes "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
printf '%-10s %14.2f %14.2f %14.2f\n' seconds "$ours_t" "$theirs_t" "$(echo "$ours_t / $theirs_t" | bc -l)"
printf '%-10s %14d %14d\n' "peak MB" "$ours_mb" "$theirs_mb"
if (( busy > 0 )); then
  qm_busy_start "$busy"
  read -r bours_t _ < <(qm_timed "$tmp/ours" "'$harness' -t $threads -r '$ref' -O version=$version,compression_level=$level '$in' '$tmp/ours.cram'")
  read -r btheirs_t _ < <(qm_timed "$tmp/sam" "samtools view -@ $threads -C --no-PG -T '$ref' --output-fmt cram,version=$version,level=$level -o '$tmp/sam.cram' '$in'")
  qm_busy_stop
  printf '%-10s %14.2f %14.2f %14.2f  (%s busy processes)\n' "busy s" "$bours_t" "$btheirs_t" \
    "$(echo "$bours_t / $btheirs_t" | bc -l)" "$busy"
  printf 'busy ratio over quiet ratio: %.2f (target: at most 1.10)\n' \
    "$(echo "($bours_t / $btheirs_t) / ($ours_t / $theirs_t)" | bc -l)"
fi
