#pragma once
// Fixtures of the tumor-normal model's tests: headers and parsed lines, and
// forests of known votes (the forest library's file-storage text of trees
// that are single leaves, each voting for the class it is given).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/vmodel/tn_model.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"

// A header read from its text.
inline VCFHeader vcf_header_of(const std::string& text) {
  VCFHeader header;
  size_t pos = 0;
  EXPECT_TRUE(header.read(text, pos));
  return header;
}

// A tumor-normal header: INFO DP, FORMAT GT and AD, samples TUMOR and NORMAL.
inline VCFHeader tn_test_header() {
  return vcf_header_of(
      "##fileformat=VCFv4.2\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n");
}

// A data line parsed in place, kept alive with its text.
struct ParsedLine {
  explicit ParsedLine(const std::string& text) : buf(text.begin(), text.end()) {
    buf.push_back(0);
    EXPECT_EQ(event.parse(buf.data()), 0) << text;
  }
  std::vector<char> buf;
  VCFEvent event;
};

inline std::string leaf_forest_text(int variables, const std::vector<int>& leaves,
                                    const std::string& labels = "0, 1") {
  auto list = [](int n, const std::string& item, const std::string& last = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + (item.empty() ? std::to_string(i) : item);
    if (!last.empty()) s += (n ? ", " : "") + last;
    return s;
  };
  std::string t = "%YAML:1.0\n---\nmy_model:\n   format: 3\n   is_classifier: 1\n";
  t += "   var_all: " + std::to_string(variables + 1) + "\n   var_count: " + std::to_string(variables) +
       "\n   ord_var_count: " + std::to_string(variables) + "\n   cat_var_count: 1\n";
  t += "   training_params:\n      use_surrogates: 0\n      max_categories: 10\n      regression_accuracy: 0.\n"
       "      max_depth: 1\n      min_sample_count: 2\n      cross_validation_folds: 0\n      nactive_vars: 0\n";
  t += "   global_var_idx: 1\n   var_idx: [ " + list(variables, "") + " ]\n";
  t += "   var_type: [ " + list(variables, "0", "1") + " ]\n";
  t += "   cat_ofs: [ " + list(2 * variables, "0") + " ]\n";
  t += "   class_labels: [ " + labels + " ]\n   missing_subst: [ " + list(variables + 1, "0.") + " ]\n";
  t += "   oob_error: 0.\n   ntrees: " + std::to_string(leaves.size()) + "\n   trees:\n";
  for (int c : leaves)
    t += "      -\n         nodes:\n            -\n               depth: 0\n               value: " +
         std::to_string(c) + ".\n               norm_class_idx: " + std::to_string(c) + "\n";
  return t;
}

// A type model over `features` whose forest votes `leaves`.
inline TNModel::TypeModel leaf_type_model(const std::vector<std::string>& features, const std::vector<int>& leaves,
                                          float cutoff) {
  TNModel::TypeModel m;
  m.features = features;
  m.cutoff = cutoff;
  m.modelType = "RF";
  m.forest.readText(leaf_forest_text(static_cast<int>(features.size()), leaves));
  return m;
}
