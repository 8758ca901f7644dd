#!/usr/bin/env bash
# VarCal's outputs for 1 M scored sites (the labelled call set of
# bench/varcal_train_threads.sh, trained with --max_iter 20 as only the
# writing is measured): the "vqsr::writeRecalVcf" timer (the recalibration
# VCF with its .tbi) plus "vqsr::createTranches", beside bcftools writing a
# VCF of the same records with its index (`bcftools view -Oz --write-index`,
# or `view -Oz` then `index -t` where bcftools lacks that option); wall
# times and their ratio (target at most 1).
#   bench/varcal_outputs.sh [build-dir] [data-dir] [good-sites] [bad-sites]
# QM_BENCH_THREADS sets the driver's thread counts (default "1 8").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_varcal_bench_args "$@"
qm_need samtools bgzip tabix bcftools
qm_varcal_train_data "$data" "$good" "$bad"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
timer() { awk -v n="$1:" '$1 == n { print $(NF-1) }' "$work/log"; }

for t in "${threads[@]}"; do
  qm_timed "$work" "'$driver' -t $t -r '$data/ref.fa' --algo VarCal --vcf '$data/calls.vcf.gz' \
    --resource '$data/truth.vcf.gz' --resource_param truth,training=true,truth=true,prior=15 \
    --annotation QD --annotation FS --annotation SOR --annotation MQ --annotation ReadPosRankSum \
    --annotation MQRankSum --max_iter 20 --tranches_file '$work/t.txt' '$work/out.vcf.gz'" > /dev/null
  w=$(timer vqsr::writeRecalVcf) c=$(timer vqsr::createTranches)
  ours=$(python3 -c "print(f'{$w + $c:.2f}')")
  records=$(bgzip -dc "$work/out.vcf.gz" | grep -vc '^#')
  [[ $t == "${threads[0]}" ]] && bgzip -dc "$work/out.vcf.gz" > "$work/plain.vcf"
  if bcftools view --help 2>&1 | grep -q -- --write-index; then
    peer_cmd="bcftools view -Oz --write-index -o '$work/peer.vcf.gz' '$work/plain.vcf'"
  else
    peer_cmd="bcftools view -Oz -o '$work/peer.vcf.gz' '$work/plain.vcf' && bcftools index -t '$work/peer.vcf.gz'"
  fi
  read -r peer _ < <(qm_timed "$work" "$peer_cmd")
  echo "threads $t: $records records; ours ${ours}s (recal VCF ${w}s + tranches ${c}s), bcftools ${peer}s;" \
    "ours/bcftools $(python3 -c "print(f'{$ours / $peer:.2f}')") (target <= 1); load $(load)"
done
