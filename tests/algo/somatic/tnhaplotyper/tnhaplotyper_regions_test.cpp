// TNhaplotyper's active-locus search and region driver in-process over
// hand-written reads of a tumour (s0) and a normal (s1): the status and
// counts of each locus, the debug lines of the search, which regions a
// shard processes and with what, and which assemblers a mode runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using pileup::ReadSpec;

// Length of the only contig. Loci are 0-based and intervals half-open, so 2999 is the last base.
constexpr Locus kLength = 3000;
constexpr Locus kRefN = 2500;  // the reference holds an N here

// Records what the region driver hands to assembly and calculation; the
// real assembly runs unless told otherwise.
class RegionEngine : public TNhaplotyper::Engine {
 public:
  using TNhaplotyper::Engine::Engine;
  // The field clips holds the number of read clips in assembled, but the number of haplotypes in
  // calculated, where depth is just 0.
  struct Call {
    Interval region;
    size_t clips;
    int depth;
  };
  void assembleReads(const Interval& region, const Haplotype& reference, std::vector<ReadClip>& clips,
                     AssemblyResultSet& out, int32_t depth, TNhaplotyper::VarMap& given) override {
    // Recorded before the base class runs, because clips is passed by non-const reference and may
    // differ afterwards.
    assembled.push_back(Call{region, clips.size(), depth});
    for (const ReadClip& c : clips) clipNames.push_back(c.read->name);
    if (assemble) TNhaplotyper::Engine::assembleReads(region, reference, clips, out, depth, given);
    // Pushed even when assembly is switched off, so sizes and assembled keep one entry each per
    // call.
    sizes.push_back(out.haplotypes.size());
  }
  void calcRegion(const Interval& region, const Interval& trimmed, const Interval&, const Haplotype&,
                  const std::vector<const Haplotype*>& haplotypes, const std::list<Read*>&,
                  TNhaplotyper::VarMap&) override {
    // The base class is not called, so no calculation follows. This entry and the one in
    // trimmedRegions share an index.
    calculated.push_back(Call{region, haplotypes.size(), 0});
    trimmedRegions.push_back(trimmed);
  }

  // When false, the result set is left as it came in, and a test sees only which regions reach
  // assembly.
  bool assemble = true;
  std::vector<Call> assembled, calculated;
  std::vector<size_t> sizes;  // haplotypes after each assembly
  std::vector<Interval> trimmedRegions;
  std::vector<std::string> clipNames;
};

class TNhaplotyperRegions : public testing::Test {
 public:
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 7);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  // Bound to a member of run_, so it has to be declared after it. The algo, which keeps a pointer
  // to this context, is declared last and thus destroyed first.
  AlgoContext& ctx = run_.ctx;
  std::unique_ptr<TNhaplotyper> algo;

  void SetUp() override {
    // Only the reference file gets the N. Reads are built from chr, which keeps its own base
    // there, so alternates at kRefN are still real bases.
    std::string withN = chr;
    withN[kRefN] = 'N';
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", withN}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }

  // The reads as the run's input, then the started algo with more words.
  void start(const std::vector<ReadSpec>& specs, std::vector<std::string> more = {}, const std::string& extra = "") {
    std::vector<std::string> words{"TNhaplotyper", "--tumor_sample", "s0", "--normal_sample", "s1"};
    words.insert(words.end(), more.begin(), more.end());
    run_.open(dir, pileup::sam_text(chr, specs, 2) + extra, words);
    // The arguments come from run_, so open must have taken the words first. Engines are built
    // from the algo and so come after start.
    algo = std::make_unique<TNhaplotyper>(&ctx, run_.argc(), run_.argv.data());
    algo->start();
  }
  // Returns an engine that is already prepared. With region left null the shard is not tied to one
  // of the run's intervals.
  std::unique_ptr<RegionEngine> engine(Locus start, Locus end, const Contig* region = nullptr, int index = 0) {
    auto e = std::make_unique<RegionEngine>(run_.shard(start, end, &contig, region, index), *algo);
    e->prepare();
    return e;
  }
  void TearDown() override {
    // The algo is null when a test never started one or has already finished and reset it.
    if (algo) algo->finish();
  }

  // n tumour reads over pos with alternate base there.
  std::vector<ReadSpec> tumourAlt(int pos, int n, int mapq = 60) {
    std::vector<ReadSpec> r = pileup::covering(pos, n, pileup::other_base(chr[pos]), 30, "rg0");
    for (ReadSpec& s : r) s.mapq = mapq;
    return r;
  }
  // Read group rg1 is the normal and rg0 the tumour. The first group of reads keeps the reference
  // base, the second carries the same alternate that tumourAlt plants.
  std::vector<ReadSpec> normalAt(int pos, int refs, int alts, int mapq = 60) {
    std::vector<ReadSpec> r = pileup::covering(pos, refs, 0, 30, "rg1");
    pileup::append(r, pileup::covering(pos, alts, pileup::other_base(chr[pos]), 30, "rg1"));
    for (ReadSpec& s : r) s.mapq = mapq;
    return r;
  }
};

