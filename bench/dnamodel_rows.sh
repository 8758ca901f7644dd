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
qm_dnamodel_data "$data" "$records"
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
