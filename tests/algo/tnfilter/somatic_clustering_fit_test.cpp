#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "algo/tnfilter/somatic_clustering.h"
#include "support/test_pool.h"

namespace {

const std::vector<std::string> kContigs = {"chr1", "chr2"};

// A datum of a clear call: TLOD far above any error.
SomaticDatum call(int k, int n, int indel = 0, double artifact = 0) {
  return SomaticDatum{40.0 + k, k, n, artifact, indel, artifact};
}

void put(SomaticClustering& m, uint32_t pos, const SomaticDatum& d) { m.data["chr1"][pos].push_back(d); }

TEST(SomaticClusteringFit, IdentifyPeaksSplitsAtValleys) {
  SomaticClustering m(1e6);
  auto peaks = m.identify_peaks({0.1, 0.2, 0.3, 0.4, 0.5}, {1, 3, 2, 4, 1});
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_EQ(peaks[0].first, 0.2);
  EXPECT_NEAR(peaks[0].second, 0.5, 1e-12);
  EXPECT_EQ(peaks[1].first, 0.4);
  EXPECT_NEAR(peaks[1].second, 0.55, 1e-12);

  auto flat = m.identify_peaks({0.1, 0.2, 0.3}, {2, 2, 2});
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].first, 0.1);
  EXPECT_NEAR(flat[0].second, 0.1 + 0.2 + 0.2, 1e-12);
  EXPECT_TRUE(m.identify_peaks({0.3}, {1}).empty());
  EXPECT_THROW((void)m.identify_peaks({0.1, 0.2}, {1}), std::logic_error);
}

TEST(SomaticClusteringFit, QuantilesAscendApartAndBelowOne) {
  SomaticClustering m(1e6);
  m.contig_order = kContigs;
  for (uint32_t i = 0; i < 200; ++i) put(m, i, call(static_cast<int>(i % 61), 60));
  put(m, 500, call(60, 60));
  std::vector<double> q = m.compute_af_quantiles(50);
  ASSERT_FALSE(q.empty());
  EXPECT_LE(q.size(), 51u);
  for (size_t i = 1; i < q.size(); ++i) EXPECT_GT(q[i] - q[i - 1], 1e-10) << i;
  EXPECT_LT(q.back(), 1.0);
  EXPECT_EQ(q.back(), 0.9999999999);
}

TEST(SomaticClusteringFit, ModelWithoutDataKeepsClustersAndPriors) {
  SomaticClustering m(5e7);
  const std::string before = m.metadata();
  m.fit(kContigs);
  EXPECT_EQ(m.metadata(), before);
  EXPECT_FALSE(m.fitted);
}

TEST(SomaticClusteringFit, PriorsFollowTheWeightedCallsPerCallableSite) {
  SomaticClustering m(5e7);
  for (uint32_t i = 0; i < 100; ++i) put(m, i, call(30, 60));
  put(m, 200, call(20, 60, 2, 0.95));  // an artifact's weight is 0
  m.fit(kContigs);
  EXPECT_TRUE(m.fitted);
  EXPECT_TRUE(m.data.empty());
  EXPECT_EQ(m.artifact_count, 0);
  EXPECT_NEAR(m.log_variant_priors[0], std::log(2e-6), 1e-3);
  EXPECT_EQ(m.log_variant_priors[2], std::log(1e-9));
  EXPECT_EQ(m.log_variant_priors[-4], std::log(1e-9));

  SomaticClustering none(5e7);
  put(none, 1, call(0, 60, 0, 0.99));
  none.fit(kContigs);
  EXPECT_EQ(none.log_variant_priors[0], std::log(1e-8));

  // A callable count far too small for the calls: the rate stays below 1.
  SomaticClustering tiny(10);
  for (uint32_t i = 0; i < 100; ++i) put(tiny, i, call(30, 60));
  tiny.fit(kContigs);
  EXPECT_EQ(tiny.log_variant_priors[0], std::log(0.999999));
  EXPECT_LT(posterior_not_somatic(5, tiny.log_variant_prior(0)), 1.0);
}

TEST(SomaticClusteringFit, VariantVersusArtifactPrior) {
  SomaticClustering m(5e7);
  m.fitted = true;  // EM steps and priors only
  m.contig_order = kContigs;
  // Somatic weight 10 in all, artifact total 5 + 3 x 1.0... made of the count and the datums.
  for (uint32_t i = 0; i < 10; ++i) put(m, i, call(30, 60));
  m.artifact_count = 8;
  m.em_step(true);
  double weight = 0;
  for (const SomaticDatum* d : m.visiting_order()) weight += m.somatic_probability(*d);
  EXPECT_NEAR(m.log_variant_vs_artifact_prior, std::log((1 + weight) / (weight + 8 + 2)), 1e-12);
  EXPECT_NEAR(m.log_variant_vs_artifact_prior, std::log(11.0 / 20), 1e-6);
}