// The golden tumour LOD of k reference and m alternate bases: every base
// scored as quality 30 under the fraction f = m / (k + m).
double tumour_lod(int k, int m, double& altLik, double& refLik) {
  double R[7];
  // Entries 3 to 5 are used as plain probabilities, mixed by f before the logarithm is taken.
  // Entries 0 and 2 are already logarithms and are just summed.
  locus_qual_row(30, R);
  // With 6 reference and 6 alternate bases f is 0.5, the value the debug line prints as tumorf. k
  // + m must not be 0.
  const double f = static_cast<double>(m) / (k + m);
  altLik = k * std::log10((1 - f) * R[3] + f * R[5]) + m * std::log10((1 - f) * R[4] + f * R[3]);
  refLik = k * R[0] + m * R[2];
  return altLik - refLik;
}

std::string captured_run(const std::function<void()>& f) {
  // GoogleTest allows one stderr capture at a time, so calls to this helper must not be nested.
  // The capture is process-wide and also takes what other threads write.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST_F(TNhaplotyperRegions, TheSearchScoresTheTumourAgainstTheNormal) {
  // 1000: 6 tumour alternates over 6 more tumour reference reads, no normal.
  // 1400: 6 tumour alternates, normal with 4 alternates.
  // 1800: 6 tumour alternates, normal of 8 reference reads at MAPQ 0.
  // 2200: tumour bases at quality 10 only. 2500: reference N.
  std::vector<ReadSpec> reads = tumourAlt(1000, 6);
  pileup::append(reads, pileup::covering(1000, 6, 0, 30, "rg0"));
  pileup::append(reads, tumourAlt(1400, 6));
  pileup::append(reads, normalAt(1400, 2, 4));
  pileup::append(reads, tumourAlt(1800, 6));
  pileup::append(reads, normalAt(1800, 8, 0, 0));
  pileup::append(reads, pileup::covering(2200, 1, 0, 10, "rg0"));
  reads.back().qual = 10;
  pileup::append(reads, tumourAlt(kRefN, 6));
  // Tumour reads of MAPQ 19 are not looked at.
  pileup::append(reads, tumourAlt(2700, 6, 19));
  start(reads);
  // Debug positions are 1-based and inclusive, so 1001-1001 is locus 1000. The number after # is a
  // bit mask choosing the kinds of output.
  algo->debug.parse("chr1:1001-1001,chr1:1401-1401,chr1:1801-1801#64");
  auto e = engine(0, kLength);
  const std::string err = captured_run([&] { e->calcActiveLoci(900, 2900); });
  // Both arrays start at the first locus given to calcActiveLoci, hence the offset of 900.
  auto at = [&](Locus p) { return e->locus_stats[p - 900]; };
  auto status = [&](Locus p) { return e->locus_status[p - 900]; };

  EXPECT_EQ(status(1000), 0);
  EXPECT_EQ(at(1000).tumorAltCnt, 6);
  EXPECT_EQ(at(1000).tumorRefCnt, 6);
  // Bit 0 tells whether the normal was weighed: clear here, where no normal read lies, and set at
  // 1800.
  EXPECT_EQ(at(1000).flags & 1u, 0u);
  EXPECT_EQ(status(1400), TNhaplotyper::Engine::kNormalEvidence);
  EXPECT_EQ(at(1400).normalAltCnt, 4);
  EXPECT_EQ(status(1800), 0);  // the normal covers it with reference only
  EXPECT_EQ(at(1800).normalRefCnt, 8);
  EXPECT_EQ(at(1800).flags & 1u, 1u);
  // The depth of 14 is 6 tumour and 8 normal reads.
  EXPECT_EQ(at(1800).depth, 14);  // MAPQ 0 normal reads count
  // The single quality 10 base adds to the depth but is no evidence, which differs from 2700,
  // where the reads are not counted at all.
  EXPECT_EQ(status(2200), TNhaplotyper::Engine::kNoTumorEvidence);
  EXPECT_EQ(at(2200).depth, 1);
  EXPECT_EQ(status(kRefN), TNhaplotyper::Engine::kRefNotAcgt);
  EXPECT_EQ(at(2700).depth, 0);
  EXPECT_EQ(status(2700), TNhaplotyper::Engine::kNoTumorEvidence);
  // Twelve reference bases are evidence, so the locus gets as far as the fraction test and fails
  // there with 0 of 12.
  EXPECT_EQ(status(1001), TNhaplotyper::Engine::kLowTumorFraction);
  // A reference column of 12 reads has no alternate at all.
  EXPECT_EQ(at(1001).tumorRefCnt, 12);

  double alt, ref;
  const double lod = tumour_lod(6, 6, alt, ref);
  char want[256];
  std::snprintf(want, sizeof want,
                "At locus chr1:1001 tumorRefCnt=6 tumorAltCnt=6 tumorf=0.500000 tumorLOD=%.6f - %.6f=%.6f\n", alt, ref,
                lod);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_NE(err.find("Locus chr1:1001 is active without normal.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Locus chr1:1801 is active after check normal.\n"), std::string::npos) << err;
  // This locus is on the debug list too, so the missing line shows the rejection and not a lack of
  // output.
  EXPECT_EQ(err.find("Locus chr1:1401 is active"), std::string::npos) << err;
  double R[7];
  locus_qual_row(30, R);
  std::snprintf(want, sizeof want, "At locus chr1:1801 normalRefCnt=8 normalAltCnt=0 normalLOD=%.6f - %.6f=%.6f\n",
                8 * R[0], 8 * R[1], 8 * R[0] - 8 * R[1]);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  // Only the debug loci print.
  EXPECT_EQ(err.find("At locus chr1:2201"), std::string::npos) << err;
  // Captured only to keep the closing output of the engine out of the test log.
  captured_run([&] { e->done(); });
}

