#!/usr/bin/env bash
# A tumour-normal caller's haplotype BAM on a somatic harness pair
# (scripts/truth/run_somatic.sh's WORKDIR/data), judged against the input:
#   scripts/truth/check_hap_bam.sh DRIVER DATA OUTDIR ALGO [THREADS]
# ALGO is TNhaplotyper or TNhaplotyper2. The caller runs once with
# --bam_output; then
#  1. samtools quickcheck and samtools index accept the haplotype BAM;
#  2. at every planted somatic indel of allele fraction 0.2 or more, the
#     tumour's realigned reads are compared with bwa's alignments: how many
#     show an indel of the same kind and length within 20 bases (the share of
#     indels where the realigned reads show it at least as often is printed);
#  3. `bcftools mpileup -f ref | bcftools call -mv` on the haplotype BAM's
#     read records (HAPLOTYPE records removed) and on the input tumour BAM:
#     planted indels found, and indel calls within 20 bases of a planted
#     indel that are not it (false ones), for both.
# The last lines are "realigned-vs-aligned …" and "peer …"; the exit status
# is 0 when the BAM is accepted, whatever the figures.
set -euo pipefail
driver=${1:?usage: check_hap_bam.sh DRIVER DATA OUTDIR ALGO [THREADS]}
data=${2:?usage}
out=${3:?usage}
algo=${4:?usage}
threads=${5:-4}
here=$(cd "$(dirname "$0")" && pwd)
case $algo in TNhaplotyper | TNhaplotyper2) ;; *) echo "ALGO: TNhaplotyper or TNhaplotyper2" >&2; exit 1 ;; esac
mkdir -p "$out"

"$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo "$algo" \
  --tumor_sample tumor --normal_sample normal --bam_output "$out/hap.bam" "$out/calls.vcf.gz" 2> "$out/run.err" ||
  { tail "$out/run.err" >&2; exit 1; }
samtools quickcheck "$out/hap.bam"
samtools index "$out/hap.bam"
echo "haplotype BAM accepted: $(samtools view -c "$out/hap.bam") records"

bcftools norm -f "$data/ref.fa" -Oz -o "$out/truth.norm.vcf.gz" "$data/somatic.vcf.gz" 2> /dev/null
python3 "$here/hap_bam_indels.py" "$out/truth.norm.vcf.gz" 0.2 tumor "$out/hap.bam" "$data/tumor.bam" \
  > "$out/indels.txt"
echo "realigned-vs-aligned $(tail -n 1 "$out/indels.txt")"

# The peer on the read records alone.
samtools view -h "$out/hap.bam" | awk '$1 != "HAPLOTYPE"' | samtools sort -o "$out/reads.bam" - 2> /dev/null
samtools index "$out/reads.bam"
bcftools view -H -i 'INFO/AF>=0.2 && TYPE="indel"' "$out/truth.norm.vcf.gz" |
  cut -f1,2,4,5 > "$out/planted.tsv"
peer() {
  bcftools mpileup -f "$data/ref.fa" -a AD "$1" 2> /dev/null | bcftools call -mv 2> /dev/null |
    bcftools norm -f "$data/ref.fa" 2> /dev/null | bcftools view -H -v indels | cut -f1,2,4,5
}
score() {
  awk -F'\t' 'NR == FNR { p[$1 FS $2 FS $3 FS $4] = 1; ns++; sc[ns] = $1; sp[ns] = $2; next }
    { if (($1 FS $2 FS $3 FS $4) in p) { hit[$1 FS $2 FS $3 FS $4] = 1; next }
      for (i = 1; i <= ns; i++) if (sc[i] == $1 && $2 - sp[i] <= 20 && sp[i] - $2 <= 20) { bad++; break } }
    END { n = 0; for (k in hit) n++; printf "found %d false %d", n, bad + 0 }' "$out/planted.tsv" -
}
hap=$(peer "$out/reads.bam" | score)
input=$(peer "$data/tumor.bam" | score)
echo "peer planted $(wc -l < "$out/planted.tsv"): haplotype BAM $hap; input BAM $input"
