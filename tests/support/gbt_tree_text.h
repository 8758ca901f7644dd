#pragma once
// Tree-model texts in LightGBM's format for tests: four-class classifiers
// of a chosen shape whose class probabilities are known by construction.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

// Four trees, one per class, each splitting column `feature` at `threshold`
// into the class's `left` and `right` leaf values (feature < 0: one leaf of
// `left`). Probabilities p become leaves log(p), so that the softmax gives
// p back.
// With `feature2` >= 0, classes 1 and 3 split that column at `threshold2`
// instead.
inline std::string class_model_text(int features, int feature, double threshold, std::array<double, 4> left,
                                    std::array<double, 4> right = {}, int feature2 = -1, double threshold2 = 0) {
  std::string blocks, sizes;
  for (int k = 0; k < 4; ++k) {
    const bool second = feature2 >= 0 && (k & 1);
    const int split = second ? feature2 : feature;
    const double cut = second ? threshold2 : threshold;
    char value[64];
    std::string b = "Tree=" + std::to_string(k) + "\n";
    if (split < 0) {
      std::snprintf(value, sizeof value, "%.17g", std::log(left[k]));
      b += "num_leaves=1\nnum_cat=0\nleaf_value=" + std::string(value) + "\nis_linear=0\nshrinkage=1\n\n\n";
    } else {
      b += "num_leaves=2\nnum_cat=0\nsplit_feature=" + std::to_string(split) + "\n";
      std::snprintf(value, sizeof value, "%.17g", cut);
      b += "threshold=" + std::string(value) + "\ndecision_type=2\nleft_child=-1\nright_child=-2\n";
      std::snprintf(value, sizeof value, "%.17g %.17g", std::log(left[k]), std::log(right[k]));
      b += "leaf_value=" + std::string(value) + "\nis_linear=0\nshrinkage=1\n\n\n";
    }
    sizes += (k ? " " : "") + std::to_string(b.size());
    blocks += b;
  }
  std::string names, infos;
  for (int i = 0; i < features; ++i) {
    names += (i ? " f" : "f") + std::to_string(i);
    infos += i ? " none" : "none";
  }
  return "tree\nversion=v4\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\nmax_feature_idx=" +
         std::to_string(features - 1) + "\nobjective=multiclass num_class:4\nfeature_names=" + names +
         "\nfeature_infos=" + infos + "\ntree_sizes=" + sizes + "\n\n" + blocks + "end of trees\n";
}
