#!/usr/bin/env python3
"""Random tree models in LightGBM's text format and random rows for them,
seeded: the second-opinion check's inputs and the benchmark's model.

Trees grow as the format's trainer grows them: a leaf splits into a new
internal node whose left child keeps the leaf's index and whose right child
is a new leaf, so that children always come after their parents.
"""
import random

NUMERIC_KINDS = [0, 2, 4, 6, 8, 10]  # missing None/Zero/NaN, default right/left


def threshold_grid(rng):
    return [0.0, 1.0, -1.0, 0.5, 2.5, -3.25] + [round(rng.uniform(-5, 5), rng.choice([1, 3, 17])) for _ in range(6)]


def random_tree(rng, num_leaves, num_features, grid, categorical_share):
    split_feature, threshold, decision_type, left, right = [], [], [], [], []
    cat_boundaries, cat_threshold = [0], []
    parent_of_leaf = {0: None}  # leaf -> (node, side)
    for node in range(num_leaves - 1):
        leaf = rng.choice(sorted(parent_of_leaf))
        where = parent_of_leaf[leaf]
        if where is not None:
            (left if where[1] == 0 else right)[where[0]] = node
        new_leaf = node + 1
        left.append(~leaf)
        right.append(~new_leaf)
        parent_of_leaf[leaf] = (node, 0)
        parent_of_leaf[new_leaf] = (node, 1)
        split_feature.append(rng.randrange(num_features))
        if rng.random() < categorical_share:
            words = [rng.getrandbits(32) for _ in range(rng.randint(1, 3))]
            threshold.append(str(len(cat_boundaries) - 1))
            cat_threshold.extend(words)
            cat_boundaries.append(len(cat_threshold))
            decision_type.append(1)
        else:
            threshold.append(repr(rng.choice(grid)))
            decision_type.append(rng.choice(NUMERIC_KINDS))
    leaf_value = [repr(rng.gauss(0, 0.3)) for _ in range(num_leaves)]
    num_cat = len(cat_boundaries) - 1
    lines = [f'num_leaves={num_leaves}', f'num_cat={num_cat}',
             'split_feature=' + ' '.join(map(str, split_feature)),
             'split_gain=' + ' '.join('1' for _ in split_feature),
             'threshold=' + ' '.join(threshold),
             'decision_type=' + ' '.join(map(str, decision_type)),
             'left_child=' + ' '.join(map(str, left)),
             'right_child=' + ' '.join(map(str, right)),
             'leaf_value=' + ' '.join(leaf_value),
             'leaf_weight=' + ' '.join('1' for _ in leaf_value),
             'leaf_count=' + ' '.join('1' for _ in leaf_value),
             'internal_value=' + ' '.join('0' for _ in split_feature),
             'internal_weight=' + ' '.join('1' for _ in split_feature),
             'internal_count=' + ' '.join('1' for _ in split_feature)]
    if num_cat:
        lines.append('cat_boundaries=' + ' '.join(map(str, cat_boundaries)))
        lines.append('cat_threshold=' + ' '.join(map(str, cat_threshold)))
    lines += ['is_linear=0', 'shrinkage=0.1']
    return lines


def random_model(seed, num_trees, num_class=4, num_features=8, max_leaves=12, fixed_leaves=None,
                 categorical_share=0.15):
    rng = random.Random(seed)
    grid = threshold_grid(rng)
    blocks = []
    for i in range(num_trees):
        leaves = fixed_leaves or rng.randint(1, max_leaves)
        lines = random_tree(rng, leaves, num_features, grid, categorical_share)
        blocks.append(f'Tree={i}\n' + '\n'.join(lines) + '\n\n\n')
    header = ['tree', 'version=v4', f'num_class={num_class}', f'num_tree_per_iteration={num_class}',
              'label_index=0', f'max_feature_idx={num_features - 1}',
              f'objective=multiclass num_class:{num_class}',
              'feature_names=' + ' '.join(f'f{i}' for i in range(num_features)),
              'feature_infos=' + ' '.join('none' for _ in range(num_features)),
              'tree_sizes=' + ' '.join(str(len(b)) for b in blocks)]
    tail = ('end of trees\n\nfeature_importances:\n\nparameters:\n[boosting: gbdt]\n'
            f'[num_class: {num_class}]\nend of parameters\n\npandas_categorical:null\n')
    return '\n'.join(header) + '\n\n' + ''.join(blocks) + tail, grid


def random_rows(seed, count, num_features, grid):
    """Rows that land on thresholds, on zero (both signs and below the zero
    bound), on NaN, on categories (whole, fractional, negative, beyond every
    word) and anywhere else."""
    rng = random.Random(seed)
    specials = [float('nan'), 0.0, -0.0, 1e-36, -1e-36, 1e-30, 3.7, -2.0, 95.0, 1e10]
    rows = []
    for _ in range(count):
        row = []
        for _ in range(num_features):
            pick = rng.random()
            if pick < 0.2:
                row.append(rng.choice(specials))
            elif pick < 0.45:
                row.append(rng.choice(grid))
            elif pick < 0.7:
                row.append(float(rng.randrange(0, 100)) + rng.choice([0.0, 0.0, 0.5]))
            else:
                row.append(rng.uniform(-6, 6))
        rows.append(row)
    return rows


def row_text(row):
    return ' '.join('nan' if v != v else repr(v) for v in row)
