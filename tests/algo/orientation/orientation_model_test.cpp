/*
 * Compares the model's probabilities with separate log-gamma arithmetic, and its prior tables with
 * expected text and error messages. The posterior of a site needs two parts of a model: priors,
 * set by initLearning() or read by loadPriors(), and distributions, which a loaded model gets from
 * initDistributions(). A learning model holds the 32 canonical contexts, while a table and a model
 * loaded from it hold all 64, so writing has to mirror rows. Failures are told apart by exception
 * type as well as by message.
 */
#include "algo/orientation/orientation_model.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <numeric>

#include "algo/orientation/orientation_contexts.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"

using namespace orientation;

namespace {

// The log of C(n, k) * B(k + a, n - k + b) / B(a, b), for 0 <= k <= n. With a = 1, b = 9, n = 1
// and k = 0 it is ln 0.9, the chance of no success at a mean rate of 0.1. It shares no code with
// BetaBinomial, so the tests compare two separate calculations.
double ln_beta_binomial(double a, double b, int n, int k) {
  return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + std::lgamma(k + a) +
         std::lgamma(n - k + b) - std::lgamma(n + a + b) - (std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b));
}

OrientationModel learning_model() {
  OrientationModel m;
  m.initLearning();
  return m;
}

std::string data(const std::string& name) { return std::string(QM_TEST_DATA_DIR) + "/orientation/" + name; }

}  // namespace

TEST(BetaBinomial, LogProbOverATable) {
  struct Case {
    double alpha, beta;
    int n, k;
  } cases[] = {{1, 9, 30, 0},     {1, 9, 30, 1},     {1, 9, 30, 30},    {100, 1, 5, 5},     {1, 100, 5, 0},
               {3, 10000, 500, 0}, {10000, 3, 500, 500}, {10000, 3, 500, 490}, {5, 5, 200, 100}, {2, 5, 0, 0},
               {10, 10, 1, 1},    {2, 5, 2000, 600}};
  // Once another user has grown the shared log-factorial table, the binomial
  // coefficient comes from its running sum rather than lgamma, whose rounding
  // grows with n; the result must then agree as closely as the log-gamma
  // terms themselves are known. Growing it here makes the test take the same
  // path whichever tests ran before it in the process.
  init_log10_tables(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alpha << "," << c.beta << "," << c.n << "," << c.k);
    BetaBinomial b;
    b.setParams(c.alpha, c.beta);
    const double expected = ln_beta_binomial(c.alpha, c.beta, c.n, c.k);
    // The allowance grows with ln n!: it is 1e-14 for n = 0 and about 1.3e-10 for n = 2000, where
    // ln n! is near 13206.
    EXPECT_NEAR(b.logProb(c.n, c.k), expected, 1e-14 * (1 + std::lgamma(c.n + 1.0)));
    // Exact equality: the shortcut for no successes has to return the same double as the general
    // formula.
    EXPECT_EQ(b.logProbNoSuccess(c.n), b.logProb(c.n, 0));
  }
}

TEST(BetaBinomial, ADistributionAndItsDomain) {
  BetaBinomial b;
  b.setParams(2, 5);
  double total = 0;
  for (int k = 0; k <= 40; ++k) total += std::exp(b.logProb(40, k));
  EXPECT_NEAR(total, 1.0, 1e-12);
  // Counts outside 0 to n give NaN and no exception, so a caller that adds up such values ends
  // with NaN in its total.
  EXPECT_TRUE(std::isnan(b.logProb(5, -1)));
  EXPECT_TRUE(std::isnan(b.logProb(5, 6)));
}

