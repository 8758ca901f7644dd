/*
 * Checks the training of boosted trees, from reading rows to the saved model text. Many tests make
 * rows from a fixed seed, train on them through one helper and then examine the text: loaded back
 * for predictions, compared as a string, or parsed into tree shapes. Comparing whole texts depends
 * on repeatable training, so the generated rows must stay deterministic. Parameter strings are
 * often joined, and a later setting has to override an earlier one. The other tests cover
 * parameter parsing, refused weights and file reading, both serial and in pieces on a pool.
 */
#include "ml/gbt_booster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "ml/gbt_dataset.h"
#include "ml/gbt_model.h"
#include "ml/gbt_params.h"
#include "ml/gbt_random.h"
#include "ml/gbt_training.h"
#include "support/test_pool.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Seeded rows of four classes over 8 features: two informative numeric
// columns (one with NaN in a tenth of the rows), a categorical column whose
// code shifts the class, and noise.
struct Rows {
  // Rows lie one after another, so value f of row r is at r * features + f, while labels has one
  // entry per row.
  std::vector<double> values, labels;
  std::size_t features = 8;
};

// The order of the draws from rng is part of the data: adding or moving one changes the rows that
// follow, and with them the models trained.
Rows generate(std::size_t n, uint64_t seed) {
  Rows rows;
  GbtRandom rng(seed);
  for (std::size_t r = 0; r < n; ++r) {
    const double a = rng.unit() * 10, b = rng.unit() * 4 - 2;
    const double cat = static_cast<double>(rng.below(7));
    double score = a / 3 + b + (cat == 3 || cat == 5 ? 1.5 : 0) + rng.unit() * 1.5;
    // Scores are cut into bands of 1.6: a score of 5 gives 3.125 and so class 3. Higher scores are
    // held at 3, and negative results become 0 on the next line.
    const int label = std::min(3, static_cast<int>(score / 1.6));
    rows.labels.push_back(label < 0 ? 0 : label);
    rows.values.push_back(a);
    // b has already gone into the score, so the NaN hides a value that still affects the label.
    rows.values.push_back(rng.below(10) == 0 ? kNan : b);
    rows.values.push_back(cat);
    for (int f = 3; f < 8; ++f) rows.values.push_back(std::round(rng.unit() * 50));
  }
  return rows;
}

// Row r of `values`, rows of `width` values.
std::vector<double> row_of(const std::vector<double>& values, std::size_t r, std::size_t width) {
  const auto first = values.begin() + static_cast<std::ptrdiff_t>(r * width);
  return std::vector<double>(first, first + static_cast<std::ptrdiff_t>(width));
}

// Column 2 is the category code that generate writes third.
const char* kBase =
    "objective=multiclass num_class=4 metric=multi_logloss,multi_error learning_rate=0.1 num_leaves=15 "
    "min_data_in_leaf=10 min_child_weight=1 reg_alpha=0.5 reg_lambda=0.07 feature_fraction=0.8 "
    "bagging_fraction=0.8 bagging_freq=2 seed=2019 categorical_feature=2";

struct Trained {
  std::string text;
  std::vector<double> train_probabilities;
};

Trained train(const Rows& rows, const std::string& params, int iterations, thread_coop* pool = nullptr,
              const std::vector<float>* weights = nullptr) {
  const GbtParams p = GbtParams::parse(params);
  auto data = GbtDataset::from_rows(rows.values, rows.labels, rows.features, p, nullptr, weights, pool, p.num_threads);
  GbtBooster booster(*data, p, pool);
  for (int i = 0; i < iterations; ++i) {
    // A true result ends training early, so the model can hold fewer trees than the iterations
    // asked for would give.
    if (booster.update_one_iter()) break;
  }
  return {booster.save_model(), booster.probabilities(0)};
}

TEST(GbtBooster, SavedTextPredictsTheTrainersOwnScores) {
  const Rows rows = generate(3000, 1);
  const Trained t = train(rows, kBase, 30);
  const GbtModel model = GbtModel::load(t.text);
  // One tree per class and iteration makes 120; fewer would mean that training stopped early.
  ASSERT_EQ(model.num_trees(), 30u * 4);
  std::vector<double> p(rows.values.size() / rows.features * 4);
  model.predict_rows(rows.values.data(), rows.labels.size(), p.data());
  ASSERT_EQ(p.size(), t.train_probabilities.size());
  for (std::size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], t.train_probabilities[i], 1e-12) << i;
  // And it learns: most training rows get their class.
  std::size_t right = 0;
  for (std::size_t r = 0; r < rows.labels.size(); ++r) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < 4; ++c) best = p[r * 4 + c] > p[r * 4 + best] ? c : best;
    right += best == static_cast<std::size_t>(rows.labels[r]);
  }
  EXPECT_GT(right, rows.labels.size() * 3 / 4);
}