TEST_F(TNhaplotyperRegions, IgnoringTheNormalNeverReadsIt) {
  std::vector<ReadSpec> reads = tumourAlt(1400, 6);
  pileup::append(reads, normalAt(1400, 2, 4));
  // The reads match those at 1400 in the search test, where the four normal alternates reject the
  // locus. Here the option alone has to make it pass.
  start(reads, {"--ignore_normal_lod_loc", "1"});
  auto e = engine(0, kLength);
  e->calcActiveLoci(1300, 1500);
  // Index 100 is locus 1400, since the window starts at 1300.
  const auto& s = e->locus_stats[100];
  EXPECT_EQ(e->locus_status[100], 0);
  EXPECT_EQ(s.normalAltCnt, 0);
  EXPECT_EQ(s.normalLOD, 0.0);
  EXPECT_EQ(s.flags & 1u, 0u);
  e->done();
}

TEST_F(TNhaplotyperRegions, BasesNextToEventsAreEvidenceAndDeletionsScoreAsThirty) {
  ReadSpec ins;
  ins.start = 1000;
  // The insertion sits between 1019 and 1020, so both neighbours count as alternates although
  // their own bases match the reference.
  ins.insAfter = 1019;
  ins.ins = "AC";
  ReadSpec del;
  del.start = 1100;
  // Deletes 1120 to 1122. With a neighbour on each side, the alternates run from 1119 to 1123.
  del.delAt = 1120;
  del.delLen = 3;
  del.name = "del";
  // SAM positions are 1-based: 1211 puts the first aligned base at 1210, and 20M ends at 1229. The
  // five clipped bases take up no reference positions.
  start({ins, del}, {}, "soft\t0\tchr1\t1211\t60\t5S20M\t*\t0\t0\tGGGGG" + chr.substr(1210, 20) + "\t" +
                            std::string(25, 'I') + "\tRG:Z:rg0\n");
  algo->debug.parse("chr1:1121-1121#128");
  auto e = engine(0, kLength);
  const std::string err = captured_run([&] { e->calcActiveLoci(900, 1400); });
  auto alt = [&](Locus p) { return e->locus_stats[p - 900].tumorAltCnt; };
  auto refc = [&](Locus p) { return e->locus_stats[p - 900].tumorRefCnt; };
  struct Case {
    Locus pos;
    int alt, ref;
  };
  const Case cases[] = {
      {1018, 0, 1}, {1019, 1, 0}, {1020, 1, 0}, {1021, 0, 1},  // last before and first after the insertion
      {1119, 1, 0}, {1120, 1, 0}, {1122, 1, 0}, {1123, 1, 0}, {1124, 0, 1},  // around and inside the deletion
      {1210, 1, 0}, {1211, 0, 1}, {1229, 0, 1},  // after the soft clip; the read's own last base is no event
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(alt(c.pos), c.alt);
    EXPECT_EQ(refc(c.pos), c.ref);
  }
  // A deleted locus still counts the read that spans it.
  EXPECT_EQ(e->locus_stats[1120 - 900].depth, 1);
  // Debug position 1121 is locus 1120, the first deleted base. It is listed as D with quality 30,
  // after the read's MAPQ of 60.
  EXPECT_NE(err.find("lociCalcSingleRead1 del 60 D 30 N\n"), std::string::npos) << err;
  EXPECT_NE(err.find("lociCalcSingleRead2 del 60 D 30 N\n"), std::string::npos) << err;
  e->done();
}

