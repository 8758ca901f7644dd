#!/usr/bin/env bash
# ContaminationAssessment (type META) on a 30x contamination harness tumour
# of 20 Mb (the 2% mix) at -t 1 and -t 8 beside `samtools mpileup -l` of the
# same BAM over the genotype VCF's homozygous-alternate sites, the sites the
# assessment reads: wall time and peak memory with the load beside each.
# Targets: within 2x of samtools at -t 1, faster than it at -t 8.
#   bench/contamination_assessment_vs_mpileup.sh [build-dir] [work-dir]
# The data is the contamination-model bench's (same settings and folder by
# default), made once and kept.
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
bcftools view -H -i 'GT="AA"' "$data/genotypes.vcf.gz" | awk -F'\t' '{ print $1 "\t" $2 - 1 "\t" $2 }' \
  > "$tmp/sites.bed"
echo "homozygous-alternate sites: $(wc -l < "$tmp/sites.bed")"
printf '%-36s %9s %9s  %s\n' run seconds peak-MB load
declare -A wall
for n in 1 8; do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  read -r w m < <(qm_timed "$tmp" "$driver -t $n -r $data/ref.fa -i $tumor --algo ContaminationAssessment \
    --pop_vcf $data/population.vcf.gz --genotype_vcf $data/genotypes.vcf.gz --population POP $tmp/report$n.txt")
  wall[$n]=$w
  printf '%-36s %9.2f %9d  %s\n' "ContaminationAssessment -t $n" "$w" "$m" "$load"
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
read -r sw sm < <(qm_timed "$tmp" "samtools mpileup -l $tmp/sites.bed -f $data/ref.fa $tumor > $tmp/mpileup.txt")
printf '%-36s %9.2f %9d  %s\n' "samtools mpileup -l hom-alt sites" "$sw" "$sm" "$load"
python3 -c "print(f'ContaminationAssessment / samtools: -t 1 {${wall[1]} / $sw:.2f} (target <= 2), \
-t 8 {${wall[8]} / $sw:.2f} (target < 1)')"
cmp -s "$tmp/report1.txt" "$tmp/report8.txt" && echo "reports identical at -t 1 and -t 8" ||
  { echo "reports differ between -t 1 and -t 8" >&2; exit 1; }
echo "estimate (planted 0.02): $(tail -n 1 "$tmp/report8.txt")"