TEST(SomaticClusteringFit, BinomialMStepClampsTheMean) {
  AlleleFractionCluster c = AlleleFractionCluster::binomial(0.5, 0);
  SomaticDatum d = call(199, 200);
  c.fit_binomial({&d}, {1.0});
  EXPECT_EQ(c.mean, 0.99);
  EXPECT_EQ(c.alpha, 99.01000000000009);
}

TEST(SomaticClusteringFit, NoSomaticWeightAddsNoCluster) {
  SomaticClustering m(5e7);
  for (uint32_t i = 0; i < 50; ++i) put(m, i, call(10, 60, 0, 1.0));
  m.fit(kContigs);
  EXPECT_TRUE(m.fitted);
  EXPECT_EQ(m.clusters.size(), 2u);
}

// Two subclones at depth 60 over a uniform background: discovery places a
// binomial cluster at each. The 61 possible fractions k/60 merge most
// quantile points, so the peak threshold must come from the weights.
TEST(SomaticClusteringFit, DiscoveryPlacesAClusterAtEachSubclone) {
  SomaticClustering m(5e7);
  std::mt19937 rng(7);
  uint32_t pos = 0;
  for (double af : {0.1, 0.4}) {
    std::binomial_distribution<int> draw(60, af);
    for (int i = 0; i < 300; ++i) put(m, pos++, call(std::max(1, draw(rng)), 60));
  }
  std::uniform_int_distribution<int> uniform(1, 60);
  for (int i = 0; i < 100; ++i) put(m, pos++, call(uniform(rng), 60));
  m.fit(kContigs);
  // Every binomial cluster sits at one of the subclones, and each subclone has one.
  int near[2] = {0, 0};
  for (const AlleleFractionCluster& c : m.clusters) {
    if (c.kind != AlleleFractionCluster::kBinomial) continue;
    const bool low = std::abs(c.mean - 0.1) <= 0.03, high = std::abs(c.mean - 0.4) <= 0.03;
    EXPECT_TRUE(low || high) << c.mean << "\n" << m.metadata();
    near[0] += low;
    near[1] += high;
  }
  EXPECT_GE(near[0], 1) << m.metadata();
  EXPECT_GE(near[1], 1) << m.metadata();
  double weights = 0;
  for (const AlleleFractionCluster& c : m.clusters) weights += std::exp(c.log_weight);
  EXPECT_NEAR(weights, 1.0, 1e-9);
}

// A deep low-fraction group makes the densest peak; while it holds less
// than 10% of the weight the peak lies below the quantile and discovery
// ends without a cluster; with more it places one there.
TEST(SomaticClusteringFit, PeakBelowTheTenPercentQuantileEndsDiscovery) {
  for (int low : {100, 200}) {
    SCOPED_TRACE(low);
    SomaticClustering m(5e7);
    m.contig_order = kContigs;
    uint32_t pos = 0;
    for (int i = 0; i < low; ++i) put(m, pos++, call(100, 2000));
    for (int i = 0; i < 950; ++i) put(m, pos++, call(10, 20));
    EXPECT_EQ(m.weight_quantile(0.1), low < 105 ? 0.5 : 0.05);
    m.discover_clusters();
    EXPECT_TRUE(m.fitted);
    std::vector<double> means;
    for (const AlleleFractionCluster& c : m.clusters)
      if (c.kind == AlleleFractionCluster::kBinomial) means.push_back(c.mean);
    if (low < 105) {
      EXPECT_TRUE(means.empty()) << m.metadata();
    } else {
      ASSERT_FALSE(means.empty()) << m.metadata();
      EXPECT_NEAR(means[0], 0.05, 0.005) << m.metadata();
    }
  }
}

// One subclone: the first cluster is taken (any score beats the start), a
// second one gains less than it costs and is removed again; the weights
// return to those after the first, while the shapes the EM steps moved stay
// moved.
TEST(SomaticClusteringFit, RejectedClusterRestoresTheWeights) {
  auto model = [](int iterations) {
    SomaticClustering m(5e7);
    m.contig_order = kContigs;
    m.peak_iterations = iterations;
    std::mt19937 rng(3);
    std::binomial_distribution<int> draw(60, 0.3);
    for (uint32_t i = 0; i < 300; ++i) put(m, i, call(std::max(1, draw(rng)), 60));
    m.discover_clusters();
    return m;
  };
  const SomaticClustering one = model(1), two = model(2);
  ASSERT_EQ(one.clusters.size(), 3u) << one.metadata();
  ASSERT_EQ(two.clusters.size(), 3u) << two.metadata();
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(two.clusters[c].log_weight, one.clusters[c].log_weight) << c;
  EXPECT_NE(two.clusters[2].mean, one.clusters[2].mean) << "the second iteration's EM steps ran";
}

