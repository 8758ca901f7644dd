// TNhaplotyper2's somatic annotators over hand-built contexts: which reads
// count for which allele, the fields each writes, the strand-artifact
// posteriors, the quadrature rules they integrate with, the shared median,
// and that their builders serve TNhaplotyper2 alone.
#include "algo/somatic/tnhaplotyper2/somatic_annotators.h"

#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss.hpp>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/read_support.h"
#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "genome/fasta.h"
#include "sam/read_header.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

constexpr Locus kSite = 1010;
const double kNaN = std::nan("");

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// The fields of a record as "INFO:ID=v,v" and "SAMPLE:ID=v,v" words.
std::string fields(const VCFRecord& r) {
  std::string out;
  for (const auto& [id, values] : r.info) out += "INFO:" + id + "=" + joined(values) + " ";
  for (const auto& [sample, keys] : r.format)
    for (const auto& [id, values] : keys) out += sample + ":" + id + "=" + joined(values) + " ";
  return out;
}

class SomaticAnnotators : public testing::Test {
 public:
  TempDir dir;
  std::string chr = samrun::bases(3000, 31);
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  std::unique_ptr<TNhaplotyper2> algo;
  ReadGroupInfo tumor, normal;
  gtfix::BamReads br;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  std::vector<Allele> alts;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
    run_.open(dir, pileup::sam_text(chr, {}, 2), {"TNhaplotyper2", "--tumor_sample", "s0", "--normal_sample", "s1"});
    algo = std::make_unique<TNhaplotyper2>(&run_.ctx, run_.argc(), run_.argv.data());
    algo->start();
    tumor.sampleIndex = algo->tumor_index;
    normal.sampleIndex = algo->normal_index;
  }
  void TearDown() override { algo->finish(); }

  // A 50-base read over the site with its likelihood row.
  Read* read(ReadGroupInfo* g, std::vector<double> row, int mapq = 60, uint16_t flag = 0, int isize = 0) {
    Read* r = br.add("r" + std::to_string(clips.size()), kSite - 20, "50M", chr.substr(kSite - 20, 50), g, mapq);
    r->flag = flag;
    r->isize = isize;
    clips.push_back(gtfix::whole_clip(r));
    rows.insert(rows.end(), row.begin(), row.end());
    return r;
  }

  // Every field of the annotator serving id (all its IDs enabled) on a
  // record with TLOD values tlod.
  std::string annotate(bool info, const char* id, bool withClips = true, const std::string& tlod = "") {
    AnnotatorBuilder* b = best_annotator_builder(info ? infoAnnotatorRegistry() : formatAnnotatorRegistry(), id,
                                                 algo.get());
    EXPECT_NE(b, nullptr);
    if (!b) return "";
    std::unique_ptr<Annotator> a = b->create(0);
    for (const AnnotationHeaderLine* l = b->lines; l->id; ++l) (l->kind == 1 ? a->infoIds : a->formatIds).insert(l->id);
    const std::string ref = chr.substr(kSite, 1);
    const Allele refAllele(ref.c_str(), 1);
    VCFRecord record;
    if (!tlod.empty()) record.addInfo("TLOD", "%s", tlod.c_str());
    SomaticAnnotationContext c;
    c.chrom = "chr1";
    c.pos = kSite;
    c.ref = &refAllele;
    c.alleles = &alts;
    if (withClips) c.readClips = &clips;
    c.readLikelihoods = rows.data();
    c.samples = &algo->sampleNames;
    c.sampleIds = &algo->sampleIds;
    c.sampleIndex = &algo->sampleIndex;
    c.tumorIndex = algo->tumor_index;
    c.normalIndex = algo->normal_index;
    const size_t nA = alts.size() + 1;
    c.supported.assign(clips.size(), -1);
    c.readPosition.assign(clips.size(), SomaticAnnotationContext::kNotCovered);
    c.supportCount.assign(nA, 0);
    for (size_t j = 0; j < clips.size(); ++j) {
      const Read& r = *clips[j].read;
      if (std::isnan(rows[j * nA]) || r.mapq < 1 || r.mapq > 254) continue;
      const auto [allele, margin] = supportedAllele(rows.data() + j * nA, alts);
      if (allele >= 0 && margin > kSupportMargin) c.supported[j] = allele;
      c.readPosition[j] = TNhaplotyper2::Engine::siteReadPosition(r, kSite);
    }
    a->annotate(record, c);
    return fields(record);
  }
};

