#!/usr/bin/env bash
# TNcnv's allele counting at the normal's het target positions on a tumor
# and its matched normal at about 200x over 20,000 capture targets (the
# copy-number truth harness's slice at that size), at -t 1 and -t 8, beside
# the `bcftools mpileup -a AD` command whose counts it matches (the same
# filters, over the same targets). Prints wall times, peak resident memory
# and bcftools' time over ours, and checks that the het-site files are the
# same at both thread counts. Target: -t 8 faster than bcftools.
#   bench/tncnv_counts_vs_bcftools.sh [build-dir] [work-dir] [targets] [pairs-per-target]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
work=${2:-$build/tncnv-bench}
ntargets=${3:-20000}
pairs=${4:-250}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: configure and build the driver" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing: apt-get install time" >&2; exit 1; }
qm_need samtools bcftools bwa python3
# The slice: one normal for the harness's panel rule, the matched normal
# and one tumor, no peers; contigs long enough to hold the targets apart.
length=$((ntargets * 1000))
QM_CNV_TARGETS=$ntargets QM_CNV_PAIRS=$pairs QM_CNV_PURITIES=0.8 QM_CNV_NORMALS=1 QM_CNV_PANELS=1 \
  QM_CNV_PEERS= QM_CNV_CONTIGS="b1:$((length / 2)) b2:$((length / 2))" \
  bash "$here/../scripts/truth/run_cnv_truth.sh" "$work" > /dev/null
data="$work/data"
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
python3 "$here/../scripts/truth/tncnv_inputs.py" "$data/targets.bed" tumor_p80 "$run/tumor.tn.tsv" "$run/tumor.seg"
cat "$data/tumor_p80.bam" "$data/normal.bam" "$data/ref.fa" > /dev/null

row() { printf '%-28s %9.2f %9d %s\n' "$1" "$2" "$3" "$4"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

printf '%-28s %9s %9s %s\n' run seconds peak-MB ratio
declare -A wall
for n in 1 8; do
  # The counts are what is compared; the modelling after them runs with the
  # shortest chains and no merging iterations.
  read -r w m < <(qm_timed "$run" "$driver -t $n -r $data/ref.fa -i $data/tumor_p80.bam -i $data/normal.bam \
    --interval $data/targets.bed --algo TNcnv --tumor_sample tumor_p80 --normal_sample normal \
    --tan_normal $run/tumor.tn.tsv --cnv $run/tumor.seg --num_copyratio_samples 2 --num_copyratio_burnin 0 \
    --num_allelefraction_samples 2 --num_allelefraction_burnin 0 --segment_merging_iter 0 --max_snp_iter 1 \
    $run/t$n 2> $run/t$n.log")
  wall[$n]=$w
  row "TNcnv counts -t $n" "$w" "$m" "-"
done
cmp -s "$run/t1_normal.het" "$run/t8_normal.het" && cmp -s "$run/t1_tumor.het" "$run/t8_tumor.het" ||
  { echo "het-site files differ between -t 1 and -t 8" >&2; exit 1; }
read -r bw bm < <(qm_timed "$run" "bcftools mpileup -a AD -q 30 -Q 20 -B -x -A -d 1000000 \
  --ff UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY -R $data/targets.bed -f $data/ref.fa \
  $data/tumor_p80.bam $data/normal.bam -Ou -o $run/mpileup.bcf")
row "bcftools mpileup -a AD" "$bw" "$bm" "-"
echo "normal het sites: $(($(wc -l < "$run/t1_normal.het") - 1)), tumor: $(wc -l < "$run/t1_tumor.het")"
echo "bcftools / TNcnv -t 1: $(ratio "$bw" "${wall[1]}")"
echo "bcftools / TNcnv -t 8: $(ratio "$bw" "${wall[8]}") (target above 1)"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
