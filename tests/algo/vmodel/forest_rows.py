#!/usr/bin/env python3
"""Writes two seeded row sets for the forest peers: PREFIX_A.tsv and
PREFIX_B.tsv, each line a label (1 for the rare class) then the features,
a share of them missing ("nan").

usage: forest_rows.py PREFIX [rows] [features] [informative] [seed] [positive-share]
"""
import sys

import numpy as np
from sklearn.datasets import make_classification


def main():
    prefix = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 30000
    features = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    informative = int(sys.argv[4]) if len(sys.argv) > 4 else 6
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 119
    positives = float(sys.argv[6]) if len(sys.argv) > 6 else 0.1
    X, y = make_classification(n_samples=2 * rows, n_features=features, n_informative=informative,
                               n_redundant=0, weights=[1 - positives], flip_y=0.02, class_sep=0.8, random_state=seed)
    rng = np.random.default_rng(seed)
    X = X.astype(np.float32)
    X[rng.random(X.shape) < 0.05] = np.nan
    for name, part in (("A", slice(0, rows)), ("B", slice(rows, 2 * rows))):
        with open("%s_%s.tsv" % (prefix, name), "w") as out:
            for label, row in zip(y[part], X[part]):
                out.write("%d\t%s\n" % (label, "\t".join("nan" if np.isnan(v) else repr(float(v)) for v in row)))


if __name__ == "__main__":
    main()
