// The small-variant caller's per-site measurements on hand-written
// likelihood rows and status words: the best two alleles, the category
// summary (normal genotype, tumor fractions, genotype likelihood sums), the
// high-confidence counts, the mate-pair resolution, the supported
// haplotypes, the known-site look-ups and the allele byte budget.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/tnhaplotyper_novo_evidence.h"
#include "algo/somatic/tnhaplotyper/tn_site_steps.h"
#include "base/math/log_math.h"
#include "reads/read_clip.h"
#include "support/process.h"
#include "support/record_builder.h"

namespace {

using Row = std::vector<double>;
using CS = TNhaplotyperNovoBase::ClipStatus;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kL2 = 0.3010299956639812;
constexpr int kMain = CS::CLIP_ALLELE_PASS_OVERLAP;

// A site's clips with their rows and status words; tumor sample 0, normal 1.
struct Site {
  ReadGroupInfo tumor, normal;
  std::deque<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  std::vector<int> status;
  int columns = 2;
  TNSiteEvidence ev;

  explicit Site(int alleles, bool withNormal = true) : columns(alleles) {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
    ev.alleles = alleles;
    ev.tumorIndex = 0;
    ev.normalIndex = withNormal ? 1 : -1;
  }
  // Clip index of a 40-base read from start.
  int add(bool isNormal, const Row& row, int bits = kMain, int mapq = 60, int start = 980) {
    testrec::Spec spec;
    spec.name = (isNormal ? "n" : "t") + std::to_string(reads.size());
    spec.pos = start;
    spec.cigar = "40M";
    spec.mapq = mapq;
    testrec::RecordPtr rec = testrec::make(spec);
    reads.push_back(std::make_unique<BAMRead>(rec.get(), isNormal ? &normal : &tumor, 0));
    ReadClip c;
    c.read = reads.back().get();
    c.eoff = 40;
    c.sloc = c.read->pos;
    c.eloc = c.read->end;
    clips.push_back(c);
    rows.insert(rows.end(), row.begin(), row.end());
    status.push_back(bits);
    ev.likelihoods = rows.data();
    return static_cast<int>(clips.size()) - 1;
  }
  TNInfo info(int mask = kMain, bool triallelic = false) {
    TNInfo i(static_cast<size_t>(columns - 1));
    ev.calcTNInfo(clips, status, mask, i, triallelic, 0);
    return i;
  }
  std::vector<int> counts(int altIndex, bool triallelic, unsigned debug = 0) {
    std::vector<int> c{7, 7};
    ev.calcAltRefCnt(clips, status, kMain, altIndex, c, debug, triallelic);
    return c;
  }
};

double mix(double f, double alt, double bg) { return log10_sum_log10(std::log10(f) + alt, bg + std::log10(1 - f)); }
double het(double a, double b) { return log10_sum_log10(a - kL2, b - kL2); }

TEST(NovoBestTwoAlleles, TiesKeepTheEarlierAlleleAndARunnerUpAlwaysExists) {
  struct Case {
    const char* name;
    Row row;
    int best, second;
  };
  const Case cases[] = {
      {"a later allele within the margin does not take over", {-1.0, -1.0 + 5e-7, -3}, 0, 1},
      {"a later allele beyond the margin does", {-1.0, -1.0 + 2e-6, -3}, 1, 0},
      {"the first later allele becomes the runner-up", {0, -5, -5}, 0, 1},
      {"a runner-up is replaced only by a clearly better one", {0, -5, -5 + 5e-7, -4}, 0, 3},
      {"two alleles", {-2, -1}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BestTwoAlleles b = bestTwoAlleles(c.row.data(), static_cast<int>(c.row.size()), 1e-6);
    EXPECT_EQ(b.best, c.best);
    EXPECT_EQ(b.second, c.second);
  }
}

TEST(NovoTNInfo, OneAltAndOnlyTumorReads) {
  Site s(2, false);
  s.add(false, {-5, 0});
  s.add(false, {0, -4});
  s.add(false, {-0.05, 0});  // within 0.1: counts for neither
  s.add(false, {0, -0.1});   // exactly 0.1: counts
  const TNInfo i = s.info();
  EXPECT_EQ(i.besti, 0);
  EXPECT_EQ(i.bestj, 0);
  EXPECT_EQ(i.count, 0);
  EXPECT_EQ(i.altCount, std::vector<int>{1});
  EXPECT_EQ(i.refCount, std::vector<int>{2});
  ASSERT_EQ(i.af.size(), 1u);
  EXPECT_DOUBLE_EQ(i.af[0], 1.0 / 3);
  // The background of every read is its REF likelihood.
  EXPECT_DOUBLE_EQ(i.tumorGLs[0], -5 + 0 - 0.05 + 0);
  const double f = 1.0 / 3;
  EXPECT_DOUBLE_EQ(i.tumorGLs[1], mix(f, 0, -5) + mix(f, -4, 0) + mix(f, 0, -0.05) + mix(f, -0.1, 0));
  EXPECT_EQ(i.normalGLs, (Row{0, 0}));
  EXPECT_EQ(i.normalGLFs, (Row{0, 0}));
}

TEST(NovoTNInfo, AHeterozygousNormalMakesTheTumorBackgroundTheMixture) {
  Site s(2);
  for (int k = 0; k < 3; ++k) {
    s.add(true, {0, -3});
    s.add(true, {-3, 0});
  }
  // Against REF this read would be alt support (0.15 apart); against the
  // 50/50 background of a germline heterozygote it is support for neither.
  s.add(false, {-0.15, 0});
  s.add(false, {-3, 0});
  const TNInfo i = s.info();
  EXPECT_EQ(i.besti, 0);
  EXPECT_EQ(i.bestj, 1);
  const double bg1 = het(-0.15, 0), bg2 = het(-3, 0);
  ASSERT_LT(std::fabs(bg1), 0.1);
  EXPECT_EQ(i.altCount, std::vector<int>{1});
  EXPECT_EQ(i.refCount, std::vector<int>{0});
  EXPECT_DOUBLE_EQ(i.af[0], 1.0);
  EXPECT_DOUBLE_EQ(i.tumorGLs[0], bg1 + bg2);
  // f = 1: log10(1 - f) is -inf, so each read contributes its alt value.
  EXPECT_DOUBLE_EQ(i.tumorGLs[1], 0.0);
  // The normal reads keep REF as their background.
  EXPECT_DOUBLE_EQ(i.normalGLs[0], 3 * 0 + 3 * -3.0);
  EXPECT_NEAR(i.normalGLs[1], 6 * (log10_sum_log10(-3, 0) - kL2), 1e-12);
}

TEST(NovoTNInfo, TriallelicRuleCountsInformativeReadsByTheirBestAllele) {
  Site s(3, false);
  s.add(false, {0, -0.2, -5});   // best two exactly 0.2 apart: not informative
  s.add(false, {0, -0.25, -5});  // informative REF
  s.add(false, {-5, -3, 0});     // informative alt 2
  s.add(false, {-5, 0, -4});     // informative alt 1
  s.add(false, {-5, 0, 0});      // alts tie: not informative
  const TNInfo i = s.info(kMain, true);
  EXPECT_EQ(i.count, 3);
  EXPECT_EQ(i.altCount, (std::vector<int>{1, 1}));
  EXPECT_EQ(i.refCount, (std::vector<int>{0, 0}));
  EXPECT_DOUBLE_EQ(i.af[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(i.af[1], 1.0 / 3);
}

TEST(NovoTNInfo, SumsKeepTheirCategoryMappingQualityAndMergedPairRules) {
  Site s(3);
  s.add(false, {-4, 0, -6});
  s.add(false, {-4, 0, -6}, kMain | CS::CLIP_PAIR_MERGED);  // counted, not summed
  s.add(false, {-4, 0, -6}, CS::CLIP_PASS_DOWNSAMPLE);      // not in the category
  s.add(true, {0, -2, -6}, kMain, 0);                       // normal MAPQ 0: fractional sums only
  s.add(true, {0, -2, -6}, kMain, 60);
  s.add(true, {0, -2, -6}, kMain | CS::CLIP_PAIR_MERGED);
  const TNInfo i = s.info();
  EXPECT_EQ(i.altCount, (std::vector<int>{2, 0}));
  EXPECT_EQ(i.refCount, (std::vector<int>{0, 2}));
  EXPECT_DOUBLE_EQ(i.af[0], 1.0);
  EXPECT_DOUBLE_EQ(i.af[1], 0.0);
  // Alt 2 has no tumor support: f = 0 and its tumor LOD is 0.
  EXPECT_DOUBLE_EQ(i.tumorGLs[2] - i.tumorGLs[0], 0.0);
  EXPECT_DOUBLE_EQ(i.tumorGLs[0], -4.0);
  EXPECT_DOUBLE_EQ(i.normalGLs[0], 0.0);
  EXPECT_DOUBLE_EQ(i.normalGLs[1], log10_sum_log10(-2, 0) - kL2);
  EXPECT_DOUBLE_EQ(i.normalGLFs[0], 0.0);
  EXPECT_DOUBLE_EQ(i.normalGLFs[1], 2 * mix(1.0, -2, 0));
  EXPECT_DOUBLE_EQ(i.normalGLFs[2], 2 * mix(0.2, -6, 0));  // the fraction floor
}

TEST(NovoAltRefCounts, TheThresholdFollowsTheTumorAltReads) {
  // Tumor alt leads 2 and 4: mean 3, sig = 1.5 under both rules. Normal
  // reads with leads 0.5 (low confidence) and 2 (high).
  Site s(3);
  s.add(false, {-2, 0, -9});
  s.add(false, {-4, 0, -9});
  s.add(false, {0, -1, -9});  // lead 1 < sig: not counted
  s.add(false, {0, -2, -9});  // REF, high confidence
  s.add(false, {-9, -9.5, 0}, 0);  // another alt; tumor counts ignore the category
  s.add(true, {0, -0.5, -9});
  s.add(true, {-2, 0, -9});
  s.add(true, {-2, 0, -9}, CS::CLIP_PASS_DOWNSAMPLE);  // outside the category
  s.add(true, {0, -0.05, -9});
  struct Case {
    const char* name;
    bool triallelic;
    bool withNormal;
    std::vector<int> want;
  };
  // tumorAltHc, tumorRefHc, normalAlt, normalRef, normalAltHc, normalRefHc,
  // tumorDepthHc, normalDepth, normalDepthHc
  const Case cases[] = {
      {"biallelic", false, true, {2, 1, 1, 1, 1, 0, 3, 2, 1}},
      // The other alt's read (lead 9) adds to the depth only.
      {"triallelic", true, true, {2, 1, 1, 1, 1, 0, 4, 2, 1}},
      {"no normal sample", false, false, {2, 1, 0, 0, 0, 0, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.ev.normalIndex = c.withNormal ? 1 : -1;
    EXPECT_EQ(s.counts(0, c.triallelic), c.want);
  }
}

TEST(NovoAltRefCounts, AFloorOfOneTenthAndTheDebugLines) {
  Site s(2);
  s.add(false, {-0.15, 0});  // mean 0.15, half of it under the floor
  s.add(true, {-0.12, 0});
  testing::internal::CaptureStderr();
  const std::vector<int> c = s.counts(0, false, 0x100);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 1, 1}));
  EXPECT_EQ(err,
            "call_alt_idx = 0 sig_thresh = 0.100000\n"
            // The read line ends before its row, as the line is spelled.
            "tumorAlt t0\t981\t40\t40M\tT\n\t-0.150000\t0.000000\n"
            "high confidence tumor alt cnt = 1, depth = 1\n"
            "normalAlt n1\t981\t40\t40M\tN\n\t-0.120000\t0.000000\n"
            "high confidence normal alt cnt = 1, depth = 1\n");
}

TEST(NovoRemoveOverlap, OneReadOfAPairThatCoversTheSiteTwice) {
  constexpr int kDown = CS::CLIP_PASS_DOWNSAMPLE;
  Site s(3);
  const int t0 = s.add(false, {-5, 0, -9}, kDown);            // tumor pair, disagreeing
  const int t1 = s.add(false, {0, -5, -9}, kDown, 60, 990);
  const int n0 = s.add(true, {0, -5, -9}, kDown);             // normal pair: keeps the alt read
  const int n1 = s.add(true, {-5, 0, -9}, kDown, 60, 990);
  const int a0 = s.add(false, {-5, -0.5, -9}, kDown);         // agreeing pair: the better stays
  const int a1 = s.add(false, {-5, -1, -9}, kDown, 60, 990);
  const int f0 = s.add(false, {-5, 0, -9}, kDown, 60, 900);   // ends before the site
  const int f1 = s.add(false, {0, -5, -9}, kDown, 60, 990);
  const int lone = s.add(false, {0, -5, -9}, kDown);
  const int skip = s.add(false, {kNaN, kNaN, kNaN}, 0);
  std::vector<int> mates(s.clips.size(), -1);
  for (auto [a, b] : {std::pair{t0, t1}, {n0, n1}, {a0, a1}, {f0, f1}}) mates[a] = b, mates[b] = a;
  const std::vector<int> before = mates;
  testing::internal::CaptureStderr();
  s.ev.call_region_removeOverlap(1000, s.clips, 0x100, mates, s.status);
  const std::string err = testing::internal::GetCapturedStderr();
  auto in = [&](int i) { return (s.status[i] & kMain) != 0; };
  EXPECT_FALSE(in(t0));
  EXPECT_FALSE(in(t1));
  EXPECT_FALSE(in(n0));
  EXPECT_TRUE(in(n1));
  EXPECT_TRUE(in(a0));
  EXPECT_FALSE(in(a1));
  EXPECT_TRUE(in(f0));
  EXPECT_TRUE(in(f1));
  EXPECT_TRUE(in(lone));
  EXPECT_FALSE(in(skip));
  // The pairs are restored; an evidence read without a mate points to itself.
  std::vector<int> want = before;
  want[lone] = lone;
  EXPECT_EQ(mates, want);
  EXPECT_EQ(err,
            "tumor read filtered by overlapping reads\n"
            "R0 t0\t981\t40\t40M\tT\nR1 t1\t991\t40\t40M\tT\nR5 t5\t991\t40\t40M\tT\n"
            "normal read filtered by overlapping reads\n"
            "R2 n2\t981\t40\t40M\tN\n");
}

TEST(NovoRemoveOverlapDeathTest, AnEvidenceReadWithoutARowBreaksTheInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Site s(2);
  s.add(false, {kNaN, kNaN}, CS::CLIP_PASS_DOWNSAMPLE);
  std::vector<int> mates{-1};
  EXPECT_DEATH(s.ev.call_region_removeOverlap(1000, s.clips, 0, mates, s.status), "isnan");
}

// Two later clips linked to one earlier clip that was not downsampled: the
// second is weighed against that clip itself, or against the first clip
// that claimed the link, as the caller's rule says.
TEST(NovoRemoveOverlap, TheMatePartnerRuleChoosesWhomASecondLinkMeets) {
  constexpr int kDown = CS::CLIP_PASS_DOWNSAMPLE;
  struct Case {
    tn_sites::MatePartner partner;
    bool firstIn, secondIn;
  };
  const Case cases[] = {{tn_sites::MatePartner::Mate, true, false}, {tn_sites::MatePartner::Linked, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.partner));
    Site s(2);
    s.add(false, {0, -9}, 0);
    const int first = s.add(false, {-1, -9}, kDown);
    const int second = s.add(false, {-0.5, -9}, kDown);
    std::vector<int> mates{first, 0, 0};
    const tn_sites::OverlapRules rules{kDown, kMain, c.partner};
    tn_sites::remove_overlapping_mates(
        1000, s.clips, s.rows.data(), 2, rules, [](const ReadClip& r) { return r.read->rg->sampleIndex == 0; },
        false, [](size_t) {}, mates, s.status);
    EXPECT_EQ((s.status[first] & kMain) != 0, c.firstIn);
    EXPECT_EQ((s.status[second] & kMain) != 0, c.secondIn);
  }
}

TEST(NovoSupportedHaplotypes, UniqueSupportFirstThenTheGreedyCover) {
  // Rows: reads x 4 haplotypes; 0 marks the haplotypes that explain a read.
  const double x = -9;
  struct Case {
    const char* name;
    std::vector<Row> reads;
    int minSupport;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"exactly the minimum of unique reads", {{0, x, x, x}, {0, x, x, x}, {x, 0, x, x}}, 2, {1, 0, 0, 0}},
      {"a minimum of 0 selects all", {{0, x, x, x}}, 0, {1, 1, 1, 1}},
      // 1 and 2 each explain three shared reads; 1 comes first and covers
      // them, leaving 2 nothing.
      {"the first on ties, covered reads count no more",
       {{x, 0, 0, x}, {x, 0, 0, x}, {x, 0, 0, x}, {x, x, x, 0}},
       2,
       {0, 1, 0, 0}},
      {"the largest count wins", {{x, 0, 0, x}, {x, x, 0, 0}, {x, x, 0, 0}}, 2, {0, 0, 1, 0}},
      {"rows not computed are ignored", {{kNaN, kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN, kNaN}}, 1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row flat;
    for (const Row& r : c.reads) flat.insert(flat.end(), r.begin(), r.end());
    std::vector<int> supported(4, 0);
    selectSupportedHaplotypes(static_cast<int>(c.reads.size()), 4, flat, supported, c.minSupport);
    EXPECT_EQ(supported, c.want);
  }
}

class NovoKnownSites : public testing::Test {
 public:
  TempDir dir;
  std::unique_ptr<VCFCache> cache(const std::string& name, const std::string& body) {
    write_file(dir.file(name), "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + body);
    EXPECT_EQ(run_shell("bgzip -f " + dir.file(name) + " && tabix -p vcf " + dir.file(name) + ".gz").status, 0);
    auto c = std::make_unique<VCFCache>((dir.file(name) + ".gz").c_str(), GenomeIndex::Param{});
    c->setContig("chr1");
    c->advance(0, 5000);
    return c;
  }
};

TEST_F(NovoKnownSites, GermlineRiskIsADbsnpStartNotInCosmic) {
  auto dbsnp = cache("dbsnp.vcf", "chr1\t100\trs1\tA\tG\t.\t.\t.\nchr1\t200\trs2\tAC\tA\t.\t.\t.\n");
  auto cosmic = cache("cosmic.vcf", "chr1\t201\tCOSM1\tC\tT\t.\t.\t.\n");
  TNSiteEvidence ev;
  EXPECT_FALSE(ev.isGermlineAtRisk(99, 0));  // no dbSNP at all
  ev.dbsnp = dbsnp.get();
  ev.cosmic = {cosmic.get()};
  struct Case {
    Locus p;
    bool atRisk;
  };
  for (const Case c : {Case{99, true}, Case{199, true}, Case{200, false}, Case{150, false}}) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(ev.isGermlineAtRisk(c.p, 0), c.atRisk);
  }
  auto cosmicAt100 = cache("cosmic2.vcf", "chr1\t100\tCOSM2\tA\tC\t.\t.\t.\n");
  ev.cosmic.push_back(cosmicAt100.get());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ev.isGermlineAtRisk(99, 0x100));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dbsnp t cosmic t germlineAtRisk f\n");
}

TEST_F(NovoKnownSites, DbsnpIdComesFromTheFirstRecordMatchingRefAndAlt) {
  auto dbsnp = cache("dbsnp.vcf",
                     "chr1\t99\trs0\tAA\tA\t.\t.\t.\n"     // starts before the site
                     "chr1\t100\trsA\tAC\tG\t.\t.\t.\n"    // same ALT, other REF
                     "chr1\t100\trsB\tA\tT,<DEL>,G\t.\t.\t.\n"
                     "chr1\t100\trsC\tA\tG\t.\t.\t.\n");
  TNSiteEvidence ev;
  const Allele ref("A", 1), g("G", 1), del(encodeSymbolicAllele("<DEL>", 5), 1), c("C", 1);
  VCFRecord none;
  none.id = "";
  ev.setDbsnpId(99, none, ref, g);
  EXPECT_EQ(none.id, "");  // no cache
  ev.dbsnp = dbsnp.get();
  struct Case {
    const char* name;
    Allele alt;
    std::string id;
  };
  const Case cases[] = {{"the first matching ALT item", g, "rsB"},
                        {"a symbolic ALT is encoded", del, "rsB"},
                        {"no ALT matches", c, ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VCFRecord rec;
    rec.id = "";
    ev.setDbsnpId(99, rec, ref, k.alt);
    EXPECT_EQ(rec.id, k.id);
    EXPECT_EQ(rec.info.count("DB"), k.id.empty() ? 0u : 1u);
  }
}

TEST(NovoAlleleBytes, ExtendedAltsOfTheSpanOnly) {
  TNhaplotyperNovoBase::VarMap vars;
  auto entry = [](const char* ref, const char* alt, uint32_t flags = 0) {
    qm::VarRecord e;
    e.ref = Allele(ref, static_cast<int32_t>(std::char_traits<char>::length(ref)));
    e.alt = Allele(alt, static_cast<int32_t>(std::char_traits<char>::length(alt)), flags);
    return e;
  };
  // At 100 the longest REF is 3: the SNV (REF 1) needs 1 + 2 bytes, the
  // deletion of full length none, the flagged one (REF 3) its own 2.
  vars[100] = {entry("ACG", "A"), entry("A", "T"), entry("ACG", "AT", 1u << 31)};
  vars[150] = {entry("A", "AT"), entry("A", "")};  // one REF length, no flags: nothing
  vars[400] = {entry("AC", "A"), entry("A", "G")};  // outside the span
  EXPECT_EQ(alleleByteBudget(Interval{"chr1", 100, 400}, vars), 3 + 2);
  EXPECT_EQ(alleleByteBudget(Interval{"chr1", 101, 400}, vars), 0);
  EXPECT_EQ(alleleByteBudget(Interval{"chr1", 0, 401}, vars), 5 + 2);
}

}  // namespace
