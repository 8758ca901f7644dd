// Site calling from hand-made likelihood matrices: how the records of a
// site become its alleles, which reads score them, how many ALT alleles are
// kept, the order of the genotype likelihoods, and the records written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "genotyping_fixture.h"
#include "support/process.h"
#include "vcf/vcf_cache.h"

namespace {

using gtfix::Caller;
using gtfix::Haplotypes;
using gtfix::HandReads;

// 60 reference bases at genome position 100; the sites below sit at 133,
// where neither a one- nor a two-base deletion can move left.
const std::string kRef = "GATTACACCGTAGGCTAACTTGCAGTCCATGAGCTTAGCGATCCATGGTACGATCCTAGC";
constexpr Locus kStart = 100, kSite = 133;

std::string with_snp(std::string s, Locus pos, char base) {
  s[pos - kStart] = base;
  return s;
}

// One region over the whole window: the haplotypes' events, then the sites.
struct Region {
  Caller caller;
  Haplotypes haps{kRef, static_cast<int32_t>(kStart)};
  HandReads reads;
  std::vector<ReadClip> clips;
  std::vector<double> matrix;  // rows appended with each read
  qm::VarMap vars;
  SiteGenotyperSetup setup;

  explicit Region(int emitMode = kEmitVariant) : caller(emitMode) { setup.samples = {{"s1", 0}}; }

