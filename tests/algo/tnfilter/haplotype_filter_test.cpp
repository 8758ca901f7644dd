/*
 * Checks the filter that spreads a call's error probability to its neighbours on the same
 * haplotype. Learning happens on clones: learn gathers entries, mergeLearned brings them home, and
 * finishLearning turns them into the model predict reads. Nothing merged affects predictions
 * before that last step.
 */
#include "algo/tnfilter/haplotype_filter.h"

#include <gtest/gtest.h>

#include "algo/tnfilter/tnfilter_test_util.h"

namespace {

using tnf::line;
using tnf::parse;

// A phased tumour call at `pos` on haplotype 0|1 of phase set `pid`.
std::string phased(int pos, const std::string& pid = "100_A_C", const std::string& alt = "C") {
  return line("A", alt, "TLOD=10", "PGT:PID", "0|1:" + pid, ".:.", pos);
}

// The model is declared before the filter that receives its address, so it is built first and
// destroyed last.
struct Learner {
  SomaticClustering model{1e6};
  std::unique_ptr<TNFilter> filter;
  tnf::Probe artifact{"probe_artifact", kTNArtifact, false};
  tnf::Probe germline{"probe_germline", kTNNonSomatic, false};
  tnf::Probe weak{"weak_evidence", kTNTumorEvidence, false};

  explicit Learner(const TNFilterParams& params = {}) {
    filter = find_tn_filter_builder("haplotype")->create(params, {"TUMOR", "NORMAL", &model}, "haplotype");
  }
  // One learning pass on a clone, merged back and finished.
  void pass(const std::vector<std::pair<std::string, RecordFilterProbs>>& records) {
    std::unique_ptr<TNFilter> clone = filter->clone();
    for (const auto& [text, probs] : records) {
      auto l = parse(text);
      clone->learn(l->get(), {}, {}, probs);
    }
    // Merge has to come before finish, because finish builds the new model from what has been
    // merged so far.
    filter->mergeLearned(*clone);
    filter->finishLearning();
  }
  std::vector<double> predict(const std::string& text) const {
    auto l = parse(text);
    return filter->predict(l->get(), {}, 0);
  }
};

TEST(HaplotypeFilter, NeighboursOnOneHaplotypeTakeTheHighestOtherProbability) {
  Learner h;
  EXPECT_TRUE(h.predict(phased(1000)).empty()) << "nothing before the first finish";
  h.pass({{phased(1000), {{&h.artifact, {0.9}}}},
          {phased(1100), {}},
          {phased(1101, "200_G_T"), {}}});
  EXPECT_EQ(h.predict(phased(1100)), std::vector<double>{0.9});
  EXPECT_EQ(h.predict(phased(1000)), std::vector<double>{0.9}) << "its own entry is within reach";
  // The call at 1100 is within reach but was learned without probabilities, so it adds 0, and 1000
  // lies beyond the default distance of 100.
  EXPECT_TRUE(h.predict(phased(1101)).empty()) << "101 bases apart";
  EXPECT_TRUE(h.predict(phased(1100, "200_G_T")).empty()) << "another phase set, all 0";
  // Position 1050 was never learned, and its two ALTs get the same value.
  EXPECT_EQ(h.predict(phased(1050, "100_A_C", "C,G")), (std::vector<double>{0.9, 0.9}));
  // PGT without PID, and no tumour column values: no opinion.
  EXPECT_TRUE(h.predict(line("A", "C", "TLOD=10", "PGT", "0|1", ".", 1000)).empty());
  // Phasing in the normal column alone does not count.
  EXPECT_TRUE(h.predict(line("A", "C", "TLOD=10", "PGT:PID", ".:.", "0|1:100_A_C", 1000)).empty());

  Learner near(TNFilterParams{{"max_haplotype_distance", "101"}});
  near.pass({{phased(1000), {{&near.artifact, {0.9}}}}});
  // The distance is inclusive: 101 bases apart is in reach at a limit of 101.
  EXPECT_EQ(near.predict(phased(1101)), std::vector<double>{0.9});
}

TEST(HaplotypeFilter, OnlyOtherArtifactAndNonSomaticValuesEnter) {
  Learner h;
  h.pass({{phased(1000), {{&h.weak, {0.99}}, {h.filter.get(), {0.98}}, {&h.germline, {0.4}}}},
          {phased(5000), {{&h.weak, {0.99}}, {h.filter.get(), {0.98}}}}});
  // The evidence filter's 0.99 and the haplotype filter's own 0.98 are passed over, which leaves
  // 0.4 from the germline probe.
  EXPECT_EQ(h.predict(phased(1010)), std::vector<double>{0.4});
  EXPECT_TRUE(h.predict(phased(5010)).empty()) << "a best of 0 gives no opinion";
}

TEST(HaplotypeFilter, EachFinishReplacesTheModel) {
  Learner h;
  h.pass({{phased(1000), {{&h.artifact, {0.7}}}}});
  std::unique_ptr<TNFilter> a = h.filter->clone(), b = h.filter->clone();
  auto first = parse(phased(1000)), second = parse(phased(1020));
  a->learn(first->get(), {}, {}, {{&h.artifact, {0.2}}});
  b->learn(second->get(), {}, {}, {{&h.artifact, {0.3}}});
  h.filter->mergeLearned(*a);
  h.filter->mergeLearned(*b);
  // Both merges are done, but the model from the previous finish still answers.
  EXPECT_EQ(h.predict(phased(1010)), std::vector<double>{0.7}) << "merged, not finished";
  h.filter->finishLearning();
  // Position 1010 is within reach of both new entries, 0.2 and 0.3, and takes the larger. The 0.7
  // learned earlier is gone although the clones were made after it.
  EXPECT_EQ(h.predict(phased(1010)), std::vector<double>{0.3});
  h.filter->finishLearning();
  EXPECT_TRUE(h.predict(phased(1010)).empty()) << "a pass that gathered nothing";
}

}  // namespace
