// The somatic likelihood model against Boost's digamma, against the exact
// marginal likelihood of two alleles under a flat prior (numerical
// integration), and on its edge cases: no reads, one allele, reads whose
// every likelihood lies below the double range.
#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <vector>

#include "algo/somatic/tnhaplotyper2/somatic_likelihood_model.h"

namespace {

using M = SomaticLikelihoodModel;

TEST(SomaticLikelihoodModel, DigammaBranchesAndBoost) {
  // Both boundaries take their own branch.
  EXPECT_EQ(M::digamma(1e-5), -0.5772156649015329 - 1.0 / 1e-5);
  const double t = 1.0 / (49.0 * 49.0);
  const double at49 = std::log(49.0) - 0.5 / 49.0 - t * (0.08333333333333333 - t * (0.008333333333333333 - t / 252));
  EXPECT_EQ(M::digamma(49), at49);
  // The recurrence takes its terms off from the largest argument down.
  double at1 = at49;
  for (int k = 48; k >= 1; --k) at1 -= 1.0 / k;
  EXPECT_EQ(M::digamma(1), at1);
  for (double x = 1e-4; x <= 100; x *= 1.07) {
    SCOPED_TRACE(x);
    const double want = boost::math::digamma(x);
    EXPECT_NEAR(M::digamma(x), want, 1e-12 * std::max(1.0, std::fabs(want)));
  }
  EXPECT_DEATH(M::digamma(0), "x > 0.");
}

// The scan's log-odds must not move by a bit (so lnGamma gives exactly what
// std::lgamma gives), and the engines' threads must not share a store.
TEST(SomaticLikelihoodModel, LnGammaIsLgammaWithoutTheGlobalSign) {
  for (double x : {1e-4, 0.5, 1.0, 2.0, 7.0, 31.0, 61.0, 1234.5, -0.5})
    EXPECT_EQ(SomaticLikelihoodModel::lnGamma(x), std::lgamma(x)) << x;
  (void)std::lgamma(-0.5);  // Gamma(-0.5) < 0
  ASSERT_EQ(signgam, -1);
  (void)SomaticLikelihoodModel::lnGamma(3.0);
  EXPECT_EQ(signgam, -1);
}

TEST(SomaticLikelihoodModel, NoReadsLeaveThePriorAndNoEvidence) {
  std::vector<double> posterior;
  M::getAlleleFractionsPosterior(0, 3, {}, {1.0, 1.0, 1.0}, posterior);
  EXPECT_EQ(posterior, (std::vector<double>{1.0, 1.0, 1.0}));
  M::getAlleleFractionsPosterior(0, 2, {}, {2.0, 5.0}, posterior);
  EXPECT_EQ(posterior, (std::vector<double>{2.0, 5.0}));
  EXPECT_EQ(M::log10Evidence(0, 3, {}, {}, {1.0, 1.0, 1.0}), 0.0);
  std::vector<double> odds;
  M::log10OddsPerAllele(0, 3, {}, odds);
  EXPECT_EQ(odds, (std::vector<double>{0.0, 0.0}));
  // One allele: nothing to weigh.
  M::log10OddsPerAllele(2, 1, {-0.1, -2.0}, odds);
  EXPECT_TRUE(odds.empty());
}

// log10 of the integral over f in [0, 1] of the product over reads of
// (1 - f) L_ref + f L_alt, by the midpoint rule in log space.
double exact_log10_marginal(const std::vector<double>& log10L) {
  const int steps = 200000;
  std::vector<double> terms;
  terms.reserve(steps);
  double top = -INFINITY;
  for (int i = 0; i < steps; ++i) {
    const double f = (i + 0.5) / steps;
    double s = 0.0;
    for (size_t r = 0; r < log10L.size(); r += 2)
      s += std::log10((1 - f) * std::pow(10.0, log10L[r]) + f * std::pow(10.0, log10L[r + 1]));
    terms.push_back(s);
    top = std::max(top, s);
  }
  double sum = 0.0;
  for (double s : terms) sum += std::pow(10.0, s - top);
  return top + std::log10(sum / steps);
}

TEST(SomaticLikelihoodModel, EvidenceIsALowerBoundOfTheMarginalLikelihood) {
  struct Case {
    const char* name;
    int ref, alt;
    double weak;  // log10 likelihood of the allele a read does not show
    double slack;
  };
  const Case cases[] = {
      {"30 confident reads", 20, 10, -4.0, 0.05},
      {"all reference", 30, 0, -4.0, 0.05},
      {"few weak reads", 3, 2, -0.5, 1.0},
      {"one read", 0, 1, -2.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> log10L;
    for (int i = 0; i < c.ref; ++i) log10L.insert(log10L.end(), {-0.01, c.weak});
    for (int i = 0; i < c.alt; ++i) log10L.insert(log10L.end(), {c.weak, -0.01});
    const size_t n = log10L.size() / 2;
    std::vector<double> linear;
    for (double x : log10L) linear.push_back(std::pow(10.0, x));
    const double bound = M::log10Evidence(n, 2, log10L, linear, {1.0, 1.0});
    const double exact = exact_log10_marginal(log10L);
    EXPECT_LE(bound, exact + 1e-9);
    EXPECT_GT(bound, exact - c.slack);
  }
}

TEST(SomaticLikelihoodModel, RowsBelowTheDoubleRangeStillConverge) {
  // Two good reads and one whose every likelihood underflows: the odds
  // come out finite, and the poor read weighs in only by its ratio.
  const std::vector<double> log10L = {-0.01, -5.0, -5.0, -0.01, -400.0, -400.5};
  std::vector<double> odds;
  M::log10OddsPerAllele(3, 2, log10L, odds);
  ASSERT_EQ(odds.size(), 1u);
  EXPECT_TRUE(std::isfinite(odds[0])) << odds[0];
  // Only the poor read's ratio counts: shifted into range it gives the
  // same odds.
  const std::vector<double> shifted = {-0.01, -5.0, -5.0, -0.01, -0.1, -0.6};
  std::vector<double> want;
  M::log10OddsPerAllele(3, 2, shifted, want);
  EXPECT_NEAR(odds[0], want[0], 1e-9);
  // A whole read set of such rows.
  M::log10OddsPerAllele(2, 3, {-400.0, -401.0, -402.0, -500.0, -400.0, -430.0}, odds);
  ASSERT_EQ(odds.size(), 2u);
  EXPECT_TRUE(std::isfinite(odds[0]) && std::isfinite(odds[1]));
}

TEST(SomaticLikelihoodModel, ScalingARowChangesNeitherPosteriorNorEvidence) {
  const std::vector<double> log10L = {-0.1, -3.0, -2.5, -0.2, -0.3, -1.0, -4.0, -0.05, -1.5, -1.4};
  std::vector<double> plain, scaled;
  for (double x : log10L) plain.push_back(std::pow(10.0, x));
  M::rowScaledLikelihoods(5, 2, log10L, scaled);
  std::vector<double> a, b;
  M::getAlleleFractionsPosterior(5, 2, plain, {1.0, 1.0}, a);
  M::getAlleleFractionsPosterior(5, 2, scaled, {1.0, 1.0}, b);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
  EXPECT_NEAR(M::log10Evidence(5, 2, log10L, plain, {1.0, 1.0}), M::log10Evidence(5, 2, log10L, scaled, {1.0, 1.0}),
              1e-12);
  // Three alleles: each alternate's odds are the evidence with it less the
  // evidence without it.
  const std::vector<double> three = {-0.1, -3.0, -3.0, -3.0, -0.1, -3.0, -3.0, -0.1, -3.0, -3.0, -0.1, -3.0};
  std::vector<double> odds;
  M::log10OddsPerAllele(4, 3, three, odds);
  ASSERT_EQ(odds.size(), 2u);
  EXPECT_GT(odds[0], 1.0);   // three reads show allele 1
  EXPECT_LT(odds[1], 0.5);   // none shows allele 2
}

// The entropy of a read's responsibilities takes a responsibility of
// exactly 1e-8 (-1e-8 * log10(1e-8) = 8e-8) and none below it.
TEST(SomaticLikelihoodModel, AResponsibilityOf1e8EntersTheEntropy) {
  const double logRow[] = {0.0, 0.0};  // the first sum adds nothing
  struct Case {
    double z0;
    double want;
  };
  const double below = std::nextafter(1e-8, 0.0);
  const double at = 1.0 - 1e-8;
  const Case cases[] = {
      {1e-8, -(1e-8 * std::log10(1e-8) + at * std::log10(at))},
      {below, -at * std::log10(at)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z0);
    // Weights summing to 1 leave the responsibilities as they are.
    double z[] = {c.z0, 1.0 - 1e-8};
    ASSERT_EQ(z[0] + z[1], 1.0);
    EXPECT_NEAR(M::log10ReadTerm(2, z, logRow), c.want, 1e-15);
  }
}

// Rows inside the double range give the odds of the unscaled likelihoods:
// the evidence with the allele less the evidence without it.
TEST(SomaticLikelihoodModel, RowsInRangeKeepTheirOdds) {
  const std::vector<double> log10L = {-0.05, -3.0, -2.0, -2.5, -0.1, -1.8, -3.2, -2.9, -0.02,
                                      -0.2,  -0.7, -4.0, -1.1, -0.3, -0.9, -6.0, -0.01, -5.0};
  const size_t nRead = 6, nAllele = 3;
  auto evidence = [&](const std::vector<double>& m, size_t k) {
    std::vector<double> linear;
    for (double x : m) linear.push_back(std::pow(10.0, x));
    return M::log10Evidence(m.size() / k, k, m, linear, std::vector<double>(k, 1.0));
  };
  const double all = evidence(log10L, nAllele);
  std::vector<double> odds;
  M::log10OddsPerAllele(nRead, nAllele, log10L, odds);
  ASSERT_EQ(odds.size(), 2u);
  for (size_t i = 1; i < nAllele; ++i) {
    std::vector<double> reduced;
    for (size_t k = 0; k < log10L.size(); ++k)
      if (k % nAllele != i) reduced.push_back(log10L[k]);
    EXPECT_NEAR(odds[i - 1], all - evidence(reduced, nAllele - 1), 1e-9) << i;
  }
}

TEST(SomaticLikelihoodModel, GermlinePosteriorOfAFrequentAllele) {
  // A common allele with germline-like evidence: the germline hypothesis
  // takes nearly all the posterior; a rare one barely any.
  EXPECT_GT(M::log10GermlinePosterior(5.0, -1.0, 0.4, -6.0), -0.01);
  EXPECT_LT(M::log10GermlinePosterior(0.0, -1.0, 1e-6, -6.0), -1.0);
}

}  // namespace
