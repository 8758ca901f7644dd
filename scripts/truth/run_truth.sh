#!/usr/bin/env bash
# The germline truth harness: a simulated genome slice with a known, phased
# truth set, reads simulated from its two haplotypes and aligned, and the
# calls of every caller scored against the truth after normalisation.
#
#   scripts/truth/run_truth.sh WORKDIR [NAME='COMMAND' ...]
#
# WORKDIR/data holds the slice, made once and kept (delete it to remake):
# ref.fa, truth.vcf.gz, confident.bed, reads.bam. Each NAME='COMMAND' is a
# caller to score beside bcftools and freebayes; in COMMAND, {ref}, {bam},
# {out} (a VCF or VCF.gz to write) and {threads} are replaced, e.g.
#   'quillmar=build/driver -t {threads} -r {ref} -i {bam} --algo Genotyper {out}'
# Scores go to WORKDIR/scores.tsv and WORKDIR/NAME.json.
#
# Settings (environment): QM_TRUTH_SEED (7), QM_TRUTH_CONTIGS
# ("slice1:600000 slice2:400000"), QM_TRUTH_DEPTH (30, total over both
# haplotypes), QM_TRUTH_THREADS (nproc), QM_TRUTH_PEERS ("bcftools freebayes"),
# QM_TRUTH_VARIANT_SEED (the seed of the planted variants and of the reads;
# QM_TRUTH_SEED) and QM_TRUTH_SAMPLE (the reads' sample name, "truth"): a
# cohort is several slices of one reference (one QM_TRUTH_SEED) with other
# variant seeds and sample names.
#
# QM_TRUTH_PLATFORM=hifi makes a HiFi slice instead: more repeat-length
# indels planted, reads of 10-20 kb simulated by sim_hifi.py (substitutions
# at Q30-Q40, unit slips at repeats) and aligned with minimap2 -ax map-hifi,
# and WORKDIR/data/repeats.bed (homopolymers of 4+ and repeats of units of
# 1-6 bases with 3+ copies, padded by a base, within the confident regions).
# bcftools runs with -X pacbio-ccs, and every caller is also scored inside
# repeats.bed, as NAME@repeats.
set -euo pipefail
work=${1:?usage: run_truth.sh WORKDIR [NAME=COMMAND ...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seed=${QM_TRUTH_SEED:-7}
vseed=${QM_TRUTH_VARIANT_SEED:-$seed}
sample=${QM_TRUTH_SAMPLE:-truth}
read -r -a contigs <<< "${QM_TRUTH_CONTIGS:-slice1:600000 slice2:400000}"
depth=${QM_TRUTH_DEPTH:-30}
threads=${QM_TRUTH_THREADS:-$(nproc)}
read -r -a peers <<< "${QM_TRUTH_PEERS-bcftools freebayes}"
platform=${QM_TRUTH_PLATFORM:-illumina}
case $platform in
  illumina|hifi) ;;
  *) echo "run_truth: unknown QM_TRUTH_PLATFORM $platform (illumina or hifi)" >&2; exit 1 ;;
esac
data="$work/data"
mkdir -p "$data"

need() { command -v "$1" > /dev/null || { echo "run_truth: $1 is not installed (scripts/install-deps.sh brings it)" >&2; exit 1; }; }
if [ "$platform" = hifi ]; then
  for tool in samtools bcftools bgzip tabix minimap2 python3; do need "$tool"; done
else
  for tool in samtools bcftools bgzip tabix bwa dwgsim python3; do need "$tool"; done
fi

