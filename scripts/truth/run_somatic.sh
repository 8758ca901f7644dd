#!/usr/bin/env bash
# The somatic truth harness: a simulated genome slice with a germline truth
# shared by a tumour and its normal, somatic events planted on a share of
# the tumour's haplotype copies at known allele fractions, reads simulated
# and aligned for both samples, and the calls of every caller scored against
# the somatic truth after normalisation.
#
#   scripts/truth/run_somatic.sh WORKDIR [NAME='COMMAND' ...]
#
# WORKDIR/data holds the slice, made once and kept (delete it to remake):
# ref.fa, germline.vcf.gz, somatic.vcf.gz, confident.bed, tumor.bam and
# normal.bam (read groups with SM tumor and normal). Each NAME='COMMAND' is a
# caller to score beside the peers; in COMMAND, {ref}, {tumor}, {normal},
# {out} (a VCF or VCF.gz to write) and {threads} are replaced (as quoted
# words), e.g.
#   'quillmar=build/src/driver -t {threads} -r {ref} -i {tumor} -i {normal} --algo TNsnv --tumor_sample tumor --normal_sample normal {out}'
# Scores go to WORKDIR/scores.tsv (per caller and type SNV or INDEL) and
# WORKDIR/NAME.json (the same, with recall per allele-fraction bin, CPU
# seconds and peak resident memory).
#
# Settings (environment): QM_SOMATIC_SEED (7), QM_SOMATIC_CONTIGS
# ("s1:1200000 s2:800000"), QM_SOMATIC_TUMOR_DEPTH (60, over all 20 copies),
# QM_SOMATIC_NORMAL_DEPTH (30, over both haplotypes), QM_SOMATIC_PURITY (0.8),
# QM_SOMATIC_PEERS ("bcftools freebayes"), QM_SOMATIC_THREADS (nproc).
#
# QM_SOMATIC_CONTAMINATION (0) is the share of the tumour's reads drawn from
# a second individual's two haplotypes (its own germline truth, seed
# QM_SOMATIC_SEED + 1000); the somatic truth and the normal stay as they
# are. WORKDIR/data then also holds contaminant.vcf.gz, that individual's
# alleles the germline truth lacks (INFO/AF the share of tumour reads
# expected to carry each), and WORKDIR/contaminant_hits.tsv counts each
# caller's calls at them (fewer is better). A share above 0 remakes the
# slice, so give it a WORKDIR of its own.
#
# Besides scores.tsv the run prints the recall per allele-fraction bin of the
# truth (WORKDIR/af_recall.tsv); germline_hits in scores.tsv counts the calls
# at alleles of the germline truth. A tumour-only row is a caller command
# without {normal}.
#
# QM_SOMATIC_SV=1 plants structural variants too (scripts/truth/plant_sv.py,
# its own generator: the small-variant truth of a seed stays the same):
# WORKDIR/data then also holds sv_truth.vcf.gz and sv_junctions.tsv, delly
# runs as the SV peer (somatic calls by `delly filter -f somatic`) and
# WORKDIR/sv_scores.tsv holds its TP, FP, FN and F1 per SV type
# (scripts/truth/compare_sv.py).
#
# QM_SOMATIC_OXOG=1 adds a copy of the tumour with planted oxidation
# artifacts (scripts/truth/plant_oxidation.py, its own generator: the slice
# and its truth stay as they are): WORKDIR/data/tumor_oxog.bam, and
# WORKDIR/data/oxog_sites.tsv listing the planted sites and contexts.
#
# The peers, as tumour-normal callers made of germline tools: a somatic call
# has alternate reads in the tumour, none in the normal, and a normal deep
# enough to tell. Their thresholds were tuned once for the best F1 on the
# default slice and are fixed here. bcftools (sample 0 the tumour): at least
# 4 alternate reads and 4% of the tumour's depth (3 reads let sequencing
# errors through: SNV precision 0.14 against 0.82), and at most one
# alternate read and 5% in a normal of depth 8 or more (none at all loses
# the events whose normal carries a lone error at that base).
# freebayes (sample 0 the normal): the same normal; in the tumour at least 3
# alternate reads, and for all but indels (where the base qualities say
# little) a summed alternate base quality of 100 or more (2 reads let errors
# through: SNV precision 0.007; 4 reads without the quality cost recall).
freebayes_filter='FMT/AO[0:0]<=1 && FMT/AO[0:0]<=0.05*FMT/DP[0] && FMT/DP[0]>=8 && ((TYPE!="indel" && FMT/AO[1:0]>=3 && FMT/QA[1:0]>=100) || (TYPE="indel" && FMT/AO[1:0]>=3 && FMT/AO[1:0]>=0.04*FMT/DP[1]))'
bcftools_filter='ALT!="<*>" && FMT/AD[0:1]>=4 && FMT/AD[0:1]>=0.04*FMT/DP[0] && FMT/AD[1:1]<=1 && FMT/AD[1:1]<=0.05*FMT/DP[1] && FMT/DP[1]>=8'
set -euo pipefail
work=${1:?usage: run_somatic.sh WORKDIR [NAME=COMMAND ...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seed=${QM_SOMATIC_SEED:-7}
read -r -a contigs <<< "${QM_SOMATIC_CONTIGS:-s1:1200000 s2:800000}"
tumor_depth=${QM_SOMATIC_TUMOR_DEPTH:-60}
normal_depth=${QM_SOMATIC_NORMAL_DEPTH:-30}
purity=${QM_SOMATIC_PURITY:-0.8}
threads=${QM_SOMATIC_THREADS:-$(nproc)}
read -r -a peers <<< "${QM_SOMATIC_PEERS-bcftools freebayes}"
sv=${QM_SOMATIC_SV:-0}
contamination=${QM_SOMATIC_CONTAMINATION:-0}
python3 -c "import sys; c = float(sys.argv[1]); sys.exit(0 if 0 <= c < 1 else 1)" "$contamination" 2> /dev/null \
  || { echo "run_somatic: QM_SOMATIC_CONTAMINATION must be a number in [0, 1), got $contamination" >&2; exit 1; }
contaminated=$(python3 -c "import sys; print(int(float(sys.argv[1]) > 0))" "$contamination")
data="$work/data"
mkdir -p "$data"
# bwa mem reads this many bases per batch whatever the thread count, so the
# same seed gives the same alignments on any machine.
bwa_batch=10000000
copies=20

fail() { echo "run_somatic: $*" >&2; exit 1; }
need() { command -v "$1" > /dev/null || fail "$1 is not installed (scripts/install-deps.sh brings it)"; }
for tool in samtools bcftools bgzip tabix bwa dwgsim python3; do need "$tool"; done
[ -x /usr/bin/time ] || fail "/usr/bin/time is not installed (scripts/install-deps.sh brings it)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

source "$here/harness_reads.sh"

# The slice is remade when the settings it was made with change.
settings="seed=$seed contigs=${contigs[*]} tumor_depth=$tumor_depth normal_depth=$normal_depth purity=$purity"
[ "$sv" = 1 ] && settings+=" sv=1"
[ "$contaminated" = 1 ] && settings+=" contamination=$contamination"
if [ ! -s "$data/normal.bam.bai" ] || [ "$(cat "$data/settings" 2> /dev/null)" != "$settings" ]; then
  rm -f "$data/settings" "$data/normal.bam.bai"
  python3 "$here/../synth_ref.py" "$data/ref.fa" "$seed" "${contigs[@]}"
  samtools faidx "$data/ref.fa"
  python3 "$here/plant_truth.py" "$data/ref.fa" "$seed" "$tmp"
  rm -f "$data/contaminant.vcf.gz" "$data/contaminant.vcf.gz.tbi"
  contaminant=()
  if [ "$contaminated" = 1 ]; then
    mkdir -p "$tmp/contaminant"
    python3 "$here/plant_truth.py" "$data/ref.fa" $((seed + 1000)) "$tmp/contaminant"
    contaminant=(--contaminant "$tmp/contaminant/truth.vcf" "$contamination")
  fi
  python3 "$here/plant_somatic.py" "$data/ref.fa" "$tmp/truth.vcf" "$seed" "$purity" "$tmp" "${contaminant[@]}"
  rm -f "$data/sv_truth.vcf.gz" "$data/sv_truth.vcf.gz.tbi" "$data/sv_junctions.tsv"
  if [ "$sv" = 1 ]; then
    python3 "$here/plant_sv.py" "$data/ref.fa" "$tmp/truth.vcf" "$tmp/somatic.vcf" "$seed" "$purity" "$tmp"
    bcftools sort -Oz -o "$data/sv_truth.vcf.gz" "$tmp/sv_truth.vcf" 2> "$tmp/sort.log" \
      || fail "bcftools sort failed: $(cat "$tmp/sort.log")"
    tabix -f -p vcf "$data/sv_truth.vcf.gz"
    cp "$tmp/sv_junctions.tsv" "$data/sv_junctions.tsv"
  fi
  sets=(germline:truth somatic:somatic)
  [ "$contaminated" = 1 ] && sets+=(contaminant:contaminant)
  for set in "${sets[@]}"; do
    bcftools sort -Oz -o "$data/${set%%:*}.vcf.gz" "$tmp/${set#*:}.vcf" 2> "$tmp/sort.log" \
      || fail "bcftools sort failed: $(cat "$tmp/sort.log")"
    tabix -f -p vcf "$data/${set%%:*}.vcf.gz"
  done
  cp "$tmp/confident.bed" "$data/confident.bed"
  cp "$data/ref.fa" "$tmp/bwaref.fa"
  bwa index "$tmp/bwaref.fa" > "$tmp/index.log" 2>&1 || fail "bwa index failed: $(tail -3 "$tmp/index.log")"
  # Without contamination the copies keep the whole depth (the same
  # dwgsim coverage, so the same reads, as before the setting existed).
  if [ "$contaminated" = 1 ]; then
    per_copy=$(python3 -c "import sys; print(float(sys.argv[1]) * (1 - float(sys.argv[2])) / $copies)" \
      "$tumor_depth" "$contamination")
    per_contaminant=$(python3 -c "import sys; print(float(sys.argv[1]) * float(sys.argv[2]) / 2)" \
      "$tumor_depth" "$contamination")
  else
    per_copy=$(python3 -c "import sys; print(float(sys.argv[1]) / $copies)" "$tumor_depth")
  fi
  per_hap=$(python3 -c "import sys; print(float(sys.argv[1]) / 2)" "$normal_depth")
  prefixes=()
  for ((c = 0; c < copies; c++)); do
    name=$(printf 'c%02d' "$c")
    simulate "$tmp/copy$(printf '%02d' "$c").fa" "$per_copy" "$name" $((seed * 1000 + c))
    rm -f "$tmp/copy$(printf '%02d' "$c").fa"
    prefixes+=("$name")
  done
  if [ "$contaminated" = 1 ]; then
    for h in 1 2; do
      simulate "$tmp/contaminant/hap$h.fa" "$per_contaminant" "x$h" $((seed * 1000 + 200 + h))
      prefixes+=("x$h")
    done
  fi
  align "$data/tumor.bam" tumor "${prefixes[@]}"
  simulate "$tmp/hap1.fa" "$per_hap" n1 $((seed * 1000 + 101))
  simulate "$tmp/hap2.fa" "$per_hap" n2 $((seed * 1000 + 102))
  align "$data/normal.bam" normal n1 n2
  echo "$settings" > "$data/settings"
fi

# The oxidation copy is remade when the slice or its settings change.
if [ "${QM_SOMATIC_OXOG:-0}" = 1 ]; then
  oxog_settings="$settings oxog=${QM_SOMATIC_OXOG_CONTEXTS:-AGG,CGA,TGC}"
  if [ ! -s "$data/tumor_oxog.bam.bai" ] || [ "$(cat "$data/oxog_settings" 2> /dev/null)" != "$oxog_settings" ]; then
    rm -f "$data/oxog_settings" "$data/tumor_oxog.bam.bai"
    python3 "$here/plant_oxidation.py" "$data/ref.fa" "$data/tumor.bam" "$data/tumor_oxog.bam" \
      "$data/oxog_sites.tsv" "$seed" --contexts "${QM_SOMATIC_OXOG_CONTEXTS:-AGG,CGA,TGC}" \
      || fail "plant_oxidation.py failed"
    echo "$oxog_settings" > "$data/oxog_settings"
  fi
fi

ref="$data/ref.fa"
tumor="$data/tumor.bam"
normal="$data/normal.bam"
scores="$work/scores.tsv"
printf 'caller\ttype\tTP\tFP\tFN\trecall\tprecision\tF1\tgermline_hits\tseconds\n' > "$scores"
af_recall="$work/af_recall.tsv"
printf 'caller\ttype\tAF_bin\tTP\ttotal\trecall\n' > "$af_recall"
contaminant_hits="$work/contaminant_hits.tsv"
rm -f "$contaminant_hits"
[ "$contaminated" = 1 ] && printf 'caller\ttype\tcalled\tsites\n' > "$contaminant_hits"

# Scores $2 as caller $1 that took $3 wall seconds; the files after hold the
# /usr/bin/time -v reports of its processes (CPU time summed, and peak
# memory summed, since a pipeline's stages run together).
score() {
  local name=$1 vcf=$2 seconds=$3
  shift 3
  python3 "$here/compare_calls.py" --somatic --truth "$data/somatic.vcf.gz" --germline "$data/germline.vcf.gz" \
    --calls "$vcf" --ref "$ref" --bed "$data/confident.bed" --json "$work/$name.json" --name "$name"
  python3 - "$work/$name.json" "$name" "$seconds" "$@" >> "$scores" <<'PY'
import json, sys
path, name, seconds, reports = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
result = json.load(open(path))
cpu = rss = 0.0
for report in reports:
    for line in open(report):
        key, _, value = line.strip().rpartition(": ")
        if key in ("User time (seconds)", "System time (seconds)"):
            cpu += float(value)
        elif key == "Maximum resident set size (kbytes)":
            rss += int(value) / 1024
for t, r in result.items():
    r.update({"seconds": int(seconds), "cpu_seconds": round(cpu, 2), "peak_rss_mb": round(rss, 1)})
    print("\t".join([name, t] + [str(r[k]) for k in ("TP", "FP", "FN")]
                    + ["%.4f" % r[k] for k in ("recall", "precision", "F1")] + [str(r["germline_hits"]), seconds]))
json.dump(result, open(path, "w"), indent=1)
PY
  python3 - "$work/$name.json" "$name" >> "$af_recall" <<'PY'
import json, sys
for t, r in json.load(open(sys.argv[1])).items():
    for b, v in sorted(r["recall_by_af"].items(), key=lambda kv: float(kv[0].split("-")[0])):
        print("\t".join([sys.argv[2], t, b, str(v["TP"]), str(v["total"]), "%.4f" % v["recall"]]))
PY
  # Calls at the contaminant's alleles: scored as if they were the truth,
  # its TP are those calls.
  if [ "$contaminated" = 1 ]; then
    python3 "$here/compare_calls.py" --somatic --truth "$data/contaminant.vcf.gz" --calls "$vcf" --ref "$ref" \
      --bed "$data/confident.bed" --json "$tmp/contaminant.json" --name "$name" > /dev/null
    python3 - "$tmp/contaminant.json" "$name" >> "$contaminant_hits" <<'PY'
import json, sys
for t, r in json.load(open(sys.argv[1])).items():
    print("\t".join([sys.argv[2], t, str(r["TP"]), str(r["TP"] + r["FN"])]))
PY
  fi
}

# Runs its arguments under /usr/bin/time -v, the report in a new file
# $tmp/time.* (pipeline stages run in subshells, so the files are collected
# by name afterwards).
timed() {
  /usr/bin/time -v -o "$(mktemp -p "$tmp" time.XXXXXX)" "$@"
}

# The peers' pipelines; each stage's status is checked through pipefail.
peer_bcftools() {
  timed bcftools mpileup --threads "$threads" -f "$ref" -a FORMAT/AD,FORMAT/DP -q 20 -Q 20 -d 10000 -Ou \
      "$tumor" "$normal" 2> "$tmp/peer.log" \
    | timed bcftools norm -m -any -f "$ref" -Ou 2>> "$tmp/peer.log" \
    | timed bcftools view -i "$bcftools_filter" -Oz -o "$1" 2>> "$tmp/peer.log"
}

# freebayes sorts its samples by name, so the normal is column 0.
peer_freebayes() {
  timed freebayes -f "$ref" --pooled-continuous -F 0.03 -C 2 "$tumor" "$normal" 2> "$tmp/peer.log" \
    | timed bcftools norm -m -any -f "$ref" -Ou 2>> "$tmp/peer.log" \
    | timed bcftools view -i "$freebayes_filter" -Oz -o "$1" 2>> "$tmp/peer.log"
}

for peer in "${peers[@]}"; do
  case $peer in
    bcftools) ;;
    freebayes) need freebayes ;;
    *) fail "unknown peer $peer" ;;
  esac
  start=$SECONDS
  "peer_$peer" "$work/$peer.vcf.gz" || fail "$peer failed: $(tail -5 "$tmp/peer.log")"
  score "$peer" "$work/$peer.vcf.gz" $((SECONDS - start)) "$tmp"/time.*
  rm -f "$tmp"/time.*
