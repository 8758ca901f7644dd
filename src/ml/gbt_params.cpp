/*
 * Turns LightGBM-style "key=value" text into a GbtParams, checks the values and prints them back.
 * One table pairs each group of accepted spellings with a setter; an index built from it maps a
 * spelling to its entry, and set() runs the setter found there. parse() splits the text into words
 * and hands each to set(), so later words overwrite earlier ones. Conversion errors surface while
 * setting, but range rules are tested only by check(), which neither set() nor parse() calls. The
 * table and its index are built once, on first use, and then only read.
 */
#include "ml/gbt_params.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <unordered_map>

#include "base/exception.h"
#include "base/parse_number.h"

namespace {

// The key is the spelling the caller typed, so an error about "eta" says eta and not
// learning_rate. Being noreturn lets the converters below end with this call instead of a return.
[[noreturn]] void bad_value(const std::string& key, const std::string& value, const char* kind) {
  throw InvalidArgument("gradient boosting: the parameter " + key + " has the value \"" + value + "\", not " + kind);
}

// An integer as LightGBM reads one: a number with a fraction counts by its
// integer part (12.5 is 12).
int to_int(const std::string& key, const std::string& value) {
  // Integer syntax is tried first and a real number only when that is refused. Both parses are
  // given the int32 limits, which keeps the final cast in range. Truncation goes toward zero:
  // -12.5 becomes -12, not -13.
  int64_t v = 0;
  if (parse_integer(value.c_str(), 10, INT32_MIN, INT32_MAX, &v) == 0) return static_cast<int>(v);
  double d = 0;
  if (parse_real(value.c_str(), INT32_MIN, INT32_MAX, &d) == 0) return static_cast<int>(std::trunc(d));
  bad_value(key, value, "an integer");
}

// Takes the full 64-bit range and has no fallback to a real number, unlike to_int(): a double
// cannot hold every integer above 2^53, so a large seed could change on the way.
int64_t to_int64(const std::string& key, const std::string& value) {
  int64_t v = 0;
  if (parse_integer(value.c_str(), 10, INT64_MIN, INT64_MAX, &v) != 0) bad_value(key, value, "an integer");
  return v;
}

double to_real(const std::string& key, const std::string& value) {
  double d = 0;
  if (parse_double(value.c_str(), &d) != 0) bad_value(key, value, "a number");
  return d;
}

bool to_bool(const std::string& key, const std::string& value) {
  bool b = false;
  // parse_bool() decides first; the one-character forms below matter only for text it refuses.
  if (parse_bool(value.c_str(), &b) == 0) return b;
  if (value == "1" || value == "+") return true;
  if (value == "0" || value == "-") return false;
  bad_value(key, value, "true or false");
}

// Empty items are dropped, so "a,,b" gives a and b, and an empty value gives an empty list rather
// than a list with one empty string.
std::vector<std::string> split_commas(const std::string& value) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(value);
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

using Setter = std::function<void(GbtParams&, const std::string& key, const std::string& value)>;

// One parameter under all its spellings. The setter receives the spelling used, for error
// messages, along with the value.
struct Entry {
  std::vector<const char*> names;  // the name first, then its aliases
  Setter set;
};

// Each macro makes a setter for one plain field, differing only in the converter. Parameters that
// need validation, lists or 64 bits have their lambdas written out in the table.
#define QM_INT(field) [](GbtParams& p, const std::string& k, const std::string& v) { p.field = to_int(k, v); }
#define QM_REAL(field) [](GbtParams& p, const std::string& k, const std::string& v) { p.field = to_real(k, v); }
#define QM_BOOL(field) [](GbtParams& p, const std::string& k, const std::string& v) { p.field = to_bool(k, v); }

// by_name() keeps pointers to these elements, so the vector must stay constant once built; growing
// it could move the entries and leave the index dangling.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> kEntries = {
      {{"objective", "objective_type", "app", "application", "loss"},
       [](GbtParams& p, const std::string& k, const std::string& v) {
         // Both spellings are stored as "multiclass", so code reading the field has one value to
         // compare with.
         if (v != "multiclass" && v != "softmax") bad_value(k, v, "multiclass, the one objective this trainer has");
         p.objective = "multiclass";
       }},
      {{"num_class", "num_classes"}, QM_INT(num_class)},
      {{"boosting", "boosting_type", "boost"},
       [](GbtParams& p, const std::string& k, const std::string& v) {
         if (v != "gbdt" && v != "gbrt") bad_value(k, v, "gbdt, the one boosting this trainer has");
         p.boosting = "gbdt";
       }},
      {{"metric", "metrics", "metric_types"},
       [](GbtParams& p, const std::string& k, const std::string& v) {
         // The given list replaces the current one, including the default that parse() puts in; an
         // empty value therefore leaves no metrics.
         p.metric.clear();
         for (const std::string& m : split_commas(v)) {
           // The alias is resolved before the duplicate test, so
           // "softmax,multi_logloss,multi_error" is stored as multi_logloss, multi_error, in order
           // of first appearance.
           std::string name = m == "softmax" ? "multi_logloss" : m;
           if (name != "multi_logloss" && name != "multi_error") bad_value(k, v, "a list of multi_logloss and multi_error");
           bool seen = false;
           for (const std::string& had : p.metric) seen = seen || had == name;
           if (!seen) p.metric.push_back(name);
         }
       }},
      {{"num_trees", "num_iterations", "num_iteration", "n_iter", "num_tree", "num_round", "num_rounds", "nrounds",
        "num_boost_round", "n_estimators", "max_iter"},
       QM_INT(num_trees)},
      {{"early_stopping_round", "early_stopping_rounds", "early_stopping", "n_iter_no_change"},
       QM_INT(early_stopping_round)},
      {{"learning_rate", "shrinkage_rate", "eta"}, QM_REAL(learning_rate)},
      {{"num_leaves", "num_leaf", "max_leaves", "max_leaf", "max_leaf_nodes"}, QM_INT(num_leaves)},
      {{"max_depth"}, QM_INT(max_depth)},
      {{"min_data_in_leaf", "min_data_per_leaf", "min_data", "min_child_samples", "min_samples_leaf"},
       QM_INT(min_data_in_leaf)},
      {{"min_sum_hessian_in_leaf", "min_sum_hessian_per_leaf", "min_sum_hessian", "min_hessian", "min_child_weight"},
       QM_REAL(min_sum_hessian_in_leaf)},
      {{"min_gain_to_split", "min_split_gain"}, QM_REAL(min_gain_to_split)},
      {{"lambda_l1", "reg_alpha", "l1_regularization"}, QM_REAL(lambda_l1)},
      {{"lambda_l2", "reg_lambda", "lambda", "l2_regularization"}, QM_REAL(lambda_l2)},
      {{"feature_fraction", "sub_feature", "colsample_bytree"}, QM_REAL(feature_fraction)},
      {{"bagging_fraction", "sub_row", "subsample", "bagging"}, QM_REAL(bagging_fraction)},
      {{"bagging_freq", "subsample_freq"}, QM_INT(bagging_freq)},
      {{"seed", "random_seed", "random_state"},
       [](GbtParams& p, const std::string& k, const std::string& v) { p.seed = to_int64(k, v); }},
      {{"num_threads", "num_thread", "nthread", "nthreads", "n_jobs"}, QM_INT(num_threads)},
      {{"verbosity", "verbose"}, QM_INT(verbosity)},
      {{"max_bin", "max_bins"}, QM_INT(max_bin)},
      {{"min_data_in_bin"}, QM_INT(min_data_in_bin)},
      {{"max_cat_to_onehot"}, QM_INT(max_cat_to_onehot)},
      {{"max_cat_threshold"}, QM_INT(max_cat_threshold)},
      {{"cat_smooth"}, QM_REAL(cat_smooth)},
      {{"cat_l2"}, QM_REAL(cat_l2)},
      {{"min_data_per_group"}, QM_INT(min_data_per_group)},
      {{"header", "has_header"}, QM_BOOL(header)},
      {{"label_column", "label"}, QM_INT(label_column)},
      {{"two_round", "two_round_loading", "use_two_round_loading"}, QM_BOOL(two_round)},
      {{"subsample_for_bin", "bin_construct_sample_cnt"}, QM_INT(subsample_for_bin)},
      {{"categorical_feature", "cat_feature", "categorical_column", "cat_column", "categorical_features"},
       [](GbtParams& p, const std::string& k, const std::string& v) {
         p.categorical_feature.clear();
         for (const std::string& item : split_commas(v)) {
           // Items are converted one by one, so a non-number is reported by itself, while a
           // negative position is reported with the whole list. Order and repeats are kept as
           // given.
           const int column = to_int(k, item);
           if (column < 0) bad_value(k, v, "a list of column positions");
           p.categorical_feature.push_back(column);
         }
       }},
  };
  return kEntries;
}

