#!/usr/bin/env bash
# Does a trained genotype model make calls better? Two harness slices over
# one reference, A and B (WORK_A/data and WORK_B/data as run_truth.sh makes
# them): a stencil for Ferrovan, Ferrovan calls on both, A's calls labelled
# against its truth, a model trained on them, and B rescored by Ferrovan's
# model stage and by DNAModelApply. B's plain and rescored calls are scored
# (MLrejected calls are filtered, so they are not calls), beside bcftools',
# freebayes' and the Haplotyper's on B.
#
#   scripts/truth/model_truth.sh DRIVER WORK_A WORK_B OUT [THREADS] [VMODEL_DUMP]
#
# Prints one score table (OUT/scores.tsv); the model is OUT/model.model.
# With --emit_mode gvcf, B's model-applied gVCF is genotyped by GVCFtyper
# and scored too (B.gvcf). Given the tests' vmodel_dump, the training is
# repeated at -t 1, 4 and 8 and the model documents compared.
set -euo pipefail
driver=$(realpath "${1:?usage: model_truth.sh DRIVER WORK_A WORK_B OUT [THREADS]}")
a=$(realpath "$2")/data
b=$(realpath "$3")/data
out=$4
threads=${5:-$(nproc)}
dump=${6:+$(realpath "$6")}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(realpath "$out")
ref="$b/ref.fa"
cmp -s "$a/ref.fa" "$b/ref.fa" || { echo "model_truth: A and B must share one reference" >&2; exit 1; }
cd "$out"

echo '{"model_ID":"qm-truth","algo_name":"Ferrovan","algo_param":"--call_conf 10 --emit_conf 10"}' > params.json
echo '{}' > hyper.json
"$driver" --algo DNAModelTrain -p params.json stencil.model

for s in A B; do
  d=$a; [ $s = B ] && d=$b
  "$driver" -t "$threads" -r "$ref" -i "$d/reads.bam" --algo Ferrovan --model stencil.model "$s.vcf.gz"
done
python3 "$here/label_calls.py" --truth "$a/truth.vcf.gz" --calls A.vcf.gz --ref "$ref" --bed "$a/confident.bed" \
  --label A.label.vcf.gz --bd A.bd.vcf.gz
start=$SECONDS
"$driver" -t "$threads" -r "$ref" --algo DNAModelTrain -v A.vcf.gz -t A.bd.vcf.gz -m stencil.model -h hyper.json \
  --out_mat 2 model.model
echo "model_truth: training took $((SECONDS - start)) s" >&2
"$driver" -t "$threads" -r "$ref" -i "$b/reads.bam" --algo Ferrovan --model model.model --apply B.ml.vcf.gz \
  B.again.vcf.gz
"$driver" -t "$threads" -r "$ref" --algo DNAModelApply -v B.vcf.gz -m model.model B.apply.vcf.gz
"$driver" -t "$threads" -r "$ref" -i "$b/reads.bam" --algo Ferrovan --model model.model --emit_mode gvcf \
  --apply B.ml.g.vcf.gz B.g.vcf.gz
"$driver" -t "$threads" -r "$ref" --algo GVCFtyper -v B.ml.g.vcf.gz B.gvcf.vcf.gz
echo "model_truth: B.ml.g.vcf.gz records with ML values: $(zcat B.ml.g.vcf.gz | grep -v '^#' | grep -c ':ML:' || true)" >&2
# GVCFtyper carries FORMAT/ML over the alleles it writes: the genotyped
# file must pass bcftools' own checks as it is.
bcftools norm -c e -f "$ref" -Ou -o /dev/null B.gvcf.vcf.gz
if [ -n "$dump" ]; then
  "$dump" --payload model.model > model.json
  for t in 1 4 8; do
    "$driver" -t $t -r "$ref" --algo DNAModelTrain -v A.vcf.gz -t A.bd.vcf.gz -m stencil.model -h hyper.json \
      model.t$t.model
    "$dump" --payload model.t$t.model > model.t$t.json
    if cmp -s model.json model.t$t.json; then
      echo "model_truth: -t $t trains the same model document" >&2
    else
      echo "model_truth: -t $t trains ANOTHER model document" >&2
      exit 1
    fi
  done
fi
bcftools mpileup --threads "$threads" -f "$ref" -a AD,DP -Ou "$b/reads.bam" 2> /dev/null \
  | bcftools call -mv -Oz -o B.bcftools.vcf.gz 2> /dev/null
freebayes -f "$ref" "$b/reads.bam" > B.freebayes.vcf
"$driver" -t "$threads" -r "$ref" -i "$b/reads.bam" --algo Haplotyper B.haplotyper.vcf.gz

printf 'calls\ttype\tTP\tFP\tFN\trecall\tprecision\tF1\tGT_concordance\n' > scores.tsv
for name in B B.ml B.apply B.gvcf B.bcftools B.freebayes B.haplotyper; do
  vcf=$name.vcf.gz; [ -e "$vcf" ] || vcf=$name.vcf
  python3 "$here/compare_calls.py" --truth "$b/truth.vcf.gz" --calls "$vcf" --ref "$ref" --bed "$b/confident.bed" \
    --json "$name.json" --name "$name" > /dev/null
  python3 - "$name.json" "$name" >> scores.tsv <<'PY'
import json, sys
for t, r in json.load(open(sys.argv[1])).items():
    print("\t".join([sys.argv[2], t] + [str(r[k]) for k in ("TP", "FP", "FN")]
                    + ["%.4f" % r[k] for k in ("recall", "precision", "F1", "GT_concordance")]))
PY
done
column -t scores.tsv
