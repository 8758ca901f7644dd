#!/usr/bin/env python3
"""The peer of the tumor-normal forest: scikit-learn's random forest with
the same depth, split size and features per split, trained on set A and
scored on set B; prints the best Youden's J over the 49 cutoffs (a score
above the cutoff predicts 1). A missing value gets the stand-in our forest
hands its library (scikit-learn 1.2 takes no NaN).

usage: forest_sklearn.py A.tsv B.tsv [n_jobs] [trees]
"""
import sys

import numpy as np
from sklearn.ensemble import RandomForestClassifier

STAND_IN = np.nextafter(np.float32(np.finfo(np.float32).max), np.float32(0))


def load(path):
    data = np.loadtxt(path, dtype=np.float32, delimiter="\t", ndmin=2)
    X = data[:, 1:]
    X[np.isnan(X)] = STAND_IN
    return X, data[:, 0].astype(np.int32)


def cutoffs():
    out, c = [], np.float32(0.02)
    while True:
        out.append(c)
        nxt = np.float32(float(c) + 0.02)
        if float(nxt) > 0.98:
            return out
        c = nxt


def main():
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    trees = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    Xa, ya = load(sys.argv[1])
    rf = RandomForestClassifier(n_estimators=trees, max_depth=15, min_samples_split=6, max_features="sqrt",
                                n_jobs=jobs, random_state=1)
    rf.fit(Xa, ya)
    if sys.argv[2] == "-":
        return
    Xb, yb = load(sys.argv[2])
    p = rf.predict_proba(Xb)[:, list(rf.classes_).index(1)].astype(np.float32)
    best = 0.0
    for c in cutoffs():
        pred = p > c
        tp = np.sum(pred & (yb == 1))
        fn = np.sum(~pred & (yb == 1))
        tn = np.sum(~pred & (yb == 0))
        fp = np.sum(pred & (yb == 0))
        j = tp / (tp + fn) + tn / (tn + fp) - 1
        best = max(best, j)
    print("%.6f" % best)


if __name__ == "__main__":
    main()
