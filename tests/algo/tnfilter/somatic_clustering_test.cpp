/*
 * Checks the somatic clustering model through its open fields: the priors and clusters it starts
 * with, the likelihoods and posteriors it computes, what it keeps from a record, and how two
 * models merge. Records are written as VCF text, parsed and handed to accumulate, which files
 * datums in data by contig and then position, while likely artifacts just raise artifact_count. A
 * model must be set shared before several threads query it, because an unshared one adds unknown
 * indel lengths to its prior map during lookup.
 */
#include "algo/tnfilter/somatic_clustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"
#include "support/printed_test_util.h"

namespace {

using tnf::line;
using tnf::parse;

// TLOD is a base-10 logarithm in the record but a natural one in the model, so TLOD=5 is stored as
// 5 * ln 10, about 11.51.
const double kLn10 = std::log(10.0);

TEST(SomaticClustering, FreshModelPriorsClustersAndMetadata) {
  SomaticClustering m(1e6);
  ASSERT_EQ(m.log_variant_priors.size(), 21u);
  // Key 0 is the SNV, negative keys are deletions and positive keys insertions; lengths -10 to 10
  // make up the 21 entries.
  for (const auto& [k, v] : m.log_variant_priors) EXPECT_EQ(v, k == 0 ? std::log(1e-6) : std::log(1e-7)) << k;
  EXPECT_EQ(m.log_variant_vs_artifact_prior, std::log(0.1));
  ASSERT_EQ(m.clusters.size(), 2u);

  std::string golden;
  // Lines come in ascending key order, with ln(1e-7) = -16.11809565 for an indel and ln(1e-6) =
  // -13.81551056 for the SNV.
  for (int k = -10; k <= -1; ++k)
    golden += "#<METADATA>Ln prior of deletion of length " + std::to_string(k) + "=-16.11809565\n";
  golden += "#<METADATA>Ln prior of SNV=-13.81551056\n";
  for (int k = 1; k <= 10; ++k)
    golden += "#<METADATA>Ln prior of insertion of length " + std::to_string(k) + "=-16.11809565\n";
  golden +=
      "#<METADATA>Background beta-binomial cluster=weight = 1.0100, alpha = 1.00, beta = 1.00\n"
      "#<METADATA>High-AF beta-binomial cluster=weight = 0.0100, alpha = 10.00, beta = 1.00\n";
  EXPECT_EQ(printed([&](FILE* f) { m.write_metadata(f); }), golden);

  // The weight goes in as a logarithm and is printed as a plain number, so ln 0.5 shows as 0.5000.
  m.clusters.push_back(AlleleFractionCluster::binomial(0.25, std::log(0.5)));
  EXPECT_NE(m.metadata().find("#<METADATA>Binomial cluster=weight = 0.5000, mean = 0.250\n"), std::string::npos);
}

TEST(SomaticClustering, BinomialClusterShapes) {
  AlleleFractionCluster c = AlleleFractionCluster::binomial(0.99, 0);
  // The shape keeps the requested mean: alpha / (alpha + beta) = 99.01 / 100.0101 = 0.99.
  EXPECT_EQ(c.alpha, 99.01000000000009);
  EXPECT_EQ(c.beta, 1.0001010101010053);
  // Means above 0.99 are held at 0.99, so 0.995 yields the very same alpha.
  AlleleFractionCluster high = AlleleFractionCluster::binomial(0.995, 0);
  EXPECT_EQ(high.mean, 0.99);
  EXPECT_EQ(high.alpha, c.alpha);
  EXPECT_DOUBLE_EQ(c.log_normaliser, std::lgamma(c.alpha + c.beta) - std::lgamma(c.alpha) - std::lgamma(c.beta));
}

TEST(SomaticClustering, VariantPriorsAndPosterior) {
  SomaticClustering m(1e6);
  // Lookup cuts the stored SNV prior to a third (1e-6 / 3), while indel priors come back as
  // stored.
  EXPECT_DOUBLE_EQ(m.log_variant_prior(0), std::log(1e-6) - std::log(3.0));
  EXPECT_EQ(m.log_variant_prior(-3), std::log(1e-7));
  EXPECT_EQ(m.log_variant_prior(25), std::log(1e-7));
  // Length 25 lies outside the initial range; asking for it has added it to the map.
  EXPECT_EQ(m.log_variant_priors.count(25), 1u);

  SomaticClustering shared(1e6);
  // A shared model gives the same default for an unknown length but leaves the map as it was.
  shared.setShared(true);
  EXPECT_EQ(shared.log_variant_prior(25), std::log(1e-7));
  EXPECT_EQ(shared.log_variant_priors.count(25), 0u);

  // Even odds and a prior of one half give 0.5. Infinite odds must come out as exactly 0 or 1, not
  // as NaN.
  EXPECT_NEAR(posterior_not_somatic(0, std::log(0.5)), 0.5, 1e-12);
  EXPECT_EQ(posterior_not_somatic(INFINITY, std::log(1e-6)), 0.0);
  EXPECT_EQ(posterior_not_somatic(-INFINITY, std::log(1e-6)), 1.0);
  EXPECT_GT(posterior_not_somatic(-50, std::log(1e-6)), 0.999999);
  EXPECT_LT(posterior_not_somatic(50, std::log(1e-6)), 1e-6);

  // Without reads both clusters have likelihood 1, which leaves the sum of their weights: ln(1.01
  // + 0.01) = ln 1.02.
  EXPECT_NEAR(m.log_likelihood(0, 0), std::log(1.01 + 0.01), 1e-12);
  std::vector<double> r = m.cluster_responsibilities(30, 60);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[0] + r[1], 1.0, 1e-12);
}

