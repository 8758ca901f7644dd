#!/usr/bin/env bash
# ContaminationAssessment on the contamination truth harness
# (run_contamination.sh), beside ContaminationModel on the same mixes:
#   - type META on each mixed tumour lies within max(0.5%, 25%) of the
#     planted fraction (below 0.5% for the clean tumour), inside its own
#     95% interval;
#   - type SAMPLE with the tumour and its clean normal in one run reports
#     both: the tumour within the same bound, the normal below 0.5%;
#   - the META estimate agrees with ContaminationModel's (tumour with its
#     normal) within max(0.5%, 25%) of the latter.
# The harness's population entries are named POP; its genotype VCF is the
# individual's.
#   scripts/truth/contamination_assessment_truth.sh WORKDIR DRIVER
# Settings as run_contamination.sh (QM_CONTAM_*).
set -euo pipefail
work=${1:?usage: contamination_assessment_truth.sh WORKDIR DRIVER}
driver=$(printf '%q' "${2:?usage: contamination_assessment_truth.sh WORKDIR DRIVER}")
here=$(cd "$(dirname "$0")" && pwd)
table=$(printf '%q' "$here/assessment_table.py")
run="$driver -t {threads} -r {ref}"
assess="--algo ContaminationAssessment --pop_vcf {population} --genotype_vcf {genotypes} --population POP"
bash "$here/run_contamination.sh" "$work" \
  "assessment_meta=$run -i {tumor} $assess {out}.report && python3 $table {out}.report META > {out}" \
  "assessment_sample=$run -i {tumor} -i {normal} $assess --type SAMPLE {out}.report && python3 $table {out}.report tumor normal {out}.normal > {out}" \
  "model=$run -i {tumor} -i {normal} --algo ContaminationModel -v {population} --tumor_sample tumor --normal_sample normal {out}"
python3 - "$work" <<'PY'
import csv, glob, os, sys
work = sys.argv[1]
rows = list(csv.DictReader(open(os.path.join(work, "scores.tsv")), delimiter="\t"))
bad = [r for r in rows if r["within"] != "yes"]
for r in bad:
    print("off the truth: %s" % r, file=sys.stderr)
estimates = {(r["caller"], r["mix"]): float(r["contamination"]) for r in rows}
for mix in sorted({r["mix"] for r in rows}, key=float):
    tag = "%g" % (100 * float(mix))
    with open(os.path.join(work, "assessment_sample.%s.tsv.normal" % tag)) as f:
        normal = float(f.read().splitlines()[1].split("\t")[1])
    meta, model = estimates[("assessment_meta", mix)], estimates[("model", mix)]
    agree = abs(meta - model) <= max(0.005, 0.25 * model)
    print("mix %s: META %.5f SAMPLE tumour %.5f normal %.5f ContaminationModel %.5f" %
          (mix, meta, estimates[("assessment_sample", mix)], normal, model))
    if normal >= 0.005:
        bad.append("normal at mix %s: %g" % (mix, normal))
        print("clean normal estimated at %g on mix %s" % (normal, mix), file=sys.stderr)
    if not agree:
        bad.append("disagreement at mix %s" % mix)
        print("META %g and ContaminationModel %g disagree on mix %s" % (meta, model, mix), file=sys.stderr)
if bad:
    sys.exit(1)
print("contamination assessment: every mix within its bound, normal clean, agreeing with ContaminationModel")
PY
