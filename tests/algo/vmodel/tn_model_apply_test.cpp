// The variant model of TNModelApply: counts of kept records per shard,
// folded into the main object in merge order, its closing report, and the
// one TN model that the main object and its clones share.
#include "algo/vmodel/tn_model_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "algo/vmodel/tn_model_test_util.h"
#include "base/exception.h"
#include "support/process.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

using Line = ParsedLine;

// A SNP is kept, an indel rejected; `filter` is the line's FILTER column.
std::string snp(const std::string& filter = ".") { return "c1\t10\t.\tA\tG\t30\t" + filter + "\tDP=5\tGT\t0/1\t0/0"; }
std::string indel(const std::string& filter = ".") {
  return "c1\t20\t.\tA\tAT\t30\t" + filter + "\tDP=5\tGT\t0/1\t0/0";
}

// A TN model that counts its deletions.
class CountingModel : public TNModel {
 public:
  CountingModel(const std::vector<const VCFHeader*>* in, int* deaths) : TNModel(in), deaths_(deaths) {}
  ~CountingModel() override { ++*deaths_; }

 private:
  int* deaths_;
};

class TNModelApplyTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("tn.model");
    writeTNModelFile(path_, {leaf_type_model({"DP"}, {1, 1, 1}, 0.5f), leaf_type_model({"QUAL"}, {0, 0}, 0.5f)});
  }

  // Applies the lines, each into a fresh record; the verdicts in order.
  static std::vector<std::string> applyAll(VariantModel& m, const std::vector<std::string>& lines) {
    std::vector<std::string> filters;
    for (const std::string& text : lines) {
      Line line(text);
      VCFRecord rec;
      m.apply(line.event, rec);
      std::string f;
      for (const std::string& name : rec.filters) f += (f.empty() ? "" : ";") + name;
      filters.push_back(f);
    }
    return filters;
  }

  static const TNModelApply::Result& counts(const VariantModel::Result& r) {
    return dynamic_cast<const TNModelApply::Result&>(r);
  }

  TempDir dir_;
  std::string path_;
  VCFHeader header_ = tn_test_header();
  std::vector<const VCFHeader*> inputs_{&header_};
};

TEST_F(TNModelApplyTest, ShardCountsMergeIntoTheReport) {
  TNModelApply main(&inputs_, path_);
  main.reset();
  std::unique_ptr<VariantModel> clone = main.clone();
  // shard 1: 3 of 4 kept
  clone->reset();
  EXPECT_EQ(applyAll(*clone, {snp(), indel(), snp(), snp()}),
            (std::vector<std::string>{"PASS", "MLrejected", "PASS", "PASS"}));
  std::unique_ptr<VariantModel::Result> first = clone->newResult();
  // shard 2, on the same clone: 1 of 4
  clone->reset();
  applyAll(*clone, {indel(), indel(), snp(), indel()});
  std::unique_ptr<VariantModel::Result> second = clone->newResult();
  EXPECT_EQ(counts(*first).positives, 3);
  EXPECT_EQ(counts(*first).total, 4);
  EXPECT_EQ(counts(*second).positives, 1);
  EXPECT_EQ(counts(*first).rate, 0.0f);  // set by merges only

  main.merge(first.get());
  EXPECT_EQ(main.stats().rate, 0.75f);
  main.merge(nullptr);  // ignored
  main.merge(second.get());
  EXPECT_EQ(main.stats().positives, 4);
  EXPECT_EQ(main.stats().total, 8);
  EXPECT_EQ(main.stats().rate, 0.5f);
  EXPECT_EQ(main.report(), "Total predicted positive cases: 4, out of total 8 records. The rate is 0.500000");
  // the main object counts only what is merged into it
  EXPECT_EQ(counts(*main.newResult()).total, 8);
  main.reset();
  EXPECT_EQ(main.report(), "Total predicted positive cases: 0, out of total 0 records. The rate is 0.000000");
}

