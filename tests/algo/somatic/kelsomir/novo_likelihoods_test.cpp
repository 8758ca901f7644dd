// The small-variant caller's per-site evidence in-process: site alleles
// from a position's candidate entries, the reads covering the site, the
// read x site-allele likelihoods with mate pairs merged, and contamination
// downsampling, over hand-made clips and likelihood rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/kelsomir/novo_engine_fixture.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"
#include "base/exception.h"

namespace {

using novofix::captured;
using novofix::NovoEngineTest;
using Base = TNhaplotyperNovoBase;
using Names = std::vector<std::pair<std::string, int>>;

constexpr Locus kPos = 1010;
constexpr int kScored = Base::CLIP_PASS_BASE_FILTER | Base::CLIP_WELL_MODELED;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNegInf = -std::numeric_limits<double>::infinity();

// One site's inputs and what calcSiteAlleleLikelihoods gives back.
struct Site {
  std::vector<Base::VarMapEntry> entries;
  Base::Engine::AlleleTextBuffer buffer;
  std::vector<bool> hapHasEvent;
  const Allele* ref = nullptr;
  Names names;
  int32_t maxRefLen = 0;
  std::vector<std::vector<int>> alleleHaps;
  bool covered = false;

  void calc(Base::Engine& e, const std::vector<ReadClip>& clips, size_t nHaps, const std::vector<double>& lk,
            std::vector<int>& status, int debug = 0) {
    Base::VarMap vars;
    vars[kPos] = entries;
    if (buffer.bytes.empty()) buffer.reset(Base::Engine::alleleTextBudget(vars, kPos, kPos + 1));
    covered = e.calcSiteAlleleLikelihoods(kPos, clips, std::vector<Allele>(nHaps), entries, debug, buffer, lk, status,
                                          hapHasEvent, ref, names, maxRefLen, alleleHaps);
  }
};

std::string text(const Allele& a) { return std::string(a.seq, static_cast<size_t>(a.len)); }

// REF "AT" with the SNV A>G (haplotypes 1 and 3) and the deletion AT>A
// (haplotype 2); haplotype 0 has no event here.
std::vector<Base::VarMapEntry> snv_and_deletion(const char* ref) {
  return {{1, Allele(ref, 1, 0), Allele("G", 1, 0)},
          {2, Allele(ref, 2, 0), Allele(ref, 1, qm::kIndelEventFlag)},
          {3, Allele(ref, 1, 0), Allele("GX", 1, 0)}};
}

TEST_F(NovoEngineTest, SiteAllelesExtendToTheLongestReference) {
  start({});
  auto e = engine();
  const char* ref = "ATCG";
  Site s;
  s.entries = snv_and_deletion(ref);
  std::vector<int> status;
  s.calc(*e, {}, 4, {}, status);
  EXPECT_FALSE(s.covered);
  EXPECT_EQ(s.maxRefLen, 2);
  EXPECT_EQ(text(*s.ref), "AT");
  ASSERT_EQ(e->siteAltAlleles.size(), 2u);
  EXPECT_EQ(text(e->siteAltAlleles[0]), "GT");
  EXPECT_EQ(e->siteAltAlleles[0].flags, 1u);
  EXPECT_EQ(text(e->siteAltAlleles[1]), "A");
  EXPECT_EQ(e->siteAltAlleles[1].flags, 0u);
  EXPECT_EQ(e->siteAltEntries, (std::vector<const Allele*>{&s.entries[0].ref, &s.entries[1].ref}));
  EXPECT_EQ(s.names, (Names{{"AT", 0}, {"A", 2}, {"GT", 1}}));
  EXPECT_EQ(s.alleleHaps, (std::vector<std::vector<int>>{{0}, {1, 3}, {2}}));
  EXPECT_EQ(s.hapHasEvent, std::vector<bool>(4, false));
  EXPECT_EQ(s.buffer.used, s.buffer.bytes.size());

  // Names sort in byte order, a prefix before its extensions.
  Site sorted;
  sorted.entries = {{0, Allele("A", 1, 0), Allele("T", 1, 0)},
                    {1, Allele("A", 1, 0), Allele("CG", 2, qm::kIndelEventFlag)},
                    {2, Allele("A", 1, 0), Allele("C", 1, 0)}};
  sorted.calc(*e, {}, 3, {}, status);
  EXPECT_EQ(sorted.names, (Names{{"A", 0}, {"AG", 2}, {"C", 3}, {"T", 1}}));

  // A budget one byte short is refused, not overrun.
  Site tight;
  tight.entries = snv_and_deletion(ref);
  tight.buffer.reset(2);
  EXPECT_THROW(tight.calc(*e, {}, 4, {}, status), RuntimeError);
  e->done();
}

TEST_F(NovoEngineTest, SiteCoverageAndLikelihoods) {
  start({});
  auto e = engine();
  e->param.keep_overlap = 0;
  gtfix::HandReads hr;
  ReadGroupInfo* t = tumour();
  struct Read {
    const char* name;
    Locus start, end;  // the clip's reference span (no clipped tails)
    int status;
    std::vector<double> haps;  // four haplotype likelihoods
    bool covers;
    std::vector<double> site;  // REF, GT, A, given CT
  };
  const Read reads[] = {
      {"ends at pos - 1", 950, kPos - 1, kScored, {-1, -2, -3, -4}, true, {-1, -2, -3, kNegInf}},
      {"ends at pos - 2", 950, kPos - 2, kScored, {-1, -2, -3, -4}, false, {kNaN, kNaN, kNaN, kNaN}},
      {"starts past the REF", kPos + 3, 1100, kScored, {-1, -2, -3, -4}, true, {-1, -2, -3, kNegInf}},
      {"starts 2 past the REF", kPos + 4, 1100, kScored, {-1, -2, -3, -4}, false, {kNaN, kNaN, kNaN, kNaN}},
      {"SNV best on haplotype 3", 1000, 1050, kScored, {-5, -7, -3, -0.5}, true, {-5, -0.5, -3, kNegInf}},
      {"not well modelled", 1000, 1050, 1, {-1, -2, -3, -4}, true, {kNaN, kNaN, kNaN, kNaN}},
      {"not scored", 1000, 1050, 0, {kNaN, 0, 0, 0}, true, {kNaN, kNaN, kNaN, kNaN}},
  };
  std::vector<ReadClip> clips;
  std::vector<double> lk;
  std::vector<int> status;
  for (const Read& r : reads) {
    clips.push_back(hr.add(r.name, r.start, r.end, t));
    lk.insert(lk.end(), r.haps.begin(), r.haps.end());
    // Bits of an earlier site are cleared.
    status.push_back(r.status | Base::CLIP_PASS_DOWNSAMPLE | Base::CLIP_PAIR_MERGED | Base::CLIP_OVERLAPS_SITE);
  }
  Site s;
  s.entries = snv_and_deletion("ATCG");
  s.entries.push_back({-1, Allele("A", 1, 0), Allele("C", 1, 0)});
  s.calc(*e, clips, 4, lk, status);
  EXPECT_TRUE(s.covered);
  ASSERT_EQ(e->siteAltAlleles.size(), 3u);
  EXPECT_EQ(text(e->siteAltAlleles[2]), "CT");
  ASSERT_EQ(e->siteLikelihoods.size(), clips.size() * 4);
  for (size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(reads[i].name);
    EXPECT_EQ(status[i], reads[i].status | (reads[i].covers ? Base::CLIP_OVERLAPS_SITE : 0));
    for (size_t a = 0; a < 4; ++a) {
      const double got = e->siteLikelihoods[i * 4 + a], want = reads[i].site[a];
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << a;
      } else {
        EXPECT_EQ(got, want) << a;
      }
    }
  }
  e->done();
}

