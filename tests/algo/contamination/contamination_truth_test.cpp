// The whole fit on records drawn from its own model: 20,000 sites with
// population frequencies uniform in 0.01-0.2, depth 40, error rate 0.002,
// a tumor of two segments (minor allele fractions 0.5 and 0.35) and a
// normal of fraction 0.5 sharing its genotypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "algo/contamination/contamination.h"
#include "algo/contamination/pileup_fixtures.h"

namespace contamination {
namespace {

using testing::ModelSettings;
using testing::simulate;

constexpr uint32_t kGenotypeSeed = 42;

struct TruthCase {
  double contamination;
  bool withNormal;
};

class ContaminationTruth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(ContaminationTruth, EstimateIsWithinTwentyPercent) {
  const TruthCase& c = GetParam();
  ModelSettings tumorSettings;
  tumorSettings.contamination = c.contamination;
  tumorSettings.seed = 100 + static_cast<uint32_t>(c.contamination * 1000);
  Contamination tumor(simulate(tumorSettings, kGenotypeSeed));
  double estimate;
  if (c.withNormal) {
    // Sites homozygous in the normal, counted in the tumor's reads.
    ModelSettings normalSettings;
    normalSettings.segmentFractions = {0.5};
    normalSettings.seed = 7;
    Contamination normal(simulate(normalSettings, kGenotypeSeed));
    normal.fit();
    normal.estimate(tumor);
    estimate = normal.contamination;
  } else {
    tumor.fit();
    tumor.estimate(tumor);
    estimate = tumor.contamination;
    ASSERT_EQ(tumor.segmentFractions.size(), 2u);
    EXPECT_NEAR(tumor.segmentFractions[0], 0.5, 0.05);
    EXPECT_NEAR(tumor.segmentFractions[1], 0.35, 0.05);
  }
  if (c.contamination == 0)
    EXPECT_LT(estimate, 0.005);
  else
    EXPECT_NEAR(estimate, c.contamination, std::max(0.005, 0.2 * c.contamination));
}

INSTANTIATE_TEST_SUITE_P(Levels, ContaminationTruth,
                         ::testing::Values(TruthCase{0, false}, TruthCase{0.01, false}, TruthCase{0.02, false},
                                           TruthCase{0.05, false}, TruthCase{0.1, false}, TruthCase{0, true},
                                           TruthCase{0.01, true}, TruthCase{0.02, true}, TruthCase{0.05, true},
                                           TruthCase{0.1, true}),
                         [](const ::testing::TestParamInfo<TruthCase>& info) {
                           return std::string(info.param.withNormal ? "TumorNormal" : "TumorOnly") + "_c" +
                                  std::to_string(static_cast<int>(info.param.contamination * 100));
                         });

}  // namespace
}  // namespace contamination