TEST(GbtBooster, ModelTextIsTheSameForEveryThreadCountAndRun) {
  // Enough rows that the histograms, the rows' partition at a split and
  // the score updates are shared out to the pool.
  const Rows rows = generate(90000, 2);
  TestPool pool(8);
  const std::string one = train(rows, std::string(kBase) + " num_threads=1", 10, &pool.pool).text;
  // 8 comes twice to catch a difference between two runs with the same settings.
  for (int threads : {4, 8, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(train(rows, std::string(kBase) + " num_threads=" + std::to_string(threads), 10, &pool.pool).text, one);
  }
  // The seed=7 at the end has to win over the one in kBase. This also shows that the equal texts
  // above do not come from a trainer that ignores its seed.
  EXPECT_NE(train(rows, std::string(kBase) + " seed=7", 10).text, one);
}

// A class set by whether a category is one of {2, 5, 9}: one categorical
// split says it; as a number the three codes lie apart and one stump cannot.
TEST(GbtBooster, LearnsCategoryMembershipThroughACategoricalColumn) {
  Rows rows;
  rows.features = 3;
  GbtRandom rng(3);
  for (int r = 0; r < 4000; ++r) {
    const auto code = static_cast<int>(rng.below(10));
    rows.values.push_back(rng.unit());
    rows.values.push_back(code);
    rows.values.push_back(rng.unit());
    rows.labels.push_back(code == 2 || code == 5 || code == 9 ? 1 : 0);
  }
  // Two leaves mean one split per tree, and the lambda below trains a single iteration.
  const std::string params = "num_class=2 num_leaves=2 learning_rate=0.5 min_data_in_leaf=5";
  auto accuracy = [&](const std::string& p) {
    const GbtModel model = GbtModel::load(train(rows, p, 1).text);
    std::size_t right = 0;
    for (std::size_t r = 0; r < rows.labels.size(); ++r) {
      const std::vector<double> pr = model.predict(row_of(rows.values, r, 3));
      right += (pr[1] > pr[0] ? 1 : 0) == static_cast<int>(rows.labels[r]);
    }
    return static_cast<double>(right) / static_cast<double>(rows.labels.size());
  };
  EXPECT_GE(accuracy(params + " categorical_feature=1"), 0.99);
  // As a number, the best single cut puts code 9 alone on one side and gets 2 and 5 wrong, which
  // is right for about 8 rows in 10.
  EXPECT_LT(accuracy(params), 0.9);
}

TEST(GbtBooster, RowsOfWeightZeroChangeNothing) {
  const Rows rows = generate(2000, 4);
  const Rows extra = generate(700, 5);
  Rows mixed;
  std::vector<float> weights;
  // Every third row an extra one of weight 0.
  std::size_t e = 0;
  for (std::size_t r = 0; r < rows.labels.size(); ++r) {
    // 667 of the 2000 indexes are divisible by 3, so that many of the 700 extra rows go in.
    if (r % 3 == 0 && e < extra.labels.size()) {
      const std::vector<double> x = row_of(extra.values, e, 8);
      mixed.values.insert(mixed.values.end(), x.begin(), x.end());
      mixed.labels.push_back(extra.labels[e++]);
      weights.push_back(0);
    }
    const std::vector<double> x = row_of(rows.values, r, 8);
    mixed.values.insert(mixed.values.end(), x.begin(), x.end());
    mixed.labels.push_back(rows.labels[r]);
    weights.push_back(1);
  }
  // The extra rows shift the index of every real row, so equal texts require that row sampling
  // takes no account of rows of weight 0.
  EXPECT_EQ(train(mixed, kBase, 10, nullptr, &weights).text, train(rows, kBase, 10).text);
}

// The trees of a model text: per tree its leaf counts, leaf weights and
// the depth of its deepest leaf.
struct TreeShape {
  int leaves = 0;
  int depth = 0;
  std::vector<double> leaf_count, leaf_weight;
};

std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

// Each Tree line opens a new shape, and lines before the first one are skipped. left_child must
// come before right_child in the text, because the depths are worked out when the right children
// arrive.
std::vector<TreeShape> shapes(const std::string& model) {
  std::vector<TreeShape> out;
  std::istringstream in(model);
  std::string line;
  std::vector<double> left, right;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Tree") out.emplace_back();
    if (out.empty()) continue;
    TreeShape& t = out.back();
    if (key == "num_leaves") t.leaves = std::stoi(value);
    if (key == "leaf_count") t.leaf_count = numbers(value);
    if (key == "leaf_weight") t.leaf_weight = numbers(value);
    if (key == "left_child") left = numbers(value);
    if (key == "right_child") {
      right = numbers(value);
      // Children come after their parents, so one pass gives every depth.
      std::vector<int> depth(left.size(), 0);
      for (std::size_t i = 0; i < left.size(); ++i) {
        for (double c : {left[i], right[i]}) {
          // A child of 0 or more is an inner node's index, a negative one a leaf. With left 1,-1
          // and right -2,-3, node 0 puts node 1 and a leaf at depth 1, and node 1 has two leaves
          // at depth 2, so the tree's depth is 2.
          if (c >= 0) {
            depth[static_cast<std::size_t>(c)] = depth[i] + 1;
          } else {
            t.depth = std::max(t.depth, depth[i] + 1);
          }
        }
      }
    }
  }
  return out;
}

