#!/usr/bin/env bash
# TNhaplotyper2 under every assembler choice on the somatic truth harness
# pair (scripts/truth/run_somatic.sh makes WORKDIR/data): each
# --assemble_mode must run to the end with status 0 and leave a VCF that
# bcftools reads and a ".stats" file. Prints per mode the records written
# and the run's wall and CPU seconds.
#
#   scripts/truth/check_tnh2_modes.sh WORKDIR DRIVER [THREADS] [MODES...]
#
# MODES defaults to 0 to 15 (bits 0-2 choose the assemblers, bit 8 the
# multi-k-mer read threading). Outputs go to WORKDIR/tnh2_modes/.
set -euo pipefail
usage="usage: check_tnh2_modes.sh WORKDIR DRIVER [THREADS] [MODES...]"
work=${1:?$usage}
driver=${2:?$usage}
threads=${3:-4}
shift $(($# < 3 ? $# : 3))
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=($(seq 0 15))
data="$work/data"
for f in ref.fa tumor.bam normal.bam; do
  [ -s "$data/$f" ] || { echo "check_tnh2_modes: $data/$f is missing (run scripts/truth/run_somatic.sh first)" >&2; exit 1; }
done
out="$work/tnh2_modes"
mkdir -p "$out"
failed=0
printf '%-5s %7s %8s %8s  %s\n' mode records wall-s cpu-s load
for m in "${modes[@]}"; do
  vcf="$out/mode$m.vcf.gz"
  rm -f "$vcf" "$vcf.stats" "$vcf.tbi"
  status=0
  /usr/bin/time -f '%e %U %S' -o "$out/mode$m.time" "$driver" -t "$threads" -r "$data/ref.fa" \
    -i "$data/tumor.bam" -i "$data/normal.bam" --algo TNhaplotyper2 --tumor_sample tumor --normal_sample normal \
    --assemble_mode "$m" "$vcf" 2> "$out/mode$m.err" || status=$?
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  if [ "$status" -ne 0 ]; then
    echo "mode $m: status $status; $(tail -n 3 "$out/mode$m.err" | tr '\n' ' ')" >&2
    failed=1
    continue
  fi
  if ! records=$(bcftools view -H "$vcf" 2> "$out/mode$m.bcftools" | wc -l) || [ -s "$out/mode$m.bcftools" ]; then
    echo "mode $m: bcftools cannot read $vcf: $(head -n 3 "$out/mode$m.bcftools")" >&2
    failed=1
    continue
  fi
  if ! grep -q '^callable	[0-9]' "$vcf.stats"; then
    echo "mode $m: no callable count in $vcf.stats" >&2
    failed=1
    continue
  fi
  read -r wall user sys < "$out/mode$m.time"
  printf '%-5s %7d %8.1f %8.1f  %s\n' "$m" "$records" "$wall" "$(echo "$user + $sys" | bc)" "$load"
done
exit $failed
