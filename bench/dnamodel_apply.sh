#!/usr/bin/env bash
# DNAModelApply on a generated 1,000,000-line call set (qm_dnamodel_data):
# streaming at -t 1 and -t 8 (target: at least 5x faster at 8) and the
# traversal mode at -t 8, beside `bcftools view -Oz` of the same file as the
# cost of reading and writing it; the three outputs' records checked equal.
# With a germline truth harness work dir (scripts/truth/run_truth.sh), also
# Ferrovan on its slice with and without --apply (target: --apply adds at
# most 10% wall time). The model: 400 random trees a class over the default
# feature columns (tests/ml/gbt_random.py), packed by DNAModelTrain.
# Prints the load average beside each timing.
# Usage: bench/dnamodel_apply.sh [build-dir] [data-dir] [records] [truth-work-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/bench_data/dnamodel}
records=${3:-1000000}
truth=${4:-}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: build the driver first" >&2; exit 1; }
[[ $records =~ ^[0-9]+$ ]] || { echo "records must be an integer" >&2; exit 1; }
qm_need bgzip tabix samtools bcftools python3
qm_dnamodel_data "$data" "$records"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$here/../tests/ml" "$work" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import gbt_random
work = sys.argv[2]
for kind, seed, columns in (("SNP", 64, 71), ("INDEL", 65, 74)):
    text, _ = gbt_random.random_model(seed, num_trees=1600, num_class=4, num_features=columns, fixed_leaves=21,
                                      categorical_share=0)
    open(f"{work}/{kind}.txt", "w").write(text)
json.dump({"model_ID": "", "algo_name": "Ferrovan", "algo_param": "--min_base_qual 10",
           "SNP_model": f"{work}/SNP.txt", "INDEL_model": f"{work}/INDEL.txt"}, open(f"{work}/params.json", "w"))
PY
"$driver" --algo DNAModelTrain -p "$work/params.json" "$work/model" 2>/dev/null
row() {  # NAME COMMAND
  local load w mem
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  read -r w mem < <(qm_timed "$work" "$2")
  printf '%-28s wall %7.2f s  peak %6s MB  load %s\n' "$1" "$w" "$mem" "$load" >&2
  echo "$w"
}
in="$data/calls.vcf.gz"
bcf=$(row "bcftools view -Oz" "bcftools view -Oz -o '$work/bcftools.vcf.gz' '$in'")
s1=$(row "stream -t 1" "'$driver' -t 1 --algo DNAModelApply -m '$work/model' -v '$in' '$work/s1.vcf.gz'")
s8=$(row "stream -t 8" "'$driver' -t 8 --algo DNAModelApply -m '$work/model' -v '$in' '$work/s8.vcf.gz'")
row "traversal -t 8" "'$driver' -t 8 -r '$data/ref.fa' --algo DNAModelApply -m '$work/model' -v '$in' \
  '$work/t8.vcf.gz'" > /dev/null
for f in s8 t8; do
  cmp -s <(bcftools view -H "$work/s1.vcf.gz") <(bcftools view -H "$work/$f.vcf.gz") \
    || { echo "records differ: s1 and $f" >&2; exit 1; }
done
python3 -c "import sys; a, b, c = map(float, sys.argv[1:]); \
print('streaming speed-up 1 -> 8 threads: %.2fx (target at least 5); -t 8 over bcftools view -Oz: %.2fx' \
% (a / b if b else float('inf'), b / c if c else float('inf')))" "$s1" "$s8" "$bcf"
[[ -n $truth ]] || { echo "no truth harness work dir given: Ferrovan --apply not timed" >&2; exit 0; }
[[ -s $truth/data/reads.bam && -s $truth/data/ref.fa ]] || { echo "no slice in $truth/data" >&2; exit 1; }
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
p = json.load(open(f"{work}/params.json"))
p["model_ID"] = "bench"
json.dump(p, open(f"{work}/params_id.json", "w"))
PY
"$driver" --algo DNAModelTrain -p "$work/params_id.json" "$work/model_id" 2>/dev/null
ferrovan="'$driver' -t 8 -r '$truth/data/ref.fa' -i '$truth/data/reads.bam' --algo Ferrovan --model '$work/model_id'"
plain=$(row "Ferrovan -t 8" "$ferrovan '$work/f.vcf.gz'")
applied=$(row "Ferrovan -t 8 --apply" "$ferrovan --apply '$work/fa.vcf.gz' '$work/f2.vcf.gz'")
python3 -c "import sys; a, b = map(float, sys.argv[1:]); \
print('--apply adds %.1f%% wall time (target at most 10%%)' % (100 * (b - a) / a if a else 0))" "$plain" "$applied"