TEST(OrientationModel, DistributionsOfTheDefaults) {
  OrientationModel m;
  m.initDistributions();
  ASSERT_EQ(m.afDistributions.size(), 12u);
  ASSERT_EQ(m.f1r2Distributions.size(), 12u);
  // Rows are states 0 to 11. The mean alt fraction, alpha / (alpha + beta), is 0.1 for the eight
  // artifact states, 3/10003 for hom ref, 0.5 for germline het, 2/7 for somatic het and
  // 10000/10003 for hom var.
  const double af[12][2] = {{1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9},
                            {3, 10000}, {5, 5}, {2, 5}, {10000, 3}};
  // Here the mean is the F1R2 share of the alt reads: 100/101 for states 0 to 3, 1/101 for states
  // 4 to 7, and 0.5 for the genotype states, which favour neither orientation.
  const double f1[12][2] = {{100, 1}, {100, 1}, {100, 1}, {100, 1}, {1, 100}, {1, 100},
                            {1, 100}, {1, 100}, {10, 10}, {10, 10}, {10, 10}, {10, 10}};
  for (int s = 0; s < 12; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(m.afDistributions[s].alpha, af[s][0]);
    EXPECT_EQ(m.afDistributions[s].beta, af[s][1]);
    EXPECT_EQ(m.f1r2Distributions[s].alpha, f1[s][0]);
    EXPECT_EQ(m.f1r2Distributions[s].beta, f1[s][1]);
  }
}

TEST(OrientationModel, StateProbabilitiesOfOneSite) {
  OrientationModel m = learning_model();
  struct Case {
    const char* context;
    char alt;
    int altCount, altF1R2, depth;
  } cases[] = {{"ACG", 'T', 3, 3, 10}, {"ACG", 'A', 1, 0, 30}, {"ACG", 'C', 0, 0, 30}, {"AAA", 'G', 12, 6, 25},
               {"TCA", 'a', 2, 0, 200}, {"ACG", 'G', 30, 14, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.context << " " << c.alt << " " << c.altCount);
    // Despite its name the function returns normalised probabilities, not logs, which is why they
    // sum to one.
    auto v = m.stateLogLikelihoods(c.context, c.alt, c.altCount, c.altF1R2, c.depth, false);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0.0), 1.0, 1e-12);
    const int r = base_index(c.context[1]);
    const int a = base_index(c.alt);
    for (int s = 0; s < 8; ++s) {
      // Only the two artifact states of the alt base can explain the reads; when the alt base
      // equals the middle base, as C in ACG, all eight are exactly zero.
      if (a != r && (s == a || s == a + 4)) {
        EXPECT_GT(v[s], 0.0) << s;
      } else {
        EXPECT_EQ(v[s], 0.0) << s;
      }
    }
    // The same posterior by hand: prior times both likelihoods, normalised.
    double w[12] = {0};
    double sum = 0;
    for (int s = 0; s < 12; ++s) {
      if (s < 8 && (a == r || (s != a && s != a + 4))) continue;
      const auto& af = m.afDistributions[s];
      const auto& f1 = m.f1r2Distributions[s];
      // The alt reads are counted out of the depth, and the F1R2 reads out of the alt reads. With
      // no alt reads the second term is ln 1 = 0, so such a site says nothing about orientation.
      w[s] = std::exp(m.logPriors.at(c.context)[s] + ln_beta_binomial(af.alpha, af.beta, c.depth, c.altCount) +
                      ln_beta_binomial(f1.alpha, f1.beta, c.altCount, c.altF1R2));
      sum += w[s];
    }
    for (int s = 0; s < 12; ++s) EXPECT_NEAR(v[s], w[s] / sum, 1e-9) << s;
  }
}

TEST(OrientationModel, OrientationDecidesTheArtifactState) {
  OrientationModel m = learning_model();
  auto f1r2 = m.stateLogLikelihoods("ACG", 'T', 6, 6, 30, false);
  auto f2r1 = m.stateLogLikelihoods("ACG", 'T', 6, 0, 30, false);
  // Priors and alt fraction distributions are the same for both states, so only orientation
  // separates them: with six of six reads in F1R2 the likelihood ratio is
  // (100*101*102*103*104*105) / 720, over a billion.
  EXPECT_GT(f1r2[kF1R2T], 100 * f1r2[kF2R1T]);
  EXPECT_GT(f2r1[kF2R1T], 100 * f2r1[kF1R2T]);
}