TEST_F(TNhaplotyperRegions, DeletionsGiveNoEvidenceFromBaseQualityThirty) {
  ReadSpec del;
  del.start = 1100;
  del.delAt = 1120;
  del.delLen = 3;
  // A deletion scores as 30, and with the minimum also at 30 that is not enough: the bar has to be
  // exceeded. The read remains in the depth.
  start({del}, {"--min_base_qual", "30"});
  auto e = engine(0, kLength);
  e->calcActiveLoci(1000, 1300);
  // Index 121 is locus 1121, the middle of the deletion.
  EXPECT_EQ(e->locus_stats[121].tumorAltCnt, 0);
  EXPECT_EQ(e->locus_stats[121].depth, 1);
  EXPECT_EQ(e->locus_status[121], TNhaplotyper::Engine::kNoTumorEvidence);
  e->done();
}

// The profile's probability at p: above the activity threshold when active.
bool active_near(const ActivityProfile& a, Locus p) {
  // Looks at p alone, not at its neighbours. A locus without an entry counts as inactive.
  auto it = a.entries().find(p);
  return it != a.entries().end() && it->second > a.threshold;
}

TEST_F(TNhaplotyperRegions, OnlyLociOfTheRunsRegionsBecomeActiveButEveryDepthIsKept) {
  std::vector<ReadSpec> reads = tumourAlt(1420, 6);
  pileup::append(reads, tumourAlt(1520, 6));
  start(reads);
  // The run's regions [1000, 1100) and [1400, 1450): 1520 lies outside.
  const Contig regions[] = {{"chr1", 1000, 1100}, {"chr1", 1400, 1450}};
  // The pointer and the index 1 name the same element of the regions array.
  auto e = engine(1400, 1450, &regions[1], 1);
  e->calcActiveLoci(1350, 1600);
  EXPECT_EQ(e->locus_status[70], 0);
  // Locus 1520 passes the search like 1420 does. What keeps it inactive is its place outside the
  // run's regions, applied when the profile is filled.
  EXPECT_EQ(e->locus_status[170], 0);
  EXPECT_TRUE(active_near(e->activity_profile, 1420));
  EXPECT_FALSE(active_near(e->activity_profile, 1520));
  EXPECT_EQ(e->locus_stats[170].depth, 6);
  EXPECT_GT(e->depth_track.minWindowMean(1520, 1521), 0);
  e->done();
}

TEST_F(TNhaplotyperRegions, WindowsPastTheContigOrWithoutReadsAddNothingOrZeros) {
  start(tumourAlt(1000, 6));
  auto e = engine(0, kLength);
  const size_t before = e->depth_track.size();
  // The window starts at the contig's end, so not even zeros may be added to the depth track.
  e->calcActiveLoci(kLength, kLength + 500);
  EXPECT_EQ(e->depth_track.size(), before);
  EXPECT_TRUE(e->activity_profile.entries().empty());
  e->calcActiveLoci(0, 500);  // no read there
  // A window inside the contig adds one depth per locus even without reads, which keeps positions
  // in the track aligned.
  EXPECT_EQ(e->depth_track.size(), 500u);
  EXPECT_EQ(e->depth_track.minWindowMean(100, 400), 0);
  for (const auto& [pos, p] : e->activity_profile.entries()) EXPECT_EQ(p, 0.0) << pos;
  e->done();
}

