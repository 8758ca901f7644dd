#!/usr/bin/env bash
# The copy-number truth harness: a synthetic reference with a capture panel,
# normals whose shared capture efficiency and per-sample coverage bias the
# panel of normals must learn, tumours with planted copy-number segments
# (gains, an amplification, losses, a homozygous deletion, copy-neutral LOH)
# at known purities and their matched normal with germline het SNPs, all
# drawn per target, aligned with bwa mem; every caller's segments scored
# against the planted ones (scripts/truth/compare_cnv.py).
#
#   scripts/truth/run_cnv_truth.sh WORKDIR [NAME='COMMAND' ...]
#
# WORKDIR/data holds the slice, made once and kept while the settings stay:
# ref.fa, targets.bed, truth.tsv (contig, start, end, total and minor copy
# number), hets.tsv (germline het SNPs), N1.bam .. N8.bam, normal.bam and
# tumor_p80.bam, tumor_p50.bam (one per purity; SM as the file name).
# Each caller is scored on every tumour against the first 8 and the first 4
# normals (QM_CNV_PANELS). Each NAME='COMMAND' is a caller to score beside
# cnvkit; in COMMAND, {ref}, {targets}, {tumor}, {normals} (the normal BAMs
# as separate words), {normal_inputs} ("-i N1.bam -i N2.bam ..."), {dir} (a
# fresh folder for its files), {out} (the segment file to write, in the
# layout of the CNV algo's: Sample, Chromosome, 1-based Start, End,
# Num_Probes, Segment_Mean, Segment_Call "+", "-" or "0") and {threads} are
# replaced, e.g.
#   'quillmar=build/src/driver -t {threads} -r {ref} {normal_inputs} --algo CNV --target {targets} --create_pon {dir}/pon.h5 && build/src/driver -t {threads} -r {ref} -i {tumor} --algo CNV --pon {dir}/pon.h5 {out}'
# cnvkit runs as `cnvkit.py batch T.bam --normal N*.bam -m amplicon --targets
# targets.bed --fasta ref.fa --output-reference ref.cnn -d DIR -p THREADS`
# and `cnvkit.py call DIR/T.cns` (cn above 2 gain, below 2 loss).
# Allele-specific callers also get {normal} (the matched normal's BAM, sample
# "normal") and {tumor_name} (the tumour's sample name); a segment file
# with MAF_Post_Mode columns (TNcnv's) is scored as such, with the
# allele-specific scores of compare_cnv.py. The peer cnvkit_vcf (in
# QM_CNV_PEERS) is cnvkit with the alleles: the batch's T.cnr, then
# `cnvkit.py segment T.cnr -v TN.vcf -i T -n normal` and `cnvkit.py call
# T.cns -v TN.vcf -i T -n normal`, TN.vcf from `bcftools mpileup -a AD -R
# targets.bed -f ref.fa T.bam normal.bam | bcftools call -mv`.
#
# Scores go to WORKDIR/scores.tsv, one line per caller, tumour and panel
# size: breakpoint and per-target state TP, FP, FN and F1, the share of the
# homozygous deletion called lost and the seconds taken; for allele-specific
# calls the segment-breakpoint F1 (against total and minor changes), the
# per-target LOH F1, and for TNcnv and cnvkit_vcf the shares of planted
# segments whose means and minor fractions are right (NA where a score does
# not apply);
# and to WORKDIR/NAME.TUMOR.nN.json.
#
# Settings (environment): QM_CNV_SEED (7), QM_CNV_CONTIGS ("c1:700000
# c2:500000"), QM_CNV_TARGETS (600), QM_CNV_PAIRS (120 read pairs per target
# before efficiency, bias and copy number), QM_CNV_PURITIES ("0.8 0.5"),
# QM_CNV_NORMALS (8, how many normals to draw), QM_CNV_PANELS ("8 4"),
# QM_CNV_PEERS ("cnvkit"), QM_CNV_THREADS (nproc).
set -euo pipefail
work=${1:?usage: run_cnv_truth.sh WORKDIR [NAME=COMMAND ...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seed=${QM_CNV_SEED:-7}
read -r -a contigs <<< "${QM_CNV_CONTIGS:-c1:700000 c2:500000}"
ntargets=${QM_CNV_TARGETS:-600}
pairs=${QM_CNV_PAIRS:-120}
read -r -a purities <<< "${QM_CNV_PURITIES:-0.8 0.5}"
nnormals=${QM_CNV_NORMALS:-8}
read -r -a panels <<< "${QM_CNV_PANELS:-8 4}"
read -r -a peers <<< "${QM_CNV_PEERS-cnvkit}"
threads=${QM_CNV_THREADS:-$(nproc)}
data="$work/data"
mkdir -p "$data"
# bwa mem reads this many bases per batch whatever the thread count, so the
# same seed gives the same alignments on any machine.
bwa_batch=10000000

fail() { echo "run_cnv_truth: $*" >&2; exit 1; }
need() { command -v "$1" > /dev/null || fail "$1 is not installed (scripts/install-deps.sh brings it)"; }
for tool in samtools bwa python3; do need "$tool"; done
for p in "${panels[@]}"; do [ "$p" -le "$nnormals" ] || fail "a panel of $p normals needs QM_CNV_NORMALS >= $p"; done

tumor_names=()
for p in "${purities[@]}"; do tumor_names+=("tumor_p$(python3 -c "print('%02d' % round(100 * $p))")"); done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The slice is remade when a setting it depends on changes.
stamp="seed=$seed contigs=${contigs[*]} targets=$ntargets pairs=$pairs purities=${purities[*]} normals=$nnormals"
if [ "$(cat "$data/done" 2>/dev/null)" != "$stamp" ]; then
  rm -f "$data/done"
  python3 "$here/../synth_ref.py" "$data/ref.fa" "$seed" "${contigs[@]}"
  samtools faidx "$data/ref.fa"
  purity_args=()
  for p in "${purities[@]}"; do purity_args+=(--purity "$p"); done
  python3 "$here/plant_cnv.py" "$data/ref.fa" "$seed" "$tmp" --targets "$ntargets" --pairs "$pairs" \
    --normals "$nnormals" "${purity_args[@]}" || fail "plant_cnv.py failed"
  cp "$tmp/targets.bed" "$tmp/truth.tsv" "$tmp/hets.tsv" "$data/"
  cp "$data/ref.fa" "$tmp/bwaref.fa"
  bwa index "$tmp/bwaref.fa" > /dev/null 2>&1 || fail "bwa index failed"
  samples=()
  for k in $(seq 1 "$nnormals"); do samples+=("N$k"); done
  samples+=(normal "${tumor_names[@]}")
  for s in "${samples[@]}"; do
    bwa mem -t "$threads" -K "$bwa_batch" -R "@RG\tID:$s\tSM:$s\tLB:lib_$s\tPL:ILLUMINA" "$tmp/bwaref.fa" \
      "$tmp/$s.r1.fq.gz" "$tmp/$s.r2.fq.gz" 2> "$tmp/bwa.log" > "$tmp/$s.sam" \
      || fail "bwa mem failed: $(tail -3 "$tmp/bwa.log")"
    samtools sort -@2 -T "$tmp/sort_$s" -o "$data/$s.bam" "$tmp/$s.sam" 2> "$tmp/sort.log" \
      || fail "samtools sort failed: $(cat "$tmp/sort.log")"
    samtools index "$data/$s.bam"
    rm -f "$tmp/$s.sam" "$tmp/$s.r1.fq.gz" "$tmp/$s.r2.fq.gz"
  done
  echo "$stamp" > "$data/done"
fi

ref="$data/ref.fa"
targets="$data/targets.bed"
scores="$work/scores.tsv"
printf 'caller\ttumor\tnormals\tbp_TP\tbp_FP\tbp_FN\tbp_F1\tstate_TP\tstate_FP\tstate_FN\tstate_F1\thomdel_lost\tseconds\tseg_F1\tloh_F1\tcr_within\tloh_maf\tbalanced_maf\n' > "$scores"

# The purity a tumour's name carries: tumor_p80 -> 0.8.
purity_of() { python3 -c "print(int('${1#tumor_p}') / 100)"; }

score() {
  local name=$1 tumor=$2 n=$3 calls=$4 format=$5 seconds=$6
  local json="$work/$name.$tumor.n$n.json"
  # TNcnv's segment file carries the minor-allele fraction.
  if [ "$format" = seg ] && head -1 "$calls" | grep -q MAF_Post_Mode; then format=acnv; fi
  python3 "$here/compare_cnv.py" --targets "$targets" --truth "$data/truth.tsv" --calls "$calls" --format "$format" \
    --json "$json" --name "$name" --purity "$(purity_of "$tumor")" > /dev/null
  python3 - "$json" "$name" "$tumor" "$n" "$seconds" >> "$scores" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
b, s = r["breakpoints"], r["states"]
extra = ["%.4f" % r[k]["F1"] if k in r else "NA" for k in ("segments", "loh")]
extra += ["%.2f" % r[k] if k in r else "NA" for k in ("cr_within", "loh_maf", "balanced_maf")]
print("\t".join(sys.argv[2:5] + [str(b[k]) for k in ("TP", "FP", "FN")] + ["%.4f" % b["F1"]]
                + [str(s[k]) for k in ("TP", "FP", "FN")] + ["%.4f" % s["F1"], "%.2f" % r["homdel_lost"], sys.argv[5]]
                + extra))
PY
}

# Runs a command and prints the seconds it took; a failing command returns
# its status (errexit does not reach into the command substitutions that
# call this, so a failure must be passed on by hand).
timed() {
  local start=$SECONDS
  "$@" >&2 || return
  echo $((SECONDS - start))
}

cnvkit_cmd=
for c in cnvkit.py /usr/lib/debian-med/bin/cnvkit.py cnvkit; do
  if command -v "$c" > /dev/null; then cnvkit_cmd=$(command -v "$c"); break; fi
done

for n in "${panels[@]}"; do
  normal_bams=()
  for k in $(seq 1 "$n"); do normal_bams+=("$data/N$k.bam"); done
  normal_words=$(printf '%q ' "${normal_bams[@]}")
  normal_inputs=$(printf -- '-i %q ' "${normal_bams[@]}")
  for tumor in "${tumor_names[@]}"; do
    tbam="$data/$tumor.bam"
    for peer in "${peers[@]}"; do
      case $peer in
        cnvkit)
          [ -n "$cnvkit_cmd" ] || fail "cnvkit is not installed (scripts/install-deps.sh brings it)"
          dir="$work/cnvkit.$tumor.n$n"
          rm -rf "$dir"
          mkdir -p "$dir"
          secs=$(timed bash -c "$(printf '%q ' "$cnvkit_cmd" batch "$tbam" --normal "${normal_bams[@]}" -m amplicon \
            --targets "$targets" --fasta "$ref" --output-reference "$dir/ref.cnn" -d "$dir" -p "$threads") \
            > $(printf '%q' "$dir/batch.log") 2>&1 && \
            $(printf '%q ' "$cnvkit_cmd" call "$dir/$tumor.cns" -o "$dir/$tumor.call.cns") \
            >> $(printf '%q' "$dir/batch.log") 2>&1") || fail "cnvkit failed on $tumor: $(tail -5 "$dir/batch.log")"
          score cnvkit "$tumor" "$n" "$dir/$tumor.call.cns" cns "$secs" ;;
        cnvkit_vcf)
          [ -n "$cnvkit_cmd" ] || fail "cnvkit is not installed (scripts/install-deps.sh brings it)"
          need bcftools
          dir="$work/cnvkit_vcf.$tumor.n$n"
          rm -rf "$dir"
          mkdir -p "$dir"
          secs=$(timed bash -c "$(printf '%q ' "$cnvkit_cmd" batch "$tbam" --normal "${normal_bams[@]}" -m amplicon \
            --targets "$targets" --fasta "$ref" --output-reference "$dir/ref.cnn" -d "$dir" -p "$threads") \
            > $(printf '%q' "$dir/batch.log") 2>&1 && \
            bcftools mpileup -a AD -R $(printf '%q ' "$targets") -f $(printf '%q ' "$ref" "$tbam" "$data/normal.bam") \
              2> /dev/null | bcftools call -mv -Oz -o $(printf '%q' "$dir/TN.vcf.gz") && \
            $(printf '%q ' "$cnvkit_cmd" segment "$dir/$tumor.cnr" -v "$dir/TN.vcf.gz" -i "$tumor" -n normal \
              -o "$dir/$tumor.vcf.cns" -p "$threads") >> $(printf '%q' "$dir/batch.log") 2>&1 && \
            $(printf '%q ' "$cnvkit_cmd" call "$dir/$tumor.vcf.cns" -v "$dir/TN.vcf.gz" -i "$tumor" -n normal \
              -o "$dir/$tumor.call.cns") >> $(printf '%q' "$dir/batch.log") 2>&1") \
            || fail "cnvkit with the VCF failed on $tumor: $(tail -5 "$dir/batch.log")"
          score cnvkit_vcf "$tumor" "$n" "$dir/$tumor.call.cns" cns "$secs" ;;
        *) fail "unknown peer $peer" ;;
      esac
    done
    for caller in "$@"; do
      name=${caller%%=*}
      command=${caller#*=}
      [ -n "$name" ] && [ "$name" != "$caller" ] || fail "expected NAME=COMMAND, got $caller"
      dir="$work/$name.$tumor.n$n"
      rm -rf "$dir"
      mkdir -p "$dir"
      out="$dir/$tumor.seg"
      command=${command//\{ref\}/$(printf '%q' "$ref")}
      command=${command//\{targets\}/$(printf '%q' "$targets")}
      command=${command//\{tumor\}/$(printf '%q' "$tbam")}
      command=${command//\{normals\}/$normal_words}
      command=${command//\{normal\}/$(printf '%q' "$data/normal.bam")}
      command=${command//\{tumor_name\}/$tumor}
      command=${command//\{normal_inputs\}/$normal_inputs}
      command=${command//\{dir\}/$(printf '%q' "$dir")}
      command=${command//\{out\}/$(printf '%q' "$out")}
      command=${command//\{threads\}/$threads}
      secs=$(timed bash -c "cd $(printf '%q' "$dir") && ( $command ) > run.log 2>&1") \
        || fail "$name failed on $tumor with $n normals: $(tail -5 "$dir/run.log")"
      score "$name" "$tumor" "$n" "$out" seg "$secs"
    done
  done
done
column -t "$scores"
