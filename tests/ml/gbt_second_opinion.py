#!/usr/bin/env python3
"""Holds src/ml's predictions (through the gbt_score tool) against the
Python evaluator of the text format on random models and 10,000 random rows.

    gbt_second_opinion.py GBT_SCORE
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gbt_eval  # noqa: E402
import gbt_random  # noqa: E402

# The last model has no categorical splits, so that every one of its trees
# takes the library's block walk.
MODELS = 6
ROWS_PER_MODEL = 2000
TOLERANCE = 1e-12


def main(argv):
    tool = argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for seed in range(MODELS):
            text, grid = gbt_random.random_model(seed, num_trees=50 * 4 if seed == 0 else 50,
                                                 num_class=4 if seed == 0 else (2 if seed % 2 else 5),
                                                 categorical_share=0 if seed == MODELS - 1 else 0.15)
            model = gbt_eval.Model(text)
            rows = gbt_random.random_rows(1000 + seed, ROWS_PER_MODEL, model.num_features, grid)
            model_path = os.path.join(tmp, f'model{seed}.txt')
            rows_path = os.path.join(tmp, f'rows{seed}.txt')
            with open(model_path, 'w') as f:
                f.write(text)
            with open(rows_path, 'w') as f:
                f.write(''.join(gbt_random.row_text(r) + '\n' for r in rows))
            run = subprocess.run([tool, model_path, rows_path], capture_output=True, text=True)
            if run.returncode != 0:
                print(f'model {seed}: gbt_score failed ({run.returncode}): {run.stderr}')
                return 1
            lines = run.stdout.splitlines()
            if len(lines) != len(rows):
                print(f'model {seed}: {len(lines)} predictions for {len(rows)} rows')
                return 1
            for i, (row, line) in enumerate(zip(rows, lines)):
                got = [float(v) for v in line.split()]
                want = model.predict(row)
                if len(got) != len(want) or any(abs(g - w) > TOLERANCE for g, w in zip(got, want)):
                    failures += 1
                    if failures <= 5:
                        print(f'model {seed} row {i} ({gbt_random.row_text(row)}): src/ml {got}, Python {want}')
    total = MODELS * ROWS_PER_MODEL
    print(f'{total - failures} of {total} rows agree within {TOLERANCE}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
