#!/usr/bin/env bash
# VarCal's site collection (the whole run as far as it goes: six
# annotations, three resources, the jitter) at -t 1 and -t 8 on a generated
# call set of millions of records, beside `bcftools query` printing the
# same six INFO values of every record of the same file. Prints wall times,
# peak resident memory and bcftools' time over ours (target: above 1 at 8
# threads), and the whole run's peak memory at the last thread count beside
# its target (at most 775 MB on the default 5 M records at 8 threads: half
# of the 1,551 MB the run took while every site held its own value vectors;
# the recal and tranches files stay byte-identical).
#   bench/varcal_collect_vs_bcftools.sh [build-dir] [data-dir] [records] [genome-length]
# The call set, resources and reference are made once per parameters by
# scripts/synth_varcal_vcf.py and cached in data-dir; QM_BENCH_THREADS sets
# the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
qm_varcal_calls_data "$@"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$data"/*.vcf.gz > /dev/null

timed() { qm_timed "$work" "$1"; }
# User plus system seconds of the last timed run: on a busy machine the
# wall times say little, the CPU each side spends still does.
cpu() {
  python3 - "$work/time" <<'PY'
import sys
t = dict(l.strip().split(": ", 1) for l in open(sys.argv[1]) if ": " in l)
print(f"{float(t['User time (seconds)']) + float(t['System time (seconds)']):.2f}")
PY
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

annotations="QD MQ FS SOR ReadPosRankSum MQRankSum"
format='%CHROM\t%POS'
args=""
for a in $annotations; do
  format+="\t%INFO/$a"
  args+=" --annotation $a"
done
format+='\n'
echo "$(zcat "$data/calls.vcf.gz" | grep -vc '^#') records; load average before: $(load)"
printf '%-22s %9s %9s %9s %12s   %s\n' run seconds cpu-s peak-MB bcftools/ours "load average"
read -r bwall bmem < <(timed "bcftools query -f '$format' $data/calls.vcf.gz > /dev/null")
printf '%-22s %9.2f %9s %9d %12s   %s\n' "bcftools query" "$bwall" "$(cpu)" "$bmem" "-" "$(load)"
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $data/ref.fa --algo VarCal --vcf $data/calls.vcf.gz --var_type BOTH \
    --resource $data/hapmap.vcf.gz --resource_param hapmap,known=false,training=true,truth=true,prior=15 \
    --resource $data/omni.vcf.gz --resource_param omni,training=true,prior=12 \
    --resource $data/dbsnp.vcf.gz --resource_param dbsnp,known=true,prior=2 \
    --max_mq 60 $args --tranches_file $work/tranches.txt $work/recal.vcf")
  printf '%-22s %9.2f %9s %9d %12s   %s\n' "VarCal -t $n" "$wall" "$(cpu)" "$mem" "$(ratio "$bwall" "$wall")" \
    "$(load)"
  last=$n lastmem=$mem
  # The recal records and header less the command line, and the tranches.
  digest=$( { grep -v '^##.*[Cc]ommand' "$work/recal.vcf"; cat "$work/tranches.txt"; } | md5sum | cut -d' ' -f1)
  echo "VarCal -t $n recal+tranches digest: $digest"
  if [[ -z ${firstdigest:-} ]]; then
    firstdigest=$digest
  elif [[ $digest != "$firstdigest" ]]; then
    echo "VarCal -t $n wrote other recal or tranches records than -t ${threads[0]}"
  fi
done
echo "VarCal -t $last peak memory: $lastmem MB (target on 5 M records at 8 threads: at most 775 MB); load $(load)"
grep -h "data size" "$work/log" || true
