#!/usr/bin/env bash
# The truth harness end to end on a small slice: the truth itself scores
# perfectly (so planted variants, haplotypes and the reference agree), and
# bcftools on the simulated, aligned reads finds nearly all of it (so the
# reads carry the truth at the right places).
#   tests/truth/harness_test.sh WORKDIR
set -euo pipefail
work=${1:?usage: harness_test.sh WORKDIR}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
QM_TRUTH_CONTIGS="t1:50000 t2:30000" QM_TRUTH_PEERS=bcftools QM_TRUTH_THREADS=2 \
  bash "$here/../../scripts/truth/run_truth.sh" "$work" \
  "truth=cp $work/data/truth.vcf.gz {out}"
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def check(name, kind, key, least):
    got = json.load(open("%s/%s.json" % (work, name)))[kind][key]
    if got < least:
        sys.exit("%s %s %s is %.4f, expected at least %.4f" % (name, kind, key, got, least))
for kind in ("SNP", "INDEL"):
    for key in ("recall", "precision", "GT_concordance"):
        check("truth", kind, key, 1.0)
check("bcftools", "SNP", "recall", 0.95)
check("bcftools", "SNP", "precision", 0.95)
check("bcftools", "INDEL", "recall", 0.70)
check("bcftools", "INDEL", "precision", 0.80)
truth = json.load(open(work + "/truth.json"))
if truth["SNP"]["TP"] < 40 or truth["INDEL"]["TP"] < 5:
    sys.exit("the slice carries too few variants to score: %s" % truth)
PY