  // A read over [start, end) with one log10 likelihood per haplotype.
  void read(Locus start, Locus end, const std::vector<double>& row) {
    clips.push_back(reads.add(("r" + std::to_string(clips.size())).c_str(), start, end, &caller.group));
    matrix.insert(matrix.end(), row.begin(), row.end());
  }
  // `n` reads over the site preferring haplotype `best` (0 elsewhere, -gap
  // for the other haplotypes).
  void reads_for(int best, int n, double gap = 6) {
    for (int i = 0; i < n; ++i) {
      std::vector<double> row(haps.list.size(), -gap);
      row[best] = 0;
      read(kStart + 5 + i, kStart + 55 - i, row);
    }
  }
  std::unique_ptr<SiteGenotyper> call() {
    std::vector<Allele> alleles;
    build_variants(haps.list, setup.givenAlleles, vars, alleles);
    auto g = std::make_unique<SiteGenotyper>(*caller.engine, setup);
    g->setReference(kRef.c_str(), kStart, kStart + static_cast<Locus>(kRef.size()));
    const Interval window{"chr1", kStart, kStart + static_cast<Locus>(kRef.size())};
    g->callRegion(window, window, vars, haps.list.size(), matrix, clips);
    return g;
  }
};

TEST(SiteGenotyping, AllelesOfASiteComeFromTheHaplotypeEvents) {
  ASSERT_EQ(kRef.substr(kSite - kStart, 3), "CTT");
  const char snp = 'A';
  const std::string ref3 = kRef.substr(kSite - kStart, 3);
  struct Case {
    const char* name;
    std::vector<std::string> haplotypes;  // alternates, after the reference
    std::vector<int> support;             // reads per haplotype (reference first)
    std::vector<std::string> expected;
  };
  const std::string snpHap = with_snp(kRef, kSite, snp);
  // A second SNP ten bases before keeps the two SNP haplotypes apart.
  const std::string snpHap2 = with_snp(snpHap, kSite - 10, 'G');
  // The two bases after the site deleted.
  const std::string delHap = kRef.substr(0, kSite - kStart + 1) + kRef.substr(kSite - kStart + 3);
  const Case cases[] = {
      {"two haplotypes with one SNP", {snpHap, snpHap2}, {6, 6, 0},
       {"134 " + ref3.substr(0, 1) + " " + std::string(1, snp)}},
      {"a SNP and a deletion at one site", {snpHap, delHap}, {0, 6, 6},
       {"134 " + ref3 + " " + std::string(1, snp) + ref3.substr(1) + "," + ref3.substr(0, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r;
    for (const std::string& h : c.haplotypes) r.haps.alt(h);
    for (size_t h = 0; h < c.support.size(); ++h) r.reads_for(static_cast<int>(h), c.support[h]);
    auto g = r.call();
    EXPECT_EQ(r.caller.sites(), c.expected);
  }
}

TEST(SiteGenotyping, BothSnpHaplotypesScoreTheirAllele) {
  // The read that fits only the second SNP haplotype still counts for the
  // shared ALT: its ALT cell is the best over both haplotypes.
  const std::string snpHap = with_snp(kRef, kSite, 'A');
  const std::string snpHap2 = with_snp(snpHap, kSite - 10, 'G');
  Region r;
  r.haps.alt(snpHap);
  r.haps.alt(snpHap2);
  r.read(kStart, kStart + 50, {-9, -4, -1});
  auto g = r.call();
  // The last site called is the shared SNP; its table row is REF, ALT.
  ASSERT_EQ(g->siteAlleles().size(), 1u);
  EXPECT_EQ(g->readAlleleTable(), (std::vector<double>{-9, -1}));
}

TEST(SiteGenotyping, AltAllelesBeyondTheLimitGoByScore) {
  struct Case {
    const char* name;
    std::vector<double> scores;
    int limit;
    std::vector<int> expected;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"the two best", {0, -5, -7, -7}, 2, {1, 2}},
      {"ties in allele order", {0, -7, -5, -7}, 2, {1, 2}},
      {"all equal", {0, -7, -7, -7}, 2, {1, 2}},
      {"one kept of two equal: the earlier", {0, -7, -7}, 1, {1}},
      {"one kept, the later better", {0, -7, -6}, 1, {2}},
      {"a zero score ranks first", {0, -5, -7, 0}, 2, {1, 3}},
      {"NaN never survives", {0, nan, -5, -7}, 2, {2, 3}},
      {"no limit", {0, -5, -7, -7}, 0, {1, 2, 3}},
      {"limit not exceeded", {0, -5, -7}, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(surviving_alleles(c.scores, c.limit), c.expected);
  }
}

TEST(SiteGenotyping, ALimitOfTwoKeepsTheFirstTwoOfThreeAlts) {
  const std::string site = kRef.substr(kSite - kStart, 1);
  std::vector<std::string> alts;
  for (char b : std::string("ACGT"))
    if (b != site[0]) alts.push_back(std::string(1, b));
  Region r;
  r.setup.maxAltAlleles = 2;
  r.caller.engine->callConf = r.caller.engine->emitConf = 0;
  for (const std::string& a : alts) r.haps.alt(with_snp(kRef, kSite, a[0]));
  // Scores -5, -7, -7.
  r.read(kStart, kStart + 50, {-20, 0, -3.5, -3.5});
  r.read(kStart, kStart + 50, {-20, -5, -3.5, -3.5});
  auto g = r.call();
  EXPECT_EQ(r.caller.sites(), (std::vector<std::string>{"134 " + site + " " + alts[0] + "," + alts[1]}));
  EXPECT_EQ(g->readAlleleTable(), (std::vector<double>{-20, 0, -3.5, -20, -5, -3.5}));
  EXPECT_EQ(g->haplotypeLists(), (std::vector<std::vector<int>>{{0}, {1}, {2}}));

  // The first ALT dropped: the haplotype lists of the other two follow
  // them, as phasing reads the alleles' haplotypes from them.
  Region d;
  d.setup.maxAltAlleles = 2;
  d.caller.engine->callConf = d.caller.engine->emitConf = 0;
  for (const std::string& a : alts) d.haps.alt(with_snp(kRef, kSite, a[0]));
  d.read(kStart, kStart + 50, {-20, -9, 0, -1});
  d.read(kStart, kStart + 50, {-20, -9, -1, 0});
  auto h = d.call();
  EXPECT_EQ(d.caller.sites(), (std::vector<std::string>{"134 " + site + " " + alts[1] + "," + alts[2]}));
  EXPECT_EQ(h->haplotypeLists(), (std::vector<std::vector<int>>{{0}, {2}, {3}}));
}

TEST(SiteGenotyping, ABreakendTakesTheHaplotypeItsFavouringReadsSupportMost) {
  // Rows: REF, the breakend, another ALT; the breakend's haplotypes 1 and 2
  // of three.
  const double nan = std::nan("");
  const std::vector<double> alleles = {-5, -1, -3,     // favours the breakend
                                       -5, -1, -1.1,   // within 0.2 of another allele: no say
                                       nan, -1, -9,    // no REF entry: no say
                                       -6, -2, -4};    // favours the breakend
  const std::vector<double> haps = {-9, -1, -3,  //
                                    -9, -9, 0,   //
                                    -9, -9, 0,   //
                                    -9, -2, -1};
  EXPECT_EQ(pick_breakend_haplotype(1, 3, 4, 3, {1, 2}, haps.data(), alleles.data()), 1);  // -3 against -4
  EXPECT_EQ(pick_breakend_haplotype(1, 3, 0, 3, {2, 1}, haps.data(), alleles.data()), 2);  // no reads: the first
  EXPECT_EQ(pick_breakend_haplotype(1, 3, 4, 3, {}, haps.data(), alleles.data()), -1);
}

TEST(SiteGenotyping, ReadsNearTheSiteScoreButAreNoEvidence) {
  Region r;
  r.haps.alt(with_snp(kRef, kSite, 'A'));
  r.reads_for(0, 3, 0.5);
  r.read(kStart, kSite - 2, {-30, 0});  // last base pos - 3: no part
  r.read(kStart, kSite, {-30, 0});      // last base pos - 1: scored only
  auto g = r.call();
  const std::vector<double>& t = g->readAlleleTable();
  ASSERT_EQ(t.size(), 10u);
  for (int k : {6, 7}) {
    EXPECT_TRUE(std::isnan(t[k]) && !std::signbit(t[k])) << k;
  }
  EXPECT_TRUE(std::isnan(t[8]) && !std::signbit(t[8]));
  EXPECT_EQ(t[9], 0);
  // Without the near read the three reference-leaning reads decide: it is
  // what makes the site a variant, yet it is not counted in AD or DP.
  ASSERT_EQ(r.caller.engine->lines.size(), 1u);
  const std::string& line = r.caller.engine->lines[0];
  EXPECT_NE(line.find(":3,0:3:"), std::string::npos) << line;
}

TEST(SiteGenotyping, AClipWhoseReadStartsBeforeTheContigStillScores) {
  // The clip starts at 3 with 10 read bases before it: the read's span
  // starts at the contig start, not past the end of the coordinate range.
  Region r;
  r.haps.alt(with_snp(kRef, kSite, 'A'));
  r.reads_for(0, 3, 0.5);
  ReadClip c = r.reads.add("early", 3, kSite + 10, &r.caller.group);
  c.read->len += 10;
  c.soff = 10;
  c.eoff = c.read->len;
  r.clips.push_back(c);
  r.matrix.insert(r.matrix.end(), {-30, 0});
  auto g = r.call();
  const std::vector<double>& t = g->readAlleleTable();
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[6], -30);
  EXPECT_EQ(t[7], 0);
  EXPECT_EQ(r.caller.sites().size(), 1u);
}

TEST(SiteGenotyping, GivenAllelesAloneAreCalled) {
  // Given: REF CT at the site with ALTs C and CC (already reduced). The
  // haplotypes carry the deletion, an unlisted SNP at the site and a SNP ten
  // bases on; only the given site is written, with every given allele.
  Region r;
  r.setup.givenAlleles = true;
  const std::string refCT = kRef.substr(kSite - kStart, 2);
  ASSERT_EQ(refCT, "CT");
  TempDir dir;
  write_file(dir.file("given.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
                                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                    "chr1\t134\t.\tCT\tC,CC\t.\tPASS\t.\n");
  ASSERT_EQ(run_shell("bgzip -f " + dir.file("given.vcf") + " && tabix -p vcf " + dir.file("given.vcf.gz")).status, 0);
  r.caller.engine->given = std::make_unique<VCFCache>(dir.file("given.vcf.gz").c_str(), GenomeIndex::Param{});
  const std::string given[] = {"CT", "C", "CC"};
  r.vars[kSite].push_back({-1, Allele(given[0].c_str(), 2), Allele(given[1].c_str(), 1)});
  r.vars[kSite].push_back({-1, Allele(given[0].c_str(), 2), Allele(given[2].c_str(), 2)});
  const std::string delHap = kRef.substr(0, kSite - kStart + 1) + kRef.substr(kSite - kStart + 2);
  const std::string other = with_snp(delHap, kSite + 9, kRef[kSite + 10 - kStart] == 'G' ? 'T' : 'G');
  r.haps.alt(delHap);
  r.haps.alt(with_snp(kRef, kSite, 'A'));
  r.haps.alt(other);
  r.reads_for(0, 4);
  r.reads_for(1, 4);
  r.reads_for(3, 4);
  auto g = r.call();
  EXPECT_EQ(r.vars.count(kSite + 10), 0u);
  EXPECT_EQ(r.caller.sites(), (std::vector<std::string>{"134 CT C,CC"}));
}

TEST(GenotypeOrder, CountsComeInVcfOrder) {
  struct Case {
    int alleles, ploidy;
    std::vector<std::vector<int>> expected;
  };
  const Case cases[] = {
      {2, 1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {1, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
      {2, 2, {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}},
      {0, 3, {{3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alleles) + " alts, ploidy " + std::to_string(c.ploidy));
    EXPECT_EQ(genotype_counts(c.alleles, c.ploidy), c.expected);
  }
}

TEST(GenotypeOrder, LikelihoodsAreNormalisedTenths) {
  init_log10_tables(64);
  struct Case {
    int alleles, ploidy;
    std::vector<double> row;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {2, 1, {-1, -2, -3}, {0, -1, -2}},
      {1, 3, {0, -1}, {0, -0.2, -0.4, -1.0}},
      {1, 2, {0, -1}, {0, -0.3, -1.0}},
      {0, 3, {-2}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alleles) + " alts, ploidy " + std::to_string(c.ploidy));
    std::vector<double> out{42};
    sample_genotype_likelihoods({c.row.data(), c.row.data()}, c.alleles, c.ploidy, out);
    // Two equal reads: every difference doubles before rounding.
    ASSERT_EQ(out.size(), c.expected.size());
    std::vector<double> one;
    sample_genotype_likelihoods({c.row.data()}, c.alleles, c.ploidy, one);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(one[i], c.expected[i], 1e-9) << i;
      EXPECT_NEAR(std::fmod(out[i] * 10, 1.0), 0.0, 1e-9) << i;
    }
  }
  // No reads: every genotype 0.
  std::vector<double> none;
  sample_genotype_likelihoods({}, 1, 2, none);
  EXPECT_EQ(none, (std::vector<double>{0, 0, 0}));
}

}  // namespace
