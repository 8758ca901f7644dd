// The forest beside scikit-learn's on the same seeded rows: trained on one
// set with the defaults and every row for training and cutoff, scored on
// another, its best Youden's J over the 49 candidate cutoffs is at most
// 0.01 below the peer's. The sets hold 5,000 rows each so that the peer's
// fit stays quick; QM_FOREST_PEER_ROWS sets another size (the benchmark
// bench/forest_vs_sklearn.sh runs 30,000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/forest_test_util.h"
#include "algo/vmodel/forest_training.h"
#include "support/process.h"
#include "support/test_pool.h"

namespace {

const std::string kScripts = std::string(QM_SOURCE_DIR) + "/tests/algo/vmodel/";

TEST(ForestAccuracy, BesideScikitLearn) {
  TempDir dir;
  const std::string prefix = dir.file("rows");
  const char* size = std::getenv("QM_FOREST_PEER_ROWS");
  const std::string rows = size ? size : "5000";
  ProcessResult made = run_process({"/usr/bin/python3", kScripts + "forest_rows.py", prefix, rows});
  if (made.status != 0 && made.err.find("No module named") != std::string::npos)
    GTEST_SKIP() << "python3-sklearn is missing (scripts/install-deps.sh): " << made.err;
  ASSERT_EQ(made.status, 0) << made.err;
  const ProcessResult peer =
      run_process({"/usr/bin/python3", kScripts + "forest_sklearn.py", prefix + "_A.tsv", prefix + "_B.tsv", "3"});
  ASSERT_EQ(peer.status, 0) << peer.err;
  const double theirs = std::strtod(peer.out.c_str(), nullptr);

  const TrainingRows a = read_forest_rows(prefix + "_A.tsv");
  ASSERT_EQ(std::to_string(a.labels.size()), rows);
  ASSERT_EQ(a.width, 20u);
  ForestParams params;
  params.trainingPercentage = 2;
  ForestModel model;
  TestPool pool(3);
  ForestTrainer trainer("T", params, forest_seeds(params.maxTrees, 2046), &pool.pool, nullptr);
  testing::internal::CaptureStderr();
  trainer.trainModel(0, a, model);
  testing::internal::GetCapturedStderr();

  const RowTable b(read_forest_rows(prefix + "_B.tsv"));
  std::vector<int32_t> all(static_cast<size_t>(b.rows));
  for (int32_t i = 0; i < b.rows; ++i) all[static_cast<size_t>(i)] = i;
  const std::vector<float> cutoffs = candidateCutoffs();
  std::vector<float> j;
  trainer.evaluateCutoffs(model, b, all, cutoffs, j);
  float ours = 0;
  for (float v : j)
    if (!std::isnan(v)) ours = std::max(ours, v);
  std::vector<float> atChosen;
  trainer.evaluateCutoffs(model, b, all, {model.cutoff}, atChosen);
  std::printf("best J on B: ours %.4f, scikit-learn %.4f; ours at the chosen cutoff %g: %.4f\n",
              static_cast<double>(ours), theirs, static_cast<double>(model.cutoff), static_cast<double>(atChosen[0]));
  RecordProperty("ours", std::to_string(ours));
  RecordProperty("sklearn", std::to_string(theirs));
  EXPECT_GE(static_cast<double>(ours), theirs - 0.01);
}

}  // namespace
