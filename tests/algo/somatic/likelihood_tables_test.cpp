// The per-base error models: quality tables, the reference-only model and
// the diploid genotype models, checked against values worked out by hand.
#include "algo/somatic/likelihood_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Phred quality to error probability: 20 gives 0.01. Quality 0 gives exactly 1, so the chance of a
// right base is 0 and its logarithm minus infinity.
double err(int q) { return std::pow(10.0, -q / 10.0); }

TEST(LikelihoodTables, BaseCodesAndGenotypeOrder) {
  EXPECT_EQ(base_index['A'], 0);
  EXPECT_EQ(base_index['C'], 1);
  EXPECT_EQ(base_index['G'], 2);
  EXPECT_EQ(base_index['T'], 3);
  // The length 12 is given so that the string keeps its embedded NUL; without it the constructor
  // would stop there and code 0 would go untested.
  for (char c : std::string("acgtNn*-=.R\0", 12)) EXPECT_EQ(base_index[static_cast<uint8_t>(c)], 4) << c;
  EXPECT_STREQ(kBaseLetters, "ACGT");
  // Genotype of alleles j <= i is number i*(i+1)/2 + j.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) {
      // For i = 3 and j = 1 the index is 3 * 4 / 2 + 1 = 7, the text "CT", with the lower base
      // code first. The literal indices 6, 7 and 9 used further down rest on this order.
      const char* g = genotype_alleles[i * (i + 1) / 2 + j];
      EXPECT_EQ(g[0], kBaseLetters[j]);
      EXPECT_EQ(g[1], kBaseLetters[i]);
    }
}

TEST(LikelihoodTables, QualityTablesAndReferenceOnlyModel) {
  auto tables = std::make_unique<LikelihoodTables>();
  tables->init(5);
  // The list straddles both cuts: 4 and 5 around the threshold given to init, 19 and 20 around the
  // fixed one. At quality 0 the match value is log10(0), and equal infinities pass the comparison.
  for (int q : {0, 4, 5, 19, 20, 30, 60, 256}) {
    SCOPED_TRACE(q);
    double e = err(q);
    EXPECT_DOUBLE_EQ(tables->error_prob[q], e);
    EXPECT_DOUBLE_EQ(tables->other_base_log[q], std::log10(2 * e / 3));
    EXPECT_EQ(tables->qual_pass[q], q >= 5 ? 1 : 0);
    EXPECT_EQ(tables->qual_q20[q], q > 19 ? 1 : 0);
    for (int r = 0; r < 4; ++r) {
      // The read-equals-reference rule wins even when the alternate is r.
      EXPECT_DOUBLE_EQ(tables->ref_model_log[r][r][r][q], std::log10(1 - e));
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
          // An error is split over the three wrong bases: the alternate takes one third and the
          // two others together two thirds. At quality 20 that is 0.0033 and 0.0067.
          double want = b == r ? std::log10(1 - e) : b == a ? std::log10(e / 3) : std::log10(2 * e / 3);
          EXPECT_DOUBLE_EQ(tables->ref_model_log[r][a][b][q], want) << r << a << b;
        }
    }
  }
  // A second init on the same object has to overwrite the first: entry 0 was 0 under the threshold
  // of 5.
  tables->init(0);
  EXPECT_EQ(tables->qual_pass[0], 1);
}

TEST(DiploidModel, QualityZeroBasesAddNothing) {
  VarAlleleDiploidModel het(0.5, 0);
  VarAlleleDiploidModel germline(0.02f, 0);
  VarAlleleDiploidModelWithCache cached;
  cached.init(0.02f, 0);
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 4; ++b) {
      // One zeroed row per model, so that each holds just the contribution of this base. The plain
      // formula would give log10(0) for a match, hence the expected zero is a rule of its own.
      double gl[3][kNumGenotypes] = {};
      het.accumulate(static_cast<uint8_t>(r), static_cast<uint8_t>(b), 0, gl[0]);
      germline.accumulate(static_cast<uint8_t>(r), static_cast<uint8_t>(b), 0, gl[1]);
      cached.accumulate(static_cast<uint8_t>(r), static_cast<uint8_t>(b), 0, gl[2]);
      for (auto& row : gl)
        for (double v : row) EXPECT_NEAR(v, 0.0, 1e-12) << r << b;
    }
}