// With given alleles only they become site alleles: a haplotype's other
// ALT is dropped, and its haplotype supports neither that ALT nor REF.
TEST_F(NovoEngineTest, GivenAllelesDecideTheSitesAlts) {
  const std::string vcf = dir.file("given.vcf");
  write_file(vcf, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                  "chr1\t1011\t.\t" + chr.substr(kPos, 1) + "\tC\t.\tPASS\t.\n");
  ASSERT_EQ(run_shell("bgzip -f " + samrun::q(vcf) + " && tabix -p vcf " + samrun::q(vcf + ".gz")).status, 0);
  start({}, {"--given", vcf + ".gz"});
  auto e = engine();
  ASSERT_NE(e->given, nullptr);
  const std::string ref = chr.substr(kPos, 1);
  Site s;
  s.entries = {{-1, Allele(ref.c_str(), 1, 0), Allele("C", 1, 0)},
               {1, Allele(ref.c_str(), 1, 0), Allele("G", 1, 0)},
               {2, Allele(ref.c_str(), 1, 0), Allele("C", 1, 0)}};
  std::vector<int> status;
  s.calc(*e, {}, 3, {}, status);
  ASSERT_EQ(e->siteAltAlleles.size(), 1u);
  EXPECT_EQ(text(e->siteAltAlleles[0]), "C");
  EXPECT_EQ(s.alleleHaps, (std::vector<std::vector<int>>{{0}, {2}}));
  EXPECT_EQ(s.names, (Names{{ref, 0}, {"C", 1}}));
  e->done();
}