// Region driver: which regions a shard processes.
TEST_F(TNhaplotyperRegions, AShardProcessesTheRegionsItOwns) {
  start({});
  struct Case {
    const char* name;
    Interval previous;  // processed before, empty when start == end
    Interval region;
    bool processed;
  };
  const Case cases[] = {
      {"ends at the shard start", {"chr1", 1000, 1000}, {"chr1", 900, 1000}, false},
      {"ends a base later", {"chr1", 1000, 1000}, {"chr1", 900, 1001}, true},
      {"starts at the shard end alone", {"chr1", 1000, 1000}, {"chr1", 2000, 2100}, false},
      {"starts at the shard end after a region reaching it", {"chr1", 1900, 2000}, {"chr1", 2000, 2100}, true},
      {"starts past the end of the last region", {"chr1", 1900, 2000}, {"chr1", 2001, 2100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine(1000, 2000);
    e->assemble = false;
    // Set by hand to stand for an earlier processRegion call. A region starting at the shard's
    // end, 2000, is taken only if the last one ended exactly there, as the continuation of the
    // same run. A start of 2001 leaves a gap and is refused.
    e->last_region_start = c.previous.start;
    e->last_region_end = c.previous.end;
    e->processRegion(c.region);
    EXPECT_EQ(e->assembled.size(), c.processed ? 1u : 0u);
    if (c.processed) {
      // The driver must move both fields on, because the decision about the next region reads
      // them.
      EXPECT_EQ(e->last_region_start, c.region.start);
      EXPECT_EQ(e->last_region_end, c.region.end);
    }
    e->done();
  }
}

TEST_F(TNhaplotyperRegions, RegionsArePaddedWithinTheContig) {
  start({});
  struct Case {
    Interval region;
    Locus start, end;
  };
  // The padding is 100 on each side, cut at the contig's ends: 20 - 100 becomes 0, and 3000 + 100
  // stays 3000.
  const Case cases[] = {{{"chr1", 20, 120}, 0, 220}, {{"chr1", 500, 800}, 400, 900}, {{"chr1", 2950, 3000}, 2850, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region.start);
    auto e = engine(0, kLength);
    e->assemble = false;
    e->processRegion(c.region);
    ASSERT_EQ(e->assembled.size(), 1u);
    EXPECT_EQ(e->assembled[0].region.start, c.start);
    EXPECT_EQ(e->assembled[0].region.end, c.end);
    e->done();
  }
}

TEST_F(TNhaplotyperRegions, ActiveRunsAreCutByTheRunsRegionsAndIntoPiecesOfAtMost300) {
  std::vector<ReadSpec> reads;
  // Forty sites, 20 bases apart, form one active stretch far longer than 300, so it has to be cut.
  for (int p = 1000; p < 1800; p += 20) pileup::append(reads, tumourAlt(p, 5));
  start(reads);
  struct Case {
    const char* name;
    std::vector<Contig> regions;
  };
  const Case cases[] = {{"whole contig", {{"chr1", 0, kLength}}},
                        {"two intervals", {{"chr1", 900, 1300}, {"chr1", 1400, 2000}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = engine(c.regions.front().start, c.regions.back().end, &c.regions.back(),
                    static_cast<int>(c.regions.size()) - 1);
    e->assemble = false;
    // The profile as a shard over both intervals keeps it.
    e->activity_profile.reset(c.regions.front().start);
    // The order matters: the profile is reset to the first start, filled, closed at the last end,
    // and only then turned into regions.
    e->calcActiveLoci(e->begin, e->end);
    e->activity_profile.finalize(c.regions.back().end);
    e->processRegions();
    ASSERT_FALSE(e->assembled.empty());
    size_t inFirst = 0;
    for (const RegionEngine::Call& r : e->assembled) {
      // Each piece lies in one region of the run and is padded by 100.
      const Interval piece{"chr1", r.region.start + 100, r.region.end - 100};
      EXPECT_LE(piece.end - piece.start, 300u);
      bool inside = false;
      for (const Contig& x : c.regions) inside = inside || (x.start <= piece.start && piece.end <= x.end);
      EXPECT_TRUE(inside) << piece.start << "-" << piece.end;
      // Nothing may lie in the gap from 1300 to 1400, so a piece ending by 1300 belongs to the
      // first interval. Both intervals must yield at least one piece.
      inFirst += piece.end <= 1300;
    }
    if (c.regions.size() == 2) {
      EXPECT_GT(inFirst, 0u);
      EXPECT_LT(inFirst, e->assembled.size());
    }
    e->done();
  }
}

TEST_F(TNhaplotyperRegions, ClipsOfLowMapqReadsAreDroppedButListed) {
  std::vector<ReadSpec> reads = tumourAlt(1050, 3);
  reads[0].mapq = 19;
  reads[0].name = "low";
  reads[1].mapq = 20;
  reads[1].name = "twenty";
  start(reads);
  algo->debug.parse("chr1:1001-1100#2");
  auto e = engine(0, kLength);
  e->assemble = false;
  const std::string err = captured_run([&] { e->processRegion(Interval{"chr1", 1000, 1100}); });
  ASSERT_EQ(e->assembled.size(), 1u);
  // MAPQ 20 is the lowest that passes, leaving "twenty" and the untouched third read.
  EXPECT_EQ(e->assembled[0].clips, 2u);
  EXPECT_EQ(std::count(e->clipNames.begin(), e->clipNames.end(), "low"), 0);
  // The @ line gives the region and then its padded span, both 1-based: [900, 1200) prints as
  // 901-1200.
  EXPECT_NE(err.find("@chr1:1001-1100 chr1:901-1200\norg reads\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\tT\tlow\t"), std::string::npos) << err;
  EXPECT_NE(err.find("\tT\ttwenty\t"), std::string::npos) << err;
  e->done();
}

TEST_F(TNhaplotyperRegions, OnlyRegionsWithHaplotypesAreCalculated) {
  std::vector<ReadSpec> reads = tumourAlt(1050, 12);
  pileup::append(reads, pileup::covering(1550, 12, 0, 30, "rg0"));
  start(reads, {"--assemble_mode", "0"});
  auto e = engine(0, kLength);
  e->processRegion(Interval{"chr1", 1000, 1100});
  e->processRegion(Interval{"chr1", 1500, 1600});
  ASSERT_EQ(e->assembled.size(), 2u);
  // Both regions are assembled, but the second has reference reads only and yields no alternate
  // haplotype to calculate.
  ASSERT_EQ(e->calculated.size(), 1u);
  EXPECT_EQ(e->calculated[0].region.start, 1000u);
  EXPECT_GE(e->calculated[0].clips, 2u);  // reference and the planted SNV
  // The trimmed window has to contain the SNV at 1050, since only variation inside it can be
  // called.
  EXPECT_LE(e->trimmedRegions[0].start, 1050u);
  EXPECT_GT(e->trimmedRegions[0].end, 1050u);
  e->done();
}

// A region whose haplotypes vary only outside its trimmed window can call
// nothing: it is passed over unless the shard writes its area-table row or
// haplotype-BAM records, which are written whatever the calls.
TEST_F(TNhaplotyperRegions, RegionsThatCannotCallAreCalculatedOnlyForTheirOtherOutputs) {
  struct Case {
    const char* name;
    // Region 1100 to 1200 is padded to 1000 to 1300, so assembly still finds the SNV at 1050,
    // although it lies outside the region itself.
    Interval region;
    const char* output;  // an option writing per-region output, or none
    bool calculated;
  };
  const Case cases[] = {
      {"the SNV inside", {"chr1", 1000, 1100}, nullptr, true},
      {"the SNV only in the padding", {"chr1", 1100, 1200}, nullptr, false},
      {"the same with an area table", {"chr1", 1100, 1200}, "--area_info", true},
      {"the same with a haplotype BAM", {"chr1", 1100, 1200}, "--bam_output", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReadSpec> reads = tumourAlt(1050, 12);
    pileup::append(reads, pileup::covering(1050, 12, 0, 30, "rg0"));
    pileup::append(reads, pileup::covering(1150, 24, 0, 30, "rg0"));
    std::vector<std::string> more{"--assemble_mode", "0"};
    // Skipping the two dashes turns "--area_info" into the file name "area_info.out".
    if (c.output) more.insert(more.end(), {c.output, dir.file(std::string(c.output + 2) + ".out")});
    start(reads, more);
    auto e = engine(0, kLength);
    e->processRegion(c.region);
    ASSERT_EQ(e->assembled.size(), 1u);
    EXPECT_EQ(e->calculated.size(), c.calculated ? 1u : 0u);
    e->done();
    // Each case starts its own algo, so it is finished inside the loop. The reset then keeps
    // TearDown from finishing the last one twice.
    algo->finish();
    algo.reset();
  }
}

// Region assembly, read through its debug lines: which assemblers a mode
// runs on a region with a planted SNV at 1050 and on one of reference
// reads only at 1550.
class TNhaplotyperAssembly : public TNhaplotyperRegions {
 public:
  struct Run {
    std::string err;
    std::vector<size_t> haplotypes;  // per region: haplotypes in the result set
  };
  Run run(std::vector<std::string> more, const char* dbgloc, std::vector<Interval> regions) {
    std::vector<ReadSpec> reads = tumourAlt(1050, 12);
    pileup::append(reads, pileup::covering(1050, 12, 0, 30, "rg0"));
    pileup::append(reads, pileup::covering(1550, 12, 0, 30, "rg0"));
    start(reads, std::move(more));
    algo->debug.parse(dbgloc);
    auto e = engine(0, kLength);
    Run r;
    r.err = captured_run([&] {
      // This window covers both padded regions, 900 to 1200 and 1400 to 1700, so their depths are
      // recorded before either is assembled.
      e->calcActiveLoci(800, 1800);
      for (const Interval& region : regions) {
        e->processRegion(region);
        // Relies on the region having reached assembleReads: with no call so far, sizes would be
        // empty. The shard spans the whole contig, so it owns the regions given here.
        r.haplotypes.push_back(e->sizes.back());
      }
    });
    // Keeps the depth handed to the first assembly, or -1 if there was none. Each run overwrites
    // it.
    depth = e->assembled.empty() ? -1 : e->assembled[0].depth;
    captured_run([&] { e->done(); });
    return r;
  }
  int depth = -1;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(TNhaplotyperAssembly, TheModePicksTheAssemblers) {
  const Interval snv{"chr1", 1000, 1100};
  // This first run serves only to learn the depth of the region, which the cases then use to place
  // the resampling limit exactly at it and one above.
  run({}, "chr1:1001-1100#4", {snv});
  const int d = depth;
  ASSERT_GT(d, 0);
  struct Case {
    std::string mode;
    int resampleDepth;
    char feature, local;
  };
  // Modes 0, 2 and 3 fix the choice whatever the depth. Modes 1 and 4 depend on it: a depth equal
  // to the limit already selects the feature assembler, while one below it (d against d + 1) keeps
  // the local one in mode 1.
  const Case cases[] = {
      {"0", 10000, 'f', 't'}, {"2", 10000, 't', 'f'}, {"3", 10000, 't', 't'},
      {"1", d + 1, 'f', 't'}, {"1", d, 't', 'f'},     {"4", d, 't', 'f'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + c.mode + " resample_depth " + std::to_string(c.resampleDepth));
    const Run r = run({"--assemble_mode", c.mode, "--resample_depth", std::to_string(c.resampleDepth)},
                      "chr1:1001-1100#4", {snv});
    // The 24 reads are the 12 alternate and 12 reference ones at 1050. This line prints the padded
    // span 0-based as 900-1200, the next one 1-based as 901-1200.
    const std::string info = std::string("chr1:900-1200, 24 reads, doFeatureAssemble=") + c.feature +
                             " doHCAssemble=" + c.local;
    EXPECT_TRUE(has(r.err, info)) << r.err.substr(0, 2000);
    EXPECT_TRUE(has(r.err, "extened active region chr1:901-1200\n"));
    const size_t local = r.err.find("after local assembler, got ");
    const size_t hc = r.err.find("after hc assembler, got ");
    const size_t fg = r.err.find("after fg assembler, got ");
    EXPECT_EQ(local != std::string::npos, c.local == 't');
    EXPECT_EQ(hc != std::string::npos, c.local == 't');
    EXPECT_EQ(fg != std::string::npos, c.feature == 't');
    if (c.local == 't' && c.feature == 't') {
      // When both run, the local assembler's line comes first.
      EXPECT_LT(hc, fg);
    }
    EXPECT_TRUE(has(r.err, "haplotype after assembleReads:" + std::to_string(r.haplotypes[0]) + "\n"));
    // The reference and the SNV, held once when both assemblers find them.
    EXPECT_EQ(r.haplotypes[0], 2u);
  }
}

TEST_F(TNhaplotyperAssembly, OnlyModeFourFallsBackToTheFeatureGraph) {
  const Interval refOnly{"chr1", 1500, 1600};
  const Run four = run({"--assemble_mode", "4"}, "chr1:1501-1600#4", {refOnly});
  EXPECT_TRUE(has(four.err, "doFeatureAssemble=f doHCAssemble=t")) << four.err.substr(0, 2000);
  // The one haplotype is the reference itself, so the local assembler found no variation. That is
  // what makes mode 4 try the feature graph.
  EXPECT_TRUE(has(four.err, "after local assembler, got 1 haplotypes on chr1:1400-1700"));
  EXPECT_TRUE(has(four.err, "after fg assembler, got"));
  // Twelve is mode 4 plus the multi-k-mer flag of 8. The local result is again a single haplotype,
  // but no fallback follows.
  const Run twelve = run({"--assemble_mode", "12"}, "chr1:1501-1600#4", {refOnly});
  EXPECT_TRUE(has(twelve.err, "doFeatureAssemble=f doHCAssemble=t"));
  EXPECT_TRUE(has(twelve.err, "after local assembler, got 1 haplotypes"));
  EXPECT_FALSE(has(twelve.err, "after fg assembler"));
}

TEST_F(TNhaplotyperAssembly, TheMultiKmerFlagAssemblesAtTheSmallestK) {
  // Nine is the flag 8 plus mode 1. The sizes are given largest first, so taking the first entry
  // would show 25 and not the expected 12.
  const Run r = run({"--assemble_mode", "9", "--kmer_sizes", "25,12"}, "chr1:1001-1100#4", {{"chr1", 1000, 1100}});
  EXPECT_TRUE(has(r.err, "MultiKmerAssembler::runLocalAssembly_ minDp=10 af=0.200000")) << r.err.substr(0, 3000);
  EXPECT_TRUE(has(r.err, " minKmerSize=12 ")) << r.err.substr(0, 3000);
  // The candidates are placed one by one (the iterative alignment's trace).
  EXPECT_TRUE(has(r.err, ", matching score (")) << r.err.substr(0, 3000);
  EXPECT_EQ(r.haplotypes[0], 2u);
}

TEST_F(TNhaplotyperAssembly, ModesFiveAndAboveAssembleNothing) {
  // Thirteen is 8 + 5: the multi-k-mer flag does not turn an empty mode into a working one.
  for (const char* mode : {"5", "6", "7", "13"}) {
    SCOPED_TRACE(mode);
    const Run r = run({"--assemble_mode", mode}, "chr1:1001-1100#4", {{"chr1", 1000, 1100}});
    // Not even the reference haplotype is in the result, yet the region still passes through
    // assembleReads and its dump reports 0.
    EXPECT_EQ(r.haplotypes[0], 0u);
    EXPECT_TRUE(has(r.err, "doFeatureAssemble=f doHCAssemble=f"));
    EXPECT_TRUE(has(r.err, "haplotype after assembleReads:0\n"));
  }
}

TEST_F(TNhaplotyperAssembly, NoDebugOutsideDbglocOrWithoutBitFour) {
  // One fault per case: the right contig at another place, the right place with 3 = 1 + 2 and so
  // without bit 4, and the right coordinates and bits on another contig.
  for (const char* dbgloc : {"chr1:2001-2100#4", "chr1:1001-1100#3", "chr2:1001-1100#7"}) {
    SCOPED_TRACE(dbgloc);
    const Run r = run({}, dbgloc, {{"chr1", 1000, 1100}});
    // The result must not depend on whether the dumps are switched on.
    EXPECT_EQ(r.haplotypes[0], 2u);
    EXPECT_FALSE(has(r.err, "extened active region"));
    EXPECT_FALSE(has(r.err, "doFeatureAssemble"));
    EXPECT_FALSE(has(r.err, "haplotype after assembleReads"));
  }
}

// Eight engines on eight threads process the same regions with the read
// listing and the assembly dumps on: every region's lines stand together,
// from its "@" line to the next one.
TEST_F(TNhaplotyperAssembly, EachRegionsDebugLinesStandTogetherOnEightThreads) {
  constexpr int kThreads = 8;
  std::vector<Interval> regions;
  std::vector<ReadSpec> specs;
  // Gives 200, 700, 1200, 1700 and 2200. The padded regions are 300 wide and 500 apart, so none
  // shares reads with another.
  for (Locus p = 200; p < 2400; p += 500) {
    pileup::append(specs, tumourAlt(static_cast<int>(p), 8));
    pileup::append(specs, pileup::covering(static_cast<int>(p), 8, 0, 30, "rg0"));
    regions.push_back(Interval{"chr1", p - 50, p + 50});
  }
  start(specs);
  // The star applies to every position, and 5 combines bits 1 and 4.
  algo->debug.parse("*#5");
  // The engine points into the other members, so it is declared last and destroyed first.
  struct Worker {
    std::unique_ptr<FAHandle> fasta;
    std::unique_ptr<ReadCache> cache;
    AlgoContext ctx;
    std::unique_ptr<RegionEngine> engine;
  };
  // Sized once and never grown: each engine keeps the address of its worker's ctx, which a
  // reallocation would move.
  std::vector<Worker> workers(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    Worker& w = workers[i];
    w.fasta = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    w.cache = run_.source->clone(w.fasta.get());
    w.cache->setContig("chr1");
    w.cache->advance(0, kLength);
    // Copies the shared settings, then replaces the reference, reads, contig and shard, so that no
    // two threads use the same file handle or read cache.
    w.ctx = ctx;
    w.ctx.reference = w.fasta.get();
    w.ctx.reads = w.cache.get();
    w.ctx.contig = &contig;
    w.ctx.shard = Shard{"chr1", 0, kLength, i, 0, &contig};
    w.engine = std::make_unique<RegionEngine>(&w.ctx, *algo);
    w.engine->prepare();
  }
  const std::string err = captured_run([&] {
    std::vector<std::thread> threads;
    for (Worker& w : workers)
      threads.emplace_back([&w, &regions] {
        for (const Interval& r : regions) w.engine->processRegion(r);
      });
    // Joined inside the captured function, so every thread has finished writing when the capture
    // ends.
    for (std::thread& t : threads) t.join();
  });
  for (Worker& w : workers) captured_run([&] { w.engine->done(); });

  // One block per "@" line: its padded span, then exactly one extended
  // region line of that span and one haplotype dump whose rows follow it.
  std::istringstream in(err);
  std::string line, padded;
  int blocks = 0, extended = 0, dumps = 0, rows = 0, rowsExpected = 0;
  // Checks the block just ended. It does nothing before the first "@" line and has to be called
  // once more after the loop for the last block.
  auto close = [&] {
    if (blocks == 0) return;
    SCOPED_TRACE("region " + padded);
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(dumps, 1);
    EXPECT_EQ(rows, rowsExpected);
  };
  while (std::getline(in, line)) {
    if (line.rfind("@chr1:", 0) == 0) {
      close();
      ++blocks;
      // For the region around 200 the line reads "@chr1:151-250 chr1:51-350", and the part after
      // the space is kept.
      padded = line.substr(line.find(' ') + 1);
      extended = dumps = rows = rowsExpected = 0;
    } else if (line.rfind("extened active region ", 0) == 0) {
      ++extended;
      // The prefix "extened active region " is 22 characters long, and the one cut off below is
      // 30.
      EXPECT_EQ(line.substr(22), padded);
    } else if (line.rfind("haplotype after assembleReads:", 0) == 0) {
      ++dumps;
      rowsExpected = std::stoi(line.substr(30));
      // The rows must follow at once, numbered from 0. A line from another thread takes the place
      // of a row and does not match, so rows falls short and close reports it.
      for (int k = 0; k < rowsExpected && std::getline(in, line); ++k)
        if (line.rfind(std::to_string(k) + " : ", 0) == 0) ++rows;
    }
  }
  close();
  // Eight threads times five regions make 40 blocks.
  EXPECT_EQ(blocks, kThreads * static_cast<int>(regions.size()));
}

}  // namespace