done

# The SV peer: delly on the pair, its somatic calls scored per SV type.
if [ "$sv" = 1 ]; then
  need delly
  printf 'tumor\ttumor\nnormal\tcontrol\n' > "$tmp/samples.tsv"
  start=$SECONDS
  timed delly call -g "$ref" -o "$work/delly.bcf" "$tumor" "$normal" > "$tmp/delly.log" 2>&1 \
    || fail "delly call failed: $(tail -5 "$tmp/delly.log")"
  timed delly filter -f somatic -s "$tmp/samples.tsv" -o "$work/delly.somatic.bcf" "$work/delly.bcf" \
    >> "$tmp/delly.log" 2>&1 || fail "delly filter failed: $(tail -5 "$tmp/delly.log")"
  python3 "$here/compare_sv.py" --truth "$data/sv_truth.vcf.gz" --calls "$work/delly.somatic.bcf" --name delly \
    --seconds $((SECONDS - start)) --header > "$work/sv_scores.tsv"
  rm -f "$tmp"/time.*
fi

for caller in "$@"; do
  name=${caller%%=*}
  command=${caller#*=}
  [ -n "$name" ] && [ "$name" != "$caller" ] || fail "expected NAME=COMMAND, got $caller"
  [[ $name =~ ^[A-Za-z0-9_.-]+$ ]] || fail "caller name $name: letters, digits, '_', '.' and '-' only"
  out="$work/$name.vcf.gz"
  # The command is the user's own; the paths put into it are quoted words.
  command=${command//\{ref\}/$(printf '%q' "$ref")}
  command=${command//\{tumor\}/$(printf '%q' "$tumor")}
  command=${command//\{normal\}/$(printf '%q' "$normal")}
  command=${command//\{out\}/$(printf '%q' "$out")}
  command=${command//\{threads\}/$(printf '%q' "$threads")}
  rm -f "$out"
  start=$SECONDS
  /usr/bin/time -v -o "$tmp/time.$name" bash -c "$command" >&2 || fail "$name failed: $command"
  score "$name" "$out" $((SECONDS - start)) "$tmp/time.$name"
done
column -t "$scores"
echo
column -t "$af_recall"
if [ "$contaminated" = 1 ]; then
  echo
  column -t "$contaminant_hits"
fi
