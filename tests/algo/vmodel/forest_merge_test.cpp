// Joining one-tree forests by their stored texts, and the node copies that
// do it: the joined forest holds every tree in order and votes as the sum
// of its parts, in the library's own reader and in its Python binding.
#include "algo/vmodel/forest_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/vmodel/forest_test_util.h"
#include "algo/vmodel/forest_yaml.h"
#include "algo/vmodel/random_forest.h"
#include "algo/vmodel/tn_model_test_util.h"
#include "base/string_split.h"
#include "support/process.h"

namespace {

// Seeded rows kept in two forms: table holds them for voting, and samples holds the same rows end
// to end with missing values replaced, for training. Value c of row r is samples[r * cols + c], so
// with 4 columns row 2 starts at index 8.
struct Data {
  explicit Data(int n, int cols, uint32_t seed) : cols(cols), table(forest_rows(n, cols, seed, 0.1)) {
    for (int32_t r = 0; r < table.rows; ++r) {
      samples.insert(samples.end(), table.row(r), table.row(r) + cols);
      labels.push_back(static_cast<float>(table.label(r)));
    }
    RandomForest::replaceMissing(samples.data(), samples.size());
  }
  // Trees from one Data share rows and parameters and differ by seed alone, so a joined forest can
  // be held against its parts. The 2 comes back as nactive_vars in the stored text.
  std::string tree(uint32_t seed, bool importance = true) const {
    ForestParams params;
    params.calcVarImportance = importance;
    return RandomForest::trainTreeText(samples.data(), table.rows, cols, labels.data(), params, 2, seed);
  }
  int cols;
  RowTable table;
  std::vector<float> samples, labels;
};

// The text a writer gives for `node` copied alone.
std::string copied(const cv::FileNode& node) {
  // A fresh writer at a fixed depth makes equal nodes give equal text wherever they sat in their
  // own documents.
  cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  out.startWriteStruct("n", cv::FileNode::SEQ);
  copyNode(node, out, "");
  out.endWriteStruct();
  return out.releaseAndGetString();
}

// The MEMORY flag makes OpenCV take the string as content and not as a file name. Nodes refer to
// the storage they came from, so callers keep it in a variable while they use them.
cv::FileStorage reading(const std::string& text) {
  return cv::FileStorage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
}

TEST(ForestMerge, ThreeOneTreeForestsMakeOne) {
  const Data data(300, 4, 7);
  const std::vector<std::string> texts{data.tree(11), data.tree(12), data.tree(13)};
  const std::string merged = mergeForestTexts(texts);

  cv::FileStorage m = reading(merged);
  const cv::FileNode forest = m["my_model"];
  EXPECT_EQ(static_cast<int>(forest["ntrees"]), 3);
  ASSERT_EQ(forest["trees"].size(), 3u);
  double oob = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    cv::FileStorage one = reading(texts[k]);
    // Each error is narrowed to float before it joins the double sum. Without the cast the mean
    // could differ beyond float precision, and EXPECT_DOUBLE_EQ allows only 4 units in the last
    // place.
    oob += static_cast<float>(one["my_model"]["oob_error"]);
    EXPECT_EQ(copied(forest["trees"][static_cast<int>(k)]), copied(one["my_model"]["trees"][0])) << "tree " << k;
  }
  EXPECT_DOUBLE_EQ(static_cast<double>(forest["oob_error"]), oob / 3);
  EXPECT_EQ(forest["trees"].size(), 3u);
  EXPECT_TRUE(forest["training_params"].isMap());
  EXPECT_EQ(static_cast<int>(forest["training_params"]["nactive_vars"]), 2);