TEST_F(SomaticAnnotators, NoClipsWriteNothing) {
  alts = {Allele("T", 1)};
  read(&tumor, {-1, -5});
  for (const auto& [info, id] : std::vector<std::pair<bool, const char*>>{
           {true, "DP"}, {false, "AD"}, {false, "F1R2"}, {true, "MBQ"}, {true, "AS_SB_TABLE"}, {false, "SA_MAP_AF"}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(annotate(info, id, false), "");
  }
}

TEST_F(SomaticAnnotators, ReadsCountForTheAlleleTheySupport) {
  // The second ALT is dropped (length 0): it is no column of any field.
  alts = {Allele("T", 1), Allele("", 0)};
  read(&tumor, {-1, -5, -9}, 50, 0x40, 300);            // REF, F1R2 (first, forward)
  read(&tumor, {-5, -1, -9}, 60, 0x40 | 0x10, -200);    // ALT, F2R1
  read(&tumor, {-5, -1, -9}, 40, 0x80 | 0x10, 220);     // ALT, F1R2
  read(&tumor, {-1.15, -1.0, -9});                      // ALT ahead by only 0.15: nothing
  read(&tumor, {-1, -5, -9}, 0);                        // MAPQ 0 and 255: INFO DP only
  read(&tumor, {-1, -5, -9}, 255);
  read(&tumor, {-5, -5, -1});                           // best on the dropped ALT: a tie of the rest
  read(&tumor, {kNaN, 0, 0});                           // not used for annotation
  read(&normal, {-1, -5, -9}, 60, 0x10, 250);           // REF reverse, F1R2 (second)
  EXPECT_EQ(annotate(true, "DP"), "INFO:DP=8 s0:DP=3 s1:DP=1 ");
  EXPECT_EQ(annotate(false, "AD"), "s0:AD=1,2 s1:AD=1,0 ");
  EXPECT_EQ(annotate(false, "F1R2"), "s0:F1R2=1,1 s0:F2R1=0,1 s1:F1R2=1,0 s1:F2R1=0,0 ");
  // Medians over both samples: REF {50, 60} and ALT {60, 40}; fragment
  // lengths {300, 250} and {200, 220}; the ALT reads' site is 20 bases in.
  EXPECT_EQ(annotate(true, "MBQ"), "INFO:MBQ=30,30 INFO:MFRL=275,210 INFO:MMQ=55,50 INFO:MPOS=20 ");
  // SB: 1,0,0,2 for the tumour (added), 0,1,0,0 for the normal (not).
  EXPECT_EQ(annotate(true, "AS_SB_TABLE"), "INFO:AS_SB_TABLE=1,0|0,2 s0:SB=1,0,0,2 s1:SB=0,1,0,0 ");
}

TEST_F(SomaticAnnotators, EmptyListsTakeTheirDefaults) {
  alts = {Allele("T", 1)};
  read(&tumor, {-1, -5}, 50, 0, 0);
  EXPECT_EQ(annotate(true, "MBQ"), "INFO:MBQ=30,0 INFO:MFRL=0,0 INFO:MMQ=50,60 INFO:MPOS=50 ");
}

TEST_F(SomaticAnnotators, StrandBiasTotalsTakeSamplesOfMoreThanTwoReads) {
  alts = {Allele("T", 1)};
  struct Case {
    const char* name;
    int forward, reverse;
    std::string want;
  };
  const Case cases[] = {
      {"1,1,0,0 is written but not added", 1, 1, "INFO:AS_SB_TABLE=0,0|0,0 s0:SB=1,1,0,0 s1:SB=0,0,0,0 "},
      {"2,1,0,0 is added", 2, 1, "INFO:AS_SB_TABLE=2,1|0,0 s0:SB=2,1,0,0 s1:SB=0,0,0,0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clips.clear();
    rows.clear();
    for (int i = 0; i < c.forward; ++i) read(&tumor, {-1, -5});
    for (int i = 0; i < c.reverse; ++i) read(&tumor, {-1, -5}, 60, 0x10);
    EXPECT_EQ(annotate(true, "AS_SB_TABLE"), c.want);
  }
}

TEST_F(SomaticAnnotators, StrandArtifactPosteriorsAndFractions) {
  alts = {Allele("T", 1)};
  // No informative tumour read: the priors, and no fraction to measure.
  read(&normal, {-1, -5});
  EXPECT_EQ(annotate(false, "SA_MAP_AF"), "s0:SA_MAP_AF=0.000,0.000,. s0:SA_POST_PROB=0.025,0.025,0.950 ");

  // Reads split by strand and allele, against values worked out apart from
  // this code (a plain quadrature and grid search in Python, a log10
  // binomial term of the form 0 * log10 0 taken as 0). A strand without
  // reads, or without ALT reads, or with ALT reads only, must not pin its
  // MAP fraction at an end of the grid: a forward-only artifact keeps its
  // ALT share as the reverse-artifact fraction and 0.439 as the forward one.
  struct Case {
    const char* name;
    int refForward, altForward, refReverse, altReverse;
    std::string want;
  };
  const Case cases[] = {
      {"forward reads only, half ALT", 10, 10, 0, 0,
       "INFO:TLOD=30 s0:SA_MAP_AF=0.439,0.500,0.500 s0:SA_POST_PROB=0.029,0.025,0.947 "},
      {"reverse reads only, half ALT", 0, 0, 10, 10,
       "INFO:TLOD=30 s0:SA_MAP_AF=0.500,0.439,0.500 s0:SA_POST_PROB=0.025,0.029,0.947 "},
      {"ALT on the forward strand only", 6, 6, 8, 0,
       "INFO:TLOD=30 s0:SA_MAP_AF=0.000,0.300,0.300 s0:SA_POST_PROB=0.121,0.010,0.869 "},
      {"ALT reads only, all forward", 0, 10, 0, 0,
       "INFO:TLOD=30 s0:SA_MAP_AF=1.000,1.000,1.000 s0:SA_POST_PROB=0.030,0.025,0.945 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clips.clear();
    rows.clear();
    for (int i = 0; i < c.refForward; ++i) read(&tumor, {-1, -5});
    for (int i = 0; i < c.altForward; ++i) read(&tumor, {-5, -1});
    for (int i = 0; i < c.refReverse; ++i) read(&tumor, {-1, -5}, 60, 0x10);
    for (int i = 0; i < c.altReverse; ++i) read(&tumor, {-5, -1}, 60, 0x10);
    EXPECT_EQ(annotate(false, "SA_MAP_AF", true, "30"), c.want);
  }
}

TEST_F(SomaticAnnotators, BuildersServeOnlyThisCaller) {
  for (const auto& [info, id] : std::vector<std::pair<bool, const char*>>{
           {true, "DP"}, {false, "DP"}, {false, "AD"}, {false, "SB"}, {true, "MBQ"}, {false, "F1R2"}}) {
    SCOPED_TRACE(id);
    const AnnotatorRegistry& registry = info ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
    AnnotatorBuilder* mine = best_annotator_builder(registry, id, algo.get());
    AnnotatorBuilder* general = best_annotator_builder(registry, id, nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->score(algo.get()), 10);
    EXPECT_EQ(mine->score(nullptr), 0);
    EXPECT_NE(mine, general);
  }
}

TEST(SomaticSupport, SupportedAllele) {
  const std::vector<Allele> alts{Allele("T", 1), Allele("", 0), Allele("G", 1)};
  struct Case {
    const char* name;
    std::vector<double> row;
    int allele;
    double margin;
  };
  const Case cases[] = {
      {"REF ahead", {-1, -3, -9, -2}, 0, 1.0},
      {"ALT ahead of the runner-up", {-4, -1, -9, -2}, 1, 1.0},
      {"ALT within 0.2 of REF gives REF", {-1.15, -1.0, -9, -5}, 0, -0.15},
      {"a dropped ALT never wins", {-3, -5, 0, -4}, 0, 1.0},
      {"the later of equal ALTs loses", {-5, -1, -9, -1}, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [a, m] = supportedAllele(c.row.data(), alts);
    EXPECT_EQ(a, c.allele);
    EXPECT_NEAR(m, c.margin, 1e-12);
  }
  const double unused[] = {kNaN, 0, 0, 0};
  EXPECT_EQ(supportedAllele(unused, alts).first, -1);
}

TEST(SomaticSupport, MedianOfShortAndLongLists) {
  struct Case {
    std::vector<int> values;
    int median;
  };
  const Case cases[] = {{{3, 5}, 4}, {{3, 4}, 4}, {{1, 2, 9}, 2}, {{}, 0}, {{7}, 7}};
  for (const Case& c : cases) {
    std::vector<int> v = c.values;
    EXPECT_EQ(medianOf(v), c.median);
    // The same values 1001 times over take the counting path and agree.
    if (c.values.empty()) continue;
    std::vector<int> many;
    for (int k = 0; k < 1001; ++k) many.insert(many.end(), c.values.rbegin(), c.values.rend());
    std::vector<int> sorted = many;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const int want = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2] + 1) / 2;
    ASSERT_GT(many.size(), 1000u);
    EXPECT_EQ(medianOf(many), want);
  }
  // An even-sized long list whose middle pair differs.
  std::vector<int> two(1200, 3);
  std::fill(two.begin() + 600, two.end(), 4);
  EXPECT_EQ(medianOf(two), 4);
  std::vector<int> wide{5, 600000, 1};  // large values: sorted as they are
  EXPECT_EQ(medianOf(wide), 5);
}

TEST(SomaticSupport, GaussLegendreIntegratesPolynomialsExactly) {
  for (int n = 1; n <= 100; ++n) {
    const GaussLegendreRule& r = gaussLegendre(n);
    ASSERT_EQ(r.x.size(), static_cast<size_t>(n));
    for (int k = 0; k <= 2 * n - 1; ++k) {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += r.w[i] * std::pow(r.x[i], k);
      const double exact = k % 2 ? 0.0 : 2.0 / (k + 1);
      ASSERT_NEAR(sum, exact, 1e-13) << "order " << n << " power " << k;
    }
  }
}

template <int N>
void expect_boost_rule() {
  using Rule = boost::math::quadrature::gauss<double, N>;
  const GaussLegendreRule& r = gaussLegendre(N);
  const auto& x = Rule::abscissa();
  const auto& w = Rule::weights();
  // Boost lists the non-negative nodes, from the smallest.
  for (size_t k = 0; k < x.size(); ++k) {
    const size_t i = static_cast<size_t>(N / 2) + k;
    EXPECT_NEAR(r.x[i], x[k], 1e-14) << N << " node " << k;
    EXPECT_NEAR(r.w[i], w[k], 1e-14) << N << " weight " << k;
    EXPECT_NEAR(r.x[N - 1 - i], -x[k], 1e-14);
  }
}

TEST(SomaticSupport, GaussLegendreMatchesBoost) {
  expect_boost_rule<5>();
  expect_boost_rule<20>();
  expect_boost_rule<50>();
  expect_boost_rule<100>();
}

TEST(SomaticSupportDeathTest, GaussLegendreOrderAbove100) {
  EXPECT_DEATH(gaussLegendre(101), "n <= kMaxOrder");
}

}  // namespace
