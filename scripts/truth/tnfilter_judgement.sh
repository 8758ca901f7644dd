#!/usr/bin/env bash
# TNfilter judged on the somatic truth harness. TNhaplotyper2 calls the
# harness pair once; the harness (scripts/truth/run_somatic.sh at its
# default settings) then scores three call sets made from those calls:
#   unfiltered  every call, FILTER cleared
#   tnfilter    TNfilter's output (the harness scores PASS calls only)
#   tlod_hard   FILTER cleared, then bcftools view -i 'INFO/TLOD>=6.3'
# and this script prints, per type (SNV, INDEL), whether TNfilter raised
# precision, lost at most 0.02 (SNV) or 0.05 (INDEL) of recall, and reached
# at least the F1 of the unfiltered calls and of the hard filter.
#
#   scripts/truth/tnfilter_judgement.sh WORKDIR [BUILD_DIR=build]
#
# WORKDIR/data is the harness slice; when it is missing and QM_SOMATIC_DATA
# names a slice made before (with the default settings), it is linked
# there instead of made anew. QM_SOMATIC_THREADS (default 4) sets the
# threads; QM_SOMATIC_PEERS (default none) adds the harness's peers.
# Exit status 0 when every check holds, 2 when one fails, 1 on an error.
set -euo pipefail
work=${1:?usage: tnfilter_judgement.sh WORKDIR [BUILD_DIR]}
build=${2:-build}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "tnfilter_judgement: $*" >&2; exit 1; }
driver=$(cd "$build" 2> /dev/null && pwd)/src/driver
[ -x "$driver" ] || fail "no driver in $build/src: configure and build first"
command -v bcftools > /dev/null || fail "bcftools is not installed (scripts/install-deps.sh brings it)"
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ ! -e "$work/data" ] && [ -n "${QM_SOMATIC_DATA:-}" ]; then
  [ -s "$QM_SOMATIC_DATA/normal.bam.bai" ] || fail "$QM_SOMATIC_DATA holds no harness slice"
  ln -s "$(cd "$QM_SOMATIC_DATA" && pwd)" "$work/data"
fi

calls=$(printf '%q' "$work/tnhaplotyper2.vcf.gz")
d=$(printf '%q' "$driver")
# The first caller makes the calls the other two start from.
unfiltered="$d -t {threads} -r {ref} -i {tumor} -i {normal} --algo TNhaplotyper2 --tumor_sample tumor"
unfiltered+=" --normal_sample normal $calls && bcftools annotate -x FILTER -Oz -o {out} $calls"
tnfilter="$d -t {threads} -r {ref} --algo TNfilter --tumor_sample tumor --normal_sample normal -v $calls {out}"
hard="bcftools annotate -x FILTER -Ou $calls | bcftools view -i 'INFO/TLOD>=6.3' -Oz -o {out}"

QM_SOMATIC_THREADS=${QM_SOMATIC_THREADS:-4} QM_SOMATIC_PEERS=${QM_SOMATIC_PEERS-} \
  bash "$here/run_somatic.sh" "$work" "unfiltered=$unfiltered" "tnfilter=set -o pipefail; $tnfilter" \
  "tlod_hard=set -o pipefail; $hard"

python3 - "$work/scores.tsv" <<'PY'
import csv, sys
rows = {(r["caller"], r["type"]): r for r in csv.DictReader(open(sys.argv[1]), delimiter="\t")}
ok = True
print("\ntype   check                                        value")
for t, max_loss in (("SNV", 0.02), ("INDEL", 0.05)):
    get = lambda caller, key: float(rows[(caller, t)][key])
    checks = [
        ("precision tnfilter > unfiltered", get("tnfilter", "precision") - get("unfiltered", "precision"), lambda v: v > 0),
        ("recall loss <= %.2f" % max_loss, get("unfiltered", "recall") - get("tnfilter", "recall"),
         lambda v: v <= max_loss),
        ("F1 tnfilter >= unfiltered", get("tnfilter", "F1") - get("unfiltered", "F1"), lambda v: v >= 0),
        ("F1 tnfilter >= tlod_hard", get("tnfilter", "F1") - get("tlod_hard", "F1"), lambda v: v >= 0),
    ]
    for name, value, holds in checks:
        good = holds(value)
        ok &= good
        print("%-6s %-44s %+.4f  %s" % (t, name, value, "ok" if good else "FAILS"))
print("judgement: %s" % ("all checks hold" if ok else "some checks fail"))
sys.exit(0 if ok else 2)
PY
