#!/usr/bin/env bash
# The labeller on the germline truth slice: Ferrovan's calls labelled by
# scripts/truth/label_calls.py carry LABEL > 0 on exactly the alleles
# compare_calls.py counts as found, and DNAModelTrain's rows made through
# the LABEL file and through the BD file are the same on the biallelic
# calls (each alone at its position). Skipped (status 77) when the harness
# has not made the slice in WORKDIR.
#   tests/truth/label_calls_harness.sh WORKDIR DRIVER
set -euo pipefail
work=${1:?usage: label_calls_harness.sh WORKDIR DRIVER}
driver=${2:?usage: label_calls_harness.sh WORKDIR DRIVER}
here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../../scripts/truth"
data="$work/data"
if [[ ! -s $data/reads.bam.bai || ! -s $data/ref.fa.fai || ! -s $data/truth.vcf.gz ]]; then
  echo "no truth slice in $work (scripts/truth/run_truth.sh makes it); skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bed=()
[[ -s $data/confident.bed ]] && bed=(--bed "$data/confident.bed")
"$driver" -t 4 -r "$data/ref.fa" -i "$data/reads.bam" --algo Ferrovan "$tmp/all.vcf.gz" 2> "$tmp/log"
# Biallelic records, each alone at its start: the two label forms then mean the same.
bcftools view -m2 -M2 "$tmp/all.vcf.gz" | awk -F'\t' '
  /^#/ {print; next} {key = $1 ":" $2; lines[NR] = $0; keys[NR] = key; n[key]++}
  END {for (i = 1; i <= NR; i++) if (i in lines && n[keys[i]] == 1) print lines[i]}' \
  | bgzip -c > "$tmp/calls.vcf.gz"
tabix -p vcf "$tmp/calls.vcf.gz"
python3 "$scripts/label_calls.py" --truth "$data/truth.vcf.gz" --calls "$tmp/calls.vcf.gz" --ref "$data/ref.fa" \
  "${bed[@]}" --label "$tmp/label.vcf.gz" --bd "$tmp/bd.vcf.gz"
python3 "$scripts/compare_calls.py" --truth "$data/truth.vcf.gz" --calls "$tmp/calls.vcf.gz" --ref "$data/ref.fa" \
  "${bed[@]}" --misses "$tmp/misses.tsv" > "$tmp/scores.txt"
python3 - "$tmp/label.vcf.gz" "$tmp/misses.tsv" "$data/ref.fa" <<'PY'
import gzip, subprocess, sys
label_vcf, misses, ref = sys.argv[1:4]
# The extra calls compare_calls.py reports, as normalised alleles.
extra = {tuple(l.split("\t")[1:5]) for l in open(misses) if l.startswith("FP\t")}
norm = subprocess.run(["bcftools", "norm", "-m", "-any", "-f", ref, "-c", "e", "-Ov", label_vcf],
                      capture_output=True, text=True, check=True).stdout
bad, labelled = [], 0
for line in norm.splitlines():
    if line.startswith("#"):
        continue
    f = line.split("\t")
    info = dict(x.split("=", 1) for x in f[7].split(";") if "=" in x)
    if "LABEL" not in info:
        continue
    labelled += 1
    keys = []
    r, a, p = f[3].upper(), f[4].upper(), int(f[1])
    if len(r) == len(a) > 1:
        keys = [(f[0], str(p + i), x, y) for i, (x, y) in enumerate(zip(r, a)) if x != y]
    else:
        keys = [(f[0], str(p), r, a)]
    found = not any(k in extra for k in keys)
    if (int(info["LABEL"]) > 0) != found:
        bad.append((keys, info["LABEL"]))
print("labelled calls: %d, disagreeing with compare_calls.py: %d" % (labelled, len(bad)))
for b in bad[:20]:
    print("  ", b)
sys.exit(1 if bad or labelled == 0 else 0)
PY
echo '{}' > "$tmp/hyper.json"
echo '{"model_ID":"","algo_name":"Ferrovan","algo_param":""}' > "$tmp/params.json"
"$driver" --algo DNAModelTrain -p "$tmp/params.json" "$tmp/stencil.model"
common=(-m "$tmp/stencil.model" -h "$tmp/hyper.json" --out_mat 1)
"$driver" -t 4 -r "$data/ref.fa" --algo DNAModelTrain "${common[@]}" -v "$tmp/label.vcf.gz" "$tmp/by_label"
"$driver" -t 4 -r "$data/ref.fa" --algo DNAModelTrain "${common[@]}" -v "$tmp/calls.vcf.gz" \
  -t "$tmp/bd.vcf.gz" "$tmp/by_bd"
rows=0
for f in "$tmp/by_label".*; do
  g="$tmp/by_bd${f#"$tmp/by_label"}"
  cmp "$f" "$g" || { echo "rows differ: ${f##*/}"; exit 1; }
  rows=$(( rows + $(wc -l < "$f") ))
done
echo "rows through LABEL and through BD agree ($rows lines)"
[[ $rows -gt 0 ]]
