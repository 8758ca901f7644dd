#!/usr/bin/env python3
"""Training quality beside xgboost: the same rows, weights and early stopping
through gbt_train (src/ml) and through xgboost's hist trees grown leaf-wise
with the genotype model's SNP parameters; our best validation multi_logloss
must be within 5% of xgboost's.

    gbt_vs_xgboost.py GBT_TRAIN                     generated rows (the test)
    gbt_vs_xgboost.py GBT_TRAIN --rows N [--features F] [--iterations I]
    gbt_vs_xgboost.py GBT_TRAIN --files TRAIN TRAIN_W VALID VALID_W [--categorical LIST]
    gbt_vs_xgboost.py - --write DIR --rows N --features F   only writes the generated files
    gbt_vs_xgboost.py - --xgboost-only --files ...          only trains xgboost (for timing)

Prints both losses, their ratio, and each side's training seconds.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
    import xgboost as xgb
except ImportError:
    # The Debian packages (python3-xgboost, python3-numpy) live with the
    # system's interpreter, which may not be the first python3 on PATH.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("xgboost is not installed (python3-xgboost)", file=sys.stderr)
    sys.exit(1)


def generate(path_rows, path_weights, n, features, seed):
    """Four classes from a noisy score of a few columns, a categorical code
    column (column 0 of the features), NaN in one column, and noise."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, features))
    code = rng.integers(0, 12, size=n)
    x[:, 0] = code
    x[rng.random(n) < 0.1, 2] = np.nan
    score = 0.9 * x[:, 1] + 0.6 * np.nan_to_num(x[:, 2]) - 0.5 * x[:, 3] * x[:, 4] + np.isin(code, [2, 5, 9]) * 1.2
    score += rng.normal(scale=0.8, size=n)
    label = np.digitize(score, [-1.0, 0.3, 1.4])
    weight = np.where(rng.random(n) < 0.2, 2.0, 1.0)
    with open(path_rows, "w") as f:
        for r in range(n):
            f.write(str(label[r]) + "," + ",".join("nan" if np.isnan(v) else "%.6g" % v for v in x[r]) + "\n")
    with open(path_weights, "w") as f:
        f.write("\n".join("%g" % w for w in weight) + "\n")


def load(path_rows, path_weights):
    data = np.genfromtxt(path_rows, delimiter=",", dtype=np.float64)
    if data.ndim == 1:
        data = data.reshape(1, -1)
    w = np.loadtxt(path_weights, dtype=np.float64, ndmin=1)
    return data[:, 1:], data[:, 0].astype(int), w


def ours(tool, files, categorical, iterations, esr, threads):
    params = ("objective=multiclass num_class=4 metric=multi_logloss,multi_error num_trees=%d "
              "early_stopping_round=%d learning_rate=0.05 num_leaves=21 feature_fraction=0.6 bagging_freq=5 "
              "bagging_fraction=0.8 min_data_in_leaf=20 max_depth=-1 min_child_weight=10 min_split_gain=0 "
              "reg_alpha=0.5 reg_lambda=0.07 seed=2019 num_threads=%d header=false label_column=0 "
              "subsample_for_bin=300000 categorical_feature=%s" % (iterations, esr, threads, categorical))
    out = subprocess.run([tool, params] + list(files), check=True, capture_output=True, text=True).stdout
    values = dict(line.split() for line in out.splitlines())
    return float(values["valid_multi_logloss"]), float(values["seconds"]), int(values["best_iteration"])


def theirs(files, iterations, esr, threads):
    xt, yt, wt = load(files[0], files[1])
    xv, yv, wv = load(files[2], files[3])
    start = time.time()
    dt = xgb.DMatrix(xt, label=yt, weight=wt, missing=np.nan)
    dv = xgb.DMatrix(xv, label=yv, weight=wv, missing=np.nan)
    params = {"objective": "multi:softprob", "num_class": 4, "tree_method": "hist", "grow_policy": "lossguide",
              "max_leaves": 21, "max_depth": 0, "eta": 0.05, "subsample": 0.8, "colsample_bytree": 0.6,
              "min_child_weight": 10, "alpha": 0.5, "lambda": 0.07, "eval_metric": "mlogloss",
              "nthread": threads, "seed": 2019}
    booster = xgb.train(params, dt, iterations, evals=[(dv, "valid")], early_stopping_rounds=esr,
                        verbose_eval=False)
    return booster.best_score, time.time() - start, booster.best_iteration


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--rows", type=int, default=5000)
    ap.add_argument("--features", type=int, default=12)
    ap.add_argument("--iterations", type=int, default=200)
    ap.add_argument("--esr", type=int, default=20)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--files", nargs=4)
    ap.add_argument("--categorical", default=None)
    ap.add_argument("--write")
    ap.add_argument("--xgboost-only", action="store_true")
    args = ap.parse_args()
    if args.write:
        names = [os.path.join(args.write, n) for n in ("train", "train.w", "valid", "valid.w")]
        generate(names[0], names[1], args.rows, args.features, 1)
        generate(names[2], names[3], max(args.rows // 4, 1000), args.features, 2)
        return 0
    if args.xgboost_only:
        loss, seconds, best = theirs(args.files, args.iterations, args.esr, args.threads)
        print("xgboost mlogloss %.6f (best iteration %d, %.2f s)" % (loss, best, seconds))
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        if args.files:
            files = args.files
            categorical = args.categorical or ""
        else:
            files = [os.path.join(tmp, n) for n in ("train", "train.w", "valid", "valid.w")]
            generate(files[0], files[1], args.rows, args.features, 1)
            generate(files[2], files[3], max(args.rows // 4, 1000), args.features, 2)
            categorical = args.categorical if args.categorical is not None else "0"
        mine, my_seconds, my_best = ours(args.tool, files, categorical, args.iterations, args.esr, args.threads)
        xgb_loss, xgb_seconds, xgb_best = theirs(files, args.iterations, args.esr, args.threads)
    ratio = mine / xgb_loss
    print("ours multi_logloss %.6f (best iteration %d, %.2f s)" % (mine, my_best, my_seconds))
    print("xgboost mlogloss %.6f (best iteration %d, %.2f s)" % (xgb_loss, xgb_best, xgb_seconds))
    print("ratio %.4f" % ratio)
    if ratio > 1.05:
        print("FAIL: our validation loss is more than 5% above xgboost's", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
