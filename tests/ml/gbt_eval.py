#!/usr/bin/env python3
"""An evaluator of LightGBM's text model format in the Python standard
library, written from the format's description alone, as a second opinion on
src/ml's predictions.

The model: header lines "key=value" up to the first "Tree=" line; each tree a
block of "key=value" lines; "end of trees" ends the trees. A tree of
num_leaves leaves has num_leaves - 1 internal nodes; split_feature,
threshold, decision_type, left_child and right_child are per node, a child
>= 0 a node and a negative one ~leaf. decision_type: bit 0 categorical, bit 1
default left, bits 2-3 the missing type (0 None, 1 Zero, 2 NaN).
Numerical: NaN is 0 unless the missing type is NaN; the Zero type sends a
magnitude <= 1e-35 (single precision) to the default side, the NaN type
sends NaN there; otherwise value <= threshold goes left. Categorical: NaN or
a negative value goes right; otherwise its integer part is looked up as a
bit in the 32-bit words cat_threshold[cat_boundaries[t]:cat_boundaries[t+1]]
(t the node's threshold); a set bit goes left. Class k sums the leaves of
trees k, k + num_class, ...; the probabilities are the softmax.
"""
import math
import struct

ZERO_BOUND = struct.unpack('f', struct.pack('f', 1e-35))[0]


class Tree:
    def __init__(self, fields):
        self.num_leaves = int(fields['num_leaves'])
        self.leaf_value = [float(v) for v in fields['leaf_value'].split()]
        if self.num_leaves == 1:
            return
        self.split_feature = [int(v) for v in fields['split_feature'].split()]
        self.threshold = [float(v) for v in fields['threshold'].split()]
        self.decision_type = [int(v) for v in fields['decision_type'].split()]
        self.left = [int(v) for v in fields['left_child'].split()]
        self.right = [int(v) for v in fields['right_child'].split()]
        if int(fields.get('num_cat', '0')) > 0:
            self.cat_boundaries = [int(v) for v in fields['cat_boundaries'].split()]
            self.cat_threshold = [int(v) for v in fields['cat_threshold'].split()]

    def categorical_left(self, node, value):
        if math.isnan(value) or value < 0 or value >= 2 ** 31:
            return False
        category = int(value)
        t = int(self.threshold[node])
        first, last = self.cat_boundaries[t], self.cat_boundaries[t + 1]
        word = first + category // 32
        return word < last and (self.cat_threshold[word] >> (category % 32)) & 1 == 1

    def goes_left(self, node, value):
        kind = self.decision_type[node]
        if kind & 1:
            return self.categorical_left(node, value)
        missing = (kind >> 2) & 3
        default_left = bool(kind & 2)
        if math.isnan(value) and missing != 2:
            value = 0.0
        if missing == 1 and -ZERO_BOUND <= value <= ZERO_BOUND:
            return default_left
        if missing == 2 and math.isnan(value):
            return default_left
        return value <= self.threshold[node]

    def output(self, row):
        if self.num_leaves == 1:
            return self.leaf_value[0]
        node = 0
        while node >= 0:
            feature = self.split_feature[node]
            node = self.left[node] if self.goes_left(node, row[feature]) else self.right[node]
        return self.leaf_value[~node]


class Model:
    def __init__(self, text):
        text = text.rstrip('\0')
        header, trees, current = {}, [], None
        for line in text.split('\n'):
            if line == 'end of trees':
                break
            if not line or '=' not in line:
                continue
            key, value = line.split('=', 1)
            if key == 'Tree':
                current = {}
                trees.append(current)
            elif current is None:
                header[key] = value
            else:
                current[key] = value
        self.num_class = int(header['num_class'])
        self.num_features = int(header['max_feature_idx']) + 1
        self.trees = [Tree(t) for t in trees]

    def predict(self, row):
        raw = [0.0] * self.num_class
        for i, tree in enumerate(self.trees):
            raw[i % self.num_class] += tree.output(row)
        top = max(raw)
        exps = [math.exp(r - top) for r in raw]
        total = 0.0
        for e in exps:
            total += e
        return [e / total for e in exps]