struct Accumulated {
  int artifacts;
  std::vector<SomaticDatum> datums;
};

// Uses a new model per call, so counts never carry over between cases, and copies the datums out
// because the model dies on return.
Accumulated accumulate(const std::string& text, std::vector<double> art, std::vector<double> non) {
  SomaticClustering m(1e6);
  auto l = parse(text);
  m.accumulate(l->get(), "TUMOR", art, non);
  Accumulated out{m.artifact_count, {}};
  for (const auto& [contig, positions] : m.data)
    for (const auto& [pos, datums] : positions) out.datums.insert(out.datums.end(), datums.begin(), datums.end());
  return out;
}

TEST(SomaticClustering, AccumulateStoresAllelesThatMayBeSomatic) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<double> art, non;
    int artifacts;
    size_t stored;
  };
  // Both cuts are strict: 0.95 drops the allele and exactly 0.9 keeps it. Only an artifact
  // probability above the cut raises the count.
  const Case cases[] = {
      {"no AD", line("A", "G", "TLOD=5", "AD", ".", "10,0"), {0.1}, {0.1}, 0, 0},
      {"no TLOD", line("A", "G", "MBQ=30,30", "AD", "10,5", "10,0"), {0.1}, {0.1}, 0, 0},
      {"artifact above 0.9 is counted", line("A", "G", "TLOD=5", "AD", "10,5", "10,0"), {0.95}, {0.1}, 1, 0},
      {"non-somatic above 0.9 is not counted", line("A", "G", "TLOD=5", "AD", "10,5", "10,0"), {0.5}, {0.95}, 0, 0},
      {"exactly 0.9 is stored", line("A", "G", "TLOD=5", "AD", "10,5", "10,0"), {0.9}, {0.9}, 0, 1},
      {"depth 0 carries no fraction", line("A", "G", "TLOD=3", "AD", "0,0", "10,0"), {0.1}, {0.1}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accumulated a = accumulate(c.line, c.art, c.non);
    EXPECT_EQ(a.artifacts, c.artifacts);
    EXPECT_EQ(a.datums.size(), c.stored);
  }

  Accumulated a = accumulate(line("AC", "A,<NON_REF>", "TLOD=5,0", "AD", "10,5,3", "10,0,0"), {0.2, 0.2}, {0.5, 0.5});
  ASSERT_EQ(a.datums.size(), 1u);
  const SomaticDatum& d = a.datums[0];
  EXPECT_DOUBLE_EQ(d.tlod, 5 * kLn10);
  EXPECT_EQ(d.alt_count, 5);
  EXPECT_EQ(d.depth, 15);  // the symbolic allele's reads left out
  EXPECT_EQ(d.artifact_prob, 0.2);
  EXPECT_EQ(d.indel_length, -1);
  // The two probabilities combine as independent causes: 1 - (1 - 0.2) * (1 - 0.5) = 0.6.
  EXPECT_DOUBLE_EQ(d.non_somatic_prob, 0.6);

  SomaticClustering m(1e6);
  // Two ALTs need three AD values and the tumour has two. The error must come before anything is
  // stored, hence the check for empty data.
  auto bad = parse(line("A", "G,T", "TLOD=5,6", "AD", "10,5", "10,0"));
  try {
    m.accumulate(bad->get(), "TUMOR", {0.1, 0.1}, {0.1, 0.1});
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Invalid VCF format with inconsistent number of fields at chr1:99");
  }
  EXPECT_TRUE(m.data.empty());
}

