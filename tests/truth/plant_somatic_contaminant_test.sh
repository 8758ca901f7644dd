#!/usr/bin/env bash
# The contaminant listing of the somatic planter on a small reference, no
# reads: the somatic events and the tumour copies stay the same with or
# without a contaminant; a second individual's listing holds only alleles of
# that individual that the germline truth lacks, clear of the somatic
# events, each with the share of tumour reads that carry it; the germline
# individual as its own contaminant lists nothing.
#   tests/truth/plant_somatic_contaminant_test.sh WORKDIR
set -euo pipefail
work=${1:?usage: plant_somatic_contaminant_test.sh WORKDIR}
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
rm -rf "$work"
mkdir -p "$work"/{germline,other,plain,mixed,self}
python3 "$scripts/synth_ref.py" "$work/ref.fa" 7 c1:300000 c2:200000
python3 "$scripts/truth/plant_truth.py" "$work/ref.fa" 7 "$work/germline"
python3 "$scripts/truth/plant_truth.py" "$work/ref.fa" 1007 "$work/other"
plant() { python3 "$scripts/truth/plant_somatic.py" "$work/ref.fa" "$work/germline/truth.vcf" 7 0.8 "$@"; }
plant "$work/plain"
plant "$work/mixed" --contaminant "$work/other/truth.vcf" 0.05
plant "$work/self" --contaminant "$work/germline/truth.vcf" 0.05
for f in somatic.vcf copy00.fa copy19.fa; do
  cmp -s "$work/plain/$f" "$work/mixed/$f" || { echo "$f differs with a contaminant" >&2; exit 1; }
done
if plant "$work/self" --contaminant "$work/other/truth.vcf" 1 2> "$work/err"; then
  echo "a share of 1 was accepted" >&2
  exit 1
fi
grep -q "share must lie in (0, 1)" "$work/err" || { echo "no clear message for a share of 1" >&2; exit 1; }
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
MIN_GAP = 12

def records(path, genotyped):
    out = []
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        gt = [int(a) for a in f[9].split("|")] if genotyped else None
        out.append((f[0], int(f[1]), f[3], f[4].split(","), gt, f[7]))
    return out

germline = {(c, p, r, a) for c, p, r, alts, _, _ in records(work + "/germline/truth.vcf", True) for a in alts}
other = {}
for c, p, r, alts, gt, _ in records(work + "/other/truth.vcf", True):
    for i, a in enumerate(alts, 1):
        if i in gt:
            other[(c, p, r, a)] = gt.count(i)
events = [(c, p, r) for c, p, r, _, _, _ in records(work + "/plain/somatic.vcf", False)]
listed = records(work + "/mixed/contaminant.vcf", False)
private = {k for k in other if k not in germline}
if not 0.9 * len(private) <= len(listed) < len(private):
    # Some private allele must fall near an event for the test to see it left out.
    sys.exit("%d of %d private alleles listed" % (len(listed), len(private)))
for c, p, r, (a,), _, info in listed:
    key = (c, p, r, a)
    if key not in other or key in germline:
        sys.exit("listed %s is not a private allele of the contaminant" % (key,))
    want = 0.05 * other[key] / 2
    if abs(float(info.split("AF=")[1]) - want) > 1e-9:
        sys.exit("listed %s has %s, expected AF=%g" % (key, info, want))
    for ec, ep, er in events:
        if ec == c and ep - MIN_GAP < p + len(r) and p < ep + len(er) + MIN_GAP:
            sys.exit("listed %s lies within %d bases of the somatic event %s:%d" % (key, MIN_GAP, ec, ep))
if records(work + "/self/contaminant.vcf", False):
    sys.exit("the germline individual as contaminant listed alleles")
print("contaminant listing: %d of %d private alleles" % (len(listed), len(private)))
PY