  // the library reads it, and each row gets the votes of the three trees
  RandomForest joined;
  joined.readText(merged);
  ASSERT_EQ(joined.treeCount(), 3);
  std::vector<RandomForest> parts(3);
  for (size_t k = 0; k < 3; ++k) parts[k].readText(texts[k]);
  for (int r = 0; r < data.table.rows; ++r) {
    float sum = 0;
    for (const RandomForest& p : parts) sum += p.positiveFraction(data.table.row(r), data.cols);
    // positiveFraction is the share of trees voting positive: two of three give 2/3, and times 3
    // that is the 2 which the one-tree forests add up to.
    ASSERT_EQ(joined.positiveFraction(data.table.row(r), data.cols) * 3, sum) << "row " << r;
  }
  // written and read again, the forest writes the same text
  const std::string written = joined.writeText();
  RandomForest again;
  again.readText(written);
  EXPECT_EQ(again.writeText(), written);
}

// A one-tree forest text with the importance given.
std::string with_importance(const std::string& list) {
  std::string t = leaf_forest_text(4, {1});
  // The list goes in just ahead of ntrees, with the same indent, so it becomes a field of the
  // forest. If that marker is gone, find gives npos and insert throws std::out_of_range.
  return t.insert(t.find("   ntrees:"), "   var_importance: [ " + list + " ]\n");
}

TEST(ForestMerge, ImportanceAddsUp) {
  std::vector<float> sum;
  {
    cv::FileStorage m =
        reading(mergeForestTexts({with_importance("0.1, 0.2, 0.3, 0.4"), with_importance("0.4, 0.3, 0.2, 0.1")}));
    readFloatList(m["my_model"]["var_importance"], sum);
  }
  ASSERT_EQ(sum.size(), 4u);
  // Importances are summed, not averaged as oob_error is: 0.1 + 0.4 and 0.2 + 0.3 both give 0.5,
  // up to float rounding.
  for (float v : sum) EXPECT_NEAR(v, 0.5f, 1e-6f);

  // Starts non-empty because readFloatList leaves its vector alone for a missing node; ending
  // empty therefore shows that the merged text holds an empty list.
  std::vector<float> none{7.0f};
  cv::FileStorage m = reading(mergeForestTexts({leaf_forest_text(4, {1}), leaf_forest_text(4, {0})}));
  readFloatList(m["my_model"]["var_importance"], none);
  EXPECT_TRUE(none.empty());
  RandomForest f;
  f.readText(mergeForestTexts({leaf_forest_text(4, {1}), leaf_forest_text(4, {0})}));
  EXPECT_EQ(f.treeCount(), 2);
}

