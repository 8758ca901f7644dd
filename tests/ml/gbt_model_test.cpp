#include "ml/gbt_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/ml/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The softmax of raw class scores worked out by hand from the fixture's
// leaves, in long double so that the expectation does not share the
// library's rounding.
std::vector<double> softmax(const std::vector<long double>& raw) {
  long double sum = 0;
  for (long double r : raw) sum += std::exp(r);
  std::vector<double> out;
  for (long double r : raw) out.push_back(static_cast<double>(std::exp(r) / sum));
  return out;
}

void expect_probabilities(const GbtModel& model, const std::vector<double>& row, const std::vector<long double>& raw) {
  const std::vector<double> got = model.predict(row);
  const std::vector<double> want = softmax(raw);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(got[c], want[c], 1e-12) << "class " << c;
}

// four_class.txt: trees 0-3 are the first iteration of classes 0-3, trees
// 4-7 the second.
//   tree 0 (class 0) f0 <= 0, missing None: 0.5 | -0.25
//   tree 1 (class 1) f1 <= -1, missing Zero, default left: 0.3 | -0.1
//   tree 2 (class 2) f2 <= -1, missing NaN, default right: 0.2 | 0.7
//   tree 3 (class 3) f3 in {3, 40} (two words: 8, 256): 0.4 | -0.4
//   tree 4 (class 0) one leaf 0.125
//   tree 5 (class 1) f4 <= 0, missing NaN, default left -> (f0 <= 1.5: 0.15 | -0.2) | 0.05
//   tree 6 (class 2) one leaf -0.05
//   tree 7 (class 3) f1 <= 0.5, missing Zero, default right: -0.3 | 0.6
struct Case {
  const char* name;
  std::vector<double> row;
  std::vector<long double> raw;
};

const std::vector<Case> kCases = {
    {"zeros: equal to a threshold goes left, Zero takes both default sides, category 3 left",
     {0, 0, 0, 3, 0}, {0.5L + 0.125L, 0.3L + 0.15L, 0.7L - 0.05L, 0.4L + 0.6L}},
    {"all NaN: None as 0, Zero and NaN to their default sides, categorical right",
     {kNan, kNan, kNan, kNan, kNan}, {0.5L + 0.125L, 0.3L + 0.15L, 0.7L - 0.05L, -0.4L + 0.6L}},
    {"values on every threshold go left, category 40 (second word) left",
     {1.5, -1, -1, 40, 1}, {-0.25L + 0.125L, 0.3L + 0.05L, 0.2L - 0.05L, 0.4L - 0.3L}},
    {"values above the thresholds go right, category 41 right",
     {-2, 5, 3, 41, -1}, {0.5L + 0.125L, -0.1L + 0.15L, 0.7L - 0.05L, -0.4L + 0.6L}},
    {"1e-36 is zero, a negative category goes right",
     {1.5, 1e-36, 0, -3, 0}, {-0.25L + 0.125L, 0.3L + 0.15L, 0.7L - 0.05L, -0.4L + 0.6L}},
    {"1e-30 is not zero, 3.7 is read as category 3, NaN takes default left",
     {2, 1e-30, 0, 3.7, kNan}, {-0.25L + 0.125L, -0.1L - 0.2L, 0.7L - 0.05L, 0.4L - 0.3L}},
    {"category 35 has its word but not its bit",
     {0, 0, 0, 35, 0}, {0.5L + 0.125L, 0.3L + 0.15L, 0.7L - 0.05L, -0.4L + 0.6L}},
    {"category 64 is beyond the words",
     {0, 0, 0, 64, 0}, {0.5L + 0.125L, 0.3L + 0.15L, 0.7L - 0.05L, -0.4L + 0.6L}},
};

TEST(GbtModel, PredictsHandWorkedProbabilities) {
  const GbtModel model = GbtModel::load(fixture("four_class.txt"));
  EXPECT_EQ(model.num_classes(), 4);
  EXPECT_EQ(model.num_features(), 5u);
  EXPECT_EQ(model.num_trees(), 8u);
  model.require_shape(4, 5);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_probabilities(model, c.row, c.raw);
  }
}

// The block walk answers as the row-by-row walk does, to the last bit, for
// every missing type and side, in blocks and in the rows left over after
// the walk's groups of four: the hand-worked rows repeated past one block.
TEST(GbtModel, BlocksOfRowsPredictAsSingleRows) {
  const GbtModel model = GbtModel::load(fixture("four_class.txt"));
  std::vector<double> rows;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < 71; ++i) {
    const std::size_t c = (i * 5) % kCases.size();
    rows.insert(rows.end(), kCases[c].row.begin(), kCases[c].row.end());
    which.push_back(c);
  }
  std::vector<double> out(which.size() * 4);
  model.predict_rows(rows.data(), which.size(), out.data());
  for (std::size_t r = 0; r < which.size(); ++r) {
    SCOPED_TRACE(kCases[which[r]].name);
    const std::vector<double> one = model.predict(kCases[which[r]].row);
    const std::vector<double> want = softmax(kCases[which[r]].raw);
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(out[r * 4 + c], one[c]) << "row " << r << " class " << c;
      EXPECT_NEAR(out[r * 4 + c], want[c], 1e-12) << "row " << r << " class " << c;
    }
  }
}

