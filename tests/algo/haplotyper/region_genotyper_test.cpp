// Region genotyping end to end with the real likelihood model: the site
// map built from haplotype events, the read filter, the likelihood jobs on
// the pool and their failures, the debug output and the metrics.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/haplotyper/region_genotyper.h"
#include "align/pairhmm/pairhmm.h"
#include "genotyping_fixture.h"
#include "support/test_pool.h"

namespace {

using gtfix::BamReads;
using gtfix::Caller;
using gtfix::Haplotypes;

TEST(LikelihoodJobs, ReadsPerJobFollowTheCellTarget) {
  struct Case {
    const char* name;
    int chunk;
    size_t reads, haps;
    bool pool;
    unsigned expected;
  };
  // The count is the cell target divided by haplotypes, rounded up: 1000 / 50 gives 20 reads, 1000
  // / 3 gives 334. Zero means no split, which is also the answer when the cells just fill one
  // chunk, 500 x 2 = 1000. The last case has 2.5 billion cells, more than a signed 32-bit integer
  // can hold, so reads times haplotypes needs a wider type.
  const Case cases[] = {
      {"50 haplotypes, 1000 reads", 1000, 1000, 50, true, 20},
      {"3 haplotypes: rounded up", 1000, 1000, 3, true, 334},
      {"exactly one chunk of cells", 1000, 500, 2, true, 0},
      {"chunk size 0", 0, 1000, 50, true, 0},
      {"negative chunk size", -5, 1000, 50, true, 0},
      {"no pool", 1000, 1000, 50, false, 0},
      {"more cells than a 32-bit count holds", 1000, 50000000, 50, true, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(likelihood_job_reads(c.chunk, c.reads, c.haps, c.pool), c.expected);
  }
}

TEST(LikelihoodJobs, JobsCoverTheRangeInOrderedPieces) {
  TestPool pool(3);
  struct Case {
    size_t n, step;
    std::vector<std::pair<unsigned, unsigned>> expected;
  };
  const Case cases[] = {
      {1000, 334, {{0, 334}, {334, 668}, {668, 1000}}},
      {40, 20, {{0, 20}, {20, 40}}},
      {40, 0, {{0, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " by " + std::to_string(c.step));
    // Sized before the jobs start, so each job writes its own element and the vector needs no
    // lock; only the call counter is shared and therefore atomic.
    std::vector<std::pair<unsigned, unsigned>> seen(c.expected.size());
    std::atomic<size_t> calls{0};
    size_t queued = 0;
    run_chunked(
        &pool.pool, c.n, c.step,
        [&](unsigned b, unsigned e) {
          // The slot comes from the start of the range, not from the order of completion, so the
          // comparison holds however the pool schedules the jobs. A step of 0 means one call over
          // everything and must not reach the division.
          seen[c.step ? b / c.step : 0] = {b, e};
          ++calls;
        },
        [&](size_t jobs) { queued = jobs; });
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(calls.load(), c.expected.size());
    // The queue callback reports jobs only when the work is split; for a step of 0 the count stays
    // at its initial 0.
    EXPECT_EQ(queued, c.step ? c.expected.size() : 0u);
  }
}

TEST(LikelihoodJobs, TheFirstFailureIsRethrownOnceEveryJobHasEnded) {
  TestPool pool(3);
  std::atomic<int> finished{0};
  try {
    // Ten jobs of ten reads, two of which throw. Job 3 must win even if job 7 happens to fail
    // earlier on another thread, so the choice goes by job order and not by time.
    run_chunked(&pool.pool, 100, 10, [&](unsigned b, unsigned) {
      if (b == 30) throw std::runtime_error("job 3");
      if (b == 70) throw std::runtime_error("job 7");
      ++finished;
    });
    ADD_FAILURE() << "no failure came back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 3");
    // Eight is reached only if the jobs after the failing ones still run and have all ended before
    // the exception leaves run_chunked. The lambda refers to locals of this test, so a job still
    // running after that would touch dead variables.
    EXPECT_EQ(finished.load(), 8);
  }
}

// 200 reference bases at genome position 0; the regions lie in [50, 150).
const std::string& kRef = gtfix::kRegionRef;
// Zero-based; the records written for this site show 101.
constexpr Locus kSite = 100;

// A region with two haplotypes that differ by one SNP at kSite, plus whatever reads a test adds
// before it calls run.
struct RegionRun : gtfix::RegionFixture {
  std::string alt = kRef;

  RegionRun() {
    // The replacement always differs from the reference: A becomes G, and anything else becomes A.
    alt[kSite] = kRef[kSite] == 'A' ? 'G' : 'A';
    haps.alt(alt.substr(50, 100));
  }
  // n reads from the reference or the SNP haplotype over the site: of 40
  // bases every 3 bases from 72, shorter ones every base from 92.
  void add(bool fromAlt, int n, int mapq = 60, int length = 40) {
    for (int i = 0; i < n; ++i) {
      // The offset continues from the reads already added and wraps after eight, so 8 reference
      // reads followed by 8 ALT reads get the same eight positions. Every read covers the site:
      // 40-base reads start at 72 to 93, and 9-base reads at 92 to 99, the first of them ending
      // exactly on base 100.
      const Locus k = static_cast<Locus>(reads.owned.size() % 8);
      const Locus pos = length >= 40 ? 72 + 3 * k : 92 + k;
      const std::string& src = fromAlt ? alt : kRef;
      reads.add((fromAlt ? "a" : "r") + std::to_string(reads.owned.size()), pos, std::to_string(length) + "M",
                src.substr(pos, length), &caller.group, mapq);
    }
  }
  void run(thread_coop* pool = nullptr) { genotype(pool); }
};

TEST(RegionGenotyping, AHeterozygousSnpIsCalledFromItsReads) {
  RegionRun r;
  r.add(false, 8);
  r.add(true, 8);
  r.run();
  ASSERT_EQ(r.caller.sites(),
            (std::vector<std::string>{"101 " + kRef.substr(kSite, 1) + " " + r.alt.substr(kSite, 1)}));
  EXPECT_NE(r.caller.engine->lines[0].find("\t0/1:8,8:16:"), std::string::npos) << r.caller.engine->lines[0];
}

TEST(RegionGenotyping, ChunkedLikelihoodsGiveTheSameRecords) {
  std::vector<std::string> lines[2];
  for (int chunked = 0; chunked < 2; ++chunked) {
    SCOPED_TRACE(chunked ? "jobs of 5 reads" : "one call");
    TestPool pool(3);
    RegionRun r;
    // With two haplotypes, 10 cells make 5 reads per job, so the 16 reads run as 5, 5, 5 and 1.
    // Their 32 cells stay below 1000, which gives the single call.
    r.setup.phmmChunkSize = chunked ? 10 : 1000;
    r.add(false, 9);
    r.add(true, 7);
    r.run(&pool.pool);
    lines[chunked] = r.caller.engine->lines;
    // Guards the comparison below, which two empty outputs would also pass.
    EXPECT_EQ(lines[chunked].size(), 1u);
  }
  EXPECT_EQ(lines[0], lines[1]);
}

TEST(RegionGenotyping, ReadsTheFilterExcludesCallNothing) {
  struct Case {
    const char* name;
    int mapq, length;
    uint8_t defects;
  };
  // Each case spoils one property and leaves the others acceptable, so an empty result can be
  // traced to that one filter rule.
  const Case cases[] = {
      {"mapping quality below the minimum", 19, 40, 0},
      {"clips of 9 bases", 60, 9, 0},
      {"mate on another contig", 60, 40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionRun r;
    r.add(true, 12, c.mapq, c.length);
    for (auto& read : r.reads.owned) read->defects = c.defects;
    r.setup.outputAssembleMetric = true;
    qm::AssemblyHistograms h;
    r.setup.histograms = &h;
    r.run();
    EXPECT_TRUE(r.caller.engine->lines.empty());
    EXPECT_EQ(h.hcnt[2], 0);
  }
  // The same reads at mapping quality 20 make a call and count the region.
  RegionRun r;
  // One above the rejected 19, which fixes the minimum as inclusive.
  r.add(true, 12, 20);
  r.setup.outputAssembleMetric = true;
  qm::AssemblyHistograms h;
  r.setup.histograms = &h;
  r.run();
  EXPECT_EQ(r.caller.engine->lines.size(), 1u);
  EXPECT_EQ(h.hcnt[2], 1);
  EXPECT_EQ(h.poor_read_ratio[0], 1);
}

TEST(RegionGenotyping, InGvcfModeARegionWithoutUsableReadsIsAllReference) {
  RegionRun r;
  r.caller.algo.emitMode = kEmitGvcf;
  auto engine = std::make_unique<gtfix::GvcfEngine>(&r.caller.ctx, r.caller.algo);
  engine->headBlock.start = engine->headBlock.end = -1;
  r.setup.gvcf = engine.get();
  r.add(true, 6, 3);
  // Built by hand instead of through run, because the genotyper has to work on the gVCF engine
  // that records its model calls.
  RegionGenotyper g(*engine, r.setup);
  g.setReference("chr1", static_cast<Locus>(kRef.size()), kRef.c_str(), 0, static_cast<Locus>(kRef.size()));
  const Interval region{"chr1", 50, 150}, extended{"chr1", 10, 190};
  std::vector<ReadClip> taskClips(2);
  g.calcRegion(region, region, extended, r.haps.list, taskClips, r.reads.list, r.vars);
  EXPECT_TRUE(engine->lines.empty());
  // Reads up to the region end padded by the extension, within the contig.
  EXPECT_EQ(engine->models, (std::vector<std::array<Locus, 4>>{{50, 150, 50, static_cast<Locus>(kRef.size())}}));
  // Two is the size of taskClips, not the six reads of the region: the reference model is given
  // the clips of the whole task.
  EXPECT_EQ(engine->modelClips, std::vector<size_t>{2});
  EXPECT_EQ(std::make_pair(engine->block.start, engine->block.end), std::make_pair(50, 150));
}

TEST(RegionGenotyping, DebugLocationsPrintTheRegion) {
  struct Case {
    const char* name;
    std::vector<Interval> locations;
    int level;
    int chunk;
    std::vector<std::string> present, absent;
  };
  // Bit 8 prints the region summary and the chunk line, bit 16 the haplotypes. Intervals are
  // half-open, so a location starting at 149 shares the last base of [50, 150) and one starting at
  // 150 shares none. Six reads by two haplotypes are 12 cells; a chunk size of 6 gives 3 reads per
  // job and hence two chunks.
  const Case cases[] = {
      {"every region", {{"*", 0, 0}}, 8 | 16, 1000,
       {"+chr1:50-150 R6xH2\n", "REF\t51\t100\t100M\t", "HAP\t51\t100\t100M\t"},
       {"CHUNK"}},
      {"overlapping", {{"chr1", 149, 400}}, 8, 6, {"+chr1:50-150 R6xH2\n", "CHUNK chr1:50-150 R6xH2 split into 2 chunks\n"},
       {"REF\t51\t"}},
      {"another contig", {{"chr2", 0, 400}}, 8 | 16, 1000, {}, {"+chr1", "REF\t51\t"}},
      {"next to the region", {{"chr1", 150, 400}}, 8 | 16, 1000, {}, {"+chr1", "REF\t51\t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool(2);
    RegionRun r;
    r.setup.debugLocations = c.locations;
    r.setup.debugLevel = c.level;
    r.setup.phmmChunkSize = c.chunk;
    r.add(false, 3);
    r.add(true, 3);
    testing::internal::CaptureStderr();
    r.run(&pool.pool);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const std::string& s : c.present) EXPECT_NE(err.find(s), std::string::npos) << s << "\n" << err;
    for (const std::string& s : c.absent) EXPECT_EQ(err.find(s), std::string::npos) << s << "\n" << err;
  }
}

TEST(SiteMap, HaplotypeEventsBecomeRecords) {
  // 30 reference bases at genome position 1000.
  const std::string ref = "ACGTTGCAAGCTTACGGATCCATGACTGAC";
  struct Case {
    const char* name;
    std::string alt;
    std::string cigar;  // empty: aligned to the reference
    bool given;
    std::vector<uint32_t> givenAt;
    // "pos ref alt flag" per record, in map order
    std::vector<std::string> expected;
  };
  std::string snp = ref;
  snp[10] = 'A';
  std::string twoAtOne = ref.substr(0, 10) + "AGG" + ref.substr(11);  // SNP at 1010, GG inserted after it
  std::string lower = ref;
  lower[10] = 'a';
  std::string withN = ref;
  withN[10] = 'N';
  // An indel is anchored on the base before it, so deleting CTT at 1010 is recorded at 1009 as
  // GCTT to G. The joined SNP and insertion carry flag 0, unlike the plain deletion. In given mode
  // a haplotype event is added only where the map already has a record, so the SNP at 1010 is
  // dropped when only 1011 is given.
  const Case cases[] = {
      {"a SNP", snp, "", false, {}, {"1010 C A 0"}},
      {"a deletion", ref.substr(0, 10) + ref.substr(13), "", false, {}, {"1009 GCTT G 1"}},
      {"a SNP and an insertion at one start join", twoAtOne, "11M2I19M", false, {}, {"1010 C AGG 0"}},
      {"a lower-case base", lower, "", false, {}, {}},
      {"an N", withN, "", false, {}, {}},
      {"given mode: no given allele there", snp, "", true, {1011}, {"1011 - - 0"}},
      {"given mode: a given allele there", snp, "", true, {1010}, {"1010 - - 0", "1010 C A 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Haplotypes haps(ref, 1000);
    if (c.cigar.empty())
      haps.alt(c.alt);
    else
      haps.add(c.alt, false, CigarUtils::fromString(c.cigar));
    qm::VarMap vars;
    // Haplotype -1 marks a given allele that no haplotype supplied; the loop below prints such
    // records without reading their alleles.
    for (uint32_t p : c.givenAt) vars[p].push_back({-1, Allele(), Allele()});
    std::vector<Allele> alleles;
    const Haplotype* refHap = build_variants(haps.list, c.given, vars, alleles);
    EXPECT_EQ(refHap, haps.list[0]);
    ASSERT_EQ(alleles.size(), 2u);
    EXPECT_EQ(alleles[0].flags, 1u);
    EXPECT_EQ(alleles[1].flags, 0u);
    std::vector<std::string> got;
    for (const auto& [pos, records] : vars)
      for (const qm::VarRecord& v : records) {
        if (v.haplotype < 0) {
          got.push_back(std::to_string(pos) + " - - 0");
          continue;
        }
        EXPECT_EQ(v.haplotype, 1);
        got.push_back(std::to_string(pos) + " " + std::string(v.ref.seq, v.ref.len) + " " +
                      std::string(v.alt.seq, v.alt.len) + " " + (v.alt.flags == qm::kIndelEventFlag ? "1" : "0"));
      }
    EXPECT_EQ(got, c.expected);
  }
}

// A symbolic haplotype has no bases to compare, so it keeps its place in the allele list as
// Allele::nonRef and adds no events to the map.
TEST(SiteMap, SymbolicHaplotypesTravelAsTheirCode) {
  Haplotypes haps("ACGT", 0);
  haps.add("<NON_REF>", false, Cigar{});
  qm::VarMap vars;
  std::vector<Allele> alleles;
  build_variants(haps.list, false, vars, alleles);
  ASSERT_EQ(alleles.size(), 2u);
  EXPECT_EQ(alleles[1], Allele::nonRef);
  EXPECT_TRUE(vars.empty());
}

TEST(SiteMapDeathTest, ARegionWithoutReferenceHaplotypeStops) {
  Haplotypes haps("ACGT", 0);
  haps.haps[0].isRef = false;
  qm::VarMap vars;
  std::vector<Allele> alleles;
  // The call aborts in a child process, and the pattern must match the assertion text it prints,
  // so rewording that condition in build_variants breaks this test.
  EXPECT_DEATH(build_variants(haps.list, false, vars, alleles), "ref != 0");
}

}  // namespace