#undef QM_INT
#undef QM_REAL
#undef QM_BOOL

const std::unordered_map<std::string, const Entry*>& by_name() {
  static const std::unordered_map<std::string, const Entry*> kByName = [] {
    std::unordered_map<std::string, const Entry*> m;
    for (const Entry& e : entries()) {
      // emplace() keeps the first entry for a spelling, so a name listed again further down the
      // table would have no effect.
      for (const char* n : e.names) m.emplace(n, &e);
    }
    return m;
  }();
  return kByName;
}

}  // namespace

// Throws InvalidArgument at the first rule broken. Call it once all values are set, because set()
// accepts any value that converts. Some messages use an alias, such as min_child_weight for
// min_sum_hessian_in_leaf.
void GbtParams::check() const {
  const GbtParams& p = *this;
  auto refuse = [](const std::string& what) { throw InvalidArgument("gradient boosting: " + what); };
  if (p.num_class < 2) refuse("num_class must be at least 2 for the multiclass objective");
  if (p.num_leaves < 2 || p.num_leaves > 131072) refuse("num_leaves must be in [2, 131072]");
  if (p.learning_rate <= 0) refuse("learning_rate must be above 0");
  if (p.min_data_in_leaf < 0) refuse("min_data_in_leaf must not be negative");
  if (p.min_sum_hessian_in_leaf < 0) refuse("min_child_weight must not be negative");
  if (p.lambda_l1 < 0 || p.lambda_l2 < 0) refuse("reg_alpha and reg_lambda must not be negative");
  // Written as a negated range so that NaN, which fails every comparison, is refused too. Zero is
  // refused and exactly 1 is accepted.
  if (!(p.feature_fraction > 0 && p.feature_fraction <= 1)) refuse("feature_fraction must be in (0, 1]");
  if (!(p.bagging_fraction > 0 && p.bagging_fraction <= 1)) refuse("bagging_fraction must be in (0, 1]");
  if (p.bagging_freq < 0) refuse("bagging_freq must not be negative");
  // Bins are stored in one byte per value.
  if (p.max_bin < 2 || p.max_bin > 255) refuse("max_bin must be in [2, 255]");
  if (p.min_data_in_bin < 1) refuse("min_data_in_bin must be at least 1");
  if (p.max_cat_threshold < 1) refuse("max_cat_threshold must be at least 1");
  if (p.cat_smooth < 0 || p.cat_l2 < 0) refuse("cat_smooth and cat_l2 must not be negative");
  if (p.label_column < 0) refuse("label_column must not be negative");
  if (p.subsample_for_bin < 1) refuse("subsample_for_bin must be at least 1");
}