TEST(GbtModel, TrailingNulAndSavedTextLoadTheSame) {
  const std::string text = fixture("four_class.txt");
  const GbtModel model = GbtModel::load(text);
  const GbtModel with_nul = GbtModel::load(text + std::string(1, '\0'));
  // The fixture's tree_sizes are the true sizes, so saving writes it back unchanged.
  EXPECT_EQ(model.save(), text);
  EXPECT_EQ(with_nul.save(), text);
  const GbtModel reloaded = GbtModel::load(model.save());
  EXPECT_EQ(reloaded.save(), text);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_probabilities(with_nul, c.row, c.raw);
    expect_probabilities(reloaded, c.row, c.raw);
  }
}

// Windows line ends and blank lines inside a tree are read past; the model
// saves its lines as read without them, and the part from "end of trees"
// on byte for byte.
TEST(GbtModel, CrlfAndBlankLinesInsideTreesLoadAsThePlainText) {
  const std::string plain = fixture("four_class.txt");
  std::string crlf;
  for (char c : plain) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::size_t tree3 = crlf.find("Tree=3\r\n");
  ASSERT_NE(tree3, std::string::npos);
  crlf.insert(crlf.find("threshold=", tree3), "\r\n\n");
  const GbtModel model = GbtModel::load(crlf);
  const std::size_t tail = plain.find("end of trees");
  EXPECT_EQ(model.save(), plain.substr(0, tail) + crlf.substr(crlf.find("end of trees")));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_probabilities(model, c.row, c.raw);
  }
}

TEST(GbtModel, SaveMendsTreeSizes) {
  std::string text = fixture("four_class.txt");
  const std::string sizes = "tree_sizes=249 280 279 318 243 344 259 299";
  ASSERT_NE(text.find(sizes), std::string::npos);
  text.replace(text.find(sizes), sizes.size(), "tree_sizes=1 1 1 1 1 1 1 1");
  EXPECT_EQ(GbtModel::load(text).save(), fixture("four_class.txt"));
}

struct Refusal {
  const char* name;
  std::string from;  // replaced (first occurrence) by `to`
  std::string to;
  std::string reason;
};

TEST(GbtModel, RefusesDamagedTextsWithTheReason) {
  const std::string good = fixture("four_class.txt");
  const std::vector<Refusal> cases = {
      {"header key missing", "num_class=4\n", "", "the key num_class is missing"},
      {"tree key missing", "leaf_value=0.5 -0.25\n", "", "tree 0: the key leaf_value is missing"},
      {"tree_sizes disagree", "tree_sizes=249 280 279 318 243 344 259 299", "tree_sizes=249 280",
       "tree_sizes has 2 values for 8 trees"},
      {"leaf count disagrees", "leaf_value=0.5 -0.25\n", "leaf_value=0.5 -0.25 1\n",
       "tree 0: leaf_value has 3 values, not 2"},
      {"child count disagrees", "left_child=1 -2\n", "left_child=1\n", "tree 5: left_child has 1 values, not 2"},
      {"names disagree with max_feature_idx", "feature_names=f0 f1 f2 f3 f4", "feature_names=f0 f1 f2 f3",
       "feature_names has 4 values, not 5"},
      {"a leaf reached twice", "right_child=-1 -3", "right_child=-2 -3", "tree 5: leaf 0 is reached 0 times"},
      {"a child pointing back", "left_child=1 -2", "left_child=1 0", "tree 5: node 1 points back to node 0"},
      {"a feature beyond the features", "split_feature=4 0", "split_feature=5 0",
       "tree 5: split_feature holds 5, outside [0, 4]"},
      {"a category set that is not there", "threshold=0\ndecision_type=1", "threshold=1\ndecision_type=1",
       "tree 3: the categorical split of node 0 names no category set"},
      {"cat_threshold shorter than its boundaries", "cat_threshold=8 256", "cat_threshold=8",
       "tree 3: cat_threshold has 1 values, not 2"},
      {"trees out of order", "Tree=1\n", "Tree=2\n", "the tree line \"Tree=2\" should be Tree=1"},
      {"no end of trees", "end of trees", "end of trees?", "the line \"end of trees\" is missing"},
      {"another objective", "objective=multiclass num_class:4", "objective=binary sigmoid:1",
       "the objective is \"binary sigmoid:1\", not multiclass"},
      {"a number that is not one", "threshold=0.5", "threshold=0.5x", "tree 7: threshold holds \"0.5x\""},
      {"a linear tree", "is_linear=0", "is_linear=1", "tree 0: linear trees are not supported"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = good;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    try {
      (void)GbtModel::load(text);
      ADD_FAILURE() << "loaded";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(GbtModel, RefusesAnotherShapeThanTheCallers) {
  const GbtModel model = GbtModel::load(fixture("four_class.txt"));
  EXPECT_NO_THROW(model.require_shape(4, 5));
  struct {
    int classes;
    std::size_t features;
    const char* reason;
  } cases[] = {{3, 5, "the model has 4 classes, not 3"}, {4, 74, "the model has 5 features, not 74"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      model.require_shape(c.classes, c.features);
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
  EXPECT_THROW((void)model.predict(std::vector<double>(4, 0.0)), RuntimeError);
}

}  // namespace
