#!/usr/bin/env bash
# The whole-file merge of a scattered gVCF run: the Haplotyper's gVCF of one
# sample at QM_BENCH_DEPTH (default 30) over a 20 Mb genome, cut into 100
# pieces with --shard (workflows/quillmar/scripts/shards.py, 200 kb each),
# merged into one bgzipped and one plain gVCF. Beside it, in the same run:
# the one-process caller run that the pieces stand for, one inflating pass
# over every piece (bgzip -dc: the least a merge that reads every line it
# copies can cost) and bcftools concat --naive of the pieces, which copies
# their compressed blocks and reads no line. With QM_BASE_DRIVER set to
# another build's driver, its merge of the same pieces is timed too (a
# before-and-after figure). Prints wall and CPU seconds, peak memory and
# the load average as each run started, and fails when a merge's records
# differ from the one-process run's.
#   bench/gvcf_piece_merge.sh [build-dir] [data-dir]
# data-dir (default build-dir/gvcf-merge-data) caches the reads
# (scripts/workflow_inputs.sh) and the pieces.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
data=${2:-$build/gvcf-merge-data}
mkdir -p "$data"
data=$(realpath "$data")
depth=${QM_BENCH_DEPTH:-30}
driver=$build/src/driver
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
source "$here/bench_common.sh"
qm_need samtools bgzip bcftools bwa dwgsim
size=200000
threads=$(nproc)

echo "inputs in $data (made once; this takes a while)" >&2
QM_WORKFLOW_THREADS=$threads bash "$here/../scripts/workflow_inputs.sh" "$data/reads" "$size" "$depth" 0 \
  w1:9000000 w2:6000000 w3:5000000
ref=$data/reads/ref.fa bam=$data/reads/normal.bam
mapfile -t shards < <(python3 "$here/../workflows/quillmar/scripts/shards.py" "$ref.fai" "$size" | cut -f 2)
stamp="depth=$depth size=$size pieces=${#shards[@]} $(stat -c %Y "$bam")"
pieces=()
for k in "${!shards[@]}"; do pieces+=("$data/pieces/p$(printf %03d "$k").g.vcf.gz"); done
if [[ $(cat "$data/pieces/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making ${#shards[@]} pieces" >&2
  rm -rf "$data/pieces"
  mkdir -p "$data/pieces"
  for k in "${!shards[@]}"; do
    "$driver" -t "$threads" -r "$ref" -i "$bam" --shard "${shards[$k]}" \
      --algo Haplotyper --emit_mode gvcf "${pieces[$k]}" 2>/dev/null
  done
  echo "$stamp" > "$data/pieces/params"
fi

work=$(mktemp -d "$build/gvcf-merge.XXXXXX")
trap 'rm -rf "$work"' EXIT
records() { bcftools view -H "$1" | md5sum | cut -d' ' -f1; }
rows=()
row() { rows+=("$(qm_timed_row "$work" "$1" "$2")"); }
row "caller_one_process" "'$driver' -t $threads -r '$ref' -i '$bam' --algo Haplotyper --emit_mode gvcf '$work/one.g.vcf.gz'"
row "merge_into_bgzip" "'$driver' -t $threads --algo Haplotyper --merge '$work/m.g.vcf.gz' ${pieces[*]}"
row "merge_into_plain" "'$driver' -t $threads --algo Haplotyper --merge '$work/m.g.vcf' ${pieces[*]}"
if [[ -n ${QM_BASE_DRIVER:-} ]]; then
  row "base_merge_into_bgzip" "'$QM_BASE_DRIVER' -t $threads --algo Haplotyper --merge '$work/b.g.vcf.gz' ${pieces[*]}"
fi
row "bgzip_-dc_every_piece" "for p in ${pieces[*]}; do bgzip -dc \"\$p\"; done > /dev/null"
row "bcftools_concat_naive" "bcftools concat --naive -o '$work/n.g.vcf.gz' ${pieces[*]}"
want=$(records "$work/one.g.vcf.gz")
for out in m.g.vcf.gz m.g.vcf; do
  [[ $(records "$work/$out") == "$want" ]] || { echo "$out differs from the one-process run" >&2; exit 1; }
done

printf '%s gVCF pieces of %s bases at %sx, %s MB compressed in all; %d threads\n' "${#pieces[@]}" "$size" "$depth" \
  "$(du -cm "${pieces[@]}" | tail -1 | cut -f1)" "$threads"
printf '%-24s %9s %9s %9s  %s\n' run wall_s cpu_s peak_MB "load (1 min) at start"
for r in "${rows[@]}"; do
  read -r name wall cpu mb load <<<"$r"
  printf '%-24s %9s %9s %9s  %s\n' "$name" "$wall" "$cpu" "$mb" "$load"
done
