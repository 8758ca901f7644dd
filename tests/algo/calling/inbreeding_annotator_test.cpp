/*
 * Checks the excess-heterozygosity p-value and the inbreeding coefficients of a site. The p-value
 * is compared with an independent long double sum over the whole distribution, first on small
 * tables and then on 100,000 samples. The later tests go through annotate with near-certain
 * genotype likelihoods, so that the expected coefficients can be worked out by hand from genotype
 * counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "annotator_test_util.h"
#include "base/math/log_math.h"

namespace {

// Mid-p of the heterozygote count straight from the Hardy-Weinberg
// distribution P(h) ~ n! / (homRare! h! homCommon!) 2^h, in long double.
long double oracle_pvalue(int64_t homRef, int64_t het, int64_t homAlt) {
  const int64_t n = homRef + het + homAlt;
  // Each het carries one rare allele and each rare homozygote two. With this total fixed, the het
  // count can change only in steps of two, which is why the loops start at rare % 2.
  const int64_t rare = het + 2 * std::min(homRef, homAlt);
  auto logp = [&](int64_t h) {
    int64_t hr = (rare - h) / 2, hc = n - h - hr;
    return -lgammal(hr + 1.0L) - lgammal(h + 1.0L) - lgammal(hc + 1.0L) + h * logl(2.0L);
  };
  // Dividing by the largest term before expl keeps large tables from underflowing to zero; the
  // factor cancels in tail / sum, as does the omitted n!.
  long double top = -INFINITY;
  for (int64_t h = rare % 2; h <= rare; h += 2) top = std::max(top, logp(h));
  long double sum = 0, tail = 0;
  for (int64_t h = rare % 2; h <= rare; h += 2) {
    long double p = expl(logp(h) - top);
    sum += p;
    // The observed count enters with half its weight. For 5, 5, 0 the terms at h = 1, 3, 5 are
    // about 0.000198, 0.001852 and 0.002222, so p = 0.001111 / 0.004272 = 0.26006.
    if (h == het) tail += 0.5L * p;
    if (h > het) tail += p;
  }
  return tail / sum;
}

double excess_het(int32_t a, int32_t b, int32_t c) {
  // The tested function may reorder the array it is given, so the counts go in as a local copy.
  int32_t counts[3] = {a, b, c};
  return InbreedingAnnotator::excessHetPValue(counts);
}

}  // namespace

TEST(ExcessHet, ExactTestAgainstTheDistribution) {
  struct Case {
    int32_t homRef, het, homAlt;
    const char* phred;  // -10 log10 p as written
  } cases[] = {
      {10, 0, 0, "3.0103"}, {0, 0, 10, "3.0103"}, {5, 5, 0, "5.8492"}, {0, 5, 5, "5.8492"},
      {3, 4, 3, "1.2576"},  {0, 10, 0, "25.5733"}, {1, 0, 0, "3.0103"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.homRef << "," << c.het << "," << c.homAlt);
    int32_t counts[3] = {c.homRef, c.het, c.homAlt};
    double p = InbreedingAnnotator::excessHetPValue(counts);
    EXPECT_LE(counts[0], counts[2]);  // smaller homozygous count first
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", -10 * std::log10(p));
    EXPECT_STREQ(buf, c.phred);
    // With fewer than two rare alleles a single het count is possible, so p is 0.5 and the phred
    // text 3.0103 already pins it.
    if (c.het + 2 * std::min(c.homRef, c.homAlt) >= 2) {
      EXPECT_NEAR(p, static_cast<double>(oracle_pvalue(c.homRef, c.het, c.homAlt)), 1e-12);
    }
  }
  EXPECT_NEAR(excess_het(5, 5, 0), 0.26006, 1e-5);
}

TEST(ExcessHet, HundredThousandSamplesMatchTheOracle) {
  std::mt19937 rng(7);
  struct Case {
    int32_t homRef, het, homAlt;
  } cases[] = {{25000, 50000, 25000}, {24900, 50300, 24800}, {81000, 18000, 1000}, {98000, 1990, 10},
               {30000, 40000, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.homRef << "," << c.het << "," << c.homAlt);
    long double want = oracle_pvalue(c.homRef, c.het, c.homAlt);
    double got = excess_het(c.homRef, c.het, c.homAlt);
    // A ratio means little near the bottom of the double range, so such a case only has to come
    // out tiny.
    if (want > 1e-300L) {
      EXPECT_NEAR(got / static_cast<double>(want), 1.0, 1e-9);
    } else {
      EXPECT_LT(got, 1e-290);
    }
  }
  for (int round = 0; round < 50; ++round) {
    int32_t het = static_cast<int32_t>(rng() % 60000);
    // het stays below 60000, so the modulus is at least 40001 and homAlt at least 1. The fixed
    // seed repeats the same tables on each run.
    int32_t homRef = static_cast<int32_t>(rng() % (100000 - het));
    int32_t homAlt = 100000 - het - homRef;
    long double want = oracle_pvalue(homRef, het, homAlt);
    if (want < 1e-250L) continue;
    EXPECT_NEAR(excess_het(homRef, het, homAlt) / static_cast<double>(want), 1.0, 1e-9)
        << homRef << "," << het << "," << homAlt;
  }
}

TEST(InbreedingAnnotator, CoefficientsNeedTenDiploidSamples) {
  struct Case {
    const char* name;
    std::vector<std::string> alts;
    // per sample: genotype allele counts and the index of the certain genotype
    std::vector<std::pair<std::vector<int>, int>> calls;
    std::string expected;
  };
  std::vector<std::pair<std::vector<int>, int>> tenHets(10, {{1, 1}, 1}), nineHets(9, {{1, 1}, 1});
  std::vector<std::pair<std::vector<int>, int>> twoAltHet(9, {{2, 0, 0}, 0});
  // Genotypes run 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so index 4 is the het of both ALTs. Counted as
  // hom-alt, it gives 9, 0, 1: no hets where 1.8 are expected, hence a coefficient of 1. Per ALT
  // it is one het among 20 alleles: 1 - 1 / (0.95 x 20 x 0.05) = -0.0526.
  twoAltHet.push_back({{0, 1, 1}, 4});
  std::vector<std::pair<std::vector<int>, int>> droppedMiddle(10, {{1, 0, 1}, 3});
  std::vector<std::pair<std::vector<int>, int>> tenHomRef(10, {{2}, 0});
  Case cases[] = {
      {"ten certain hets", {"G"}, tenHets, "InbreedingCoeff=-1.0000;AS_InbreedingCoeff=-1.0000;ExcessHet=25.5733"},
      {"nine certain hets", {"G"}, nineHets, "ExcessHet=22.7857"},
      {"het of two alts counts as hom-alt", {"G", "T"}, twoAltHet,
       "InbreedingCoeff=1.0000;AS_InbreedingCoeff=-0.0526,-0.0526;ExcessHet=0.1158"},
      {"no variant", {}, tenHomRef, ""},
  };
  auto a = annotator_for("ExcessHet");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", c.alts, c.calls.size());
    const size_t n = c.alts.size() + 1;
    for (size_t s = 0; s < c.calls.size(); ++s) {
      // n alleles have n(n + 1) / 2 diploid genotypes. At log10 -100 the others weigh practically
      // nothing beside the chosen one at 0.
      std::vector<double> lk(n * (n + 1) / 2, -100.0);
      lk.at(static_cast<size_t>(c.calls[s].second)) = 0;
      site.call(s, c.calls[s].first, lk);
    }
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}

// With the middle ALT dropped, its genotypes take no part and the
// allele-specific list has one value per retained ALT.
TEST(InbreedingAnnotator, DroppedAltIsSkipped) {
  auto a = annotator_for("ExcessHet");
  AnnotSite site("A", {"G", "", "T"}, 10);
  // 10 alleles: genotypes over 4 alleles; 0/3 is index 6, 0/1 index 1
  for (size_t s = 0; s < 10; ++s) {
    std::vector<double> lk(10, -100.0);
    lk[s < 5 ? 1 : 6] = 0;
    std::vector<int> gt(4, 0);
    gt[0] = 1;
    gt[s < 5 ? 1 : 3] = 1;
    site.call(s, gt, lk);
  }
  VCFRecord rec;
  a->annotate(rec, site.ctx);
  ASSERT_EQ(rec.info["AS_InbreedingCoeff"].size(), 2u);
  // each ALT: 5 hets among 20 alleles, m = 0.25: 1 - 5 / (0.75 x 20 x 0.25)
  EXPECT_EQ(rec.info["AS_InbreedingCoeff"][0], "-0.3333");
  EXPECT_EQ(rec.info["AS_InbreedingCoeff"][1], "-0.3333");
  // Across both ALTs all ten samples are het, with REF at frequency 0.5: 1 - 10 / 5 = -1.
  EXPECT_EQ(rec.info["InbreedingCoeff"][0], "-1.0000");
}
