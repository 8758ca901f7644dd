// The construction-time tables of the pileup somatic caller: single-precision
// settings as their widened float values, and the tables built from them.
#include "algo/somatic/tnsnv_cache.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Checks how settings turn into the numbers and tables used for calling: the choice of the
// germline fraction, the parsing of thresholds, and the cache built from a settings object.
// Comparisons are exact on purpose, because a float widened to double is a different number from
// the same decimal written as a double. A change of precision anywhere on the way would therefore
// show up.
TEST(GermlineFrac, LargerFractionInSinglePrecision) {
  EXPECT_EQ(germline_frac(0.02f, 0.0f), 0.019999999552965164);
  EXPECT_EQ(germline_frac(0.02f, 0.1f), static_cast<double>(0.1f));
  EXPECT_EQ(germline_frac(0.3f, 0.1f), static_cast<double>(0.3f));
  EXPECT_NE(germline_frac(0.02f, 0.0f), 0.02);
}

TEST(Thresholds, DefaultIsTheWidenedFloatAndTextIsTakenAsWritten) {
  TNsnvCacheSettings settings;
  EXPECT_EQ(settings.min_normal_lod, 2.200000047683716);
  EXPECT_EQ(settings.error_rate, 0.0010000000474974513);
  EXPECT_EQ(settings.power_allele_frac, 0.30000001192092896);
  double value = 0;
  // The flag selects single precision: false keeps the double 2.2, and true rounds to float first,
  // as with 6.3 below.
  ASSERT_EQ(parse_threshold("2.2", false, &value), 0);
  EXPECT_EQ(value, 2.2);
  ASSERT_EQ(parse_threshold("6.3", true, &value), 0);
  EXPECT_EQ(value, static_cast<double>(6.3f));
  // A typo is refused, not read as 0 or as its leading number.
  for (const char* bad : {"6,3x", "abc", "", "2.2 ", "nan"}) {
    // 9 is a marker: a refused text must leave the caller's value untouched.
    value = 9;
    EXPECT_EQ(parse_threshold(bad, false, &value), EINVAL) << bad;
    EXPECT_EQ(value, 9) << bad;
  }
  // 1e300 fits a double but is far beyond the largest float, about 3.4e38, so it is out of range
  // only because single precision was asked for.
  EXPECT_EQ(parse_threshold("1e300", true, &value), ERANGE);
  EXPECT_EQ(value, 9);
}

TEST(TNsnvCache, TablesFollowTheSettings) {
  TNsnvCacheSettings settings;
  settings.max_depth = 64;
  // Larger than the other fraction, so it is the one that must reach the germline model and the
  // tumour power table.
  settings.min_cell_mutation_frac = 0.1f;
  settings.min_base_qual = 12;
  TNsnvCache cache(settings);
  EXPECT_EQ(cache.germline_fraction, static_cast<double>(0.1f));
  // The floor is inclusive: with a minimum of 12, quality 11 fails and 12 passes.
  EXPECT_EQ(cache.tables->qual_pass[11], 0);
  EXPECT_EQ(cache.tables->qual_pass[12], 1);
  ASSERT_EQ(cache.tumor_power_table.power.size(), 64u);
  ASSERT_EQ(cache.strand_power.min_alt_count.size(), 64u);
  EXPECT_EQ(cache.tumor_power_table.base_fraction, static_cast<double>(0.1f));
  EXPECT_EQ(cache.tumor_power_table.lod_threshold, static_cast<double>(6.3f));
  // The two normal tables differ only in their LOD threshold. 5.5 is exact in single precision, so
  // it needs no widened literal as 2.2 does.
  EXPECT_EQ(cache.normal_power_table.get(20), calc_normal_power(20, settings.error_rate, 2.200000047683716));
  EXPECT_EQ(cache.dbsnp_normal_power_table.get(20), calc_normal_power(20, settings.error_rate, 5.5));
  EXPECT_EQ(cache.strand_power.base_fraction, 0.0);
  EXPECT_EQ(cache.strand_power.lod_threshold, 2.0);
  EXPECT_EQ(cache.strand_power.error_scale, 1.0);
  // accumulate() adds to the array it is given, so both sides start from zeros. Equal results show
  // that the cache built its models with fractions 0.5 and 0.1f.
  double het[kNumGenotypes] = {}, want_het[kNumGenotypes] = {};
  cache.het_model.accumulate(0, 1, 30, het);
  VarAlleleDiploidModel(0.5, 0).accumulate(0, 1, 30, want_het);
  double germ[kNumGenotypes] = {}, want_germ[kNumGenotypes] = {};
  cache.germline_model.accumulate(0, 1, 30, germ);
  VarAlleleDiploidModel(static_cast<double>(0.1f), 0).accumulate(0, 1, 30, want_germ);
  for (int k = 0; k < kNumGenotypes; ++k) {
    EXPECT_EQ(het[k], want_het[k]);
    EXPECT_EQ(germ[k], want_germ[k]);
  }
}

}  // namespace