// Layout goes by key as well as by content: in and other both hold plain numbers, yet in stays on
// one line while other is written one item per line. Likewise splits is compact as a list and
// spread out as a map.
TEST(ForestYaml, CopiesKeepLayoutAndKinds) {
  const std::string source =
      "%YAML:1.0\n---\n"
      "a:\n"
      "   in: [ 1, 3, 5 ]\n"
      "   not_in: [ 2 ]\n"
      "   var_type: [ 0, 0, 1 ]\n"
      "   other: [ 1, 3 ]\n"
      "   splits:\n"
      "      - { var: 1, quality: 2.5, le: 0.25 }\n"
      "   m:\n"
      "      splits: { var: 2 }\n"
      "   i: 3\n"
      "   r: 3.\n"
      "   s: text\n"
      "   x: !!opencv-matrix\n"
      "      rows: 1\n"
      "      cols: 2\n"
      "      dt: f\n"
      "      data: [ 1.5, 2. ]\n";
  cv::FileStorage in = reading(source);
  cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  copyNode(in["a"], out, "");
  const std::string text = out.releaseAndGetString();
  for (const char* want :
       {"   in: [ 1, 3, 5 ]\n", "   not_in: [ 2 ]\n", "   var_type: [ 0, 0, 1 ]\n", "   other:\n      - 1\n      - 3\n",
        "      - { var:1, quality:2.5000000000000000e+00", "   m:\n      splits:\n         var: 2\n", "   i: 3\n",
        "   r: 3.\n", "   s: text\n", "   x: !!opencv-matrix\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  // Kinds have to survive a second reading: without its trailing dot, 3. would come back as an
  // integer.
  cv::FileStorage back = reading(text);
  EXPECT_TRUE(back["a"]["i"].isInt());
  EXPECT_TRUE(back["a"]["r"].isReal());
  EXPECT_TRUE(back["a"]["s"].isString());
  cv::Mat x;
  back["a"]["x"] >> x;
  ASSERT_EQ(x.total(), 2u);
  EXPECT_EQ(x.at<float>(0, 1), 2.0f);
}

TEST(ForestYaml, FloatListsAndNodesItCannotWrite) {
  cv::FileStorage in = reading(
      "%YAML:1.0\n---\nempty: []\nname: text\nlist: [ 1, 2.5 ]\n"
      "m: !!opencv-matrix\n   rows: 2\n   cols: 1\n   dt: f\n   data: [ 0.5, 0.25 ]\n");
  // One vector runs through all the reads, so each step shows what becomes of old content: text
  // and missing nodes keep it, a list or matrix replaces it, and an empty list clears it.
  std::vector<float> v{1.0f};
  readFloatList(in["name"], v);
  EXPECT_EQ(v, std::vector<float>{1.0f});
  readFloatList(in["nothing"], v);
  EXPECT_EQ(v, std::vector<float>{1.0f});
  readFloatList(in["list"], v);
  EXPECT_EQ(v, (std::vector<float>{1.0f, 2.5f}));
  readFloatList(in["m"], v);
  EXPECT_EQ(v, (std::vector<float>{0.5f, 0.25f}));
  readFloatList(in["empty"], v);
  EXPECT_TRUE(v.empty());

  cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  testing::internal::CaptureStderr();
  // An empty node is reported on stderr and writes nothing, so only the document header is left
  // below.
  writeScalarNode(cv::FileNode(), out, "k");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot parse YAML object\n");
  EXPECT_EQ(out.releaseAndGetString(), "%YAML:1.0\n---\n");
}

// The forest library's Python binding reads the merged text from memory
// and votes on every row as our reader does.
const char* kCv2Votes = R"PY(
import sys, cv2, numpy as np
forest, rows, out = sys.argv[1:4]
fs = cv2.FileStorage(open(forest).read(), cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
rf = cv2.ml.RTrees_create()
rf.read(fs.getNode("my_model"))
X = np.loadtxt(rows, dtype=np.float32, ndmin=2)
v = rf.getVotes(X, 0)
column = list(v[0]).index(1)
open(out, "w").write("".join("%d\n" % n for n in v[1:, column]))
)PY";

// getVotes puts the class labels in its first row, so the script looks up the column of label 1
// and writes one count per row. With six trees a count of 4 matches a positiveFraction of 4/6.
TEST(ForestMerge, Cv2ReadsTheMergedText) {
  const Data data(200, 4, 9);
  std::vector<std::string> texts;
  for (uint32_t s = 1; s <= 6; ++s) texts.push_back(data.tree(s));
  RandomForest joined;
  const std::string merged = mergeForestTexts(texts);
  joined.readText(merged);
  TempDir dir;
  write_file(dir.file("forest.yml"), merged);
  write_file(dir.file("votes.py"), kCv2Votes);
  std::string rows;
  for (int r = 0; r < data.table.rows; ++r) {
    for (int c = 0; c < data.cols; ++c) {
      char v[32];
      // Nine significant digits bring a float back exactly, so Python votes on the very values in
      // samples.
      std::snprintf(v, sizeof v, "%.9g", static_cast<double>(data.samples[static_cast<size_t>(r * data.cols + c)]));
      rows += (c ? " " : "") + std::string(v);
    }
    rows += "\n";
  }
  write_file(dir.file("rows.txt"), rows);
  const ProcessResult run = run_process(
      {"/usr/bin/python3", dir.file("votes.py"), dir.file("forest.yml"), dir.file("rows.txt"), dir.file("votes")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> votes = split_by_char(read_file(dir.file("votes")), '\n');
  ASSERT_EQ(static_cast<int>(votes.size()), data.table.rows + 1);  // and an empty piece after the last line
  for (int r = 0; r < data.table.rows; ++r)
    ASSERT_EQ(joined.positiveFraction(data.table.row(r), data.cols) * 6, std::stof(votes[static_cast<size_t>(r)]))
        << "row " << r;
}

}  // namespace