TEST(OrientationModel, ExcludeHomRef) {
  OrientationModel m = learning_model();
  auto with = m.stateLogLikelihoods("CCG", 'T', 1, 1, 40, false);
  auto without = m.stateLogLikelihoods("CCG", 'T', 1, 1, 40, true);
  EXPECT_GT(with[kHomRef], 0.0);
  EXPECT_EQ(without[kHomRef], 0.0);
  EXPECT_NEAR(std::accumulate(without.begin(), without.end(), 0.0), 1.0, 1e-12);
  // Leaving out hom ref only rescales the rest: if it held 0.2, a state at 0.4 would become 0.4 /
  // 0.8 = 0.5.
  for (int s : {kF1R2T, kF2R1T, kGermlineHet, kSomaticHet})
    EXPECT_NEAR(without[s], with[s] / (1 - with[kHomRef]), 1e-12 * (1 + without[s])) << s;
}

TEST(OrientationModel, UnknownContexts) {
  OrientationModel m = learning_model();
  // A learning model has priors for canonical contexts only, so CGT is refused although its
  // reverse complement ACG is known; a caller must convert context, alt base and orientation
  // first. Lower case is not folded either.
  for (const char* c : {"ANG", "acg", "CGT", "NNN", "AXA", ""}) {
    SCOPED_TRACE(c);
    try {
      m.stateLogLikelihoods(c, 'T', 1, 1, 10, false);
      FAIL() << "no exception";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Un-recognized reference encountered.");
    }
  }
}

// The F1R2 state is the base's index in ACGT and the F2R1 state is four more. The 13 given for the
// other characters lies past the last state, 11, so it matches no state and must not index a
// vector of twelve.
TEST(OrientationModel, ArtifactStatesOfAnAltBase) {
  struct Case {
    char alt;
    int f1r2, f2r1;
  } cases[] = {{'A', 0, 4}, {'C', 1, 5}, {'G', 2, 6}, {'T', 3, 7}, {'a', 13, 13},
               {'N', 13, 13}, {'t', 13, 13}, {'-', 13, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.alt));
    EXPECT_EQ(OrientationModel::f1r2State(c.alt), c.f1r2);
    EXPECT_EQ(OrientationModel::f2r1State(c.alt), c.f2r1);
  }
}

TEST(OrientationModelLoad, AGoodTable) {
  OrientationModel m;
  m.priors["TTT"] = std::vector<double>(12, 0.5);  // emptied by loading
  m.loadPriors(data("priors_good.tsv"), "tumor");
  ASSERT_EQ(m.priors.size(), 64u);
  EXPECT_EQ(m.priors.at("ACG"),
            (std::vector<double>{0.01, 0, 0.02, 0.03, 0.04, 0, 0.05, 0.06, 0.7, 0.05, 0.02, 0.02}));
  // The CGT row mirrors the ACG row: A in F1R2 here is T in F2R1 there, 0.06 in both.
  EXPECT_EQ(m.priors.at("CGT")[kF1R2A], 0.06);
  EXPECT_EQ(m.logPriors.at("ACG")[kF1R2C], -INFINITY);
  EXPECT_DOUBLE_EQ(m.logPriors.at("ACG")[kHomRef], std::log(0.7));
  // The posterior needs the distributions as well as the loaded priors. CGT is accepted here
  // because the table holds both strands, unlike a learning model.
  m.initDistributions();
  auto v = m.stateLogLikelihoods("CGT", 'A', 4, 4, 20, false);
  EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0.0), 1.0, 1e-12);
}

TEST(OrientationModelLoad, RowsThatLoad) {
  OrientationModel m;
  m.loadPriors(data("priors_extra_columns.tsv"), "tumor");  // columns after the counts are not read
  EXPECT_EQ(m.priors.at("ACG")[kHomVar], 0.02);
  // The same model loads a second table with an ACG row of its own; that is no repeated context,
  // because loading starts from empty priors.
  m.loadPriors(data("priors_twelve_only.tsv"), "tumor");
  EXPECT_EQ(m.priors.at("ACG")[kHomVar], 0.02);
}

