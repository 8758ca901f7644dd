// The calling core without a driver run: GQ bands, site quality, priors,
// genotype fields, known-site IDs, annotation selection and the annotator
// registries, and reference blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "annotator_test_util.h"
#include "algo/calling/annotator_kinds.h"
#include "algo/calling/variant_call_algo.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "sam/read_group.h"
#include "support/record_builder.h"
#include "vcf/vcf_event.h"

namespace {

// The smallest concrete caller. newEngine() returns null because the tests that need an engine
// build one themselves, and the name is the prefix expected in the error messages.
class PlainCaller : public VariantCallAlgo {
 public:
  explicit PlainCaller(AlgoContext* ctx, const char* name = "PlainCaller") : VariantCallAlgo(ctx, name) {}
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext&, int) override { return nullptr; }
};
// A type of its own, so that a builder tied to SpecialCaller applies to it and not to a
// PlainCaller.
class SpecialCaller : public PlainCaller {
 public:
  explicit SpecialCaller(AlgoContext* ctx) : PlainCaller(ctx, "SpecialCaller") {}
};

// Builders registered by this test binary, on IDs of their own.
class MarkAnnotator : public Annotator {
 public:
  void annotate(VCFRecord&, const AnnotationContext&) override {}
};
// Behaves like its base and differs only in type, which lets a dynamic_cast tell which of two tied
// builders made an annotator.
class OtherMarkAnnotator : public MarkAnnotator {};
// Rows run up to one with null strings. Kind 1 rows are looked up among the INFO annotations and
// kind 7 rows among the FORMAT ones. XTIE is also in kTieB, while XBOTH is in this table alone.
const AnnotationHeaderLine kTieA[] = {{1, "XTIE", "1", "Integer", "\"first\""}, {1, "XBOTH", "1", "Integer", "\"b\""},
                                      {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationHeaderLine kTieB[] = {{1, "XTIE", "1", "Integer", "\"second\""}, {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationHeaderLine kSpec[] = {{1, "XSPEC", "1", "Integer", "\"special\""},
                                      {1, "XONLY", "1", "Integer", "\"only special\""},
                                      {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationHeaderLine kGeneric[] = {{1, "XSPEC", "1", "Integer", "\"generic\""},
                                         {7, "XFMT", "1", "Integer", "\"kind 7 is FORMAT\""},
                                         {0, nullptr, nullptr, nullptr, nullptr}};
// Objects in one source file are constructed in the order they are defined, so tie_a registers
// before tie_b. Swapping these lines would change the winner for XTIE. The order of special and
// generic does not decide XSPEC, since there the score differs.
TemplateAnnotatorBuilder<MarkAnnotator> tie_a(kTieA);
TemplateAnnotatorBuilder<OtherMarkAnnotator> tie_b(kTieB);
AlgoSpecificAnnotatorBuilder<MarkAnnotator, SpecialCaller> special(kSpec);
TemplateAnnotatorBuilder<OtherMarkAnnotator> generic(kGeneric);

TEST(GQBands, ParsesListsAndRejectsMalformedOnes) {
  struct Case {
    const char* text;
    bool ok;
    // Lower bounds in rising order, closed by 2147483647, which is not added twice when the text
    // already ends with it. A range leaves out its upper end: 1-10/3 gives 1, 4 and 7, and a null
    // text gives just the closing bound.
    std::vector<int> bounds;
  };
  const Case cases[] = {
      {"0-10", false, {}},     {"10,5", false, {}},    {"5-5", false, {}},
      {"1-10/0", false, {}},   {"x", false, {}},       {"1-10/3", true, {1, 4, 7, 2147483647}},
      {"5,2147483647", true, {5, 2147483647}},         {nullptr, true, {2147483647}},
      // Every part is a whole number: text after one is no band.
      {"5x", false, {}},       {"1-60x", false, {}},   {"1-60/10x", false, {}},
      {" 5", false, {}},       {"1-2147483648", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // The vector starts with a stray value, so a successful parse has to replace the contents and
    // not append to them.
    std::vector<int> b{42};
    EXPECT_EQ(parseGQBands(b, c.text), c.ok);
    if (c.ok) {
      EXPECT_EQ(b, c.bounds);
    }
  }
  std::vector<int> def;
  ASSERT_TRUE(parseGQBands(def, "1-60,60-99/10,99"));
  // 1-60 gives 59 bounds and stops before 60, 60-99/10 gives 60, 70, 80 and 90, then come 99 and
  // the closing bound: 59 + 4 + 2. Were range ends included, 60 would appear twice.
  ASSERT_EQ(def.size(), 65u);
  EXPECT_EQ(std::vector<int>(def.end() - 3, def.end()), (std::vector<int>{90, 99, 2147483647}));
}

// An engine whose shard work is done by the test itself.
class BareEngine : public VariantCallAlgo::Engine {
 public:
  using Engine::Engine;
  void exec(Locus, Locus) override {}
};

// The algo is built on the address of ctx and the engine on algo, so the members are declared in
// that order, which also destroys the engine first. A fixture must not be copied or moved.
struct EngineFixture {
  AlgoContext ctx;
  PlainCaller algo{&ctx};
  Shard shard;
  std::unique_ptr<VariantCallAlgo::Engine> engine;
  EngineFixture() {
    init_log10_tables(16);
    algo.sampleNames = {"s1"};
    algo.sampleIds = {0};
    algo.sampleIndex = {0};
    engine = std::make_unique<BareEngine>(&ctx, algo);
  }
};

TEST(SiteQuality, EmissionFollowsTheModeAndThresholds) {
  EngineFixture f;
  const char bases[] = "AC";
  Allele ref(bases, 1);
  // Log10 likelihoods in the order 0/0, 0/1, 1/1, with the best at 0. The het site favours 0/1 by
  // 80 phred and the other favours 0/0 by 50.
  std::vector<GenotypeLikelihoods> het{{0, 2, {-8, 0, -8}}}, homRef{{0, 2, {0, -5, -10}}};
  struct Case {
    int mode;
    bool variant;    // the het site (a passing ALT) or the hom-REF one
    double thresh;   // both call and emit confidence
    // What calcQual returns: 1 for the het site when it is emitted, -1 for the hom-REF site when
    // it is emitted, and 0 when there is no call to emit. In gVCF mode the hom-REF site gives 0 at
    // either threshold.
    int expected;
  };
  const double lo = 10, hi = 100000;  // hi: above QUAL, below the het ALT's zero-count phred
  const Case cases[] = {
      {kEmitVariant, true, lo, 1},    {kEmitVariant, true, hi, 0},    {kEmitVariant, false, lo, 0},
      {kEmitVariant, false, hi, 0},   {kEmitConfident, true, lo, 1},  {kEmitConfident, true, hi, 0},
      {kEmitConfident, false, lo, -1}, {kEmitConfident, false, hi, 0}, {kEmitAll, true, lo, 1},
      {kEmitAll, true, hi, 1},        {kEmitAll, false, lo, -1},      {kEmitAll, false, hi, -1},
      {kEmitGvcf, true, lo, 1},       {kEmitGvcf, true, hi, 0},       {kEmitGvcf, false, lo, 0},
      {kEmitGvcf, false, hi, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.variant ? " het" : " homref") + " " +
                 std::to_string(c.thresh));
    // The ALTs are rebuilt for each case because calcQual drops one in place by setting its length
    // to 0, which would carry over into the next case.
    std::vector<Allele> alts{Allele(bases + 1, 1)};
    // A negative start value proves that QUAL is written even in the cases that return 0.
    double qual = -1;
    EXPECT_EQ(f.engine->calcQual(ref, alts, c.variant ? het : homRef, &qual, c.mode, c.thresh, c.thresh, 0, true),
              c.expected);
    EXPECT_GT(qual, 0);
    // an ALT that does not pass is dropped, except in gVCF mode
    EXPECT_EQ(alts[0].len, !c.variant && c.mode != kEmitGvcf ? 0 : 1);
  }
  // no sample with likelihoods: 0, QUAL untouched
  std::vector<Allele> alts{Allele(bases + 1, 1)};
  double qual = 123;
  EXPECT_EQ(f.engine->calcQual(ref, alts, {GenotypeLikelihoods{}}, &qual, kEmitAll, 30, 30, 0, true), 0);
  EXPECT_EQ(qual, 123);
}

TEST(SiteQuality, PriorsOfTheHeterozygosity) {
  EngineFixture f;
  const auto& p = f.engine->priors(2, true);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_DOUBLE_EQ(p[0], std::log10(1 - 0.0015));
  EXPECT_DOUBLE_EQ(p[1], std::log10(0.001));
  // The prior for i ALT copies is the heterozygosity over i, here 0.001 and 0.001/2. What remains
  // of 1, 0.9985, goes to zero copies.
  EXPECT_DOUBLE_EQ(p[2], std::log10(0.0005));
  f.engine->snpHeterozygosity = 0.7;
  testing::internal::CaptureStderr();
  EXPECT_THROW(
      {
        try {
          // The inner try checks the message and rethrows, so that EXPECT_THROW still sees the
          // exception and its type.
          f.engine->priors(4, true);
        } catch (const RuntimeError& e) {
          EXPECT_NE(std::string(e.what()).find("Invalid sum of priors"), std::string::npos);
          throw;
        }
      },
      RuntimeError);
  f.engine->snpHeterozygosity = 0.7;
  // The vector for 2 was already worked out at the default heterozygosity; clearing the store
  // makes the next call compute it again with 0.7. The sum is then 0.7 * 1.5 = 1.05, above 1.
  f.engine->snpPriors.clear();
  EXPECT_THROW(f.engine->priors(2, true), RuntimeError);
  std::string err = testing::internal::GetCapturedStderr();
  // The limit named is the value at which the priors reach 1: 1 / (1 + 1/2) for two copies.
  EXPECT_NE(err.find("please reduce it to below 0.666667\n"), std::string::npos) << err;
}

// A site context over one or more samples with the given likelihoods, and
// the record its genotype fields are written to.
struct SiteFixture : AnnotSite {
  VCFRecord rec;
  SiteFixture(const char* refText, const std::vector<std::string>& altTexts, std::vector<GenotypeLikelihoods> g)
      : AnnotSite(refText, altTexts, g.size()) {
    // The base class is initialized first and reads g.size(), so g may be moved from only here in
    // the body. The context sees these likelihoods through its own pointer to gls.
    gls = std::move(g);
  }
  std::vector<std::string> fmt(const std::string& key, size_t s = 0) { return rec.format[samples[s]][key]; }
};

// Builds one likelihood per genotype in GenotypeIndex order: 0 at bestIndex and the same lower
// value elsewhere. With a best of 0, the gap to the second best is simply the negated value, so -3
// leads to GQ 30.
std::vector<double> genotype_lks(int ploidy, int alleles, size_t bestIndex, double other) {
  GenotypeIndex gi(alleles);
  std::vector<double> v;
  // The iterator signals its end with a negative index. The number of values follows from ploidy
  // and alleles: 10 for a diploid with 4 alleles, 120 for a triploid with 8.
  for (gi.reset(ploidy); gi.index >= 0; gi.next()) v.push_back(static_cast<size_t>(gi.index) == bestIndex ? 0 : other);
  return v;
}

TEST(GenotypeFields, CallsLikelihoodsAndQualities) {
  init_log10_tables(16);
  {
    SCOPED_TRACE("all genotypes equally likely at a variant site");
    SiteFixture s("A", {"C"}, {{0, 2, {-1, -1, -1}}});
    s.ctx.likelihoods->at(0).likelihoods = {0, 0, 0};
    s.ctx.fillGenotypes(s.rec);
    EXPECT_EQ(s.fmt("GT"), std::vector<std::string>{"./."});
    EXPECT_TRUE(s.fmt("PL").empty());
    EXPECT_TRUE(s.fmt("GQ").empty());
    // Filling the genotypes also clears likelihoods that say nothing, so code running later sees a
    // sample without data. With no GQ left to average, the mean is NaN.
    EXPECT_TRUE(s.gls[0].likelihoods.empty());
    EXPECT_TRUE(std::isnan(s.ctx.gqMean));
  }
  {
    SCOPED_TRACE("a dropped ALT renumbers GT and leaves PL");
    // 4 alleles, diploid: best genotype 0/2 (index 3); ALT 1 dropped
    SiteFixture s("A", {"C", "G", "T"}, {{0, 2, genotype_lks(2, 4, 3, -3)}});
    s.alts[0].len = 0;
    // The variant type depends on the retained ALTs, so it is worked out again after one is
    // dropped and before the genotypes are filled.
    s.ctx.variantType = variant_type(s.ref, s.alts);
    s.ctx.fillGenotypes(s.rec);
    // With C gone, G moves from allele 2 to allele 1, so 0/2 is written as 0/1.
    EXPECT_EQ(s.fmt("GT"), std::vector<std::string>{"0/1"});
    // Three retained alleles leave 6 of the 10 genotypes, in the order of the new numbering. The
    // best one, now 0/1, is in second place.
    EXPECT_EQ(s.fmt("PL"), (std::vector<std::string>{"30", "0", "30", "30", "30", "30"}));
    EXPECT_EQ(s.fmt("GQ"), std::vector<std::string>{"30"});
  }
  {
    SCOPED_TRACE("120 triploid genotypes: GT and GQ, no PL");
    SiteFixture s("A", {"C", "G", "T", "AC", "AG", "AT", "ACC"}, {{0, 3, genotype_lks(3, 8, 1, -2)}});
    ASSERT_EQ(s.gls[0].likelihoods.size(), 120u);
    s.ctx.fillGenotypes(s.rec);
    // Genotype 1 in triploid order is 0/0/1, and the gap of 2 to the others gives GQ 20. Both are
    // still written although PL is not.
    EXPECT_EQ(s.fmt("GT"), std::vector<std::string>{"0/0/1"});
    EXPECT_TRUE(s.fmt("PL").empty());
    EXPECT_EQ(s.fmt("GQ"), std::vector<std::string>{"20"});
  }
  {
    SCOPED_TRACE("GQ 150 is written 99 and averaged as 150");
    SiteFixture s("A", {"C"}, {{0, 2, {-15, 0, -20}}});
    s.ctx.fillGenotypes(s.rec);
    EXPECT_EQ(s.fmt("GQ"), std::vector<std::string>{"99"});
    EXPECT_EQ(s.ctx.gqMean, 150);
    // One sample has a mean but no standard deviation, so that stays NaN.
    EXPECT_TRUE(std::isnan(s.ctx.gqStddev));
  }
  {
    SCOPED_TRACE("GQ sums stay exact beyond 32 bits");
    // Each sample has GQ 60000, whose square of 3.6e9 already exceeds a signed 32-bit integer; the
    // 300 squares add up to about 1.1e12.
    std::vector<GenotypeLikelihoods> many(300, GenotypeLikelihoods{0, 2, {-6000, 0, -6000}});
    SiteFixture s("A", {"C"}, many);
    s.ctx.fillGenotypes(s.rec);
    EXPECT_DOUBLE_EQ(s.ctx.gqMean, 60000);
    EXPECT_DOUBLE_EQ(s.ctx.gqStddev, 0);
  }
  {
    SCOPED_TRACE("joint genotyping: a hom-ALT call turns PGT into 1|1");
    SiteFixture s("A", {"C"}, {{0, 2, {-9, -9, 0}}});
    // PGT is put in before the call to stand for a value that came with an input record.
    s.rec.addFormat("s1", "PGT", "%s", "0|1");
    s.ctx.fillGenotypes(s.rec);
    EXPECT_EQ(s.fmt("GT"), std::vector<std::string>{"1/1"});
    EXPECT_EQ(s.fmt("PGT"), std::vector<std::string>{"1|1"});
    // With neither a pileup nor read clips there is nothing to count, so AD is not written.
    EXPECT_TRUE(s.fmt("AD").empty());
  }
}

TEST(GenotypeFields, PileupBasesCountTowardsTheLastAlleleOfTheirFirstBase) {
  init_log10_tables(16);
  ReadGroupInfo group;
  group.sampleIndex = 0;
  std::vector<testrec::RecordPtr> recs;
  std::list<Read*> pileup;
  std::vector<std::unique_ptr<BAMRead>> reads;
  for (const char* seq : {"AAAAAAAAAA", "AAAAAAAAAA", "CCCCCCCCCC"}) {
    testrec::Spec rs;
    // Ten bases from 95 cover the site, so each read offers one base there.
    rs.pos = 95;
    rs.seq = seq;
    recs.push_back(testrec::make(rs));
    // The read is built on the record's pointer, so recs is declared before reads and outlives it.
    reads.push_back(std::make_unique<BAMRead>(recs.back().get(), &group, 0));
    pileup.push_back(reads.back().get());
  }
  SiteFixture s("A", {"AT"}, {{0, 2, {-9, 0, -9}}});
  s.ctx.pileup = &pileup;
  s.ctx.fillGenotypes(s.rec);
  // the later table entry (ALT AT) wins for base A; C maps to nothing
  EXPECT_EQ(s.fmt("AD"), (std::vector<std::string>{"0", "2"}));
  // Depth counts the read with base C too, although it supports neither allele, so DP is 3 while
  // AD adds up to 2.
  EXPECT_EQ(s.fmt("DP"), std::vector<std::string>{"3"});
}

TEST(GenotypeFields, ReadLikelihoodsAssignClipsToTheirBestAllele) {
  init_log10_tables(16);
  ReadGroupInfo mine, other;
  mine.sampleIndex = 0;
  other.sampleIndex = 1;
  std::vector<testrec::RecordPtr> recs;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  // The fifth read belongs to another sample, so its clear preference for ALT must not reach the
  // AD of s1.
  for (ReadGroupInfo* g : {&mine, &mine, &mine, &mine, &other}) {
    testrec::Spec rs;
    rs.pos = 95;
    recs.push_back(testrec::make(rs));
    reads.push_back(std::make_unique<BAMRead>(recs.back().get(), g, 0));
    ReadClip c;
    c.read = reads.back().get();
    clips.push_back(c);
  }
  const double nan = std::nan("");
  // REF, ALT: ALT by 1.0; REF by 0.5; a tie within 0.2; a marked row; another sample's ALT
  std::vector<double> lk = {-2, -1, -0.5, -1, -1, -1.1, nan, 0, -3, 0};
  SiteFixture s("A", {"C"}, {{0, 2, {-9, 0, -9}}});
  s.ctx.readClips = &clips;
  s.ctx.readLikelihoods = lk.data();
  s.ctx.fillGenotypes(s.rec);
  // Only the first two rows count, one for each allele. The tie differs by 0.1, the marked row is
  // skipped despite its 0 for ALT, and the last row is another sample's.
  EXPECT_EQ(s.fmt("AD"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(s.fmt("DP"), std::vector<std::string>{"2"});  // without a pileup only informative reads count
}

TEST(KnownSites, MatchAllelesAcrossRepresentations) {
  struct Case {
    std::string line;
    const char* ref;
    std::vector<std::string> alts;
    // The expected ID, empty for no match. ACT to AT loses its shared last T and becomes AC to A,
    // the site's own deletion, while ACT to A removes two bases and is a different one. One
    // matching ALT among several is enough, but the position must agree.
    std::string id;
  };
  const Case cases[] = {
      {"chr1\t100\trsA\tACT\tAT\t.\t.\t.", "AC", {"A"}, "rsA"},
      {"chr1\t100\trsB\tACT\tA\t.\t.\t.", "AC", {"A"}, ""},
      {"chr1\t100\trsC\tA\tG,C\t.\t.\t.", "A", {"C"}, "rsC"},
      {"chr1\t101\trsD\tA\tC\t.\t.\t.", "A", {"C"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<char> buf(c.line.begin(), c.line.end());
    // parse() takes a mutable, null-terminated buffer, so the line is copied and closed by hand.
    // The buffer stays in scope for as long as the event is used.
    buf.push_back(0);
    VCFEvent ev;
    ASSERT_EQ(ev.parse(buf.data()), 0);
    SiteFixture s(c.ref, c.alts, {{0, 2, {-9, 0, -9}}});
    s.ctx.annotateDbsnp(s.rec, {&ev});
    EXPECT_EQ(s.rec.id, c.id);
    // The DB flag goes together with the ID: both are set or neither is.
    EXPECT_EQ(s.rec.info.count("DB"), c.id.empty() ? 0u : 1u);
  }
}

TEST(AnnotationSelection, ListsAddRemoveAndReplaceTheDefaults) {
  AlgoContext ctx;
  {
    PlainCaller a(&ctx);
    EXPECT_EQ(a.infoAnnotations.count("MQ0"), 1u);
    EXPECT_EQ(a.infoAnnotations.count("ExcessHet"), 1u);
    // The word none empties the INFO and FORMAT defaults, and the names after it start from
    // nothing.
    a.setAnnotations({"none", "QD"});
    EXPECT_EQ(a.infoAnnotations, std::set<std::string>{"QD"});
    EXPECT_TRUE(a.formatAnnotations.empty());
  }
  {
    PlainCaller a(&ctx);
    // A leading ! removes one ID from the defaults, an empty entry is accepted without effect, and
    // SB goes to the FORMAT set because that is where it is registered.
    a.setAnnotations({"!MQ0", "", "SB"});
    EXPECT_EQ(a.infoAnnotations.count("MQ0"), 0u);
    EXPECT_EQ(a.formatAnnotations, std::set<std::string>{"SB"});
  }
  {
    PlainCaller a(&ctx);
    testing::internal::CaptureStderr();
    // Every unknown name is reported before the exception, including one that was to be removed;
    // stopping at the first would hide NOPE.
    EXPECT_THROW(a.setAnnotations({"BOGUS", "!NOPE", "QD"}), InvalidArgument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PlainCaller: unknown annotation BOGUS\nPlainCaller: unknown annotation NOPE\n");
    // an ID only an algo-specific builder registers is unknown to other algos
    testing::internal::CaptureStderr();
    EXPECT_THROW(a.setAnnotations({"XONLY"}), InvalidArgument);
    // The text is not checked, but it has to be fetched to end the capture.
    testing::internal::GetCapturedStderr();
  }
}

TEST(AnnotationSelection, BuildersAreChosenByScoreThenRegistrationOrder) {
  AlgoContext ctx;
  PlainCaller plain(&ctx);
  SpecialCaller sp(&ctx);
  // Both builders score the same for XTIE, so the one registered first wins.
  EXPECT_EQ(best_annotator_builder(infoAnnotatorRegistry(), "XTIE", &plain), &tie_a);
  EXPECT_EQ(best_annotator_builder(infoAnnotatorRegistry(), "XSPEC", &plain), &generic);
  // For a SpecialCaller the algo-specific builder scores higher than the generic one; for any
  // other algo it does not apply, which is why XONLY has no builder for plain.
  EXPECT_EQ(best_annotator_builder(infoAnnotatorRegistry(), "XSPEC", &sp), &special);
  EXPECT_EQ(best_annotator_builder(infoAnnotatorRegistry(), "XONLY", &plain), nullptr);
  EXPECT_EQ(best_annotator_builder(infoAnnotatorRegistry(), "XONLY", &sp), &special);
  EXPECT_EQ(best_annotator_builder(formatAnnotatorRegistry(), "XFMT", &plain), &generic);

  // one annotator per builder, with every requested ID it serves
  plain.setAnnotations({"none", "XTIE", "XBOTH", "AC", "AF"});
  plain.initAnnotators();
  // Four IDs lead to two annotators: AC and AF share one builder, and XTIE goes to the builder
  // that also serves XBOTH.
  ASSERT_EQ(plain.annotators.size(), 2u);
  int tied = 0, counts = 0;
  for (const auto& a : plain.annotators) {
    if (dynamic_cast<AlleleCountAnnotator*>(a.get())) {
      ++counts;
      EXPECT_EQ(a->infoIds, (std::set<std::string>{"AC", "AF"}));
    } else {
      ++tied;
      EXPECT_EQ(a->infoIds, (std::set<std::string>{"XBOTH", "XTIE"}));
      // A cast to MarkAnnotator would succeed for either class, so the test rules out the derived
      // one.
      EXPECT_EQ(dynamic_cast<OtherMarkAnnotator*>(a.get()), nullptr);  // the first registered
    }
  }
  EXPECT_EQ(tied + counts, 2);
}

TEST(AnnotationSelection, HeaderLineStepRemovesThenAddsTheTableRows) {
  AlgoContext ctx;
  PlainCaller a(&ctx);
  // These stand for lines inherited from an input header. AN and MLEAF were not requested and must
  // vanish, since the annotator that owns them no longer writes them; AF must return with the
  // description from the table.
  a.header.addInfo("AN", "1", "Integer", "\"old\"");
  a.header.addInfo("MLEAF", "A", "Float", "\"old\"");
  a.header.addInfo("AF", "A", "Float", "\"old\"");
  a.setAnnotations({"none", "AF"});
  a.initAnnotators();
  const char *n, *t, *d;
  EXPECT_FALSE(a.header.getInfo("AN", &n, &t, &d));
  EXPECT_FALSE(a.header.getInfo("MLEAF", &n, &t, &d));
  ASSERT_TRUE(a.header.getInfo("AF", &n, &t, &d));
  EXPECT_STREQ(d, "\"Allele frequency, for each ALT allele, in the same order as listed\"");
  // setInfo writes only enabled IDs
  VCFRecord rec;
  a.annotators[0]->setInfo(rec, "AN", "%d", 3);
  a.annotators[0]->setInfoDouble(rec, "AF", 0.5);
  EXPECT_EQ(rec.info.count("AN"), 0u);
  EXPECT_EQ(rec.info["AF"], std::vector<std::string>{"0.50"});
}

TEST(VariantType, BitsOfTheRetainedAlts) {
  // The alleles are slices of this text: offset 1 is C, offset 5 is AC, and offset 4 is .A, whose
  // dot makes it a breakend.
  const char* t = "ACGT.AC";
  Allele ref(t, 1);
  struct Case {
    std::vector<Allele> alts;
    int bits;
  };
  const Case cases[] = {
      {{Allele(t + 1, 1)}, kVarSnp},
      {{Allele(t + 5, 2)}, kVarIndel},
      {{Allele(t + 4, 2)}, kVarBnd},
      {{Allele(t + 1, 0), Allele(t, 1)}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(variant_type(ref, c.alts), c.bits);
  EXPECT_EQ(variant_type(Allele(t, 2), {Allele(t + 2, 2)}), kVarMnp);
}

TEST(ReferenceBlocks, RunsAreCutByBandAndGap) {
  EngineFixture f;
  // A GQ belongs to the band from one bound up to, but not including, the next. Below the first
  // bound the band starts at 0.
  f.algo.gqBands = {10, 20, 2147483647};
  auto& e = *f.engine;
  e.prepare();
  const char bases[] = "ACGTACGTACGT";
  int depth[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // GQ 5, 5, 15, 15 over [0, 4)
  double l[12] = {0, -0.5, -1, 0, -0.5, -1, 0, -1.5, -3, 0, -1.5, -3};
  EXPECT_EQ(e.addRefConfidence(0, 4, bases, depth, l, 2), 4u);
  // the first block went to the head; the pending one is [2, 4)
  EXPECT_EQ(e.headBlock.start, 0);
  EXPECT_EQ(e.headBlock.end, 2);
  EXPECT_EQ(e.headBlock.gqLow, 0);
  EXPECT_EQ(e.headBlock.gqHigh, 10);
  EXPECT_EQ(e.block.start, 2);
  EXPECT_EQ(e.block.gqLow, 10);
  EXPECT_EQ(e.block.pl, (std::vector<int32_t>{0, 15, 30}));
  // already covered
  EXPECT_EQ(e.addRefConfidence(1, 3, bases, depth, l, 2), 2u);
  // a gap flushes the pending block before the new run
  EXPECT_EQ(e.addRefConfidence(6, 7, bases, depth, l, 2), 7u);
  EXPECT_EQ(e.block.start, 6);
  // The new run takes its depth from the start of the array, since the pointers describe the first
  // position of the call and not position 0.
  EXPECT_EQ(e.block.dp, std::vector<int32_t>{1});
}

TEST(ReferenceBlocks, EveryGQLandsInItsBand) {
  // The band of a block's first GQ is looked up per GQ; every GQ from 0 to
  // 99, the band edges among them, opens a block of the band the list says:
  // from the last bound at or below it to the first above it.
  const std::vector<int> bands = {1, 5, 6, 60, 70, 99, 2147483647};
  const char bases[] = "A";
  int depth[1] = {30};
  for (int gq = 0; gq <= 99; ++gq) {
    SCOPED_TRACE(gq);
    // A fresh engine for each GQ, so that no pending block from the previous round can be
    // extended.
    EngineFixture f;
    f.algo.gqBands = bands;
    auto& e = *f.engine;
    e.prepare();
    // A gap of gq + 0.5 between the best two genotypes: GQ gq.
    const double l[3] = {0, -(gq + 0.5) / 10.0, -20};
    EXPECT_EQ(e.addRefConfidence(0, 1, bases, depth, l, 2), 1u);
    int low = 0, high = 0;
    // Finds the expected band by a plain scan. For GQ 5 the bounds 1 and 5 move low up to 5, and 6
    // ends the search. The last bound exceeds every GQ, so high is always set.
    for (int b : bands) {
      if (b > gq) {
        high = b;
        break;
      }
      low = b;
    }
    EXPECT_EQ(e.block.gq, std::vector<int32_t>{gq});
    EXPECT_EQ(e.block.gqLow, low);
    EXPECT_EQ(e.block.gqHigh, high);
  }
}

TEST(ReferenceBlocks, LikelihoodsRoundHalfAwayFromZeroAndTooLargeOnesAreLeftOut) {
  // A block's PL is the phred gap to the best genotype rounded half away
  // from zero; one that does not fit below INT_MAX leaves the entry alone.
  constexpr int32_t kNone = INT_MAX;
  // The large values are exact in binary. A gap of 214748364.5625 is 2147483645.625 phred and
  // rounds to 2147483646, the largest that fits; 214748364.6875 rounds to 2147483647 and is left
  // out. In the last row the best genotype is the third one, and 2.05 becomes 20.5 and then 21.
  const struct {
    double l[3];
    std::vector<int32_t> pl;
  } cases[] = {
      {{0, -0.05, -0.25}, {0, 1, 3}},
      {{-0.04999, 0, -0.15}, {0, 0, 2}},
      {{0, -214748364.5625, -214748364.6875}, {0, 2147483646, kNone}},
      {{-INFINITY, 0, -1e300}, {kNone, 0, kNone}},
      {{-3.3, -3.3, -1.25}, {21, 21, 0}},
  };
  const char bases[] = "A";
  int depth[1] = {30};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pl));
    EngineFixture f;
    f.algo.gqBands = {10, 20, 2147483647};
    auto& e = *f.engine;
    e.prepare();
    EXPECT_EQ(e.addRefConfidence(0, 1, bases, depth, c.l, 2), 1u);
    EXPECT_EQ(e.block.pl, c.pl);
  }
}

TEST(ReferenceBlocks, BlockLikelihoodsAreTheLeastRoundedOverAllItsPositions) {
  // A block's PL per genotype is the least over its positions of each
  // position's rounded phred gap, left at INT_MAX where none fits; the
  // block may take its positions over several calls. Checked against that
  // rule applied one position at a time, diploid and past it.
  auto rounded = [](double v, int32_t& out) {
    const double w = std::round(v);
    // Written as a negated comparison so that NaN is refused along with infinity and values too
    // large to store.
    if (!(w < 2147483647.0)) return false;
    out = w < -2147483648.0 ? INT_MIN : static_cast<int32_t>(w);
    return true;
  };
  const double special[] = {0, -0.05, -0.15, -0.25, -3.35, -INFINITY, -1e300, -214748364.6875, -214748364.5625};
  for (int ploidy : {2, 3}) {
    SCOPED_TRACE(ploidy);
    // With REF and one ALT there are ploidy + 1 genotypes, one for each number of ALT copies.
    const int g = ploidy + 1;
    const int n = 40;
    std::vector<double> l(static_cast<size_t>(n * g));
    // A fixed seed and a hand-written generator give the same values on every run. The lowest 8
    // bits are shifted away because they repeat after short cycles in such a generator.
    uint32_t seed = 12345;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < g; ++k) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        // The ordinary values are multiples of 1/64 and so are exact in a double, reaching down to
        // about -62.5.
        l[static_cast<size_t>(i * g + k)] = r % 3 == 0 ? special[r % 9] : -static_cast<double>(r % 4000) / 64.0;
      }
      l[static_cast<size_t>(i * g + i % g)] = 0;  // a best genotype at every position
    }
    // INT_MAX means that no position has supplied a value yet, so it survives for a genotype whose
    // gaps are all too large.
    std::vector<int32_t> want(static_cast<size_t>(g), INT_MAX);
    for (int i = 0; i < n; ++i) {
      const double* p = &l[static_cast<size_t>(i * g)];
      const double best = *std::max_element(p, p + g);
      for (int k = 0; k < g; ++k) {
        int32_t v;
        if (rounded((p[k] - best) * -10.0, v) && v < want[static_cast<size_t>(k)]) want[static_cast<size_t>(k)] = v;
      }
    }
    EngineFixture f;
    f.algo.gqBands = {2147483647};  // one band: every position in one block
    auto& e = *f.engine;
    e.prepare();
    const std::string bases(static_cast<size_t>(n), 'A');
    std::vector<int> depth(static_cast<size_t>(n), 30);
    EXPECT_EQ(e.addRefConfidence(0, 17, bases.data(), depth.data(), l.data(), ploidy), 17u);
    // The second call continues at 17 with every pointer moved along, likelihoods by g entries per
    // position. It has to extend the pending block and not open a new one.
    EXPECT_EQ(e.addRefConfidence(17, n, bases.data() + 17, depth.data() + 17, l.data() + 17 * g, ploidy),
              static_cast<Locus>(n));
    // A start of -1 shows that no finished block was moved to the head, so all 40 positions are
    // still in the pending one.
    EXPECT_EQ(e.headBlock.start, -1);
    EXPECT_EQ(e.block.start, 0);
    EXPECT_EQ(e.block.end, n);
    EXPECT_EQ(e.block.pl, want);
  }
}

TEST(ShardResult, SizeCountsThePendingBlockPositions) {
  VariantCallAlgo::Result r;
  r.head.start = r.head.end = 5;
  r.tail.start = 9;  // after a variant: no pending positions
  r.tail.end = 3;
  // The tail ends before it starts and the head is empty. A width of -6 has to count as 0, or the
  // size would fall below the fixed 1024.
  EXPECT_EQ(r.size(), 1024);
  r.head.end = 15;
  r.tail.start = 100;
  r.tail.end = 102;
  // The head now spans 10 positions and the tail 2, at 16 for each position on top of the fixed
  // part.
  EXPECT_EQ(r.size(), 1024 + 16 * 12);
}

TEST(PartFileWrites, AFailedWriteStopsTheRunWithTheAlgoMessage) {
  EngineFixture f;
  f.algo.writer = std::make_unique<GVCFWriter>("PlainCaller", GenomeIndex::Param{"vcf", false, false, false});
  // A new engine is made because the one in the fixture was built before the algo had a writer.
  auto engine = std::make_unique<BareEngine>(&f.ctx, f.algo);
  // a device that accepts no byte: every flush of the part file fails
  engine->partPath = "/dev/full";
  engine->partWriter->open("/dev/full");
  VCFRecord rec;
  rec.chrom = "chr1";
  rec.ref = Allele("A", 1);
  rec.alts = {Allele("C", 1)};
  rec.qual = 50;
  // Each record carries 70000 characters, so the output soon outgrows buffering and a write really
  // reaches the device inside the loop.
  rec.info["NOTE"] = {std::string(70000, 'x')};
  testing::internal::CaptureStderr();
  try {
    // Since output is buffered, the failure may show only some records later; a hundred of them,
    // about 7 MB of text, leave ample room for it.
    for (int i = 0; i < 100; ++i) {
      rec.pos = i;
      rec.end = i + 1;
      engine->emit(rec);
    }
    ADD_FAILURE() << "no write failed";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: PlainCaller: failed to write to temp file");
  }
  // The exception carries only the algo's own message, while the path and the system's reason go
  // to stderr.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("/dev/full: No space left on device"), std::string::npos) << err;
}

}  // namespace
