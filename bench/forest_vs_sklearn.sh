#!/usr/bin/env bash
# The tumor-normal forest training beside scikit-learn's random forest.
# 1. Speed: ROWS rows (200,000 by default) of 25 features, half positive,
#    100 trees of depth 15 grown on every row and the cutoff chosen on every
#    row (forest_train, training share 2) on pools of 1 and 8 threads,
#    beside RandomForestClassifier(max_depth=15, min_samples_split=6,
#    max_features="sqrt") fitting and scoring the same rows with n_jobs 1
#    and 8: wall, CPU and peak RSS of each (targets: our 1 -> 8 speed-up at least 5x; at
#    8 threads within 2x of scikit-learn's wall).
# 2. Accuracy: the forest test's comparison at full size (30,000 rows per
#    set, test_algo ForestAccuracy.BesideScikitLearn with QM_FOREST_PEER_ROWS).
# Prints the load average beside each timing.
# Usage: bench/forest_vs_sklearn.sh [build-dir] [data-dir] [rows]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/bench_data/forest}
rows=${3:-200000}
train="$build/tests/forest_train"
[[ -x $train ]] || { echo "no $train: build forest_train first" >&2; exit 1; }
[[ $rows =~ ^[0-9]+$ && $rows -gt 0 ]] || { echo "rows must be a positive integer" >&2; exit 1; }
qm_need /usr/bin/python3 /usr/bin/time
/usr/bin/python3 -c "import sklearn" 2>/dev/null || { echo "python3-sklearn not installed" >&2; exit 1; }
scripts="$here/../tests/algo/vmodel"

stamp="rows=$rows features=25 informative=8 seed=7 share=0.5"
mkdir -p "$data"
if [[ ! -s $data/rows_A.tsv || $(cat "$data/params" 2>/dev/null) != "$stamp" ]]; then
  echo "making $data ($stamp)" >&2
  rm -f "$data/params"
  /usr/bin/python3 "$scripts/forest_rows.py" "$data/rows" "$rows" 25 8 7 0.5
  echo "$stamp" >"$data/params"
fi

# measure NAME COMMAND...: wall seconds, CPU seconds, peak RSS (MB), load.
declare -A wall
measure() {
  local name=$1 log="$data/time_$1.txt"
  shift
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  /usr/bin/time -v "$@" >"$data/out_$name.txt" 2>"$log"
  local w cpu rss
  w=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$log")
  cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {print u+s}' "$log")
  rss=$(awk -F': ' '/Maximum resident/ {print int($2/1024)}' "$log")
  wall[$name]=$w
  printf '%-14s wall %8.2f s  cpu %8.2f s  rss %6d MB  (load %s)\n' "$name" "$w" "$cpu" "$rss" "$load"
}

echo "training on $rows rows x 25 features, 100 trees"
measure ours_t1 "$train" "$data/rows_A.tsv" 1 100 2
measure ours_t8 "$train" "$data/rows_A.tsv" 8 100 2
measure sklearn_j1 /usr/bin/python3 "$scripts/forest_sklearn.py" "$data/rows_A.tsv" "$data/rows_A.tsv" 1 100
measure sklearn_j8 /usr/bin/python3 "$scripts/forest_sklearn.py" "$data/rows_A.tsv" "$data/rows_A.tsv" 8 100
awk -v a="${wall[ours_t1]}" -v b="${wall[ours_t8]}" -v s="${wall[sklearn_j8]}" 'BEGIN {
  printf "speed-up 1 -> 8 threads: %.2fx (target >= 5)\n", a / b
  printf "ours at 8 / scikit-learn at 8: %.2fx (target <= 2)\n", b / s }'

echo "accuracy at 30,000 rows per set:"
QM_FOREST_PEER_ROWS=30000 "$build/tests/test_algo" --gtest_filter=ForestAccuracy.BesideScikitLearn | grep -E "best J|OK|FAILED"
