/*
 * Covers the parser of per-strand read counts, the strand-bias model that learns from records, and
 * the strict filter that fails an ALT missing from one strand. Tables travel as AS_SB_TABLE text
 * in a parsed record to predict, which answers with one value per ALT or with an empty list for no
 * opinion. Learning has a fixed order: clones learn slices, mergeLearned gathers their records in
 * one filter, and finishLearning refits artifactPrior, alpha and beta and empties the records.
 */
#include "algo/tnfilter/strand_bias_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"

namespace {

using tnf::line;
using tnf::parse;

std::unique_ptr<TNFilter> make(const char* id, const TNFilterParams& params = {}) {
  return find_tn_filter_builder(id)->create(params, {"TUMOR", "NORMAL", nullptr}, id);
}

// Casting to a reference throws std::bad_cast when the id built another class, so a wrong id shows
// up at once. The reference is valid only while the unique_ptr keeps the filter.
StrandBiasTNFilter& model(std::unique_ptr<TNFilter>& f) { return dynamic_cast<StrandBiasTNFilter&>(*f); }

// An empty table leaves the INFO key out altogether instead of writing it without a value.
std::vector<double> predict(const TNFilter& f, const std::string& ref, const std::string& alt,
                            const std::string& table, int pos = 100) {
  auto l = parse(line(ref, alt, table.empty() ? "" : "AS_SB_TABLE=" + table, "", "", "", pos));
  return f.predict(l->get(), {}, 0);
}

TEST(StrandBiasTable, ParsesGroupsAsTheCallerWritesThem) {
  using Groups = std::vector<std::vector<int>>;
  const std::pair<const char*, Groups> cases[] = {
      {"1,2|3,4", {{1, 2}, {3, 4}}},
      {"[1,2|3,4]", {{1, 2}, {3, 4}}},
      {"1,2|3,4,", {{1, 2}}},  // a text ending at a separator loses its last group
      {"1,2|3,4|", {{1, 2}, {3, 4}}},
      {"1,2||3,4", {{1, 2}, {3, 4}}},
      {"", {}},
      {"12,0|0,7|5,5", {{12, 0}, {0, 7}, {5, 5}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseStrandBiasTable(text), want) << text;
  // The second member is the field the message must name. Digits with a trailing letter are
  // refused whole, not read as 4, and 99999999999 does not fit a 32-bit int.
  const std::pair<const char*, std::string> bad[] = {
      {"1,x|3,4", "x"}, {"1,2|3,4x", "4x"}, {"1,2|3,99999999999", "99999999999"}};
  for (const auto& [text, field] : bad) {
    SCOPED_TRACE(text);
    try {
      parseStrandBiasTable(text);
      ADD_FAILURE() << "no error";
    } catch (const RecordValueError& e) {
      EXPECT_EQ(e.what(), "INFO/AS_SB_TABLE value '" + field + "' is not a whole number");
    }
  }
}

TEST(StrandBiasFilter, ScoresOneStrandSupportWithTheCreationParameters) {
  auto f = make("strand_bias");
  // 8 alt reads, all forward, of 40 forward and 40 reverse.
  auto l = parse(line("C", "T", "AS_SB_TABLE=32,40|8,0"));
  std::vector<StrandBiasTNFilter::VarRecord> v = model(f).makeVarRecords(l->get());
  ASSERT_EQ(v.size(), 1u);
  // Depth per strand adds REF and ALT reads: 32 + 8 = 40 forward and 40 + 0 = 40 reverse.
  EXPECT_EQ(v[0].forwardDepth, 40);
  EXPECT_EQ(v[0].reverseDepth, 40);
  EXPECT_NEAR(v[0].forwardArtifact, 0.1452, 1e-4);
  // With all support on the forward strand, the reverse explanation must be tiny but still above
  // zero, which shows that it was computed and did not underflow.
  EXPECT_LT(v[0].reverseArtifact, 1e-10);
  EXPECT_GT(v[0].reverseArtifact, 0);
  EXPECT_NEAR(predict(*f, "C", "T", "32,40|8,0")[0], 0.1452, 1e-4);
  // Five one-strand reads are much weaker evidence than eight, so the value drops from 0.1452 to
  // 0.0023.
  EXPECT_NEAR(predict(*f, "C", "T", "10,12|5,0")[0], 0.0023, 1e-4);
  // Balanced support is no artifact.
  EXPECT_LT(predict(*f, "C", "T", "32,40|4,4")[0], 1e-3);

  // No supporting read and indels beyond four bases are not scored.
  EXPECT_EQ(predict(*f, "C", "T", "32,40|0,0"), std::vector<double>{0.0});
  // The ALT adds five bases to the one-base REF; the next check adds four, the longest indel that
  // is still scored.
  EXPECT_EQ(predict(*f, "C", "CAAAAA", "32,40|8,0"), std::vector<double>{0.0});
  EXPECT_GT(predict(*f, "C", "CAAAA", "32,40|8,0")[0], 0.0);
  // Only symbolic ALTs, or no table: no opinion.
  EXPECT_TRUE(predict(*f, "C", "<NON_REF>", "32,40|8,0").empty());
  EXPECT_TRUE(predict(*f, "C", "T", "").empty());
  // A table with nothing but the REF group counts as having no opinion, not as a malformed record.
  EXPECT_TRUE(predict(*f, "C", "T", "32,40").empty());
  // A symbolic ALT among others gets zeros and its counts stay out of the depth.
  auto two = parse(line("C", "T,<NON_REF>", "AS_SB_TABLE=32,40|8,0|50,50"));
  std::vector<StrandBiasTNFilter::VarRecord> w = model(f).makeVarRecords(two->get());
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].forwardDepth, 40);
  EXPECT_NEAR(w[0].forwardArtifact, 0.1452, 1e-4);
  EXPECT_EQ(w[1].forwardArtifact + w[1].reverseArtifact, 0.0);
}

TEST(StrandBiasFilter, ErrorComponentFollowsTheLengthDifference) {
  // Which component scores a record: make that one (and only that one)
  // explain one-strand reads badly, and see whose value moves.
  const std::pair<const char*, int> cases[] = {{"T", 1}, {"CA", 2}, {"CAA", 2}, {"CAAA", 3}, {"CAAAA", 3}};
  // Equal lengths use component 1, a difference of one or two bases component 2, and three or four
  // bases component 3.
  for (const auto& [alt, component] : cases) {
    SCOPED_TRACE(alt);
    auto f = make("strand_bias");
    const double before = predict(*f, "C", alt, "30,30|6,1")[0];
    for (int c = 1; c <= 3; ++c) {
      // A new filter for each component keeps the change made in one round out of the next.
      auto g = make("strand_bias");
      model(g).components[static_cast<size_t>(c)].setParams(1, 2);
      const double after = predict(*g, "C", alt, "30,30|6,1")[0];
      if (c == component)
        EXPECT_NE(after, before) << c;
      else
        EXPECT_EQ(after, before) << c;
    }
  }
}

TEST(StrandBiasFilter, MalformedTablesEndTheRun) {
  auto f = make("strand_bias");
  // The strict filter gives no opinion at its default setting, so it has to be switched on to take
  // part here.
  auto strict = make("strict_strand", {{"min_alt_reads_per_strand", "1"}});
  // In turn: a group too many for one ALT, a group with a single count, and stray commas. Both
  // filters must report them with the same message.
  for (const char* table : {"32,40|8,0|3,3", "32,40|8", "1,2|3,4,|5,6|7,8,"}) {
    SCOPED_TRACE(table);
    for (const TNFilter* filter : {f.get(), strict.get()}) {
      try {
        predict(*filter, "C", "T", table);
        ADD_FAILURE() << filter->name() << ": no error";
      } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Invalid VCF format with inconsistent number of fields at chr1:99");
      }
    }
  }
  // A count that is not a number is a separate error from a table of the wrong shape.
  EXPECT_THROW(predict(*f, "C", "T", "32,40|x,0"), RecordValueError);
}

