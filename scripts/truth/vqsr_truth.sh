#!/usr/bin/env bash
# Variant quality score recalibration judged on the germline truth harness:
# the Genotyper's permissive calls (and the Haplotyper's) are recalibrated
# by VarCal and filtered by ApplyVarCal, and every call set is scored before
# and after, beside the harness's bcftools and freebayes rows.
#
#   scripts/truth/vqsr_truth.sh WORKDIR DRIVER
#
# The slice is run_truth.sh's (made once in WORKDIR/data; its QM_TRUTH_*
# settings apply: the check below is meant for the default 1 Mb slice at
# QM_TRUTH_DEPTH=15). Resources: a fixed random 60% of the truth as the
# training and truth set (prior 12), the whole truth as known sites. The SNP
# model is trained on QD, FS, SOR, MQRankSum and ReadPosRankSum with at most
# 4 Gaussians (the slice's few hundred training sites spread over the
# default 8 fit the Genotyper's low-QD true calls, and with them its low-QD
# false ones, as well as the rest); an INDEL model (at most 4 Gaussians)
# joins it when the slice's indels can train one. Each call set is filtered at sensitivity 99.9 and 99. Filtered
# records are not calls to compare_calls.py. Scores: WORKDIR/scores.tsv.
# Fails unless the Genotyper's SNP precision rises at 99.9 and its SNP F1
# does not fall.
set -euo pipefail
work=${1:?usage: vqsr_truth.sh WORKDIR DRIVER}
driver=${2:?usage: vqsr_truth.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
threads=${QM_TRUTH_THREADS:-$(nproc)}
QM_TRUTH_THREADS=$threads bash "$here/run_truth.sh" "$work" \
  "genotyper=$driver -t {threads} -r {ref} -i {bam} --algo Genotyper --var_type both --call_conf 1 --emit_conf 1 {out}" \
  "haplotyper=$driver -t {threads} -r {ref} -i {bam} --algo Haplotyper {out}" > /dev/null

data="$work/data"
ref="$data/ref.fa"
vq="$work/vqsr"
mkdir -p "$vq"
# A fixed 60% of the truth, drawn with its own seed so that the slice's
# seeds do not move it.
python3 - "$data/truth.vcf.gz" "$vq/train.vcf" <<'PY'
import gzip, random, sys
rng = random.Random(60)
with gzip.open(sys.argv[1], "rt") as src, open(sys.argv[2], "w") as out:
    for line in src:
        if line.startswith("#") or rng.random() < 0.6:
            out.write(line)
PY
bgzip -f "$vq/train.vcf"
tabix -f -p vcf "$vq/train.vcf.gz"

resources=(--resource "$vq/train.vcf.gz" --resource_param truth60,known=false,training=true,truth=true,prior=12
           --resource "$data/truth.vcf.gz" --resource_param truth,known=true,training=false,truth=false,prior=2)
annotations=(--annotation QD --annotation FS --annotation SOR --annotation MQRankSum --annotation ReadPosRankSum)

score() {
  local name=$1 vcf=$2
  python3 "$here/compare_calls.py" --truth "$data/truth.vcf.gz" --calls "$vcf" --ref "$ref" \
    --bed "$data/confident.bed" --json "$work/$name.json" --name "$name"
  python3 - "$work/$name.json" "$name" >> "$work/scores.tsv" <<'PY'
import json, sys
for t, r in json.load(open(sys.argv[1])).items():
    print("\t".join([sys.argv[2], t] + [str(r[k]) for k in ("TP", "FP", "FN")]
                    + ["%.4f" % r[k] for k in ("recall", "precision", "F1", "GT_concordance")] + ["-"]))
PY
}

for caller in genotyper haplotyper; do
  calls="$work/$caller.vcf.gz"
  [ -s "$calls.tbi" ] || tabix -f -p vcf "$calls"
  "$driver" -t "$threads" -r "$ref" --algo VarCal --vcf "$calls" --var_type SNP "${resources[@]}" "${annotations[@]}" \
    --max_gaussians 4 --min_training_variants 100 --tranches_file "$vq/$caller.snp.tranches" "$vq/$caller.snp.recal.vcf.gz" \
    > "$vq/$caller.snp.log" 2>&1
  models=(--vqsr_model "var_type=SNP,recal=$vq/$caller.snp.recal.vcf.gz,tranches_file=$vq/$caller.snp.tranches")
  if "$driver" -t "$threads" -r "$ref" --algo VarCal --vcf "$calls" --var_type INDEL "${resources[@]}" \
      "${annotations[@]}" --max_gaussians 4 --min_training_variants 50 \
      --tranches_file "$vq/$caller.indel.tranches" "$vq/$caller.indel.recal.vcf.gz" > "$vq/$caller.indel.log" 2>&1; then
    models+=(--vqsr_model "var_type=INDEL,recal=$vq/$caller.indel.recal.vcf.gz,tranches_file=$vq/$caller.indel.tranches")
  else
    echo "vqsr_truth: no INDEL model for $caller: $(tail -n 1 "$vq/$caller.indel.log")" >&2
  fi
  for s in 99.9 99; do
    applied=()
    for m in "${models[@]}"; do
      [ "$m" = --vqsr_model ] && applied+=("$m") || applied+=("$m,sensitivity=$s")
    done
    "$driver" -t "$threads" -r "$ref" --algo ApplyVarCal --vcf "$calls" "${applied[@]}" \
      "$vq/$caller.vqsr$s.vcf.gz" > "$vq/$caller.apply$s.log" 2>&1
    score "$caller+vqsr$s" "$vq/$caller.vqsr$s.vcf.gz"
  done
done
column -t "$work/scores.tsv"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
raw = json.load(open(work + "/genotyper.json"))["SNP"]
vqsr = json.load(open(work + "/genotyper+vqsr99.9.json"))["SNP"]
if not vqsr["precision"] > raw["precision"]:
    sys.exit("SNP precision %.4f after recalibration, %.4f before" % (vqsr["precision"], raw["precision"]))
if vqsr["F1"] < raw["F1"]:
    sys.exit("SNP F1 %.4f after recalibration, below %.4f before" % (vqsr["F1"], raw["F1"]))
print("vqsr_truth: SNP precision %.4f -> %.4f, F1 %.4f -> %.4f" % (raw["precision"], vqsr["precision"], raw["F1"], vqsr["F1"]))
PY