if [ ! -s "$data/reads.bam.bai" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  python3 "$here/../synth_ref.py" "$data/ref.fa" "$seed" "${contigs[@]}"
  samtools faidx "$data/ref.fa"
  if [ "$platform" = hifi ]; then
    python3 "$here/plant_truth.py" "$data/ref.fa" "$vseed" "$tmp" hifi
  else
    python3 "$here/plant_truth.py" "$data/ref.fa" "$vseed" "$tmp"
  fi
  bcftools sort -Oz -o "$data/truth.vcf.gz" "$tmp/truth.vcf" 2> /dev/null
  tabix -f -p vcf "$data/truth.vcf.gz"
  cp "$tmp/confident.bed" "$data/confident.bed"
fi
if [ ! -s "$data/reads.bam.bai" ] && [ "$platform" = hifi ]; then
  python3 "$here/sim_hifi.py" repeats "$data/ref.fa" "$data/confident.bed" "$data/repeats.bed"
  python3 "$here/sim_hifi.py" reads "$tmp/hap1.fa" "$tmp/hap2.fa" "$depth" "$vseed" "$tmp/reads.fq"
  minimap2 -t "$threads" -ax map-hifi -R "@RG\tID:rg1\tSM:$sample\tLB:lib1\tPL:PACBIO" "$data/ref.fa" "$tmp/reads.fq" \
    2> /dev/null | samtools sort -@2 -o "$data/reads.bam" - 2> /dev/null
  samtools index "$data/reads.bam"
fi
if [ ! -s "$data/reads.bam.bai" ]; then
  # Half the depth from each haplotype, sequenced without further mutations;
  # the two side by side (each has its own seed), per-end files only (-o 1).
  pids=()
  for hap in 1 2; do
    dwgsim -z $((vseed + hap)) -C "$(awk "BEGIN { printf \"%.17g\\n\", $depth / 2 }")" -1 150 -2 150 -d 400 -s 60 \
      -e 0.001-0.008 -E 0.002-0.012 -r 0 -y 0 -H -o 1 -P "h${hap}_" \
      "$tmp/hap$hap.fa" "$tmp/sim$hap" > /dev/null 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || { echo "run_truth: dwgsim failed" >&2; exit 1; }; done
  cat "$tmp/sim1.bwa.read1.fastq.gz" "$tmp/sim2.bwa.read1.fastq.gz" > "$tmp/r1.fq.gz"
  cat "$tmp/sim1.bwa.read2.fastq.gz" "$tmp/sim2.bwa.read2.fastq.gz" > "$tmp/r2.fq.gz"
  cp "$data/ref.fa" "$tmp/bwaref.fa"
  bwa index "$tmp/bwaref.fa" > /dev/null 2>&1
  bwa mem -t "$threads" -R "@RG\tID:rg1\tSM:$sample\tLB:lib1\tPL:ILLUMINA" "$tmp/bwaref.fa" \
    "$tmp/r1.fq.gz" "$tmp/r2.fq.gz" 2> /dev/null \
    | samtools sort -@2 -o "$data/reads.bam" - 2> /dev/null
  samtools index "$data/reads.bam"
fi

ref="$data/ref.fa"
bam="$data/reads.bam"
scores="$work/scores.tsv"
printf 'caller\ttype\tTP\tFP\tFN\trecall\tprecision\tF1\tGT_concordance\tseconds\n' > "$scores"

score() {
  local name=$1 vcf=$2 seconds=$3 bed=${4:-$data/confident.bed}
  python3 "$here/compare_calls.py" --truth "$data/truth.vcf.gz" --calls "$vcf" --ref "$ref" \
    --bed "$bed" --json "$work/$name.json" --name "$name"
  python3 - "$work/$name.json" "$name" "$seconds" >> "$scores" <<'PY'
import json, sys
for t, r in json.load(open(sys.argv[1])).items():
    print("\t".join([sys.argv[2], t] + [str(r[k]) for k in ("TP", "FP", "FN")]
                    + ["%.4f" % r[k] for k in ("recall", "precision", "F1", "GT_concordance")] + [sys.argv[3]]))
PY
  if [ "$platform" = hifi ] && [ -z "${4:-}" ]; then score "$name@repeats" "$vcf" "$seconds" "$data/repeats.bed"; fi
}

timed() {
  local start=$SECONDS
  "$@" >&2
  echo $((SECONDS - start))
}

for peer in "${peers[@]}"; do
  case $peer in
    bcftools)
      profile=""
      [ "$platform" = hifi ] && profile="-X pacbio-ccs"
      secs=$(timed bash -c "bcftools mpileup $profile --threads $threads -f '$ref' -a AD,DP -Ou '$bam' 2> /dev/null \
        | bcftools call -mv -Oz -o '$work/bcftools.vcf.gz' 2> /dev/null")
      score bcftools "$work/bcftools.vcf.gz" "$secs" ;;
    freebayes)
      need freebayes
      secs=$(timed bash -c "freebayes -f '$ref' '$bam' > '$work/freebayes.vcf'")
      score freebayes "$work/freebayes.vcf" "$secs" ;;
    *) echo "run_truth: unknown peer $peer" >&2; exit 1 ;;
  esac
done

for caller in "$@"; do
  name=${caller%%=*}
  command=${caller#*=}
  [ -n "$name" ] && [ "$name" != "$caller" ] || { echo "run_truth: expected NAME=COMMAND, got $caller" >&2; exit 1; }
  out="$work/$name.vcf.gz"
  command=${command//\{ref\}/$ref}
  command=${command//\{bam\}/$bam}
  command=${command//\{out\}/$out}
  command=${command//\{threads\}/$threads}
  rm -f "$out"
  secs=$(timed bash -c "$command") || { echo "run_truth: $name failed: $command" >&2; exit 1; }
  score "$name" "$out" "$secs"
done
column -t "$scores"