TEST(OrientationModelLoad, TablesThatFail) {
  const std::string none = std::string(QM_TEST_DATA_DIR) + "/orientation/none.tsv";
  struct Case {
    std::string file;
    std::string prefix;
    bool invalidArgument;
  } cases[] = {
      {data("priors_other_sample.tsv"),
       "Sample name in orientation bias prior table file " + data("priors_other_sample.tsv") +
           " does not match tumor sample name. ",
       true},
      {data("priors_no_header.tsv"), "Empty orientation bias prior table file " + data("priors_no_header.tsv"), false},
      {data("priors_eleven_values.tsv"),
       "Incomplete line in orientation bias prior table file " + data("priors_eleven_values.tsv") + ": ", true},
      {data("priors_not_a_number.tsv"), "Invalid value \"zero\" in orientation bias prior table file ", true},
      // Counts and priors read whole, each named by its line and column.
      {data("priors_count_not_a_number.tsv"),
       "Invalid value \"count\" in orientation bias prior table file " + data("priors_count_not_a_number.tsv") +
           " line 3: num_examples is not a count of sites",
       true},
      {data("priors_negative.tsv"),
       "Invalid value \"-0.7\" in orientation bias prior table file " + data("priors_negative.tsv") +
           " line 3: hom_ref is not a probability",
       true},
      {none, "Cannot open orientation bias prior table file " + none + ", No such file or directory", true},
      {data("priors_repeated_context.tsv"),
       "Repeated context \"ACG\" in orientation bias prior table file " + data("priors_repeated_context.tsv") +
           " line 10: line 3 holds its priors already",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OrientationModel m;
    m.priors["TTT"] = std::vector<double>(12, 0.5);
    try {
      m.loadPriors(c.file, "tumor");
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.prefix.size()), c.prefix);
      EXPECT_EQ(dynamic_cast<const InvalidArgument*>(&e) != nullptr, c.invalidArgument);
    }
    // Even a load that throws has dropped the old priors, so code that catches the error cannot go
    // on with the table loaded before.
    EXPECT_EQ(m.priors.count("TTT"), 0u);
  }
}

class OrientationModelLoadDamaged : public TempFileTest {};

// A whole table cut short or with a row the model did not write is refused
// naming the file, the line and the field: loaded, its missing contexts
// would fail, or be passed over, only at the first call in them.
TEST_F(OrientationModelLoadDamaged, TablesThatAreNotAWholeModel) {
  const std::string good = read_file(data("priors_good.tsv"));
  const size_t rows = good.find('\n', good.find('\n') + 1) + 1;  // after the column line
  const std::string head = good.substr(0, rows);
  // The leading newline ties the match to the first column; ACG also stands in the rev_comp column
  // of the CGT row.
  const size_t acg = good.find("\nACG\t") + 1;
  const std::string acgRow = good.substr(acg, good.find('\n', acg) + 1 - acg);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "... table file PATH"
  } cases[] = {
      {"header", head, ": no row for context AAA (0 of the 64 contexts given)"},
      {"one", head + acgRow, ": no row for context AAA (1 of the 64 contexts given)"},
      {"last", good.substr(0, good.rfind("TTT\t")), ": no row for context TTT (63 of the 64 contexts given)"},
      {"letters", replaced("\nAAA\tTTT\t", "\nZZZ\tZZZ\t"),
       " line 3: context is not one of the 64 contexts of A, C, G and T"},
      {"lower", replaced("\nAAC\tGTT\t", "\naac\tgtt\t"),
       " line 4: context is not one of the 64 contexts of A, C, G and T"},
      {"complement", replaced("\nAAC\tGTT\t", "\nAAC\tTTG\t"),
       " line 4: rev_comp is not the reverse complement of AAC, GTT"},
      {"swapped", replaced("\nAAG\tCTT\t", "\nAAG\tAAG\t"),
       " line 5: rev_comp is not the reverse complement of AAG, CTT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.text);
    OrientationModel m;
    try {
      m.loadPriors(path, "tumor");
      ADD_FAILURE() << "loaded";
    } catch (const InvalidArgument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("orientation bias prior table file " + path + c.message), std::string::npos) << what;
    }
  }
  // Another sample's table: the names, and nothing of an unrelated errno.
  errno = ERANGE;
  try {
    OrientationModel().loadPriors(data("priors_good.tsv"), "TUMOR");
    ADD_FAILURE() << "loaded";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "Sample name in orientation bias prior table file " + data("priors_good.tsv") +
                                         " does not match tumor sample name. Line 1 names sample 'tumor', not the "
                                         "tumor sample 'TUMOR'");
  }
}

