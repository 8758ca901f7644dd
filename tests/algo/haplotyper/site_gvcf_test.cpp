// gVCF output of site calling: the <NON_REF> column, the reference blocks
// around and between the written sites, the reference model computed over
// the region's stretches, and phased records held back until the region
// ends.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "align/pairhmm/pairhmm.h"
#include "genotyping_fixture.h"

namespace {

using gtfix::Haplotypes;
using gtfix::HandReads;

// The 60 bases cover [100, 160), the region passed to every call here. Base 33, at kSite, is a C,
// so putting an A there is a real substitution. Loci count from 0 and the POS column from 1, hence
// 134 for site 133.
const std::string kRef = "GATTACACCGTAGGCTAACTTGCAGTCCATGAGCTTAGCGATCCATGGTACGATCCTAGC";
constexpr Locus kStart = 100, kSite = 133, kContig = 1000;

using gtfix::GvcfEngine;

// Tests add haplotypes first, then reads, then run call(). Members are destroyed in reverse order
// of declaration, so sites goes before the setup and engine it was built with.
struct GvcfRegion {
  AlgoContext ctx;
  gtfix::PlainCaller algo{&ctx};
  std::unique_ptr<GvcfEngine> engine;
  ReadGroupInfo group;
  Haplotypes haps{kRef, static_cast<int32_t>(kStart)};
  HandReads reads;
  std::vector<ReadClip> clips, regionClips, taskClips;
  std::list<Read*> taskReads;
  std::vector<double> matrix;
  qm::VarMap vars;
  SiteGenotyperSetup setup;
  std::unique_ptr<SiteGenotyper> sites;

