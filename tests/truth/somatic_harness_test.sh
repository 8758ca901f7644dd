#!/usr/bin/env bash
# The somatic truth harness end to end on a small slice: the truth itself
# scores perfectly (so planted events, copies and the reference agree),
# freebayes finds most of the events of fraction 0.2 and more (so the tumour's
# reads carry them at the right places), and the tumour allele fraction that
# bcftools measures at the planted SNVs averages the truth's (so the copies
# carry each event in the planted share). The slice is made once per WORKDIR
# and kept while the settings stay.
#   tests/truth/somatic_harness_test.sh WORKDIR
set -euo pipefail
work=${1:?usage: somatic_harness_test.sh WORKDIR}
callers=("truth=cp $(printf '%q' "$work/data/somatic.vcf.gz") {out}")
here=$(cd "$(dirname "$0")" && pwd)
export QM_SOMATIC_CONTIGS=${QM_SOMATIC_CONTIGS:-"c1:300000 c2:200000"} QM_SOMATIC_PEERS=freebayes QM_SOMATIC_THREADS=2
bash "$here/../../scripts/truth/run_somatic.sh" "$work" "${callers[@]}"
data=$work/data
bcftools view -v snps -H "$data/somatic.vcf.gz" | cut -f1,2 > "$work/snvs.tsv"
bcftools mpileup -f "$data/ref.fa" -a AD -T "$work/snvs.tsv" -Ou "$data/tumor.bam" 2> /dev/null \
  | bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t[%AD]\n' > "$work/measured.tsv"
python3 - "$work" <<'PY'
import gzip, json, sys
work = sys.argv[1]
def check(name, kind, got, least):
    if got < least:
        sys.exit("%s %s: %.4f, expected at least %.4f" % (name, kind, got, least))
truth = json.load(open(work + "/truth.json"))
for kind in ("SNV", "INDEL"):
    check("truth", kind + " F1", truth[kind]["F1"], 1.0)
if truth["SNV"]["TP"] < 30 or truth["INDEL"]["TP"] < 3:
    sys.exit("the slice carries too few events to score: %s" % truth)
high = json.load(open(work + "/freebayes.json"))["SNV"]["recall_by_af"]["0.2-0.5"]
check("freebayes", "SNV recall at AF 0.2-0.5", high["recall"], 0.8)
planted = {}
for line in gzip.open(work + "/data/somatic.vcf.gz", "rt"):
    if not line.startswith("#"):
        f = line.split("\t")
        if len(f[3]) == len(f[4]) == 1:
            planted[(f[0], int(f[1]))] = (f[4], float(f[7].split("AF=")[1].split(";")[0]))
measured, expected = [], []
for line in open(work + "/measured.tsv"):
    chrom, pos, _, alts, ad = line.rstrip("\n").split("\t")
    alt, af = planted[(chrom, int(pos))]
    depths = [int(d) for d in ad.split(",")]
    alts = alts.split(",")
    if sum(depths) and alt in alts:
        measured.append(depths[1 + alts.index(alt)] / sum(depths))
    else:
        measured.append(0.0)
    expected.append(af)
if len(measured) < 0.9 * len(planted):
    sys.exit("bcftools measured %d of %d planted SNVs" % (len(measured), len(planted)))
gap = abs(sum(measured) / len(measured) - sum(expected) / len(expected))
if gap > 0.03:
    sys.exit("measured tumour AF averages %.4f, the truth %.4f" % (sum(measured) / len(measured),
                                                                sum(expected) / len(expected)))
print("somatic harness: %d SNVs, measured AF %.4f, truth AF %.4f" % (
    len(measured), sum(measured) / len(measured), sum(expected) / len(expected)))
PY
