#!/usr/bin/env bash
# CRAM through the driver next to samtools, in one run, for N = 1 and 8:
#   encode: `driver -t N -r ref.fa -i in.bam --algo ReadWriter out.cram`
#           (writes out.cram.crai and .bai too) beside
#           `samtools view -C -@N -T ref.fa` (same version 3.0 and default level);
#   decode: `driver -t N -r ref.fa -i x.cram --algo ReadWriter o.bam`, of our
#           CRAM and of samtools', beside `samtools view -b -@N` of the same
#           CRAM at the same BAM level.
# Prints wall times, our time over samtools' (below 1.00: we are faster) and
# both CRAM sizes with their ratio (the target is at most 1.05), the load
# average before each case, and checks that every output holds the input's
# records (their eleven SAM fields).
#   bench/cram_driver_vs_samtools.sh [build-dir] [data-dir]
# data-dir (default build-dir/readwriter-data) is the cached input of
# bench/readwriter_vs_samtools.sh (reads.bam, ref.fa); when it holds no
# reads.bam a smaller one is made (scripts/make-test-data.sh,
# QM_CRAM_BENCH_PAIRS read pairs, default 200000). QM_BENCH_THREADS (default
# "1 8"), QM_BENCH_LEVEL (the BAM level of the decode side, default 6) and
# QM_BENCH_REPEAT (default 1): each side of a step runs that many times,
# alternating with the other, and its fastest run is reported, which
# steadies the ratios on a shared machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/readwriter-data}
level=${QM_BENCH_LEVEL:-6}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
repeat=${QM_BENCH_REPEAT:-1}
pairs=${QM_CRAM_BENCH_PAIRS:-200000}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
qm_need samtools python3
[[ $level =~ ^[0-9]$ ]] || { echo "QM_BENCH_LEVEL must be 0-9, not '$level'" >&2; exit 1; }
[[ $repeat =~ ^[0-9]+$ && $repeat -gt 0 ]] || { echo "QM_BENCH_REPEAT must be a positive integer" >&2; exit 1; }
[[ $pairs =~ ^[0-9]+$ && $pairs -gt 0 ]] || { echo "QM_CRAM_BENCH_PAIRS must be a positive integer" >&2; exit 1; }
for n in "${threads[@]}"; do
  [[ $n =~ ^[0-9]+$ && $n -gt 0 ]] || { echo "QM_BENCH_THREADS holds positive integers, not '$n'" >&2; exit 1; }
done

if [[ ! -s $data/reads.bam ]]; then
  data="$build/cram-driver-data"
  if [[ ! -s $data/reads.bam.bai || $(cat "$data/params" 2>/dev/null) != "pairs=$pairs" ]]; then
    echo "making $data (pairs=$pairs); this takes a while" >&2
    rm -rf "$data"
    "$here/../scripts/make-test-data.sh" "$data" 7 "$pairs" >/dev/null
    echo "pairs=$pairs" > "$data/params"
  fi
fi
ref="$data/ref.fa"
in="$data/reads.bam"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$in" "$ref" > /dev/null

# wall seconds of one command; a failing command ends the benchmark.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/last.out" 2> "$work/last.err" || { echo "failed: $*" >&2; cat "$work/last.err" >&2; exit 1; }
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.2f}')"
}
# The eleven SAM fields of every record, hashed: decoding a CRAM generates
# MD and NM in its own order, so tags are left out.
records_md5() {
  samtools view -@2 -T "$ref" "$1" | cut -f1-11 | md5sum | cut -d' ' -f1
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
# best OURS SAM: runs the two commands (shell functions) $repeat times each,
# alternating, and prints the fastest wall time of each.
best() {
  local r a b fa=inf fb=inf
  for (( r = 0; r < repeat; ++r )); do
    a=$(wall "$1") || exit 1
    b=$(wall "$2") || exit 1
    fa=$(python3 -c "print(f'{min(float(\"$fa\"), $a):.2f}')")
    fb=$(python3 -c "print(f'{min(float(\"$fb\"), $b):.2f}')")
  done
  echo "$fa $fb"
}

want=$(records_md5 "$in")
bad=0
echo "input $in ($(( $(stat -c %s "$in") / 1048576 )) MB), $(nproc) cores"
printf '%-7s %3s %9s %9s %6s %12s %12s %6s  %s\n' step N ours_s sam_s ratio ours_bytes sam_bytes size load
for n in "${threads[@]}"; do
  load=$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')
  enc_ours() { "$driver" -t "$n" -r "$ref" -i "$in" --algo ReadWriter "$work/ours$n.cram"; }
  enc_sam() { samtools view -C -@"$n" -T "$ref" -o "$work/sam$n.cram" "$in"; }
  times=$(best enc_ours enc_sam)
  read -r ours sam <<< "$times"
  samtools index "$work/sam$n.cram"
  os=$(stat -c %s "$work/ours$n.cram")
  ss=$(stat -c %s "$work/sam$n.cram")
  printf '%-7s %3s %9s %9s %6s %12s %12s %6s  %s\n' encode "$n" "$ours" "$sam" "$(ratio "$ours" "$sam")" "$os" "$ss" \
    "$(ratio "$os" "$ss")" "$load"
  for side in ours sam; do
    [[ $(records_md5 "$work/$side$n.cram") == "$want" ]] || { echo "records differ: $side$n.cram" >&2; bad=1; }
    load=$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')
    dec_ours() {
      "$driver" -t "$n" -r "$ref" -i "$work/$side$n.cram" --algo ReadWriter --bam_compression "$level" \
        "$work/dec_$side$n.bam"
    }
    dec_sam() {
      samtools view -b -@"$n" -T "$ref" --output-fmt-option "level=$level" -o "$work/sdec_$side$n.bam" \
        "$work/$side$n.cram"
    }
    times=$(best dec_ours dec_sam)
    read -r d_ours d_sam <<< "$times"
    printf '%-7s %3s %9s %9s %6s %12s %12s %6s  %s\n' "dec_$side" "$n" "$d_ours" "$d_sam" "$(ratio "$d_ours" "$d_sam")" \
      - - - "$load"
    [[ $(records_md5 "$work/dec_$side$n.bam") == "$want" ]] || { echo "records differ: decoded $side$n" >&2; bad=1; }
  done
done
echo "ratio: ours over samtools (wall time, size); times: fastest of $repeat run(s) each; load: 1/5/15-minute load average before the step"
exit $bad
