#!/usr/bin/env bash
# CollectVCMetrics and VariantEvaluator at -t 1 and -t 8 on a generated
# call set of a few million records, beside `bcftools stats` and
# `PicardCommandLine CollectVariantCallingMetrics` on the same files. Prints
# wall times, peak resident memory and the peer's time over ours.
#   bench/vc_metrics_vs_bcftools_picard.sh [build-dir] [data-dir] [records] [genome-length]
# The call set, dbSNP file and reference are made once per parameters by
# scripts/synth_ref.py and scripts/synth_vcf.py and cached in data-dir;
# QM_BENCH_THREADS sets the thread counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/vcmetrics-data}
records=${3:-3000000}
genome=${4:-300000000}
read -r -a threads <<< "${QM_BENCH_THREADS:-1 8}"
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
[[ $records =~ ^[0-9]+$ && $genome =~ ^[0-9]+$ ]] || { echo "records and genome-length must be integers" >&2; exit 1; }
qm_need samtools bcftools bgzip tabix PicardCommandLine

stamp="records=$records genome=$genome"
mkdir -p "$data"
if [[ ! -s $data/dbsnp.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp); this takes a while" >&2
  rm -f "$data/params"
  third=$(( genome / 3 ))
  python3 "$here/../scripts/synth_ref.py" "$data/ref.fa" 7 "chr1:$third" "chr2:$third" "chr3:$(( genome - 2 * third ))" > /dev/null
  samtools faidx "$data/ref.fa"
  rm -f "$data/ref.dict"
  samtools dict -o "$data/ref.dict" "$data/ref.fa"
  python3 "$here/../scripts/synth_vcf.py" "$data/ref.fa" 7 "$records" "$data/calls.vcf" "$data/dbsnp.vcf"
  for f in calls dbsnp; do
    bgzip -f -@4 "$data/$f.vcf"
    tabix -f -p vcf "$data/$f.vcf.gz"
  done
  echo "$stamp" > "$data/params"
fi
ref="$data/ref.fa"
calls="$data/calls.vcf.gz"
dbsnp="$data/dbsnp.vcf.gz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$calls" "$dbsnp" > /dev/null

timed() { qm_timed "$work" "$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

printf '%-34s %9s %9s %12s\n' run seconds peak-MB peer/ours
read -r bwall bmem < <(timed "bcftools stats $calls > $work/stats.txt")
printf '%-34s %9.2f %9d %12s\n' "bcftools stats" "$bwall" "$bmem" "-"
read -r pwall pmem < <(timed "PicardCommandLine CollectVariantCallingMetrics I=$calls DBSNP=$dbsnp O=$work/picard \
  SEQUENCE_DICTIONARY=${ref%.fa}.dict")
printf '%-34s %9.2f %9d %12s\n' "Picard CollectVariantCallingMetrics" "$pwall" "$pmem" "-"
for n in "${threads[@]}"; do
  read -r wall mem < <(timed "$driver -t $n -r $ref --algo CollectVCMetrics -v $calls -d $dbsnp $work/ours")
  printf '%-34s %9.2f %9d %12s\n' "CollectVCMetrics -t $n" "$wall" "$mem" "$(ratio "$pwall" "$wall")"
  read -r wall mem < <(timed "$driver -t $n -r $ref --algo VariantEvaluator --dbsnp $dbsnp --eval $calls $work/report.txt")
  printf '%-34s %9.2f %9d %12s\n' "VariantEvaluator -t $n" "$wall" "$mem" "$(ratio "$bwall" "$wall")"
done
echo "peer/ours: Picard over CollectVCMetrics, bcftools stats over VariantEvaluator (no target);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