TEST(StrictStrandBiasFilter, FailsAnAltMissingFromOneStrand) {
  auto off = make("strict_strand");
  auto zero = make("strict_strand", {{"min_alt_reads_per_strand", "0"}});
  // Setting the parameter to 0 equals leaving it out: the filter is off and stays silent even for
  // an ALT with no reverse reads.
  for (const TNFilter* f : {off.get(), zero.get()}) EXPECT_TRUE(predict(*f, "C", "T", "40,0|3,0").empty());
  // Both settings must give the same answers. A 1,1 group passes even at 5, so in these cases a
  // non-zero value works as a switch for the empty-strand test.
  for (const char* value : {"1", "5"}) {
    SCOPED_TRACE(value);
    auto f = make("strict_strand", {{"min_alt_reads_per_strand", value}});
    EXPECT_EQ(predict(*f, "C", "T", "40,40|3,0"), std::vector<double>{1.0});
    EXPECT_EQ(predict(*f, "C", "T", "40,40|0,3"), std::vector<double>{1.0});
    EXPECT_EQ(predict(*f, "C", "T", "40,40|1,1"), std::vector<double>{0.0});
    // The REF group is never examined.
    EXPECT_EQ(predict(*f, "C", "T", "40,0|1,1"), std::vector<double>{0.0});
    EXPECT_EQ(predict(*f, "C", "T,G", "40,40|1,1|2,0"), (std::vector<double>{0.0, 1.0}));
    // The symbolic allele has no reads on either strand and still gets 0, as it is not judged.
    EXPECT_EQ(predict(*f, "C", "T,<NON_REF>", "40,40|2,0|0,0"), (std::vector<double>{1.0, 0.0}));
    EXPECT_TRUE(predict(*f, "C", "<NON_REF>", "40,40|0,0").empty());
    EXPECT_TRUE(predict(*f, "C", "T", "").empty());
  }
}

