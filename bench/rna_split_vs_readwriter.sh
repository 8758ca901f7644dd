#!/usr/bin/env bash
# RNASplitReadsAtJunction beside ReadWriter on the same spliced BAM, at -t 1
# and -t 8: prints the wall time and peak memory of each run, the ratio of
# the split run to the plain copy at each thread count, and each algo's
# 1 -> 8 speed-up. The target is a ratio of at most 1.5 at -t 8. No Debian
# package splits reads at junctions, so the plain copy of the same records
# is the measure. Every output must pass samtools quickcheck, and the split
# output must hold no N operation.
#   bench/rna_split_vs_readwriter.sh [build-dir] [data-dir]
# data-dir (default build-dir/rna-split-data) caches the input: spliced
# reads of 100 bases (scripts/synth_spliced_reads.py) over a synthetic
# genome (scripts/synth_ref.py). QM_BENCH_READS sets the read count
# (default 3000000), QM_BENCH_GENOME the genome's contigs (default
# "chr1:30000000 chr2:20000000").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/rna-split-data}
reads=${QM_BENCH_READS:-3000000}
read -r -a contigs <<< "${QM_BENCH_GENOME:-chr1:30000000 chr2:20000000}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
qm_need samtools python3 /usr/bin/time
[[ $reads =~ ^[0-9]+$ && $reads -gt 0 ]] || { echo "QM_BENCH_READS must be a positive integer" >&2; exit 1; }

stamp="reads=$reads ${contigs[*]}"
mkdir -p "$data"
if [[ ! -s $data/rna.bam.bai || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp); this takes a while" >&2
  rm -f "$data/params"
  python3 "$here/../scripts/synth_ref.py" "$data/ref.fa" 11 "${contigs[@]}" > /dev/null
  samtools faidx "$data/ref.fa"
  python3 "$here/../scripts/synth_spliced_reads.py" "$data/ref.fa" "$data/rna.bam" 11 "$reads" 100
  echo "$stamp" > "$data/params"
fi
ref="$data/ref.fa"
in="$data/rna.bam"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$in" "$ref" > /dev/null

declare -A wall mem
for t in 1 8; do
  for algo in ReadWriter RNASplitReadsAtJunction; do
    out="$work/$algo.$t.bam"
    read -r w m < <(qm_timed "$work" "'$driver' -t $t -r '$ref' -i '$in' --algo $algo '$out'")
    samtools quickcheck "$out" || { echo "$algo -t $t: output fails samtools quickcheck" >&2; exit 1; }
    if [[ $algo != ReadWriter ]] && samtools view "$out" | cut -f6 | grep -q N; then
      echo "$algo -t $t: output still holds N operations" >&2
      exit 1
    fi
    wall[$algo.$t]=$w
    mem[$algo.$t]=$m
    rm -f "$out" "$out.bai"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-26s %8s %10s %10s\n' algo threads wall_s peak_MB
for t in 1 8; do
  for algo in ReadWriter RNASplitReadsAtJunction; do
    printf '%-26s %8s %10s %10s\n' "$algo" "$t" "${wall[$algo.$t]}" "${mem[$algo.$t]}"
  done
done
python3 - "${wall[ReadWriter.1]}" "${wall[RNASplitReadsAtJunction.1]}" "${wall[ReadWriter.8]}" \
  "${wall[RNASplitReadsAtJunction.8]}" <<'PY'
import sys
rw1, rs1, rw8, rs8 = (max(float(x), 1e-3) for x in sys.argv[1:])
print(f"split / copy at -t 1: {rs1 / rw1:.2f}x")
print(f"split / copy at -t 8: {rs8 / rw8:.2f}x (target <= 1.5x)")
print(f"1 -> 8 speed-up: ReadWriter {rw1 / rw8:.2f}x, RNASplitReadsAtJunction {rs1 / rs8:.2f}x")
PY
