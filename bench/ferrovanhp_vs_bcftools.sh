#!/usr/bin/env bash
# FerrovanHP on the 20x HiFi slice of the truth harness beside bcftools'
# HiFi profile on the same BAM:
#   bcftools mpileup -X pacbio-ccs -a AD,DP -f ref.fa | bcftools call -mv
# Prints "NAME wall-seconds cpu-seconds peak-MB load" for bcftools and for
# FerrovanHP at 1 and 8 threads, then FerrovanHP's CPU seconds at 1 thread
# over bcftools' (target: below 1).
#   bench/ferrovanhp_vs_bcftools.sh [build-dir] [work-dir] [repeat-model]
# The slice is made once in work-dir/data by the harness
# (QM_TRUTH_PLATFORM=hifi QM_TRUTH_DEPTH=20 scripts/truth/run_truth.sh);
# a repeat model (RepeatModel's output) is used when given. The thread
# counts are QM_BENCH_THREADS (default "1 8"); the CPU ratio needs 1 in it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/hifi20-bench}
model=${3:-}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need bcftools samtools minimap2
if [[ ! -s $work/data/reads.bam.bai ]]; then
  echo "making the HiFi slice in $work/data" >&2
  QM_TRUTH_PLATFORM=hifi QM_TRUTH_DEPTH=20 QM_TRUTH_PEERS="" QM_TRUTH_THREADS=4 \
    "$here/../scripts/truth/run_truth.sh" "$work" > /dev/null
fi
ref="$work/data/ref.fa"
bam="$work/data/reads.bam"
modelWords=""
[[ -n $model ]] && modelWords="--repeat_model '$model'"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat "$bam" "$ref" > /dev/null
rows=$(
  qm_timed_row "$tmp" bcftools "bcftools mpileup -X pacbio-ccs -a AD,DP -f '$ref' -Ou '$bam' 2> /dev/null \
    | bcftools call -mv -Oz -o '$tmp/bcftools.vcf.gz'"
  for t in "${threads[@]}"; do
    qm_timed_row "$tmp" "ferrovanhp_t$t" "'$driver' -t $t -r '$ref' -i '$bam' --algo FerrovanHP $modelWords \
      '$tmp/ferrovanhp_t$t.vcf.gz'"
  done
)
echo "$rows"
echo "$rows" | awk '$1 == "bcftools" { b = $3 } $1 == "ferrovanhp_t1" { f = $3 }
  END { printf "FerrovanHP CPU / bcftools CPU: %.3f (target: below 1)\n", f / b }'