class OrientationModelWrite : public TempFileTest {};

TEST_F(OrientationModelWrite, SixtySixLinesWithMirroredRows) {
  OrientationModel m = learning_model();
  std::vector<double> acg = {0.011, 0, 0.013, 0.014, 0.015, 0, 0.017, 0.018, 0.8, 0.05, 0.02, 0.03};
  m.priors["ACG"] = acg;
  m.siteCount["ACG"] = 1234;
  m.altSiteCount["ACG"] = 56;
  const std::string path = dir_.file("priors.tsv");
  m.writePriors(path, "tumor", "OrientationBias");
  const std::string text = read_file(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 66);
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            "#<METADATA>SAMPLE=tumor\n"
            "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t"
            "germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n");
  EXPECT_NE(text.find("\nACG\tCGT\t0.011\t0\t0.013\t0.014\t0.015\t0\t0.017\t0.018\t0.8\t0.05\t0.02\t0.03\t1234\t56\n"),
            std::string::npos);
  // Artifact state s moves to 7 - s, as both base and orientation flip: the f2r1_t of ACG, 0.018,
  // becomes the f1r2_a of CGT. Genotype priors and site numbers are the same in both rows.
  EXPECT_NE(text.find("\nCGT\tACG\t0.018\t0.017\t0\t0.015\t0.014\t0.013\t0\t0.011\t0.8\t0.05\t0.02\t0.03\t1234\t56\n"),
            std::string::npos);
  // A context without sites: the pseudo-count priors.
  EXPECT_NE(text.find("\nAAA\tTTT\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0\t0\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nTTT\tAAA\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0\t0\n"),
            std::string::npos);
}

TEST_F(OrientationModelWrite, LoadingGivesBackThePrintedPriors) {
  OrientationModel m = learning_model();
  // Start of a repeatable sequence: the first prior is 0.000123456789 * 7.3 + 0.0137, about
  // 0.0146012. fmod keeps the values below 1, so they load as probabilities.
  double x = 0.000123456789;
  for (const std::string& c : canonical_contexts()) {
    std::vector<double>& p = m.priors[c];
    for (int s = 0; s < 12; ++s)
      if (p[s] != 0) p[s] = (x = std::fmod(x * 7.3 + 0.0137, 1.0));
  }
  const std::string path = dir_.file("priors.tsv");
  m.writePriors(path, "tumor 1", "OrientationBias");
  OrientationModel back;
  back.loadPriors(path, "tumor 1");
  ASSERT_EQ(back.priors.size(), 64u);
  static const int kMirror[12] = {7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11};
  for (const std::string& c : all_contexts()) {
    SCOPED_TRACE(c);
    const std::string& k = canonical_context(c);
    for (int s = 0; s < 12; ++s) {
      const double want = m.priors.at(k)[k == c ? s : kMirror[s]];
      // The tolerance is half a unit in the sixth significant digit, relative to the value. For a
      // prior of zero it is zero too, so impossible states must come back as exactly zero.
      EXPECT_NEAR(back.priors.at(c)[s], want, 5e-6 * want) << s;
    }
  }
}

TEST_F(OrientationModelWrite, FailuresToWrite) {
  OrientationModel m = learning_model();
  try {
    // On Linux /dev/full opens normally and fails writes with ENOSPC. Buffered output may meet
    // that error only when it is flushed, so the result of closing has to be checked as well.
    m.writePriors("/dev/full", "tumor", "OrientationBias");
    FAIL() << "a full disk went unnoticed";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Failed to close file /dev/full: No space left on device\n");
  }
  // The missing directory makes the open itself fail, which is reported as InvalidArgument and not
  // as the RuntimeError of a failed write.
  const std::string missing = dir_.file("no/such/dir/priors.tsv");
  try {
    m.writePriors(missing, "tumor", "OrientationBias");
    FAIL() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "OrientationBias: cannot open file " + missing + ", No such file or directory");
  }
}