namespace {

// Seventeen significant digits are enough to read back the identical double, at the price of
// longer text: 0.1 prints as 0.10000000000000001. The longest result, with sign, point and
// exponent, is 24 characters and fits the buffer.
std::string real_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

void GbtParams::set(const std::string& key, const std::string& value) {
  const auto it = by_name().find(key);
  if (it == by_name().end()) throw InvalidArgument("gradient boosting: unknown parameter " + key);
  it->second->set(*this, key, value);
}

GbtParams GbtParams::parse(std::string_view text) {
  GbtParams p;
  p.metric = {"multi_logloss"};
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    // An empty word can only mean that the blanks ran to the end of the text, so trailing blanks
    // are not an error.
    if (i == start) break;
    const std::string word(text.substr(start, i - start));
    const std::size_t eq = word.find('=');
    // The first '=' splits the word: "a=b=c" has the key a and the value b=c. "=5" is refused here
    // for lack of a key, while "key=" passes with an empty value for the setter to judge.
    if (eq == std::string::npos || eq == 0) {
      throw InvalidArgument("gradient boosting: \"" + word + "\" is not of the form key=value");
    }
    p.set(word.substr(0, eq), word.substr(eq + 1));
  }
  return p;
}

// Writes one "[key: value]" line per parameter in a fixed order. Every key printed is a spelling
// that set() knows, though not always the first in its entry, as with num_iterations for
// num_trees. early_stopping_round, num_threads, verbosity and two_round are not printed.
std::string GbtParams::describe() const {
  std::ostringstream out;
  auto line = [&](const char* key, const std::string& value) { out << '[' << key << ": " << value << "]\n"; };
  std::string metrics, cats;
  // The comma goes before every item but the first, so an empty list prints as an empty value.
  for (const std::string& m : metric) metrics += (metrics.empty() ? "" : ",") + m;
  for (int c : categorical_feature) cats += (cats.empty() ? "" : ",") + std::to_string(c);
  line("boosting", boosting);
  line("objective", objective);
  line("metric", metrics);
  line("num_class", std::to_string(num_class));
  line("num_iterations", std::to_string(num_trees));
  line("learning_rate", real_text(learning_rate));
  line("num_leaves", std::to_string(num_leaves));
  line("max_depth", std::to_string(max_depth));
  line("min_data_in_leaf", std::to_string(min_data_in_leaf));
  line("min_sum_hessian_in_leaf", real_text(min_sum_hessian_in_leaf));
  line("min_gain_to_split", real_text(min_gain_to_split));
  line("lambda_l1", real_text(lambda_l1));
  line("lambda_l2", real_text(lambda_l2));
  line("feature_fraction", real_text(feature_fraction));
  line("bagging_fraction", real_text(bagging_fraction));
  line("bagging_freq", std::to_string(bagging_freq));
  line("seed", std::to_string(seed));
  line("max_bin", std::to_string(max_bin));
  line("min_data_in_bin", std::to_string(min_data_in_bin));
  line("max_cat_to_onehot", std::to_string(max_cat_to_onehot));
  line("max_cat_threshold", std::to_string(max_cat_threshold));
  line("cat_smooth", real_text(cat_smooth));
  line("cat_l2", real_text(cat_l2));
  line("min_data_per_group", std::to_string(min_data_per_group));
  line("header", header ? "1" : "0");
  line("label_column", std::to_string(label_column));
  line("bin_construct_sample_cnt", std::to_string(subsample_for_bin));
  line("categorical_feature", cats);
  return out.str();
}