TEST_F(TNModelApplyTest, KeptRecordsCountWhateverTheirOwnFilters) {
  TNModelApply m(&inputs_, path_);
  struct Case {
    std::string line;
    std::string filters;
    int positives;
  } cases[] = {
      {snp("LowQual"), "LowQual", 1},
      {indel("LowQual"), "LowQual;MLrejected", 0},
      // an earlier verdict is replaced: kept now, it counts as kept
      {snp("MLrejected"), "PASS", 1},
      {snp("LowQual;MLrejected"), "LowQual", 1},
      {indel("MLrejected"), "MLrejected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    m.reset();
    EXPECT_EQ(applyAll(m, {c.line}), std::vector<std::string>{c.filters});
    EXPECT_EQ(m.stats().positives, c.positives);
    EXPECT_EQ(m.stats().total, 1);
  }
}

TEST_F(TNModelApplyTest, AnEmptyRunReportsTheRateAsNaN) {
  TNModelApply main(&inputs_, path_);
  std::unique_ptr<VariantModel> clone = main.clone();
  clone->reset();
  std::unique_ptr<VariantModel::Result> none = clone->newResult();
  main.merge(none.get());
  EXPECT_TRUE(std::isnan(main.stats().rate));
  char nan[16];
  std::snprintf(nan, sizeof nan, "%f", static_cast<double>(main.stats().rate));
  EXPECT_TRUE(std::string(nan) == "nan" || std::string(nan) == "-nan") << nan;
  EXPECT_EQ(main.report(),
            std::string("Total predicted positive cases: 0, out of total 0 records. The rate is ") + nan);
}

TEST_F(TNModelApplyTest, AResultOfAnotherModelIsRefused) {
  TNModelApply main(&inputs_, path_);
  VariantModel::Result other;
  EXPECT_THROW(main.merge(&other), RuntimeError);
  EXPECT_EQ(main.stats().total, 0);
}

TEST_F(TNModelApplyTest, ClonesShareTheModelAndItLivesWhileAnyOfThemDoes) {
  struct Order {
    const char* name;
    bool mainFirst;
  };
  for (const Order& o : {Order{"clone deleted first", false}, Order{"main deleted first", true}}) {
    SCOPED_TRACE(o.name);
    int deaths = 0;
    auto loaded = std::make_shared<CountingModel>(&inputs_, &deaths);
    ASSERT_TRUE(loaded->load(path_));
    auto main = std::make_unique<TNModelApply>(&inputs_, loaded);
    loaded.reset();
    std::unique_ptr<VariantModel> clone = main->clone();
    EXPECT_EQ(&dynamic_cast<TNModelApply&>(*clone).model(), &main->model());
    if (o.mainFirst) {
      main.reset();
      EXPECT_EQ(deaths, 0);
      EXPECT_EQ(applyAll(*clone, {snp()}), std::vector<std::string>{"PASS"});
      clone.reset();
    } else {
      clone.reset();
      EXPECT_EQ(deaths, 0);
      EXPECT_EQ(applyAll(*main, {snp()}), std::vector<std::string>{"PASS"});
      main.reset();
    }
    EXPECT_EQ(deaths, 1);
  }
}

// Clones on eight threads score through the one model at once; each counts
// its own records (the ThreadSanitizer build checks the sharing).
TEST_F(TNModelApplyTest, ClonesOnManyThreadsCountAlike) {
  TNModelApply main(&inputs_, path_);
  std::vector<std::unique_ptr<VariantModel>> clones;
  for (int t = 0; t < 8; ++t) clones.push_back(main.clone());
  std::vector<std::unique_ptr<VariantModel::Result>> results(clones.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < clones.size(); ++t)
    threads.emplace_back([&, t] {
      clones[t]->reset();
      for (int i = 0; i < 200; ++i) applyAll(*clones[t], {snp(), indel(), snp("LowQual")});
      results[t] = clones[t]->newResult();
    });
  for (std::thread& th : threads) th.join();
  for (const auto& r : results) main.merge(r.get());
  EXPECT_EQ(main.stats().positives, 8 * 400);
  EXPECT_EQ(main.stats().total, 8 * 600);
}

}  // namespace