TEST(GbtBooster, TreeParametersBoundEveryTree) {
  struct Case {
    const char* name;
    const char* params;
    int max_depth, max_leaves, min_count;
    double min_weight;
  };
  // A max_depth of 64 sets no real limit, since a tree of 31 leaves is at most 30 deep. In the
  // first row depth is the tighter bound: three levels of splits give at most 8 leaves, far below
  // the 63 allowed.
  const Case cases[] = {
      {"max_depth", "max_depth=3 num_leaves=63", 3, 8, 1, 0},
      {"num_leaves", "num_leaves=5", 64, 5, 1, 0},
      {"min_data_in_leaf", "num_leaves=31 min_data_in_leaf=150", 64, 31, 150, 0},
      {"min_child_weight", "num_leaves=31 min_data_in_leaf=1 min_child_weight=20", 64, 31, 1, 20},
  };
  const Rows rows = generate(3000, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loose settings come first so that c.params can override them, as min_data_in_leaf=150
    // does with the 1 given here.
    const std::string params = std::string("num_class=4 learning_rate=0.3 min_data_in_leaf=1 min_child_weight=0 ") + c.params;
    const std::vector<TreeShape> trees = shapes(train(rows, params, 8).text);
    ASSERT_EQ(trees.size(), 32u);
    bool grew = false;
    for (const TreeShape& t : trees) {
      EXPECT_LE(t.leaves, c.max_leaves);
      EXPECT_LE(t.depth, c.max_depth);
      // A tree without a split has no leaves for the minimums to govern. grew keeps the test from
      // passing when no tree splits at all.
      if (t.leaves < 2) continue;
      grew = true;
      for (double n : t.leaf_count) EXPECT_GE(n, c.min_count);
      for (double w : t.leaf_weight) EXPECT_GE(w, c.min_weight);
    }
    EXPECT_TRUE(grew);
  }
  // The bounds are reached, not just kept.
  const std::vector<TreeShape> deep = shapes(train(rows, "num_class=4 max_depth=3 num_leaves=63 min_data_in_leaf=1", 1).text);
  int deepest = 0;
  for (const TreeShape& t : deep) deepest = std::max(deepest, t.depth);
  EXPECT_EQ(deepest, 3);
}

TEST(GbtParams, UnknownNameIsAnErrorNamingIt) {
  try {
    GbtParams::parse("num_class=4 num_leaves=7 no_such_knob=1");
    FAIL() << "accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_knob"), std::string::npos) << e.what();
  }
  // Aliases name the same parameter.
  const GbtParams p = GbtParams::parse("num_class=3 min_child_weight=7 reg_alpha=1.3 num_iterations=12.5");
  EXPECT_EQ(p.min_sum_hessian_in_leaf, 7);
  EXPECT_EQ(p.lambda_l1, 1.3);
  // A fractional count is cut to a whole number. max_bin below was not given, so 255 is its
  // default.
  EXPECT_EQ(p.num_trees, 12);
  EXPECT_EQ(p.max_bin, 255);
}