  GvcfRegion() {
    init_log10_tables(64);
    ctx.shard.contig = "chr1";
    algo.sampleNames = {"s1"};
    algo.sampleIds = {0};
    algo.sampleIndex = {0};
    algo.emitMode = kEmitGvcf;
    algo.callConf = algo.emitConf = 0;
    engine = std::make_unique<GvcfEngine>(&ctx, algo);
    startShard();
    group.sampleIndex = 0;
    setup.samples = {{"s1", 0}};
    setup.gvcf = engine.get();
  }
  // As at the start of a shard: the first block becomes the shard's head.
  void startShard() { engine->headBlock.start = engine->headBlock.end = -1; }
  // Each read appends one row to the flat matrix, 0 for the haplotype it favours and -6 for the
  // others. The row is as wide as the haplotype list at that moment, so a haplotype added later
  // would break the layout. Read i runs from 105 + i to 155 - i; even the eighth, 112 to 148,
  // spans both sites used below.
  void reads_for(int best, int n) {
    for (int i = 0; i < n; ++i) {
      clips.push_back(reads.add("r", kStart + 5 + i, kStart + 55 - i, &group));
      std::vector<double> row(haps.list.size(), -6);
      row[best] = 0;
      matrix.insert(matrix.end(), row.begin(), row.end());
    }
  }
  // The genotyper stays in a member so that a test can still read its alleles and table after the
  // call.
  void call(const Interval& region, const Interval& trimmed) {
    std::vector<Allele> alleles;
    build_variants(haps.list, false, vars, alleles);
    sites = std::make_unique<SiteGenotyper>(*engine, setup);
    SiteGenotyper& g = *sites;
    g.setReference(kRef.c_str(), kStart, kStart + static_cast<Locus>(kRef.size()));
    RegionReads rr;
    rr.trimmedExtended = {"chr1", trimmed.start - 10, trimmed.end + 10};
    rr.regionClips = &regionClips;
    rr.taskClips = &taskClips;
    rr.taskReads = &taskReads;
    rr.contigLength = kContig;
    rr.refHaplotype = 0;
    g.callRegion(region, trimmed, vars, haps.list.size(), matrix, clips, &rr);
  }
  // The pending block [start, end) of the engine.
  std::pair<int32_t, int32_t> pending() const { return {engine->block.start, engine->block.end}; }
};

// k counts from 0: for "chr1\t134\t", k = 1 moves from to 5 and takes the three characters up to
// the next tab. In the last column find returns npos, and substr then stops at the end of the
// line. A line must have at least k tabs, since npos + 1 wraps to 0 and the search would start
// over.
std::string column(const std::string& line, int k) {
  size_t from = 0;
  for (int i = 0; i < k; ++i) from = line.find('\t', from) + 1;
  return line.substr(from, line.find('\t', from) - from);
}

TEST(GvcfSites, AVariantSplitsTheRegionIntoBlocks) {
  GvcfRegion r;
  r.setup.regionExtension = 100;
  r.haps.alt(kRef.substr(0, kSite - kStart) + "A" + kRef.substr(kSite - kStart + 1));
  r.reads_for(0, 4);
  r.reads_for(1, 4);
  const Interval region{"chr1", 100, 160}, trimmed{"chr1", 120, 150};
  // The outer rows end 100 past their own stretch, 120 + 100 and 160 + 100, which is
  // regionExtension; the middle row keeps the region's bounds, 100 and 160.
  r.call(region, trimmed);
  // The model of the region: left of the trimmed part, the trimmed part, right.
  const std::vector<std::array<Locus, 4>> models{{100, 120, 100, 220}, {120, 150, 100, 160}, {150, 160, 100, 260}};
  EXPECT_EQ(r.engine->models, models);
  // The shard's first block is kept as its head; the variant follows it.
  EXPECT_EQ(std::make_pair(r.engine->headBlock.start, r.engine->headBlock.end), std::make_pair(100, 133));
  ASSERT_EQ(r.engine->lines.size(), 1u);
  EXPECT_EQ(column(r.engine->lines[0], 1), "134");
  EXPECT_EQ(column(r.engine->lines[0], 4), "A,<NON_REF>");
  EXPECT_EQ(r.pending(), std::make_pair(134, 160));
}

TEST(GvcfSites, ARegionWithoutWrittenSitesIsOneStretchOfBlocks) {
  GvcfRegion r;
  r.setup.regionExtension = 0;
  r.haps.alt(kRef.substr(0, kSite - kStart) + "A" + kRef.substr(kSite - kStart + 1));
  r.reads_for(0, 8);
  r.algo.callConf = r.algo.emitConf = 30;
  r.engine = std::make_unique<GvcfEngine>(&r.ctx, r.algo);
  r.startShard();
  // The setup still points at the engine just replaced, so it must be redirected before call(),
  // and startShard() repeated on the new one.
  r.setup.gvcf = r.engine.get();
  r.engine->callConf = r.engine->emitConf = 30;
  const Interval region{"chr1", 100, 160}, trimmed{"chr1", 120, 150};
  r.call(region, trimmed);
  EXPECT_TRUE(r.engine->lines.empty());
  EXPECT_EQ(r.engine->models, (std::vector<std::array<Locus, 4>>{{100, 160, 100, 160}}));
  EXPECT_EQ(r.pending(), std::make_pair(100, 160));
}

TEST(GvcfSites, PhasedRecordsAreHeldUntilTheRegionEnds) {
  GvcfRegion r;
  r.setup.phasing = 1;
  // Two SNPs on one haplotype: both records come out phased, in order.
  std::string alt = kRef;
  alt[kSite - kStart] = 'A';
  // The replacement must differ from the reference or there would be no second SNP. Base 38 is a
  // C, so it becomes G and is written at 139.
  alt[kSite + 5 - kStart] = alt[kSite + 5 - kStart] == 'G' ? 'T' : 'G';
  r.haps.alt(alt);
  r.reads_for(0, 4);
  r.reads_for(1, 4);
  const Interval region{"chr1", 100, 160}, trimmed{"chr1", 120, 150};
  r.call(region, trimmed);
  EXPECT_FALSE(r.engine->holding);
  EXPECT_TRUE(r.engine->held.empty());
  std::vector<std::string> variants;
  for (const std::string& l : r.engine->lines)
    if (column(l, 4) != "<NON_REF>") variants.push_back(l);
  ASSERT_EQ(variants.size(), 2u);
  for (const std::string& l : variants) {
    EXPECT_NE(column(l, 8).find("PGT"), std::string::npos) << l;
    EXPECT_NE(column(l, 9).find("0|1"), std::string::npos) << l;
  }
  EXPECT_EQ(column(variants[0], 1), "134");
  EXPECT_EQ(column(variants[1], 1), "139");
}

TEST(GvcfSites, NonRefTakesTheSecondBestAllele) {
  GvcfRegion r;
  r.haps.alt(kRef.substr(0, kSite - kStart) + "A" + kRef.substr(kSite - kStart + 1));
  r.clips.push_back(r.reads.add("a", kStart, kStart + 50, &r.group));
  r.clips.push_back(r.reads.add("b", kStart, kStart + 50, &r.group));
  // Two reads by two haplotypes: read a scores -4 and -1, read b -3 and -INFINITY. The table adds
  // a third column per read for <NON_REF>, equal to the lower of its two scores: -4 for a,
  // -INFINITY for b.
  r.matrix = {-4, -1, -3, -INFINITY};
  r.call({"chr1", 100, 160}, {"chr1", 120, 150});
  ASSERT_EQ(r.sites->siteAlleles().size(), 2u);
  EXPECT_EQ(r.sites->siteAlleles()[1], Allele::nonRef);
  EXPECT_EQ(r.sites->readAlleleTable(), (std::vector<double>{-4, -1, -4, -3, -INFINITY, -INFINITY}));
}

}  // namespace
