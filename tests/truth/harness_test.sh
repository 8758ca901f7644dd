#!/usr/bin/env bash
# The truth harness end to end on a small slice: the truth itself scores
# perfectly (so planted variants, haplotypes and the reference agree), and
# bcftools on the simulated, aligned reads finds nearly all of it (so the
# reads carry the truth at the right places). With the driver, its pileup
# Genotyper is scored too (QUAL cut at 10, near bcftools call -v, which
# writes every variant it finds) and must match bcftools on SNPs.
#   tests/truth/harness_test.sh WORKDIR [DRIVER]
set -euo pipefail
work=${1:?usage: harness_test.sh WORKDIR [DRIVER]}
driver=${2:-}
callers=("truth=cp $work/data/truth.vcf.gz {out}")
[ -n "$driver" ] && callers+=("genotyper=$driver -t {threads} -r {ref} -i {bam} --algo Genotyper --var_type both --call_conf 10 --emit_conf 10 {out}")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
QM_TRUTH_CONTIGS="t1:50000 t2:30000" QM_TRUTH_PEERS=bcftools QM_TRUTH_THREADS=2 \
  bash "$here/../../scripts/truth/run_truth.sh" "$work" "${callers[@]}"
python3 - "$work" "$driver" <<'PY'
import json, sys
work, driver = sys.argv[1], sys.argv[2]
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
if driver:
    ours = json.load(open(work + "/genotyper.json"))
    peer = json.load(open(work + "/bcftools.json"))
    if ours["SNP"]["F1"] < peer["SNP"]["F1"]:
        sys.exit("Genotyper SNP F1 %.4f is below bcftools' %.4f" % (ours["SNP"]["F1"], peer["SNP"]["F1"]))
    check("genotyper", "INDEL", "recall", 0.70)
    check("genotyper", "INDEL", "precision", 0.80)
truth = json.load(open(work + "/truth.json"))
if truth["SNP"]["TP"] < 40 or truth["INDEL"]["TP"] < 5:
    sys.exit("the slice carries too few variants to score: %s" % truth)
PY
