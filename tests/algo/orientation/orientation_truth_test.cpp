// The learning recovers priors it did not see: site counts drawn from the
// model's own distributions with known priors, filed into histograms and
// alt-table records as the algo files them (half of the sites seen from the
// other strand), pooled, read back and learned.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "algo/orientation/alt_table.h"
#include "algo/orientation/depth_histogram.h"
#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/orientation_model.h"
#include "support/temp_file_test_util.h"

using namespace orientation;

namespace {

constexpr int kDepth = 30;
constexpr int kSitesPerContext = 50000;
constexpr double kArtifactShare = 0.02;
constexpr double kGenotypeShares[4] = {0.9, 0.06, 0.02, 0.02};

// Planted contexts and their one artifact state (alt bases other than the
// middle base, both orientations).
const std::map<std::string, int> kPlanted = {
    {"ACG", kF1R2T}, {"CCG", kF2R1T}, {"AGA", kF1R2T}, {"GCA", kF2R1A}, {"AAT", kF1R2G}, {"TCA", kF1R2A},
};

class Sampler {
 public:
  explicit Sampler(uint64_t seed) : rng_(seed) {}
  int betaBinomial(int n, const BetaBinomial& d) {
    std::gamma_distribution<double> ga(d.alpha, 1.0), gb(d.beta, 1.0);
    const double x = ga(rng_), y = gb(rng_);
    std::binomial_distribution<int> bin(n, x / (x + y));
    return bin(rng_);
  }
  int pick(std::discrete_distribution<int>& d) { return d(rng_); }
  bool coin() { return std::bernoulli_distribution(0.5)(rng_); }

 private:
  std::mt19937_64 rng_;
};

std::vector<double> planted_priors(const std::string& c) {
  std::vector<double> p(12, 0.0);
  auto it = kPlanted.find(c);
  const double artifact = it == kPlanted.end() ? 0.0 : kArtifactShare;
  if (it != kPlanted.end()) p[it->second] = artifact;
  for (int g = 0; g < 4; ++g) p[kHomRef + g] = kGenotypeShares[g] * (1 - artifact);
  return p;
}

}  // namespace

class OrientationTruth : public TempFileTest {};

TEST_F(OrientationTruth, LearnedPriorsMatchThePlantedOnes) {
  OrientationModel truth;
  truth.initDistributions();
  Sampler sampler(20261215);
  DepthBins bins(200);
  DepthHistogramSet ref, alt;
  ref.init(all_contexts(), &bins);
  alt.init(all_alt_keys(), &bins);
  const std::string tablePath = dir_.file("truth.alt_table");
  FILE* table = std::fopen(tablePath.c_str(), "w");
  ASSERT_TRUE(table);
  write_alt_table_head(table, "tumor");

  for (size_t ci = 0; ci < canonical_contexts().size(); ++ci) {
    const std::string& c = canonical_contexts()[ci];
    const std::vector<double> priors = planted_priors(c);
    std::discrete_distribution<int> states(priors.begin(), priors.end());
    const char refBase = c[1];
    std::string others;
    for (char b : std::string("ACGT"))
      if (b != refBase) others += b;
    // The genotype states' likelihoods carry no alt-base term, as though a
    // context's variants all showed one alt base; draw them so. In a planted
    // context that is the artifact's base, so that both compete for the
    // same sites.
    const auto planted = kPlanted.find(c);
    const char genotypeAlt =
        planted != kPlanted.end() ? "ACGT"[planted->second % 4] : others[ci % 3];
    for (int i = 0; i < kSitesPerContext; ++i) {
      const int state = sampler.pick(states);
      SiteCounts s;
      s.context = c;
      s.depth = kDepth;
      s.altCount = sampler.betaBinomial(kDepth, truth.afDistributions[state]);
      s.altF1R2Count = sampler.betaBinomial(s.altCount, truth.f1r2Distributions[state]);
      s.refCount = kDepth - s.altCount;
      s.refF1R2Count = s.refCount / 2;  // not learned from
      s.altBase = state < 8 ? "ACGT"[state % 4] : genotypeAlt;
      if (sampler.coin()) {  // the site as the other strand's reads show it
        s.context = reverse_complement(c);
        s.altBase = complement_base(s.altBase);
        s.altF1R2Count = s.altCount - s.altF1R2Count;
        s.refF1R2Count = s.refCount - s.refF1R2Count;
      }
      if (s.altCount == 0) {
        ref.add(s.context, s.depth, 1);
      } else if (s.altCount == 1) {
        alt.add(alt_key(s.context, s.altBase, s.altF1R2Count >= 1), s.depth, 1);
      } else {
        write_alt_site(table, s);
      }
    }
  }
  ASSERT_EQ(std::fclose(table), 0);
  const AltSiteMap sites = read_alt_table(tablePath, "OrientationBias");
  pool_ref_histograms(ref);
  pool_alt_histograms(alt);

  OrientationModel m;
  m.initLearning();
  testing::internal::CaptureStderr();
  m.learn(ref, alt, sites);
  testing::internal::GetCapturedStderr();

  for (const std::string& c : canonical_contexts()) {
    SCOPED_TRACE(c);
    const std::vector<double> want = planted_priors(c);
    const std::vector<double>& got = m.priors.at(c);
    EXPECT_EQ(m.siteCount.at(c), kSitesPerContext);
    for (int s = 0; s < 8; ++s) {
      if (want[s] > 0) {
        EXPECT_GE(got[s], 0.01) << s;
        EXPECT_LE(got[s], 0.03) << s;
      } else {
        EXPECT_LT(got[s], 0.003) << s;
      }
    }
    for (int s = kHomRef; s < 12; ++s) EXPECT_NEAR(got[s], want[s], 0.2 * want[s]) << s;
  }
}
