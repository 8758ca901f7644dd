#!/usr/bin/env bash
# Single-thread CRAM decoding next to samtools: every record of one CRAM
# decoded through our codec (tests' cram_to_sam harness, records built but
# not printed) beside `samtools view -@0 -u` (output discarded), in the
# same run. Prints our time over samtools' (below 1.00: we are faster).
#   bench/cram_decode_vs_samtools.sh [build-dir] [file.cram ref.fa]
# Without a CRAM, one is made from simulated reads (scripts/make-test-data.sh,
# QM_CRAM_BENCH_PAIRS read pairs, default 200000) by samtools at 3.0.
set -euo pipefail
build=${1:-build}
cram=${2:-}
ref=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
harness="$build/tests/cram_to_sam"
[[ -x $harness ]] || { echo "no $harness: build with -DQM_TESTS=ON" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [[ -z $cram ]]; then
  "$here/../scripts/make-test-data.sh" "$tmp/data" 11 "${QM_CRAM_BENCH_PAIRS:-200000}" chr1:20000000 chr2:10000000 >/dev/null
  ref="$tmp/data/ref.fa"
  cram="$tmp/reads.cram"
  samtools view -C --no-PG -T "$ref" -o "$cram" "$tmp/data/reads.bam"
fi
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
ours=$(seconds "$harness" -n -r "$ref" "$cram")
theirs=$(seconds samtools view -@0 -u -T "$ref" -o /dev/null "$cram")
printf 'file %s: %.0f MB\n' "$cram" "$(echo "$(stat -c %s "$cram") / 1000000" | bc -l)"
printf '%-24s %9s %12s %14s\n' point "ours s" "samtools s" ours/samtools
printf '%-24s %9.2f %12.2f %14.2f\n' "decode every record" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
