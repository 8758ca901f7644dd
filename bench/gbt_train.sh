#!/usr/bin/env bash
# Gradient-boosted training (src/ml through tests' gbt_train) beside xgboost
# (hist trees grown leaf-wise, the genotype model's SNP parameters) on
# generated rows: 4 classes, 500 iterations (by default) without early stopping, at 1
# and 8 threads; wall time, peak RSS and the validation log loss of each.
# Targets: at most 1.5x xgboost's time at 8 threads, and less memory.
# Prints the load average and the CPU time (user + system) beside each
# timing: on a shared machine the wall time alone says little.
# Usage: bench/gbt_train.sh [build-dir] [rows] [features] [iterations] [thread counts, "1 8"]
# e.g. bench/gbt_train.sh build 1000000 74 500 8   (only the 8-thread pair)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
rows=${2:-1000000}
features=${3:-74}
iterations=${4:-500}
read -r -a thread_counts <<< "${5:-1 8}"
tool="$build/tests/gbt_train"
[[ -x $tool ]] || { echo "no $tool: build the target gbt_train (-DQM_TESTS=ON)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not installed (package time)" >&2; exit 1; }
script="$here/../tests/ml/gbt_vs_xgboost.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$script" - --write "$work" --rows "$rows" --features "$features"
files=("$work/train" "$work/train.w" "$work/valid" "$work/valid.w")
params="objective=multiclass num_class=4 metric=multi_logloss,multi_error num_trees=$iterations early_stopping_round=0 \
learning_rate=0.05 num_leaves=21 feature_fraction=0.6 bagging_freq=5 bagging_fraction=0.8 min_data_in_leaf=20 \
max_depth=-1 min_child_weight=10 min_split_gain=0 reg_alpha=0.5 reg_lambda=0.07 seed=2019 header=false \
label_column=0 subsample_for_bin=300000 categorical_feature=0"
declare -A wall
for t in "${thread_counts[@]}"; do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$tool" "$params num_threads=$t" "${files[@]}" > "$work/out"
  read -r w mem u s < "$work/time"
  wall[ours$t]=$w
  printf 'ours     t=%d  wall %6.1f s  cpu %7.1f s  peak %7d KiB  %s  load %s\n' "$t" "$w" "$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')" \
    "$mem" "$(grep valid_multi_logloss "$work/out")" "$load"
done
for t in "${thread_counts[@]}"; do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" python3 "$script" - --xgboost-only --files "${files[@]}" \
    --iterations "$iterations" --esr 100000 --threads "$t" > "$work/out"
  read -r w mem u s < "$work/time"
  wall[xgb$t]=$w
  printf 'xgboost  t=%d  wall %6.1f s  cpu %7.1f s  peak %7d KiB  %s  load %s\n' "$t" "$w" "$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')" \
    "$mem" "$(cat "$work/out")" "$load"
done
if [[ -n ${wall[ours8]:-} && -n ${wall[xgb8]:-} ]]; then
  awk -v a="${wall[ours8]}" -v b="${wall[xgb8]}" \
    'BEGIN { printf "time ratio at 8 threads (ours / xgboost): %.2f (target <= 1.5)\n", a / b }'
fi
