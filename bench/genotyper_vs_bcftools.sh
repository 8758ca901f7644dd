#!/usr/bin/env bash
# The pileup Genotyper beside `bcftools mpileup | bcftools call -m` on the
# same 30x BAM of the germline truth harness: wall and CPU seconds and peak
# RSS of each, the ratios, and the Genotyper's own timers (init_lookup is
# the build of the diploid base-likelihood table, about 84 MB).
#   bench/genotyper_vs_bcftools.sh [build-dir] [truth-work-dir] [threads]
# truth-work-dir (default build-dir/truth-bench) holds the harness slice; it
# is made by scripts/truth/run_truth.sh when missing (QM_TRUTH_CONTIGS sets
# its size, e.g. "slice1:12000000 slice2:8000000" for 20 Mb).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/truth-bench}
threads=${3:-8}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ $threads =~ ^[0-9]+$ && $threads -gt 0 ]] || { echo "threads must be a positive integer" >&2; exit 1; }
qm_need bcftools samtools /usr/bin/time
if [[ ! -s $work/data/reads.bam.bai ]]; then
  echo "making the harness slice in $work/data" >&2
  QM_TRUTH_PEERS="" "$here/../scripts/truth/run_truth.sh" "$work" > /dev/null
fi
ref="$work/data/ref.fa"
bam="$work/data/reads.bam"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# measure NAME COMMAND: one line "NAME wall cpu peak-MB"; the command's
# standard error is kept in $tmp/NAME.err.
measure() {
  local name=$1 cmd=$2
  /usr/bin/time -v -o "$tmp/$name.time" bash -c "$cmd" 2> "$tmp/$name.err" > /dev/null \
    || { cat "$tmp/$name.err" >&2; exit 1; }
  python3 - "$tmp/$name.time" "$name" <<'PY'
import sys
t = open(sys.argv[1]).read().splitlines()
get = lambda key: next(l.split(": ", 1)[1] for l in t if l.strip().startswith(key))
parts = get("Elapsed (wall clock) time").split(":")
wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
cpu = float(get("User time (seconds)")) + float(get("System time (seconds)"))
print(f"{sys.argv[2]} {wall:.2f} {cpu:.2f} {int(get('Maximum resident set size')) / 1024:.0f}")
PY
}

ours=$(measure genotyper "'$driver' -t $threads -r '$ref' -i '$bam' --algo Genotyper '$tmp/g.vcf.gz'")
peer=$(measure bcftools "bcftools mpileup --threads $threads -f '$ref' -a AD,DP -Ou '$bam' 2> /dev/null \
  | bcftools call -m -v --threads $threads -Oz -o '$tmp/b.vcf.gz'")
printf "%-12s %10s %10s %10s\n" caller wall_s cpu_s peak_MB
printf "%-12s %10s %10s %10s\n" $ours
printf "%-12s %10s %10s %10s\n" $peer
read -r _ ow oc om <<< "$ours"
read -r _ pw pc pm <<< "$peer"
awk -v ow="$ow" -v pw="$pw" -v oc="$oc" -v pc="$pc" -v om="$om" -v pm="$pm" \
  'BEGIN {printf "Genotyper / bcftools: wall %.2fx, cpu %.2fx, peak RSS %.2fx\n", ow / pw, oc / pc, om / pm}'
echo "Genotyper timers:"
grep -E "init_lookup|calc_snp|calc_indel|find_overlaps|variant|fetch|pairhmm" "$tmp/genotyper.err" || true