// The peak threshold is a weight quantile; while no quantile point is
// merged, the point of index i is the quantile of (i + 1) / 50 of the weight.
TEST(SomaticClusteringFit, WeightQuantileMeetsTheQuantilePoints) {
  SomaticClustering m(5e7);
  m.contig_order = kContigs;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> artifact(0.0, 0.5);
  for (uint32_t i = 0; i < 400; ++i) put(m, i, call(static_cast<int>(i % 97) + 1, 100 + static_cast<int>(i), 0, artifact(rng)));
  const std::vector<double> q = m.compute_af_quantiles(50);
  // Nothing merged: one point per step, the largest fraction maybe once more.
  ASSERT_GE(q.size(), 50u);
  for (int i = 0; i < 49; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.weight_quantile((i + 1) / 50.0), q[i]);
  }
  EXPECT_EQ(SomaticClustering(1e6).weight_quantile(0.1), 0.0);

  // At one depth the fractions repeat: the points thin out and stop
  // following the weight, the quantile does not.
  SomaticClustering one(5e7);
  one.contig_order = kContigs;
  for (uint32_t i = 0; i < 600; ++i) put(one, i, call(i < 300 ? 6 : 24, 60));
  EXPECT_LT(one.compute_af_quantiles(50).size(), 6u);
  EXPECT_EQ(one.weight_quantile(0.1), 0.1);
  EXPECT_EQ(one.weight_quantile(0.6), 0.4);
}

}  // namespace

// Two fitted models agree to the bit: clusters, priors and the artifact prior.
static void expectSameFit(const SomaticClustering& got, const SomaticClustering& want) {
  ASSERT_EQ(got.clusters.size(), want.clusters.size());
  for (size_t c = 0; c < want.clusters.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(got.clusters[c].alpha, want.clusters[c].alpha);
    EXPECT_EQ(got.clusters[c].beta, want.clusters[c].beta);
    EXPECT_EQ(got.clusters[c].log_weight, want.clusters[c].log_weight);
  }
  EXPECT_EQ(got.log_variant_priors, want.log_variant_priors);
  EXPECT_EQ(got.log_variant_vs_artifact_prior, want.log_variant_vs_artifact_prior);
}

// The fit spreads its per-datum loops and its clusters over a pool; every
// sum keeps the visiting order, so a pooled fit must equal the lone one to
// the bit. Enough datums to make several jobs, two subclones for discovery
// to place, and indel lengths beyond the prior table (their entries are
// made before any worker reads the table), fitted twice as the passes do.
TEST(SomaticClusteringFit, PooledFitEqualsTheLoneFit) {
  auto fitted = [](thread_coop* pool) {
    SomaticClustering m(5e7);
    m.pool = pool;
    m.peak_iterations = 2;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> artifact(0.0, 0.3);
    for (int round = 0; round < 2; ++round) {
      uint32_t pos = 0;
      for (double af : {0.08, 0.35, 0.5}) {
        std::binomial_distribution<int> draw(80, af);
        for (int i = 0; i < 2500; ++i) {
          const int indel = i % 50 == 0 ? 14 + i % 3 : (i % 7 == 0 ? -(i % 5) : 0);
          m.data[i % 3 == 0 ? "chr2" : "chr1"][pos++].push_back(call(std::max(1, draw(rng)), 80, indel, artifact(rng)));
        }
      }
      m.artifact_count = 17 + round;
      m.fit(kContigs);
    }
    return m;
  };
  const SomaticClustering lone = fitted(nullptr);
  TestPool workers(4);
  const SomaticClustering pooled = fitted(&workers.pool);
  ASSERT_GT(lone.clusters.size(), 2u) << lone.metadata();
  EXPECT_EQ(pooled.metadata(), lone.metadata());
  expectSameFit(pooled, lone);
  EXPECT_EQ(lone.log_variant_priors.count(15), 1u);
}


// The fit works on a packed copy of the datums in visiting order; the steps
// run by hand on the model's own map (contigs given out of name order,
// positions inserted backwards, several datums at one position) must give
// the same model to the bit.
TEST(SomaticClusteringFit, PackedFitEqualsTheStepsOnTheMap) {
  SomaticClustering packed(5e7);
  packed.peak_iterations = 2;
  std::mt19937 rng(9);
  for (double af : {0.1, 0.4}) {
    std::binomial_distribution<int> draw(70, af);
    for (uint32_t i = 600; i-- > 0;) {
      auto& at = packed.data[i % 2 ? "chr2" : "chr1"][i / 3];
      at.push_back(call(std::max(1, draw(rng)), 70, i % 9 == 0 ? -2 : 0, 0.01 * (i % 7)));
    }
  }
  SomaticClustering byHand = packed;
  const std::vector<std::string> order = {"chr2", "chr1"};
  packed.fit(order);
  byHand.contig_order = order;
  for (const SomaticDatum* d : byHand.visiting_order()) byHand.log_variant_prior(d->indel_length);
  byHand.discover_clusters();
  for (int32_t i = 0; i < byHand.em_steps; ++i) byHand.em_step(true);
  ASSERT_GT(byHand.clusters.size(), 2u) << byHand.metadata();
  expectSameFit(packed, byHand);
  EXPECT_TRUE(packed.data.empty());
  EXPECT_FALSE(packed.visiting_order().size());
}