// Overlapping mates count once: both rows hold the sum, and the read with
// the lower MAPQ (the later one on a tie) is marked merged.
TEST_F(NovoEngineTest, OverlappingMatesAreMergedIntoTheBetterMappedRead) {
  start({});
  auto e = engine();
  ReadGroupInfo* t = tumour();
  struct Case {
    int mapq0, mapq1;
    int merged;
    int keepOverlap;
  };
  const Case cases[] = {{60, 20, 1, 1}, {20, 60, 0, 1}, {40, 40, 1, 1}, {60, 20, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mapq0) + "/" + std::to_string(c.mapq1) + " keep " + std::to_string(c.keepOverlap));
    e->param.keep_overlap = c.keepOverlap;
    gtfix::HandReads hr;
    std::vector<ReadClip> clips{hr.add("p", 990, 1040, t), hr.add("p", 1000, 1050, t), hr.add("q", 1000, 1050, t)};
    clips[0].read->mapq = static_cast<uint8_t>(c.mapq0);
    clips[1].read->mapq = static_cast<uint8_t>(c.mapq1);
    clips[0].mate = &clips[1];
    clips[1].mate = &clips[0];
    const std::vector<double> lk{-1, -4, -2, -3, -6, -6};
    std::vector<int> status(3, kScored);
    Site s;
    s.entries = {{1, Allele("A", 1, 0), Allele("G", 1, 0)}};
    const std::string err = captured([&] { s.calc(*e, clips, 2, lk, status, 0x100); });
    const std::vector<double> want =
        c.keepOverlap ? std::vector<double>{-3, -7, -3, -7, -6, -6} : std::vector<double>{-1, -4, -2, -3, -6, -6};
    EXPECT_EQ(e->siteLikelihoods, want);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(status[i] & Base::CLIP_PAIR_MERGED, i == c.merged ? Base::CLIP_PAIR_MERGED : 0) << i;
    if (c.keepOverlap && c.mapq0 == 60) {
      EXPECT_NE(err.find("combine read pair likelihoods per allele\nR0,1 p\tT\t60,20\n\t-1.000000,-2.000000\t"
                         "-4.000000,-3.000000\norg read likelihoods per allele\n"),
                std::string::npos)
          << err;
    }
  }
  e->done();
}

// Site rows given outright for contamination downsampling: reads REF or
// ALT by 5 log10 units, or undecided (0.2 apart).
class NovoDownsample : public NovoEngineTest {
 public:
  gtfix::HandReads hr;
  std::vector<ReadClip> clips;
  std::vector<int> status;
  Names names{{"A", 0}, {"G", 1}};

  // kinds: 'R', 'A', '?' (undecided), 'x' (not valid); tumor or normal reads.
  void site(Base::Engine& e, const std::string& kinds, bool tumor) {
    ReadGroupInfo* g = tumor ? tumour() : normal();
    e.siteAltAlleles = {Allele("G", 1, 0)};
    for (char k : kinds) {
      clips.push_back(hr.add(("r" + std::to_string(clips.size())).c_str(), 1000, 1050, g));
      status.push_back(k == 'x' ? kScored : kScored | Base::CLIP_OVERLAPS_SITE);
      const double ref = k == 'R' ? 0 : k == 'A' ? -5 : -0.1, alt = k == 'A' ? 0 : k == 'R' ? -5 : -0.3;
      e.siteLikelihoods.push_back(ref);
      e.siteLikelihoods.push_back(alt);
    }
  }
  std::vector<int> removed() const {
    std::vector<int> out;
    for (size_t j = 0; j < clips.size(); ++j)
      if ((status[j] & 7) == 7 && !(status[j] & Base::CLIP_PASS_DOWNSAMPLE)) out.push_back(static_cast<int>(j));
    return out;
  }
};

