#!/usr/bin/env bash
# Inputs of the scatter workflow (workflows/quillmar) for its test and its
# benchmark: a synthetic reference, a phased germline truth planted into it
# (also the known sites), and two samples aligned with bwa: "normal", read
# from the two germline haplotypes, and "tumor", read from 20 copies of them
# that carry somatic events too (scripts/truth/plant_somatic.py, purity 0.8).
# Cases sit across the borders of the workflow's pieces at the given shard
# size (scripts/workflow_border_cases.py): a deletion, duplicate pairs split
# by a border, a gVCF block over one (a stretch without reads); both samples carry PCR duplicates and
# pairs without coordinates.
#
#   scripts/workflow_inputs.sh OUTDIR SHARD_SIZE NORMAL_DEPTH TUMOR_DEPTH NAME:LENGTH [NAME:LENGTH ...]
#
# Writes OUTDIR/ref.fa (with .fai), OUTDIR/known.vcf.gz (with .tbi),
# OUTDIR/normal.bam and OUTDIR/tumor.bam (with .bai); a TUMOR_DEPTH of 0
# leaves the tumour out. Made once and kept: OUTDIR/settings records what
# they were made with, and other settings remake them. QM_WORKFLOW_THREADS
# (2) threads align.
set -euo pipefail
usage="usage: workflow_inputs.sh OUTDIR SHARD_SIZE NORMAL_DEPTH TUMOR_DEPTH NAME:LENGTH [NAME:LENGTH ...]"
[ $# -ge 5 ] || { echo "$usage" >&2; exit 2; }
out=$1 size=$2 normal_depth=$3 tumor_depth=$4
shift 4
contigs=("$@")
here=$(cd "$(dirname "$0")" && pwd)
seed=11
threads=${QM_WORKFLOW_THREADS:-2}
bwa_batch=10000000

fail() { echo "workflow_inputs: $*" >&2; exit 1; }
for tool in samtools bgzip tabix bwa dwgsim python3; do
  command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/install-deps.sh brings it)"
done

settings="cases=2 seed=$seed size=$size normal=$normal_depth tumor=$tumor_depth contigs=${contigs[*]}"
if [ -s "$out/normal.bam.bai" ] && [ "$(cat "$out/settings" 2> /dev/null)" = "$settings" ]; then
  exit 0
fi
mkdir -p "$out"
rm -f "$out/settings" "$out"/*.bam "$out"/*.bai
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$here/truth/harness_reads.sh"

python3 "$here/synth_ref.py" "$out/ref.fa" "$seed" "${contigs[@]}"
samtools faidx "$out/ref.fa"
python3 "$here/truth/plant_truth.py" "$out/ref.fa" "$seed" "$tmp" > /dev/null
python3 "$here/workflow_border_cases.py" haps "$tmp/truth.vcf" "$out/ref.fa" "$size" "$tmp"
bgzip -c "$tmp/germline.vcf" > "$out/known.vcf.gz"
tabix -f -p vcf "$out/known.vcf.gz"
cp "$out/ref.fa" "$tmp/bwaref.fa"
bwa index "$tmp/bwaref.fa" > "$tmp/index.log" 2>&1 || fail "bwa index failed: $(tail -3 "$tmp/index.log")"

# Aligns the prefixes after $2 as sample $1 and plants the duplicates and
# the pairs without coordinates.
sample() {
  local name=$1
  shift
  align "$tmp/$name.raw.bam" "$name" "$@"
  samtools view -h "$tmp/$name.raw.bam" | python3 "$here/workflow_border_cases.py" dups "$out/ref.fa" "$size" "$seed" \
    | samtools sort -@2 -T "$tmp/dsort_$name" -o "$out/$name.bam" - 2> "$tmp/sort.log" \
    || fail "planting duplicates into $name failed: $(cat "$tmp/sort.log")"
  samtools index "$out/$name.bam"
}

half=$(python3 -c "import sys; print(float(sys.argv[1]) / 2)" "$normal_depth")
simulate "$tmp/hap1.fa" "$half" n1 $((seed * 1000 + 101))
simulate "$tmp/hap2.fa" "$half" n2 $((seed * 1000 + 102))
sample normal n1 n2
if [ "$tumor_depth" != 0 ]; then
  python3 "$here/truth/plant_somatic.py" "$out/ref.fa" "$tmp/germline.vcf" "$seed" 0.8 "$tmp"
  per_copy=$(python3 -c "import sys; print(float(sys.argv[1]) / 20)" "$tumor_depth")
  prefixes=()
  for c in $(seq -w 0 19); do
    simulate "$tmp/copy$c.fa" "$per_copy" "c$c" $((seed * 1000 + 10#$c))
    rm -f "$tmp/copy$c.fa"
    prefixes+=("c$c")
  done
  sample tumor "${prefixes[@]}"
fi
echo "$settings" > "$out/settings"
