// The forest text against the forest library's own Python binding: a
// forest trained by cv2 loads into our model and votes as cv2 does, and the
// "RF" text of a file we write reads back in cv2 with the same votes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "algo/vmodel/tn_model.h"
#include "algo/vmodel/tn_model_test_util.h"
#include "support/process.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

// One run of cv2 (its start is the slow part): trains a forest, writes it
// and 1000 rows, and votes on those rows with it and with the forest text
// given; each votes file holds the number of trees, then per row the votes
// for class label 1.
const char* kCv2 = R"PY(
import sys, cv2, numpy as np
out, ours = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(11)
X = rng.random((400, 4)).astype(np.float32)
y = ((X[:, 0] + 0.7 * X[:, 1] - 0.4 * X[:, 3] + 0.2 * rng.standard_normal(400)) > 0.6).astype(np.int32)
rf = cv2.ml.RTrees_create()
rf.setMaxDepth(8)
rf.setMinSampleCount(3)
rf.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER, 40, 0))
rf.train(X, cv2.ml.ROW_SAMPLE, y)
fs = cv2.FileStorage(".yml", cv2.FILE_STORAGE_WRITE | cv2.FILE_STORAGE_MEMORY)
rf.write(fs, "my_model")
open(out + "/cv2_forest.yml", "w").write(fs.releaseAndGetString())
rows = rng.random((1000, 4)).astype(np.float32)
with open(out + "/rows.tsv", "w") as f:
    for r in rows:
        f.write("\t".join(repr(float(v)) for v in r) + "\n")
def votes(forest, name):
    v = forest.getVotes(rows, 0)
    column = list(v[0]).index(1)
    with open(out + "/" + name, "w") as f:
        f.write("%d\n" % v[1].sum())
        f.write("".join("%d\n" % n for n in v[1:, column]))
votes(rf, "cv2_votes.txt")
fs = cv2.FileStorage(open(ours).read(), cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
theirs = cv2.ml.RTrees_create()
theirs.read(fs.getNode("my_model"))
votes(theirs, "ours_votes.txt")
)PY";

std::vector<std::vector<float>> readRows(const std::string& text) {
  std::vector<std::vector<float>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<float> row;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '\t')) row.push_back(std::strtof(f.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// The share of trees voting 1 per row, from a votes file (each tree casts
// one vote per row).
std::vector<float> fractionsIn(const std::string& text) {
  std::istringstream in(text);
  int trees = 0, votes = 0;
  in >> trees;
  std::vector<float> out;
  while (in >> votes) out.push_back(static_cast<float>(votes) / static_cast<float>(trees));
  return out;
}

std::string rfTextOf(const std::string& path) {
  std::string head, payload;
  EXPECT_TRUE(read_model_file(path.c_str(), head, payload));
  return nlohmann::json::parse(payload)["Models"]["SNP"]["RF"].get<std::string>();
}

TEST(TNModelPeer, ForestTextAndVotesAgreeWithCv2) {
  TempDir dir;
  // our forest, trained here and written into a model file
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> trainRows;
  std::vector<int> labels;
  for (int i = 0; i < 300; ++i) {
    for (int k = 0; k < 4; ++k) trainRows.push_back(u(gen));
    const float* r = &trainRows[trainRows.size() - 4];
    labels.push_back(r[2] - 0.5f * r[0] + 0.3f * r[3] > 0.2f ? 1 : 0);
  }
  TNModel::TypeModel ours;
  ours.features = {"F0", "F1", "F2", "F3"};
  ours.cutoff = 0.5f;
  ours.modelType = "RF";
  ours.forest.train(trainRows, 4, labels, 30, 6);
  const std::string oursPath = dir.file("ours.model");
  writeTNModelFile(oursPath, {ours, leaf_type_model({"F0"}, {1, 0}, 0.5f)});
  write_file(dir.file("ours_forest.yml"), rfTextOf(oursPath));

  write_file(dir.file("forest_votes.py"), kCv2);
  const ProcessResult r =
      run_process({"/usr/bin/python3", dir.file("forest_votes.py"), dir.path(), dir.file("ours_forest.yml")});
  if (r.status != 0 && r.err.find("No module named") != std::string::npos)
    GTEST_SKIP() << "python3-opencv is missing (scripts/install-deps.sh): " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<float>> rows = readRows(read_file(dir.file("rows.tsv")));
  ASSERT_EQ(rows.size(), 1000u);
  const std::vector<float> want = fractionsIn(read_file(dir.file("cv2_votes.txt")));
  ASSERT_EQ(want.size(), rows.size());

  // the RF text we wrote reads in cv2 with the votes we give
  const std::vector<float> cv2OnOurs = fractionsIn(read_file(dir.file("ours_votes.txt")));
  ASSERT_EQ(cv2OnOurs.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(ours.forest.positiveFraction(rows[i].data(), 4), cv2OnOurs[i]) << "row " << i;

  // cv2's forest, read by us, votes as cv2 does
  TNModel::TypeModel snp;
  snp.features = {"F0", "F1", "F2", "F3"};
  snp.cutoff = 0.5f;
  snp.modelType = "RF";
  snp.forest.readText(read_file(dir.file("cv2_forest.yml")));
  ASSERT_EQ(snp.forest.treeCount(), 40);
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(snp.forest.positiveFraction(rows[i].data(), 4), want[i]) << "row " << i;

  // written into a model file and loaded again, it still does
  const std::string path = dir.file("tn.model");
  writeTNModelFile(path, {snp, leaf_type_model({"F0"}, {1, 0}, 0.5f)});
  const std::string headerText =
      "##fileformat=VCFv4.2\n"
      "##INFO=<ID=F0,Number=1,Type=Float,Description=\"f\">\n"
      "##INFO=<ID=F1,Number=1,Type=Float,Description=\"f\">\n"
      "##INFO=<ID=F2,Number=1,Type=Float,Description=\"f\">\n"
      "##INFO=<ID=F3,Number=1,Type=Float,Description=\"f\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
  VCFHeader header;
  size_t pos = 0;
  ASSERT_TRUE(header.read(headerText, pos));
  std::vector<const VCFHeader*> inputs{&header};
  TNModel model(&inputs);
  ASSERT_TRUE(model.load(path));
  const std::vector<std::string> rowTexts = [&] {
    std::vector<std::string> t;
    std::istringstream in(read_file(dir.file("rows.tsv")));
    std::string line;
    while (std::getline(in, line)) t.push_back(line);
    return t;
  }();
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(model.typeModels[0].forest.positiveFraction(rows[i].data(), 4), want[i]) << "row " << i;
    // and the features read from a line reach the forest as those values
    std::string info;
    std::istringstream fields(rowTexts[i]);
    std::string f;
    for (int k = 0; std::getline(fields, f, '\t'); ++k) info += (k ? ";F" : "F") + std::to_string(k) + "=" + f;
    std::string line = "c1\t" + std::to_string(i + 1) + "\t.\tA\tC\t10\t.\t" + info + "\tGT\t0/1\t0/0";
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back(0);
    VCFEvent ev;
    ASSERT_EQ(ev.parse(buf.data()), 0);
    VCFRecord rec;
    model.predict(ev, rec);
    char prob[16];
    std::snprintf(prob, sizeof prob, "%.2f", static_cast<double>(want[i]));
    ASSERT_EQ(rec.info["ML_PROB"], std::vector<std::string>{prob}) << line;
    ASSERT_EQ(rec.filters.count(want[i] > 0.5f ? "PASS" : "MLrejected"), 1u) << line;
  }

}

}  // namespace