// 30 REF and 10 ALT reads at 5 %: two reads go, and the counts that look
// most like one allele or a balanced pair are REF 30, ALT 8.
TEST_F(NovoDownsample, RemovesTheShareTheContaminationExplains) {
  EXPECT_EQ(Base::Engine::downsampleTargetScore({30, 10}, 40), 10);
  EXPECT_EQ(Base::Engine::downsampleTargetScore({28, 10}, 38), 10);
  EXPECT_EQ(Base::Engine::downsampleTargetScore({29, 9}, 38), 9);
  EXPECT_EQ(Base::Engine::downsampleTargetScore({30, 8}, 38), 8);
  std::string kinds;
  for (int i = 0; i < 40; ++i) kinds += i % 4 == 3 ? 'A' : 'R';
  struct Case {
    int mode;
    std::vector<int> removed;
  };
  // Mode 0 takes the earliest ALT reads; mode 1 the selection sampling's
  // picks (the sequence x -> (32719 x + 32722) mod 32749 mod n).
  const Case cases[] = {{0, {3, 7}}, {1, {7, 35}}};
  start({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto e = engine();
    e->param.tumor_contamination_frac = 0.05;
    e->param.contamination_downsample_mode = c.mode;
    clips.clear();
    status.clear();
    site(*e, kinds, true);
    site(*e, "RRAA?x", false);
    e->applyContaminationDownsample(clips, names, 0, status);
    EXPECT_EQ(removed(), c.removed);
    // The normal (fraction 0) keeps every valid read; the undecided and
    // invalid reads are not touched by the tumor's downsampling.
    for (size_t j = 40; j < 46; ++j)
      EXPECT_EQ((status[j] & Base::CLIP_PASS_DOWNSAMPLE) != 0, j != 45) << j;
    e->done();
  }
}

TEST_F(NovoDownsample, NothingGoesWithoutAFractionOrInformativeReads) {
  start({});
  struct Case {
    const char* name;
    std::string tumor, normal;
    double tumorFrac, normalFrac;
  };
  const Case cases[] = {
      {"both fractions 0", "RRRRRRRRRRAAAAAAAAAA", "RRRRRRRRRRA", 0, 0},
      {"only undecided reads", "??????????????????????????????", "", 0.5, 0},
      {"one allele, 40 reads", "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR", "", 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine();
    e->param.tumor_contamination_frac = c.tumorFrac;
    e->param.normal_contamination_frac = c.normalFrac;
    clips.clear();
    status.clear();
    site(*e, c.tumor, true);
    site(*e, c.normal, false);
    if (std::string(c.name) == "one allele, 40 reads") names = {{"A", 0}};
    if (std::string(c.name) == "one allele, 40 reads") e->siteAltAlleles.clear();
    if (std::string(c.name) == "one allele, 40 reads") {
      e->siteLikelihoods.clear();
      e->siteLikelihoods.assign(40, 0.0);
    }
    e->applyContaminationDownsample(clips, names, 0, status);
    EXPECT_EQ(removed(), std::vector<int>{});
    e->done();
  }
}

TEST_F(NovoDownsample, DebugLinesNameTheReadsAndTheTarget) {
  start({});
  auto e = engine();
  e->param.normal_contamination_frac = 0.5;
  e->param.contamination_downsample_mode = 0;
  site(*e, "RA", true);
  site(*e, "RAAA?", false);
  const std::string err = captured([&] { e->applyContaminationDownsample(clips, names, 0x100, status); });
  EXPECT_EQ(err,
            "contaminationDownsampling for sample s1 with frac 0.500000 nAllele=2\n"
            "reads for allele A*\n"
            "R2 r2\t1001\t50\t\n"
            "reads for allele G\n"
            "R3 r3\t1001\t50\t\n"
            "R4 r4\t1001\t50\t\n"
            "R5 r5\t1001\t50\t\n"
            "totalValidRead 4 numReadsToRemove 2\n"
            "Allele:\tA*\tG\n"
            "counts:\t1\t3\n"
            "target:\t0\t3\n"
            "read filtered by contamination downsample\n"
            "R2 r2\t1001\t50\t\tN\n");
  e->done();
}

// The selection state of an allele of 100,000 reads: exactly the reads to
// remove go, the same picks as the 32-bit sequence where that fits.
TEST(NovoSelectionState, HoldsForAlleleCountsPast32Bits) {
  for (int n : {5, 40, 1000, 60000}) {
    SCOPED_TRACE(n);
    const std::vector<int> best(static_cast<size_t>(n), 0);
    EXPECT_EQ(contamination_removed(best, {n}, {n / 7 + 1}, 1, true),
              contamination_removed(best, {n}, {n / 7 + 1}, 1, false));
  }
  const int n = 100000;
  const std::vector<int> best(static_cast<size_t>(n), 0);
  const std::vector<bool> removed = contamination_removed(best, {n}, {5000}, 1, true);
  EXPECT_EQ(std::count(removed.begin(), removed.end(), true), 5000);
  // The state no longer wraps: the first picks of the whole 64-bit state.
  std::vector<int> first;
  for (int j = 0; j < n && first.size() < 5; ++j)
    if (removed[static_cast<size_t>(j)]) first.push_back(j);
  EXPECT_EQ(first, (std::vector<int>{9, 14, 24, 28, 29}));
}

}  // namespace
