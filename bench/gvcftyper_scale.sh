#!/usr/bin/env bash
# Joint genotyping at scale: GVCFtyper on INPUTS single-sample gVCFs over a
# 1 Mb contig (GVCF_BENCH_LENGTH bases when set); prints the wall and CPU
# seconds, the time per input and the peak RSS. The inputs are copies, with
# renamed samples, of one synthetic gVCF (scripts/synth_gvcf.py), or, with
# GVCF_BENCH_TEMPLATE (a gVCF.gz) and GVCF_BENCH_REF (its reference) set, of
# that gVCF, e.g. a Haplotyper gVCF of the truth harness
# (scripts/truth/gvcf_cohort.sh leaves them in WORKDIR/calls). The data
# folder is kept and reused (the streaming benchmark runs on the same one).
#   bench/gvcftyper_scale.sh [build-dir] [data-dir] [inputs] [threads] [extra GVCFtyper options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/gvcftyper-bench}
inputs=${3:-200}
threads=${4:-8}
shift $(( $# < 4 ? $# : 4 ))
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ $inputs =~ ^[0-9]+$ && $inputs -gt 0 && $threads =~ ^[0-9]+$ && $threads -gt 0 ]] ||
  { echo "inputs and threads must be positive integers" >&2; exit 1; }
qm_need bgzip tabix samtools /usr/bin/time

# qm_gvcf_data DIR N: DIR/ref.fa and DIR/S0001.g.vcf.gz ... with indexes,
# made once per N.
length=${GVCF_BENCH_LENGTH:-1000000}
[[ $length =~ ^[0-9]+$ && $length -gt 0 ]] || { echo "GVCF_BENCH_LENGTH must be a positive integer" >&2; exit 1; }
template=${GVCF_BENCH_TEMPLATE:-}
stamp="inputs=$inputs length=$length"
if [[ -n $template ]]; then
  [[ -s $template && -s ${GVCF_BENCH_REF:-} ]] || { echo "GVCF_BENCH_TEMPLATE needs GVCF_BENCH_REF" >&2; exit 1; }
  template=$(readlink -f "$template")
  stamp="inputs=$inputs template=$template"
fi
if [[ $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp)" >&2
  rm -rf "$data" && mkdir -p "$data"
  if [[ -n $template ]]; then
    cp "$GVCF_BENCH_REF" "$data/ref.fa"
    samtools faidx "$data/ref.fa"
    bgzip -dc "$template" > "$data/template.vcf"
    for ((i = 1; i <= inputs; ++i)); do
      name=$(printf 'S%04d' "$i")
      awk -v s="$name" 'BEGIN { OFS = "\t" } /^#CHROM/ { $10 = s } { print }' FS='\t' "$data/template.vcf" \
        > "$data/$name.g.vcf"
    done
    rm "$data/template.vcf"
  else
    python3 "$here/../scripts/synth_ref.py" "$data/ref.fa" 3 chr1:$length > /dev/null
    samtools faidx "$data/ref.fa"
    python3 "$here/../scripts/synth_gvcf.py" "$data/ref.fa" chr1 "$length" 5 "$inputs" "$data"
  fi
  for f in "$data"/S*.g.vcf; do
    bgzip -f "$f" && tabix -f -p vcf "$f.gz"
  done
  echo "$stamp" > "$data/params"
fi
[[ -z $template ]] || length=$(awk '{ s += $2 } END { print s }' "$data/ref.fa.fai")
ls "$data"/S*.g.vcf.gz > "$data/inputs.txt"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/time -f "%e %U %S %M" -o "$tmp/time" \
  "$driver" -t "$threads" -r "$data/ref.fa" --algo GVCFtyper "$@" "$tmp/out.vcf.gz" - < "$data/inputs.txt" \
  2> "$tmp/err" || { tail -20 "$tmp/err" >&2; exit 1; }
read -r wall user sys rss < "$tmp/time"
records=$(bgzip -dc "$tmp/out.vcf.gz" | grep -vc '^#' || true)
awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v n="$inputs" -v rec="$records" -v t="$threads" -v len="$length" 'BEGIN {
  printf "GVCFtyper: %d inputs over %.1f Mb, %d threads, %d records out\n", n, len / 1e6, t, rec
  printf "wall %.2f s  cpu %.2f s  per input %.1f ms  peak RSS %.1f MB\n", w, u + s, 1000 * w / n, r / 1024
}'
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
