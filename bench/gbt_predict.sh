#!/usr/bin/env bash
# Tree-model prediction on one thread: rows per second of src/ml (gbt_score
# --rate) on a random 4-class model of 2,000 trees of 21 leaves over 74
# features, beside xgboost's Booster.inplace_predict (nthread 1) on a model
# of the same shape that xgboost trains on random data; the same rows (NaN
# and 0 among them) go to both. Prints both rates and their ratio (at least
# 1: no slower than xgboost). Best of three passes each.
# Usage: bench/gbt_predict.sh [build-dir] [data-dir] [rows]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
build=${1:-build}
data=${2:-$build/bench_data/gbt}
rows=${3:-20000}
# xgboost and numpy are Debian's, for Debian's Python.
py=/usr/bin/python3
qm_need python3 "$py"
"$py" -c 'import xgboost, numpy' 2>/dev/null || { echo "xgboost missing: install python3-xgboost (scripts/install-deps.sh)" >&2; exit 1; }
score=""
for s in "$build/bench/gbt_score" "$build/tests/gbt_score"; do [[ -x $s ]] && { score=$s; break; }; done
[[ -n $score ]] || { echo "no gbt_score under $build: configure with -DQM_BENCH=ON (or -DQM_TESTS=ON)" >&2; exit 1; }
[[ $rows =~ ^[0-9]+$ ]] || { echo "rows must be an integer" >&2; exit 1; }
mkdir -p "$data"
model="$data/model.txt"
input="$data/rows_$rows.txt"
if [[ ! -s $model || ! -s $input ]]; then
  echo "making $model and $input" >&2
  python3 - "$here/../tests/ml" "$model" "$input" "$rows" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import gbt_random
text, grid = gbt_random.random_model(62, num_trees=2000, num_class=4, num_features=74, fixed_leaves=21,
                                     categorical_share=0)
open(sys.argv[2], 'w').write(text)
rows = gbt_random.random_rows(63, int(sys.argv[4]), 74, grid)
open(sys.argv[3], 'w').write(''.join(gbt_random.row_text(r) + '\n' for r in rows))
PY
fi
ours=$("$score" --rate "$model" "$input" | awk '$1 == "rows_per_second" {print $2}')
echo "load: $(uptime)"
theirs=$("$py" - "$data" "$input" <<'PY'
import os, sys, time
import numpy as np
import xgboost as xgb
data, rows_path = sys.argv[1], sys.argv[2]
path = os.path.join(data, 'xgboost_model.json')
if not os.path.exists(path):
    # 500 rounds of 4 classes: 2,000 trees, grown leaf-wise to 21 leaves.
    rng = np.random.default_rng(62)
    x = rng.normal(size=(2000, 74))
    x[rng.random(x.shape) < 0.1] = np.nan
    y = (np.nan_to_num(x[:, 0]) + np.nan_to_num(x[:, 1]) * 0.5 + rng.normal(size=2000) > 0).astype(int) * 2 + \
        (np.nan_to_num(x[:, 2]) > 0.3).astype(int)
    params = {'objective': 'multi:softprob', 'num_class': 4, 'tree_method': 'hist', 'grow_policy': 'lossguide',
              'max_leaves': 21, 'max_depth': 0, 'min_child_weight': 0, 'eta': 0.1, 'nthread': 1,
              'lambda': 0.01, 'gamma': 0}
    booster = xgb.train(params, xgb.DMatrix(x, label=y), num_boost_round=500)
    booster.save_model(path)
booster = xgb.Booster(model_file=path)
booster.set_param({'nthread': 1})
dump = booster.get_dump()
leaves = sum(t.count('leaf=') for t in dump)
print(f'xgboost model: {len(dump)} trees, {leaves / len(dump):.1f} leaves a tree on average', file=sys.stderr)
rows = np.loadtxt(rows_path)
best = 0.0
for _ in range(3):
    start = time.perf_counter()
    booster.inplace_predict(rows)
    best = max(best, len(rows) / (time.perf_counter() - start))
print(f'{best:.0f}')
PY
)
echo "load: $(uptime)"
"$py" - "$ours" "$theirs" <<'PY'
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
print(f'src/ml  {ours:12.0f} rows/s')
print(f'xgboost {theirs:12.0f} rows/s')
print(f'ratio (src/ml / xgboost) {ours / theirs:.2f}')
PY
