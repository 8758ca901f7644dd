#!/usr/bin/env bash
# The contamination truth harness: a simulated genome slice with a
# population of SNV sites, two individuals drawn from it, the first one's
# tumour mixed with the second one's reads at known fractions, a clean
# matched normal, and a copy-neutral loss of heterozygosity in the tumour.
# Each contamination estimator given runs on every mix and is judged by the
# planted fraction (no packaged tool estimates contamination).
#
#   scripts/truth/run_contamination.sh WORKDIR [NAME='COMMAND' ...]
#
# WORKDIR/data holds the slice, made once and kept while its settings stay
# (delete it to remake): ref.fa; population.vcf.gz (SNVs about one per 100
# bases, INFO AF from 0.01 to 0.5 and POP={REF=1-f,ALT=f}, from
# scripts/truth/plant_population.py); genotypes.vcf.gz (the first
# individual's non-reference sites, unphased, "1/1" where homozygous);
# loh.bed (the region where the tumour cells lost haplotype 2 and carry
# haplotype 1 twice); normal.bam (the first individual, SM normal) and one
# tumour per mix, tumor_<percent>.bam (the second individual's reads mixed
# into the first's by `samtools view --subsample`, one read group with SM
# tumor). Reads are simulated with dwgsim and aligned with bwa mem as the
# somatic harness does; the same seed gives the same slice.
#
# Each NAME='COMMAND' runs once per mix; in COMMAND, {ref}, {tumor},
# {normal}, {population}, {genotypes}, {out} (the contamination table to
# write: a header line, then sample, contamination, error), {segments} (a
# segment table to write, or none) and {threads} are replaced (as quoted
# words), e.g.
#   'tumor_only=build/src/driver -t {threads} -r {ref} -i {tumor} --algo ContaminationModel -v {population} --tumor_sample tumor --tumor_segments {segments} {out}'
# WORKDIR/scores.tsv holds per caller and mix: the planted fraction, the
# estimate and its error, whether the estimate lies within max(0.005, 25%)
# of the planted fraction (below 0.005 for the clean tumour), and when a
# segment table was written the distance from each LOH boundary to the
# nearest segment end (in bases), the fraction of the segment that covers
# the LOH region's middle, the planted one ((1 - purity) / 2) and whether
# both cuts lie within 50 kb and that fraction within 0.05.
#
# Settings (environment): QM_CONTAM_SEED (11), QM_CONTAM_CONTIGS
# ("p1:1500000 p2:1000000"), QM_CONTAM_TUMOR_DEPTH (40), QM_CONTAM_NORMAL_DEPTH
# (30), QM_CONTAM_PURITY (0.6), QM_CONTAM_MIXES ("0 0.01 0.02 0.05 0.1"),
# QM_CONTAM_THREADS (nproc).
set -euo pipefail
work=${1:?usage: run_contamination.sh WORKDIR [NAME=COMMAND ...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seed=${QM_CONTAM_SEED:-11}
read -r -a contigs <<< "${QM_CONTAM_CONTIGS:-p1:1500000 p2:1000000}"
tumor_depth=${QM_CONTAM_TUMOR_DEPTH:-40}
normal_depth=${QM_CONTAM_NORMAL_DEPTH:-30}
purity=${QM_CONTAM_PURITY:-0.6}
read -r -a mixes <<< "${QM_CONTAM_MIXES:-0 0.01 0.02 0.05 0.1}"
threads=${QM_CONTAM_THREADS:-$(nproc)}
data="$work/data"
mkdir -p "$data"
# bwa mem reads this many bases per batch whatever the thread count, so the
# same seed gives the same alignments on any machine.
bwa_batch=10000000

fail() { echo "run_contamination: $*" >&2; exit 1; }
need() { command -v "$1" > /dev/null || fail "$1 is not installed (scripts/install-deps.sh brings it)"; }
for tool in samtools bcftools bgzip tabix bwa dwgsim python3; do need "$tool"; done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

source "$here/harness_reads.sh"

# Arithmetic on the settings by awk (a Python start costs more than the
# sum): 17 significant digits give the tools the same doubles as Python's.
calc() { awk "BEGIN { printf \"%.17g\\n\", $1 }"; }
half() { calc "$1 * $2 / 2"; }
percent() { awk "BEGIN { printf \"%g\\n\", 100 * $1 }"; }
above() { awk "BEGIN { exit !($1 > $2) }"; }
for value in "$tumor_depth" "$normal_depth" "$purity" "${mixes[@]}"; do
  [[ $value =~ ^[0-9]*\.?[0-9]+$ ]] || fail "the setting $value is not a number"
done

settings="seed=$seed contigs=${contigs[*]} tumor_depth=$tumor_depth normal_depth=$normal_depth purity=$purity"
settings+=" mixes=${mixes[*]}"
if [ ! -s "$data/normal.bam.bai" ] || [ "$(cat "$data/settings" 2> /dev/null)" != "$settings" ]; then
  rm -f "$data/settings" "$data/normal.bam.bai" "$data"/tumor_*.bam*
  python3 "$here/../synth_ref.py" "$data/ref.fa" "$seed" "${contigs[@]}"
  samtools faidx "$data/ref.fa"
  python3 "$here/plant_population.py" "$data/ref.fa" "$seed" "$tmp"
  for set in population genotypes; do
    bcftools sort -Oz -o "$data/$set.vcf.gz" "$tmp/$set.vcf" 2> "$tmp/sort.log" \
      || fail "bcftools sort failed: $(cat "$tmp/sort.log")"
    tabix -f -p vcf "$data/$set.vcf.gz"
  done
  cp "$tmp/loh.bed" "$data/loh.bed"
  cp "$data/ref.fa" "$tmp/bwaref.fa"
  bwa index "$tmp/bwaref.fa" > "$tmp/index.log" 2>&1 || fail "bwa index failed: $(tail -3 "$tmp/index.log")"
  # The sample's tumour: haplotype 1 in every cell, haplotype 2 in the
  # normal cells and its LOH copy in the tumour cells.
  normal_cells=$(calc "1 - $purity")
  # The contaminant, in the tumour's read group, at the depth the largest
  # mix takes of it; each mix subsamples its share of that.
  most=0
  for mix in "${mixes[@]}"; do
    if above "$mix" "$most"; then most=$mix; fi
  done
  contaminant=()
  if above "$most" 0; then
    contaminant=("$tmp/ind2_hap1.fa" "$(half "$tumor_depth" "$most")" x1 $((seed * 1000 + 4))
                 "$tmp/ind2_hap2.fa" "$(half "$tumor_depth" "$most")" x2 $((seed * 1000 + 5)))
  fi
  simulate_all "$tmp/ind1_hap1.fa" "$(half "$tumor_depth" 1)" t1 $((seed * 1000 + 1)) \
    "$tmp/ind1_hap2.fa" "$(half "$tumor_depth" "$normal_cells")" t2 $((seed * 1000 + 2)) \
    "$tmp/ind1_hap2_loh.fa" "$(half "$tumor_depth" "$purity")" t3 $((seed * 1000 + 3)) \
    "$tmp/ind1_hap1.fa" "$(half "$normal_depth" 1)" n1 $((seed * 1000 + 6)) \
    "$tmp/ind1_hap2.fa" "$(half "$normal_depth" 1)" n2 $((seed * 1000 + 7)) "${contaminant[@]}"
  align "$tmp/sample.bam" tumor t1 t2 t3
  [ "${#contaminant[@]}" -eq 0 ] || align "$tmp/contaminant.bam" tumor x1 x2
  align "$data/normal.bam" normal n1 n2
  # Pairs are kept or dropped whole (the subsample hashes read names). A
  # subsample fraction of 0 keeps every read, so the clean tumour is the
  # sample's reads alone.
  for mix in "${mixes[@]}"; do
    out="$data/tumor_$(percent "$mix").bam"
    if ! above "$mix" 0; then
      cp "$tmp/sample.bam" "$out"
    else
      # The two parts stay uncompressed (-u): only the merged BAM is kept.
      keep=$(calc "1 - $mix")
      samtools view -u -@ "$threads" --subsample "$keep" --subsample-seed "$seed" -o "$tmp/keep.bam" "$tmp/sample.bam"
      share=$(calc "$mix / $most")
      samtools view -u --subsample "$share" --subsample-seed "$seed" -o "$tmp/add.bam" "$tmp/contaminant.bam"
      samtools merge -f -c -p -@ "$threads" -o "$out" "$tmp/keep.bam" "$tmp/add.bam"
    fi
    samtools index "$out"
  done
  echo "$settings" > "$data/settings"
fi

scores="$work/scores.tsv"
printf 'caller\tmix\tcontamination\terror\twithin\tloh_start_cut\tloh_end_cut\tloh_fraction\tplanted_fraction\tsegments_ok\n' \
  > "$scores"
for caller in "$@"; do
  name=${caller%%=*}
  command=${caller#*=}
  [ -n "$name" ] && [ "$name" != "$caller" ] || fail "expected NAME=COMMAND, got $caller"
  [[ $name =~ ^[A-Za-z0-9_.-]+$ ]] || fail "caller name $name: letters, digits, '_', '.' and '-' only"
  for mix in "${mixes[@]}"; do
    tag="$name.$(percent "$mix")"
    out="$work/$tag.tsv"
    segments="$work/$tag.segments.tsv"
    rm -f "$out" "$segments"
    # The command is the user's own; the paths put into it are quoted words.
    run=$command
    run=${run//\{ref\}/$(printf '%q' "$data/ref.fa")}
    run=${run//\{tumor\}/$(printf '%q' "$data/tumor_$(percent "$mix").bam")}
    run=${run//\{normal\}/$(printf '%q' "$data/normal.bam")}
    run=${run//\{population\}/$(printf '%q' "$data/population.vcf.gz")}
    run=${run//\{genotypes\}/$(printf '%q' "$data/genotypes.vcf.gz")}
    run=${run//\{out\}/$(printf '%q' "$out")}
    run=${run//\{segments\}/$(printf '%q' "$segments")}
    run=${run//\{threads\}/$(printf '%q' "$threads")}
    bash -c "$run" >&2 || fail "$name failed on mix $mix: $run"
    python3 "$here/score_contamination.py" "$name" "$mix" "$out" "$segments" "$data/loh.bed" "$purity" >> "$scores"
  done
done
column -t "$scores"