// Merging by copy and by taking the other model apart give the same model.
TEST(SomaticClustering, MergeAppendsBehindAndTakesPriors) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving" : "copying");
    SomaticClustering a(1e6), b(1e6);
    auto l1 = parse(line("A", "G", "TLOD=5", "AD", "10,5", "10,0"));
    auto l2 = parse(line("A", "G", "TLOD=7", "AD", "10,6", "10,0"));
    auto l3 = parse(line("A", "G", "TLOD=8", "AD", "10,7", "10,0", 150));
    a.accumulate(l1->get(), "TUMOR", {0.1}, {0.1});
    b.accumulate(l2->get(), "TUMOR", {0.1}, {0.1});
    // This allele is over the artifact cut, so it adds to b's count and leaves no datum.
    b.accumulate(l1->get(), "TUMOR", {0.95}, {0.1});
    b.accumulate(l3->get(), "TUMOR", {0.1}, {0.1});
    b.log_variant_priors[0] = -5;
    b.log_variant_priors[40] = -9;
    b.clusters.push_back(AlleleFractionCluster::binomial(0.3, -1));
    if (moving)
      a.merge(std::move(b));
    else
      a.merge(b);
    const std::vector<SomaticDatum>& at = a.data.at("chr1").at(99);
    // The receiving model's datums stay in front and the other's follow, at a position both models
    // hold.
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0].alt_count, 5);
    EXPECT_EQ(at[1].alt_count, 6);
    ASSERT_EQ(a.data.at("chr1").count(149), 1u);
    EXPECT_EQ(a.data.at("chr1").at(149).at(0).alt_count, 7);
    EXPECT_EQ(a.log_variant_priors[0], -5);
    EXPECT_EQ(a.log_variant_priors[40], -9);
    EXPECT_EQ(a.artifact_count, 1);
    // The cluster pushed onto b is not taken over; priors, datums and the artifact count are.
    EXPECT_EQ(a.clusters.size(), 2u);
  }
}

// The predicting pass shares one model among its threads.
TEST(SomaticClustering, SharedModelAnswersThreadsAsItAnswersOne) {
  SomaticClustering m(1e6);
  m.clusters.push_back(AlleleFractionCluster::binomial(0.3, std::log(0.2)));
  m.setShared(true);
  const auto priors = m.log_variant_priors;
  auto answers = [&](int from, int step) {
    std::vector<double> out;
    for (int i = from; i < 2000; i += step) {
      // Indel lengths here and in the lookup above run past the stored -10 to 10, so the threads
      // also meet lengths the map lacks.
      SomaticDatum d{0.5 * (i % 40), i % 30, 30 + i % 50, 0.1, i % 31 - 15, 0.2};
      out.push_back(m.log_likelihood(i % 30, 30 + i % 50));
      out.push_back(m.log_variant_prior(i % 61 - 30));
      out.push_back(m.probability_of_sequencing_error(d));
    }
    return out;
  };
  // Both passes cut the work into the same eight slices, so they compare element by element. The
  // outer vectors are sized first, so each thread assigns only its own entry.
  std::vector<std::vector<double>> serial(8), parallel(8);
  for (int t = 0; t < 8; ++t) serial[t] = answers(t, 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { parallel[t] = answers(t, 8); });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(parallel, serial);
  EXPECT_EQ(m.log_variant_priors, priors);
}

}  // namespace