TEST(DiploidModel, EvenHetMixesReferenceAndAlternate) {
  VarAlleleDiploidModel het(0.5, 0);
  for (int q : {10, 20, 30, 41}) {
    double e = err(q);
    for (int r = 0; r < 4; ++r) {
      SCOPED_TRACE("q=" + std::to_string(q) + " r=" + std::to_string(r));
      double gl[kNumGenotypes] = {};
      het.accumulate(static_cast<uint8_t>(r), static_cast<uint8_t>(r), q, gl);
      for (int k = 0; k < kNumGenotypes; ++k) {
        int g1 = base_index[static_cast<uint8_t>(genotype_alleles[k][0])];
        int g2 = base_index[static_cast<uint8_t>(genotype_alleles[k][1])];
        // At quality 20 the three outcomes are log10(0.99), log10(0.495 + 0.00167) and
        // log10(0.0033), for two, one and no allele equal to the read base.
        double want = g1 == r && g2 == r   ? std::log10(1 - e)
                      : g1 == r || g2 == r ? std::log10(0.5 * (1 - e) + 0.5 * e / 3)
                                           : std::log10(e / 3);
        EXPECT_NEAR(gl[k], want, 1e-12) << genotype_alleles[k];
      }
    }
  }
}

TEST(DiploidModel, LowFractionWeightsTheNonReferenceAllele) {
  const double f = 0.05;
  VarAlleleDiploidModel model(f, 0);
  double e = err(30);
  // Reference C (1), read base T (3).
  double gl[kNumGenotypes] = {};
  model.accumulate(1, 3, 30, gl);
  // The fraction f goes to the allele that differs from the reference: 0.95 * 0.000333 + 0.05 *
  // 0.999 = 0.0503. With no reference allele, as in AT, both weigh one half.
  EXPECT_NEAR(gl[7], std::log10((1 - f) * e / 3 + f * (1 - e)), 1e-12);  // CT
  EXPECT_NEAR(gl[6], std::log10(0.5 * e / 3 + 0.5 * (1 - e)), 1e-12);    // AT: no reference allele
  EXPECT_NEAR(gl[9], std::log10(1 - e), 1e-12);                          // TT
  // Accumulation adds to what is there.
  double again[kNumGenotypes];
  // Starting from 1.5 tells adding from overwriting, which rows starting at zero cannot.
  for (int k = 0; k < kNumGenotypes; ++k) again[k] = 1.5;
  model.accumulate(1, 3, 30, again);
  for (int k = 0; k < kNumGenotypes; ++k) EXPECT_NEAR(again[k], 1.5 + gl[k], 1e-12);
}

TEST(DiploidModel, ExtraErrorSpreadsOverTheOtherBases) {
  const double x = 0.01;
  double out[4];
  base_log_probs(2, 20, x, out);
  double e = err(20);
  double match = 1 - e, other = e / 3;
  // An extra error moves x / 3 of the weight to each other base. Here the matching base gets
  // 0.980133 and each other one 0.006622, so the four still sum to 1.
  EXPECT_NEAR(out[2], std::log10((1 - x) * match + 3 * (x / 3) * other), 1e-12);
  EXPECT_NEAR(out[0], std::log10((1 - x) * other + (x / 3) * match + 2 * (x / 3) * other), 1e-12);
  base_log_probs(2, 0, x, out);
  for (double v : out) EXPECT_NEAR(v, 0.0, 1e-12);
}

TEST(DiploidModelWithCache, EqualsTheComputingModelEverywhere) {
  // The single-precision 0.02 widened to double is not the double 0.02, so that very value is
  // tried as well.
  for (double f : {0.5, static_cast<double>(0.02f), 0.3}) {
    SCOPED_TRACE(f);
    VarAlleleDiploidModel model(f, 0);
    VarAlleleDiploidModelWithCache cached;
    cached.init(f, 0);
    for (int r = 0; r < 4; ++r)
      for (int b = 0; b < 4; ++b)
        for (int q = 0; q < kNumQuals; ++q) {
          // Both rows start at zero and are compared exactly, not within a tolerance: the cache
          // has to hold the same doubles the model computes.
          double want[kNumGenotypes] = {}, got[kNumGenotypes] = {};
          model.accumulate(static_cast<uint8_t>(r), static_cast<uint8_t>(b), q, want);
          cached.accumulate(static_cast<uint8_t>(r), static_cast<uint8_t>(b), q, got);
          for (int k = 0; k < kNumGenotypes; ++k)
            ASSERT_EQ(got[k], want[k]) << r << b << " q=" << q << " " << genotype_alleles[k];
        }
  }
}

}  // namespace