// Records of a learning pass: `balanced` with alt reads on both strands,
// `oneStrand` with all alt reads forward.
std::vector<std::string> passLines(int balanced, int oneStrand) {
  std::vector<std::string> out;
  // The fixed seed makes each call with the same arguments return the same records, which the
  // comparison of two separately taught filters relies on.
  std::mt19937 rng(7);
  for (int i = 0; i < balanced + oneStrand; ++i) {
    // REF gets 30 to 49 reads per strand and ALT 4 to 11. A balanced odd count is split unevenly,
    // for example 5 into 2 and 3.
    const int ref = 30 + static_cast<int>(rng() % 20), alt = 4 + static_cast<int>(rng() % 8);
    const std::string table = i < balanced ? std::to_string(ref) + "," + std::to_string(ref) + "|" +
                                                 std::to_string(alt / 2) + "," + std::to_string(alt - alt / 2)
                                           : std::to_string(ref) + "," + std::to_string(ref) + "|" +
                                                 std::to_string(alt) + ",0";
    out.push_back(line("C", "T", "AS_SB_TABLE=" + table, "", "", "", 100 + i));
  }
  return out;
}

// The range is half-open, so slices that share a cut cover each record once.
void learnAll(TNFilter& f, const std::vector<std::string>& lines, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    auto l = parse(lines[i]);
    f.learn(l->get(), {}, {}, {});
  }
}

TEST(StrandBiasFilter, FitWithoutCandidatesKeepsTheDistributionShape) {
  auto f = make("strand_bias");
  const std::vector<std::string> lines = passLines(200, 0);
  learnAll(*f, lines, 0, lines.size());
  double b = 0;
  // Sums the probability that each record is no artifact. This has to happen before
  // finishLearning, which empties the records.
  for (const auto& r : model(f).records) b += 1 - (r.forwardArtifact + r.reverseArtifact);
  f->finishLearning();
  // The sum b is at most 200 here, so the prior ends near 1 / 1201, about 0.00083.
  EXPECT_DOUBLE_EQ(model(f).artifactPrior, 1 / (b + 1001));
  // Keeping beta at 20 times alpha preserves the starting fraction of 1 / 21.
  EXPECT_DOUBLE_EQ(model(f).beta, 20 * model(f).alpha);
  EXPECT_TRUE(model(f).records.empty());
  // The same empty pass gives the same alpha every time.
  auto g = make("strand_bias");
  learnAll(*g, lines, 0, lines.size());
  g->finishLearning();
  EXPECT_EQ(model(g).alpha, model(f).alpha);
}

TEST(StrandBiasFilter, LearnsOneStrandArtifactsAndMergesInAnyOrder) {
  const std::vector<std::string> lines = passLines(5000, 500);
  const std::string artifactLine = lines.back();
  auto algoFilter = make("strand_bias");
  const double before = predict(*algoFilter, "C", "T", "40,40|9,0")[0];
  // Three learning engines take the records in slices.
  std::vector<std::unique_ptr<TNFilter>> clones;
  // The one-strand records begin at index 5000, so all of them fall to the third engine. The first
  // two learn from balanced records alone, and the fit depends on the merge.
  const size_t cuts[] = {0, 1700, 3900, lines.size()};
  for (int e = 0; e < 3; ++e) {
    clones.push_back(algoFilter->clone());
    learnAll(*clones.back(), lines, cuts[e], cuts[e + 1]);
  }
  // Cloned before any merge, so it starts without records, just as algoFilter does.
  auto reversed = algoFilter->clone();
  for (const auto& c : clones) algoFilter->mergeLearned(*c);
  for (auto it = clones.rbegin(); it != clones.rend(); ++it) reversed->mergeLearned(**it);
  ASSERT_EQ(model(algoFilter).records.size(), lines.size());
  algoFilter->finishLearning();
  reversed->finishLearning();

  StrandBiasTNFilter& m = model(algoFilter);
  // The prior rises above its start, and the artifact strand's fraction
  // (alpha / (alpha + beta), 1/21 at the start) towards the records' ~0.2.
  EXPECT_GT(m.artifactPrior, 0.001);
  EXPECT_GT(m.alpha / (m.alpha + m.beta), 0.1);
  EXPECT_GT(predict(*algoFilter, "C", "T", "40,40|9,0")[0], before);
  EXPECT_GT(predict(*algoFilter, "C", "T", "40,40|9,0")[0], 0.5);
  EXPECT_LT(predict(*algoFilter, "C", "T", "40,40|5,4")[0], 0.01);
  // Bit-identical whatever the merge order.
  StrandBiasTNFilter& r = model(reversed);
  // Floating-point sums depend on their order, so a fit that simply added records as they arrived
  // could differ in the last bits between the two filters.
  EXPECT_EQ(std::memcmp(&m.artifactPrior, &r.artifactPrior, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&m.alpha, &r.alpha, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&m.beta, &r.beta, sizeof(double)), 0);

  // Records merged after the last pass are kept but fit nothing.
  const double prior = m.artifactPrior, alpha = m.alpha;
  auto late = algoFilter->clone();
  learnAll(*late, lines, 0, 10);
  algoFilter->mergeLearned(*late);
  // Exactly ten, because finishLearning had emptied the list before the clone was taken.
  EXPECT_EQ(m.records.size(), 10u);
  EXPECT_EQ(m.artifactPrior, prior);
  EXPECT_EQ(m.alpha, alpha);
}

}  // namespace
