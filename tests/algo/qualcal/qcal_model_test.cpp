// The empirical-quality estimate, the platform names, and the cycle and
// context covariates that counting and applying compute alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/qualcal/qcal_model.h"
#include "base/exception.h"

namespace {

// Feeds small hand-worked inputs to the quality model and compares the results exactly. The cycle
// and context functions fill caller-owned arrays with one index per base, so the tests turn those
// indexes back into signed cycles or letters before comparing. The platform ids checked early on
// also steer the cycle count later: 0 counts bases, 5 counts flows. The last test reads and prints
// the argument rows.
TEST(QCalModel, EmpiricalQualityMatchesHandComputedValues) {
  struct Case {
    const char* name;
    int64_t obs;
    double prior;
    double errors;
    double expected;
  } cases[] = {
      // Equal truncated distance for Q 30 and 31: the lower one wins.
      {"prior 30.4 no data", 0, 30.4, 0, 30},
      {"prior 30.6 no data", 0, 30.6, 0, 30},
      // Q 0 scores -DBL_MAX, so 1 wins below 1.
      {"prior 0.2", 0, 0.2, 0, 1},
      {"prior 2.7", 0, 2.7, 0, 3},
      // Never above 60; a prior of 80 or more leaves every score at -DBL_MAX.
      {"prior 70", 0, 70, 0, 60},
      {"prior 79", 0, 79, 0, 60},
      {"prior 80", 1000, 80, 10, 0},
      {"prior 85", 0, 85, 0, 0},
      // One error in a hundred is Q20 whatever the prior says nearby.
      {"1% errors", 1000000, 30, 10000, 20},
      // Huge counts are scaled down to 2^31 - 2 observations.
      {"scaled", 4000000000LL, 30, 40000000, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case passes 93 as the second argument, yet the results stop at 60. A prior of 79 is 19
    // away from 60 and can still score; 80 is 20 away and cannot, so 0 comes back even with 1000
    // observations.
    EXPECT_EQ(calcEmpiricalQuality(c.obs, 93, c.prior, c.errors), c.expected);
  }
}

// A name can hold two known words, so precedence matters: ILLUMINA454 must give 5, not 0. Unknown
// and null names give -1.
TEST(QCalModel, PlatformNamesMatchAsUpperCasedSubstrings) {
  struct Case {
    const char* pl;
    int id;
  } cases[] = {{"illumina", 0}, {"HiSeq-Illumina", 0}, {"LS454", 5}, {"ILLUMINA454", 5}, {"SOLID", 1},
               {"ONT", -1},     {"PacBio", 2},       {"DNBSEQ", 3}, {"IONTORRENT", 6}, {nullptr, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pl ? c.pl : "null");
    EXPECT_EQ(platformIdOf(c.pl), c.id);
  }
}

std::vector<int> cycles(const std::string& bases, int platform, bool second, bool reverse, bool gap, int maxCycle = 500) {
  const int L = static_cast<int>(bases.size());
  std::vector<int> m(L), g(L);
  // An index is the cycle plus maxCycle. With the default 500, cycle -500 is index 0, cycle 500 is
  // index 1000, and 1001 stands for no cycle.
  computeCycleCovariate(reinterpret_cast<const uint8_t*>(bases.data()), L, platform, second, reverse, -maxCycle,
                        maxCycle, 2 * maxCycle + 1, maxCycle, m.data(), g.data());
  std::vector<int> out = gap ? g : m;
  // As cycle values, the no-cycle index as 0.
  for (int& v : out) v = v == 2 * maxCycle + 1 ? 0 : v - maxCycle;
  // A real cycle of 0 would look the same as no cycle here; the expected cycles start at 1 or -1,
  // so the two do not mix.
  return out;
}

// On platform 0 an indel cycle needs four bases on either side: ten bases leave cycles 5 and 6,
// eight leave none. Platform 5 counts flows in the order T, A, C, G, so TTACG is cycle 1 and the
// next T opens cycle 2; it has no such cushion.
TEST(QCalModel, CyclesFollowStrandPairAndPlatform) {
  struct Case {
    const char* name;
    std::string bases;
    int platform;
    bool second, reverse, gap;
    std::vector<int> expected;
  } cases[] = {
      {"forward", "ACGTA", 0, false, false, false, {1, 2, 3, 4, 5}},
      {"reverse", "ACGTA", 0, false, true, false, {5, 4, 3, 2, 1}},
      {"second of pair", "ACGTA", 0, true, false, false, {-1, -2, -3, -4, -5}},
      {"second reverse", "ACGTA", 0, true, true, false, {-5, -4, -3, -2, -1}},
      {"indel cushions", "ACGTACGTAC", 0, false, false, true, {0, 0, 0, 0, 5, 6, 0, 0, 0, 0}},
      {"short read has no indel cycles", "ACGTACGT", 0, false, false, true, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"flow order", "TTACGT", 5, false, false, false, {1, 1, 1, 1, 1, 2}},
      {"flow second of pair", "TTACGT", 5, true, false, false, {-1, -1, -1, -1, -1, -2}},
      {"flow reverse reads backwards", "TGCATT", 5, false, true, false, {2, 1, 1, 1, 1, 1}},
      {"flow N steps", "TNA", 5, false, false, false, {1, 2, 3}},
      {"flow indels share cycles", "TTACGT", 5, false, false, true, {1, 1, 1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cycles(c.bases, c.platform, c.second, c.reverse, c.gap), c.expected);
  }
}

TEST(QCalModel, ReadLongerThanMaxCycleIsRefused) {
  const std::string read(501, 'A');
  try {
    cycles(read, 0, false, false, false);
    FAIL() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(),
                 "Error: cycle 501 exceeding the maximum allowed: 500, please use the --cycle_val_max argument to "
                 "increase the maximum allowed value, which will increase the memory consumption");
  }
  EXPECT_EQ(cycles(read, 0, false, false, false, 1000)[500], 501);
  // Four bases are far below the limit, so it is platform id 4 itself that is refused.
  EXPECT_THROW(cycles("ACGT", 4, false, false, false), InvalidArgument);
}

TEST(QCalModel, ContextsEndWithTheBaseInSequencingOrder) {
  struct Case {
    const char* name;
    std::string bases;
    std::string quals;  // Phred + 33
    int k;
    bool reverse;
    std::vector<std::string> expected;  // "" = no context
  } cases[] = {
      {"forward", "ACGT", "IIII", 2, false, {"", "AC", "CG", "GT"}},
      // Reverse: complements of the base and the next, read backwards.
      {"reverse", "ACGT", "IIII", 2, true, {"GT", "CG", "AC", ""}},
      {"N breaks contexts", "ACNGT", "IIIII", 2, false, {"", "AC", "", "", "GT"}},
      {"low-quality tails have none", "ACGTAC", "#IIII#", 2, false, {"", "", "CG", "GT", "TA", ""}},
      {"all quality 2 or less", "ACGT", "####", 2, false, {"", "", "", ""}},
      {"indel context of three", "ACGTA", "IIIII", 3, false, {"", "", "ACG", "CGT", "GTA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int L = static_cast<int>(c.bases.size());
    std::vector<uint8_t> q;
    for (int i = 0; i < L; i++) q.push_back(static_cast<uint8_t>(c.quals[i] - 33));
    int start = 0, span = 0;
    // The usable stretch comes from the qualities alone. In #IIII# it starts at the second base,
    // which has no usable base before it, so the first context is CG at the third.
    quality_tail(q.data(), L, kTailQual, start, span);
    std::vector<int> ctx(L);
    computeContextCovariate(L, c.k, reinterpret_cast<const uint8_t*>(c.bases.data()), start, span, c.reverse,
                            ctx.data());
    std::vector<std::string> got;
    // Two bits per base give 16 contexts for k = 2 and 64 for k = 3, so the value just past the
    // last index marks a base without a context.
    for (int v : ctx) got.push_back(v == (1 << (2 * c.k)) ? "" : context_text(v, c.k));
    EXPECT_EQ(got, c.expected);
  }
  // The first letter sits in the lowest two bits. With A = 0 and C = 1, CA is 1 + 4 * 0 = 1 and AC
  // is 0 + 4 * 1 = 4.
  EXPECT_EQ(context_text(1, 2), "CA");
  EXPECT_EQ(context_text(4, 2), "AC");
  EXPECT_EQ(context_index("CA", 2), 1);
  EXPECT_EQ(context_index("ac", 2), 4);
  // A star counts as A, so this is the index of AC. An N or a text of the wrong length gives -1
  // instead.
  EXPECT_EQ(context_index("*C", 2), 4);
  EXPECT_EQ(context_index("AN", 2), -1);
  EXPECT_EQ(context_index("ACG", 2), -1);
}

TEST(QCalModel, ArgumentRowsReadBackAndDefaultsPrint) {
  QCalArguments a;
  const std::string rows = a.argumentRows();
  for (const char* row : {"binary_tag_name\tnull\n", "default_platform\tnull\n", "force_platform\tnull\n",
                          "deletions_default_quality\t45\n", "mismatches_default_quality\t-1\n",
                          "no_standard_covs\tfalse\n", "quantizing_levels\t16\n", "maximum_cycle_value\t500\n"}) {
    // Each row ends in its newline, so a value of 5000 would not pass for 500.
    EXPECT_NE(rows.find(row), std::string::npos) << row;
  }
  EXPECT_TRUE(a.parseArgument("maximum_cycle_value\t100"));
  EXPECT_EQ(a.maximum_cycle_value, 100);
  EXPECT_FALSE(a.parseArgument("no_standard_covs\tyes"));
  EXPECT_TRUE(a.parseArgument("recalibration_report\tanything"));
  EXPECT_TRUE(a.parseArgument("indels_context_size\tnull"));
  // The value null is accepted but leaves the default of 3 in place.
  EXPECT_EQ(a.indels_context_size, 3);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(a.parseArgument("one\ttwo\tthree"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: there should be 2 tokens in this line: one\ttwo\tthree\n");
}

}  // namespace
