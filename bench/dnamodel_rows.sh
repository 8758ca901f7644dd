#!/usr/bin/env bash
# DNAModelTrain's data files (--out_mat 1) from a generated 1,000,000-record
# call set labelled by its two-sample BD truth (scripts/synth_dnamodel_vcf.py),
# at -t 1 and -t 8: wall time, peak memory and the speed-up (target: at
# least 5), the two runs' twelve files checked byte-identical. Prints the
# load average beside each timing.
# Usage: bench/dnamodel_rows.sh [build-dir] [data-dir] [records]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/bench_data/dnamodel}
records=${3:-1000000}
driver="$build/src/driver"
[[ -x $driver ]] || { echo "no $driver: build the driver first" >&2; exit 1; }
[[ $records =~ ^[0-9]+$ ]] || { echo "records must be an integer" >&2; exit 1; }
qm_need bgzip tabix samtools python3
mkdir -p "$data"
# Calls about every 300 bases.
len1=$(( records * 200 )) len2=$(( records * 100 ))
stamp="records=$records"
if [[ ! -s $data/truth.vcf.gz.tbi || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp)" >&2
  rm -f "$data/params"
  python3 - "$data/ref.fa" "$len1" "$len2" <<'PY'
import random, sys
rng = random.Random(3)
with open(sys.argv[1], "w") as f:
    for name, n in (("b1", int(sys.argv[2])), ("b2", int(sys.argv[3]))):
        f.write(">%s\n" % name)
        for i in range(0, n, 60):
            f.write("".join(rng.choice("ACGT") for _ in range(min(60, n - i))) + "\n")
PY
  samtools faidx "$data/ref.fa"
  python3 "$here/../scripts/synth_dnamodel_vcf.py" "$data" 11 "$records" "b1:$len1" "b2:$len2"
  for f in calls truth; do bgzip -f -@4 "$data/$f.vcf" && tabix -f -p vcf "$data/$f.vcf.gz"; done
  echo "$stamp" > "$data/params"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The model stencil, packed by the driver itself (no reference: packing mode).
echo '{}' > "$work/hyper.json"
echo '{"model_ID":"","algo_name":"Ferrovan","algo_param":""}' > "$work/params.json"
"$driver" --algo DNAModelTrain -p "$work/params.json" "$work/stencil.model" 2>/dev/null
declare -A wall
for t in 1 8; do
  mkdir -p "$work/t$t"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  read -r w mem < <(qm_timed "$work" "'$driver' -t $t -r '$data/ref.fa' --algo DNAModelTrain \
    -m '$work/stencil.model' -h '$work/hyper.json' --out_mat 1 -v '$data/calls.vcf.gz' -t '$data/truth.vcf.gz' \
    '$work/t$t/out'")
  wall[$t]=$w
  rows=$(cat "$work/t$t/out".*.train "$work/t$t/out".*.valid | wc -l)
  printf 'DNAModelTrain -t %d  wall %6.2f s  peak %5s MB  rows %d  load %s\n' "$t" "$w" "$mem" "$rows" "$load"
done
for f in "$work/t1/out".*; do cmp -s "$f" "$work/t8/${f##*/}" || { echo "differs: ${f##*/}" >&2; exit 1; }; done
python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); \
print('speed-up 1 -> 8 threads: %.2fx (target at least 5)' % (a / b if b else float('inf')))" "${wall[1]}" "${wall[8]}"
