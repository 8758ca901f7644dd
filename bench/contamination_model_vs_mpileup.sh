#!/usr/bin/env bash
# ContaminationModel in tumour-normal mode on a 30x contamination harness
# pair of 20 Mb (the 2% mix) at -t 1 and -t 8 beside `samtools mpileup -l
# sites.bed` of the same pair over the population sites: wall time and peak
# memory, and the stage timers. Targets: within 2x of samtools at -t 1,
# faster than it at -t 8.
#   bench/contamination_model_vs_mpileup.sh [build-dir] [work-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/contamination-bench}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
qm_need samtools bcftools python3
qm_contamination_pair "$work"
data="$work/data"
tumor="$data/tumor_2.bam"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bcftools query -f '%CHROM\t%POS0\t%END\n' "$data/population.vcf.gz" > "$tmp/sites.bed"
printf '%-34s %9s %9s\n' run seconds peak-MB
declare -A wall
for n in 1 8; do
  read -r w m < <(qm_timed "$tmp" "$driver -t $n -r $data/ref.fa -i $tumor -i $data/normal.bam \
    --algo ContaminationModel -v $data/population.vcf.gz --tumor_sample tumor --normal_sample normal \
    --tumor_segments $tmp/segments$n.tsv $tmp/contamination$n.tsv")
  wall[$n]=$w
  printf '%-34s %9.2f %9d\n' "ContaminationModel -t $n" "$w" "$m"
  grep -E '^(fetch|fetch_ref|fetch_vcf|build_pileup): ' "$tmp/log" | sed 's/^/    /'
done
read -r sw sm < <(qm_timed "$tmp" "samtools mpileup -l $tmp/sites.bed -f $data/ref.fa $tumor $data/normal.bam \
  > $tmp/mpileup.txt")
printf '%-34s %9.2f %9d\n' "samtools mpileup -l sites.bed" "$sw" "$sm"
python3 -c "print(f'ContaminationModel / samtools: -t 1 {${wall[1]} / $sw:.2f} (target <= 2), \
-t 8 {${wall[8]} / $sw:.2f} (target < 1)')"
echo "estimate (planted 0.02): $(tail -1 "$tmp/contamination8.tsv")"