TEST(GbtTraining, WeightCountOtherThanRowsIsRefused) {
  const std::string path = ::testing::TempDir() + "/gbt_weights.csv";
  {
    std::ofstream out(path);
    out << "0,1.5,2\n1,2.5,3\n0,0.5,nan\n";
  }
  auto t = GbtTraining::create(nullptr);
  t->load_data(0, path, "header=false label_column=0");
  EXPECT_THROW(t->set_weights(0, {1, 1}), GbtWeightError);
  EXPECT_THROW(t->set_weights(0, {1, 1, 1, 1}), GbtWeightError);
  EXPECT_THROW(t->set_weights(0, {1, -1, 1}), GbtWeightError);
  // The earlier refusals must leave the loaded data usable, so a valid set of three weights is
  // still accepted.
  t->set_weights(0, {1, 1, 1});
  const std::string empty = ::testing::TempDir() + "/gbt_empty.csv";
  { std::ofstream out(empty); }
  EXPECT_THROW(t->load_data(1, empty, ""), RuntimeError);
}

// A file read in pieces on the pool gives the rows of a line-by-line read,
// and the error of the file's first bad line with its number.
TEST(GbtDataset, ReadInPiecesMatchesTheLineByLineRead) {
  std::string good = "label,a,b\n";  // a header line
  for (int r = 0; r < 300; ++r) {
    good += std::to_string(r % 4) + "," + std::to_string(r * 0.25) + "," + (r % 7 ? std::to_string(r) : "nan") + "\n";
    // r = 3, 53 and so on up to 253 adds an empty line and one holding only a carriage return, so
    // line numbers run further and further ahead of row numbers.
    if (r % 50 == 3) good += "\n\r\n";  // blank lines count as lines, not rows
  }
  auto with_line = [&](const std::string& text, int line, const std::string& replacement) {
    std::istringstream in(text);
    std::string out, l;
    for (int n = 1; std::getline(in, l); ++n) out += (n == line ? replacement : l) + "\n";
    return out;
  };
  const struct {
    const char* name;
    std::string text;
    std::string params;
    std::string error;  // a part of the expected message; empty: none
  } cases[] = {
      {"good", good, "header=true label_column=0", ""},
      {"label in the middle, no last newline", good.substr(0, good.size() - 1), "header=true label_column=1", ""},
      {"no header: its text is not a number", good, "header=false label_column=0", "line 1: \"label\""},
      {"a bad number before a short row", with_line(with_line(good, 250, "1,2,3,4"), 200, "1,x,3"), "header=true",
       "line 200: \"x\""},
      {"a short row before a bad number", with_line(with_line(good, 250, "1,x,3"), 200, "1,2"), "header=true",
       "line 200 has 2 fields, not 3"},
      {"a first row without features", "\n\n3\n1,2\n", "header=false", "line 3 has no feature"},
      {"tabs", "0\t1.5\n1\t2.5\n", "header=false", ""},
  };
  TestPool pool(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ::testing::TempDir() + "/gbt_pieces.csv";
    {
      // Binary mode keeps the line ends as written, and the enclosing block closes the file before
      // it is read.
      std::ofstream out(path, std::ios::binary);
      out << c.text;
    }
    const GbtParams params = GbtParams::parse(c.params);
    std::string serial_error, pieces_error;
    GbtRows serial, pieces;
    try {
      serial = GbtDataset::read_file(path, params);
    } catch (const RuntimeError& e) {
      serial_error = e.what();
    }
    try {
      pieces = GbtDataset::read_file(path, params, &pool.pool, 8);
    } catch (const RuntimeError& e) {
      pieces_error = e.what();
    }
    EXPECT_EQ(pieces_error, serial_error);
    EXPECT_EQ(c.error.empty(), serial_error.empty()) << serial_error;
    // An empty c.error is found in any string, so for good files the check above does the work.
    EXPECT_NE(serial_error.find(c.error), std::string::npos) << serial_error;
    // After an error both results are still as declared, so these comparisons say something only
    // for good files.
    EXPECT_EQ(pieces.num_features, serial.num_features);
    EXPECT_EQ(pieces.labels, serial.labels);
    ASSERT_EQ(pieces.values.size(), serial.values.size());
    for (std::size_t i = 0; i < serial.values.size(); ++i) {
      // NaN does not equal itself, so the values cannot be compared as whole vectors the way the
      // labels are.
      ASSERT_TRUE(pieces.values[i] == serial.values[i] || (std::isnan(pieces.values[i]) && std::isnan(serial.values[i])))
          << i;
    }
  }
}

}  // namespace
