// The output block of an updated working block, from reads written as SAM
// rows: the per-position statuses of its BED regions, which reads count
// towards the depths, where its variants and ranges begin and end, the
// read scores, the region without a usable read, and a whole region of two
// planted haplotypes from its seed range to its block.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/phasing/evt_phase_block.h"
#include "support/phaser_region_gen.h"
#include "support/sam_reads.h"

namespace {

using PHASER::ReadEvtThread;
using PHASER::SNPEvent;

constexpr uint8_t kP = kRegionPhased, kL = kRegionLowCov, kB = kRegionPhaseBias, kPoor = kRegionPoor,
                  kExt = kRegionExtLowCov;

// One region: A>G events, reads as SAM rows (all bases A, quality 30) with
// their phase, and a tracker of depth 10 over [0, 1000) unless changed.
struct Fixture {
  std::vector<int> positions;
  std::string rows;
  std::vector<int> phases;
  std::vector<bool> poor;
  std::unique_ptr<samtext::SamReads> sam;
  std::deque<SNPEvent> events;
  std::vector<ReadEvtThread> threads;
  EvtPhaseBlock block{};
  PHASER::ReadVariantTracker tracker;
  VariantPhaser::Param param;
  PhaseBlock pb;
  std::deque<PhaseRegion> regions;

  explicit Fixture(std::vector<int> eventPositions) : positions(std::move(eventPositions)) {
    tracker.start = 0;
    tracker.depth.assign(1000, 10);
  }

  // `count` reads at the 0-based position; phase -1 makes them poor.
  void add(const std::string& name, int pos, const std::string& cigar, int phase, int count = 1) {
    int qlen = 0;
    for (uint32_t w : testrec::parse_cigar(cigar))
      if (bam_cigar_type(bam_cigar_op(w)) & 1) qlen += static_cast<int>(w >> 4);
    for (int i = 0; i < count; ++i) {
      rows += name + "\t0\tc1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" +
              std::string(static_cast<size_t>(qlen), 'A') + "\t*\n";
      phases.push_back(phase < 0 ? 0 : phase);
      poor.push_back(phase < 0);
    }
  }

  // Threads from the reads; both haplotypes REF/ALT at every event, the
  // range over all events, no tags.
  void build() {
    sam = std::make_unique<samtext::SamReads>("@SQ\tSN:c1\tLN:100000\n" + rows);
    std::vector<uint32_t> locus;
    for (int p : positions) {
      SNPEvent e;
      e.chr = "c1";
      e.pos = p;
      e.ref = 'A';
      e.alts = {'G'};
      e.flags = 2;
      events.push_back(e);
      locus.push_back(static_cast<uint32_t>(p));
    }
    threads.resize(sam->reads.size());
    for (size_t i = 0; i < threads.size(); ++i) PHASER::getReadEvtThread(sam->reads[i].get(), locus, threads[i]);
    block.haps = {std::vector<int>(events.size(), 0), std::vector<int>(events.size(), 1)};
    block.evt_tags.assign(events.size(), 0);
    block.hc_s = 0;
    block.hc_e = static_cast<int>(events.size());
    block.phase_ret = phases;
    for (bool p : poor) block.read_flags.push_back(p ? kEvtReadPoor : 0);
  }

  void run() {
    if (!sam) build();
    block.generatePhaseBlock(param, "c1", events, threads, tracker, pb, regions);
  }

  // The status of the 0-based position, -1 outside every region.
  int statusAt(uint32_t p) const {
    for (const PhaseRegion& r : regions)
      if (r.start <= p + 1 && p + 1 < r.end) return r.status;
    return -1;
  }
};

// The BED regions of c1, in order.
void expectRegions(const std::deque<PhaseRegion>& got, const std::vector<PhaseRegion>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(got[i].chr, "c1");
    EXPECT_EQ(got[i].start, want[i].start);
    EXPECT_EQ(got[i].end, want[i].end);
    EXPECT_EQ(got[i].status, want[i].status);
  }
}

TEST(GeneratePhaseBlock, StatusFromTheHaplotypeDepths) {
  struct Case {
    const char* name;
    int hap0, hap1, poorReads, unphased;
    int min_depth;
    double depth_ratio, poor_ratio;
    uint8_t status;
  } cases[] = {
      {"6 and 1", 6, 1, 0, 0, 0, 0.2, 1.0, kP | kB | kL},
      {"5 and 1: 5 x 0.2 is not above 1", 5, 1, 0, 0, 0, 0.2, 1.0, kP | kL},
      {"5 and 5", 5, 5, 0, 0, 0, 0.2, 1.0, kP},
      {"6 poor reads above half of 10", 5, 5, 6, 0, 0, 0.2, 0.5, kP | kPoor},
      {"5 poor reads are not", 5, 5, 5, 0, 0, 0.2, 0.5, kP},
      {"5 and 5 below a minimum of 6", 5, 5, 0, 0, 6, 0.2, 1.0, kP | kL},
      {"no haplotype read, a ratio", 0, 0, 0, 3, 0, 0.2, 1.0, kL},
      {"no haplotype read, a minimum", 0, 0, 0, 3, 1, 0, 1.0, kL},
      {"no haplotype read, no minimum", 0, 0, 0, 3, 0, 0, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({150});
    f.add("h0", 100, "100M", 1, c.hap0);
    f.add("h1", 100, "100M", 2, c.hap1);
    f.add("p", 100, "100M", -1, c.poorReads);
    f.add("u", 100, "100M", 0, c.unphased);
    f.param.min_phase_depth = c.min_depth;
    f.param.min_phase_depth_ratio = c.depth_ratio;
    f.param.max_poor_depth_ratio = c.poor_ratio;
    f.run();
    EXPECT_EQ(f.statusAt(150), c.status);
    ASSERT_EQ(f.regions.size(), 1u);  // the same everywhere over [100, 200)
    EXPECT_EQ(f.regions[0].start, 101u);
    EXPECT_EQ(f.regions[0].end, 201u);
  }
}

TEST(GeneratePhaseBlock, OutsideTheTrackerExtLowCovOnly) {
  Fixture f({150});
  f.tracker.depth.assign(150, 10);  // positions [0, 150)
  f.add("h0", 100, "100M", 1);
  f.add("p", 100, "100M", -1, 10);
  f.add("u", 100, "200M", 0);
  f.param.max_poor_depth_ratio = 0.5;
  f.run();
  EXPECT_EQ(f.statusAt(120), kP | kB | kL | kPoor);
  EXPECT_EQ(f.statusAt(160), kP | kB | kExt);
  EXPECT_EQ(f.statusAt(250), kExt);
  EXPECT_EQ(f.statusAt(300), -1);
  EXPECT_EQ(f.pb.ext_s, 100u);
  EXPECT_EQ(f.pb.ext_e, 300u);
}

TEST(GeneratePhaseBlock, WhichAlignedBasesCount) {
  // One haplotype-0 read with an operation after 20 matched bases at 100;
  // an unphased read over [90, 200) gives the block room on both sides.
  struct Case {
    const char* name;
    std::string cigar;
    int ignore;
    std::vector<PhaseRegion> regions;
  } cases[] = {
      {"a deletion of exactly ignore_del_len counts", "20M10D20M", 10,
       {{"c1", 91, 101, kL}, {"c1", 101, 151, kP | kB | kL}, {"c1", 151, 201, kL}}},
      {"one base longer does not", "20M11D20M", 10,
       {{"c1", 91, 101, kL}, {"c1", 101, 121, kP | kB | kL}, {"c1", 121, 132, kL}, {"c1", 132, 152, kP | kB | kL},
        {"c1", 152, 201, kL}}},
      {"-1 keeps every deletion", "20M11D20M", -1,
       {{"c1", 91, 101, kL}, {"c1", 101, 152, kP | kB | kL}, {"c1", 152, 201, kL}}},
      {"soft clips and insertions take no reference place", "5S20M5I20M5S", 10,
       {{"c1", 91, 101, kL}, {"c1", 101, 141, kP | kB | kL}, {"c1", 141, 201, kL}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({105});
    f.add("h0", 100, c.cigar, 1);
    f.add("u", 90, "110M", 0);
    f.param.ignore_del_len = c.ignore;
    f.run();
    expectRegions(f.regions, c.regions);
  }
}

TEST(GeneratePhaseBlock, ABlockOfTensOfKilobasesKeepsItsRunsAndDeletionsWhole) {
  // Over [500, 40500) six reads of each haplotype; one of haplotype 0 has
  // the deletion [16600, 17000), which crosses position 16884, where the
  // depths of a long block are counted in pieces. The deletion is judged
  // by its whole length, and a run of one status is one region however far
  // it reaches.
  struct Case {
    const char* name;
    int ignore;
    std::vector<PhaseRegion> regions;
  } cases[] = {
      {"the deletion is coverage", -1, {{"c1", 501, 40501, kP}}},
      {"the deletion is skipped: one read fewer over it", 300,
       {{"c1", 501, 16601, kP}, {"c1", 16601, 17001, kP | kL}, {"c1", 17001, 40501, kP}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({1000, 40000});
    f.tracker.depth.assign(50000, 12);
    f.add("h0", 500, "40000M", 1, 5);
    f.add("d", 500, "16100M400D23500M", 1);
    f.add("h1", 500, "40000M", 2, 6);
    f.param.min_phase_depth = 6;
    f.param.ignore_del_len = c.ignore;
    f.run();
    ASSERT_EQ(f.pb.ext_s, 500u);
    ASSERT_EQ(f.pb.ext_e, 40500u);
    expectRegions(f.regions, c.regions);
  }
}

TEST(GeneratePhaseBlock, ADeletionAcrossTheExtendedRangeCountsByItsWholeLength) {
  // Event 0 is poor, so the extended range starts at 101, inside the
  // 12-base deletion [95, 107) of the haplotype-0 read.
  for (int ignore : {10, 12}) {
    SCOPED_TRACE(ignore);
    Fixture f({100, 200});
    f.add("h0", 90, "5M12D20M", 1);
    f.add("u", 90, "160M", 0);
    f.param.ignore_del_len = ignore;
    f.build();
    f.block.evt_tags[0] = kPhaseTagPoor;
    f.block.hc_s = 1;
    f.run();
    ASSERT_EQ(f.pb.ext_s, 101u);
    EXPECT_EQ(f.statusAt(101), ignore == 12 ? (kP | kB | kL) : kL);
    EXPECT_EQ(f.statusAt(110), kP | kB | kL);
  }
}

TEST(GeneratePhaseBlock, VariantsAndRangesFollowTheUsableEvents) {
  // Events at 100 ... 600. Event 1 is poor, event 3 biased; the tag of
  // event 5 varies. The phased read covers [read_s, read_e); a poor read
  // over [50, 700) never bounds anything.
  struct Case {
    const char* name;
    int read_s, read_e;
    uint8_t tag5;
    size_t first, last;  // variants: events [first, last)
    uint32_t s, e, ext_s, ext_e;
  } cases[] = {
      {"the first usable event after a poor one", 150, 650, kPhaseTagPoor | kPhaseTagLowDepth, 2, 5, 300, 501, 201,
       600},
      {"the region's last event is usable: ext_e is re", 150, 650, 0, 2, 6, 300, 501, 201, 650},
      {"ext_e no further than the reads", 150, 550, 0, 2, 5, 300, 501, 201, 550},
      {"ext_s no earlier than the reads", 250, 650, 0, 2, 6, 300, 501, 250, 650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({100, 200, 300, 400, 500, 600});
    f.add("h0", c.read_s, std::to_string(c.read_e - c.read_s) + "M", 1);
    f.add("p", 50, "650M", -1);
    f.build();
    f.block.evt_tags = {0, kPhaseTagPoor, 0, kPhaseTagBias, 0, c.tag5};
    f.block.hc_s = 2;
    f.block.hc_e = 5;
    f.block.haps[0][3] = f.block.haps[1][3] = -1;
    f.run();
    EXPECT_STREQ(f.pb.chr, "c1");
    EXPECT_EQ(f.pb.s, c.s);
    EXPECT_EQ(f.pb.e, c.e);
    EXPECT_EQ(f.pb.rs, static_cast<uint32_t>(c.read_s));
    EXPECT_EQ(f.pb.re, static_cast<uint32_t>(c.read_e));
    EXPECT_EQ(f.pb.ext_s, c.ext_s);
    EXPECT_EQ(f.pb.ext_e, c.ext_e);
    ASSERT_EQ(f.pb.variants.size(), c.last - c.first);
    ASSERT_EQ(f.pb.haps.size(), 2u);
    for (size_t k = c.first; k < c.last; ++k) {
      SCOPED_TRACE(k);
      const size_t v = k - c.first;
      EXPECT_EQ(f.pb.variants[v].pos, f.positions[k]);
      EXPECT_EQ(f.pb.variant_tags[v], f.block.evt_tags[k]);
      EXPECT_EQ(f.pb.variants[v].flags, 2 | f.block.evt_tags[k]);
      EXPECT_EQ(f.pb.haps[0][v], f.block.haps[0][k]);
      EXPECT_EQ(f.pb.haps[1][v], f.block.haps[1][k]);
    }
    EXPECT_EQ(f.regions.front().start, c.ext_s + 1);
    EXPECT_EQ(f.regions.back().end, c.ext_e + 1);
  }
}

TEST(GeneratePhaseBlock, ReadScoresCountMismatchesPerName) {
  // Events at 100, 200, 300; event 1 carries no alleles, event 2 is poor.
  Fixture f({100, 200, 300});
  f.add("m", 50, "100M", 1);    // mate 1 over event 0
  f.add("q", 50, "100M", 2);    // over event 0 at quality 9
  f.add("m", 150, "200M", 1);   // mate 2 over events 1 and 2
  f.add("u", 0, "400M", 0);     // unphased
  f.add("x", 0, "400M", -1);    // poor
  f.build();
  f.block.haps[0][1] = f.block.haps[1][1] = -1;
  f.block.evt_tags[2] = kPhaseTagPoor;
  f.threads[0].basequals = {{'G', 30}};
  f.threads[1].basequals = {{'G', 9}};
  f.threads[2].basequals = {{'C', 30}, {'C', 30}};
  f.threads[3].basequals = {{'A', 30}, {'G', 30}, {'G', 30}};
  f.run();
  ASSERT_EQ(f.pb.readScores.size(), 3u);  // no entry for the poor read
  const ReadScore& m = f.pb.readScores.at("m");
  EXPECT_EQ(m.start, 150u);  // the later mate's span
  EXPECT_EQ(m.end, 350u);
  // Mate 1: G is haplotype 1's letter. Mate 2: C against REF on both sides
  // at event 1; event 2 is not usable.
  EXPECT_EQ(m.scores, (std::vector<double>{-2, -1}));
  EXPECT_EQ(f.pb.readScores.at("q").scores, (std::vector<double>{0, 0}));
  EXPECT_EQ(f.pb.readScores.at("u").scores, (std::vector<double>{-1, -2}));
  // The unphased read widens the read range but adds no depth.
  EXPECT_EQ(f.pb.rs, 0u);
  EXPECT_EQ(f.pb.re, 400u);
  EXPECT_EQ(f.statusAt(10) & kP, 0);
  EXPECT_EQ(f.statusAt(100) & kP, kP);
}

TEST(GeneratePhaseBlock, NoReadThatIsNotPoorMakesNoBlock) {
  for (bool anyRead : {false, true}) {
    SCOPED_TRACE(anyRead ? "only poor reads" : "no reads");
    Fixture f({150});
    if (anyRead) f.add("p", 100, "100M", -1, 3);
    f.build();
    f.regions.push_back({"c1", 1, 2, kP});
    f.run();
    EXPECT_TRUE(f.regions.empty());
    EXPECT_EQ(f.pb.chr, nullptr);
    EXPECT_EQ(f.pb.s, 0u);
    EXPECT_EQ(f.pb.e, 0u);
    EXPECT_TRUE(f.pb.variants.empty());
    EXPECT_TRUE(f.pb.readScores.empty());
  }
}

TEST(GeneratePhaseBlockDeathTest, APhaseOutsideTheHaplotypesIsAnInternalError) {
  Fixture f({150});
  f.add("h0", 100, "100M", 1);
  f.build();
  f.block.phase_ret[0] = 3;
  EXPECT_DEATH(f.run(), "\\(phase>=0\\)&&\\(phase<3\\)");
}

// Two planted haplotypes over 40 heterozygous events, 30 reads of 5 kb from
// each with 1 % base errors, phased from a trusted range of three events in
// the middle: extension, update and the output block in turn.
struct Planted {
  phaser_gen::Region region;
  std::vector<int> cover;  // reads spanning each event
  EvtPhaseBlock block{};
  int grown_s = 0, grown_e = 0;  // the range after extension
  PhaseBlock pb;
  std::deque<PhaseRegion> regions;
  Locus lo = 0, hi = 0;  // the span of all reads

  explicit Planted(uint32_t seed) {
    phaser_gen::RegionSpec spec;
    spec.seed = seed;
    spec.events = 40;
    spec.meanGap = 200;
    spec.readLen = 5000;
    spec.readsPerHap = 30;
    spec.errorRate = 0.01;
    spec.lowQualRate = 0;
    region = phaser_gen::makeRegion(spec);
    phaser_gen::attachReads(region);
    const size_t n = region.events.size();
    cover.assign(n, 0);
    for (const ReadEvtThread& t : region.threads)
      for (size_t k = t.iEvt_s; k < t.iEvt_e; ++k) ++cover[k];
    block.s = 18;
    block.e = 21;
    block.ext_s = 0;
    block.ext_e = static_cast<int>(n);
    block.extend(region.events, region.threads, {region.hap0, region.hap1});
    grown_s = block.hc_s;
    grown_e = block.hc_e;
    block.update(region.events, region.threads);

    const PHASER::ReadVariantTracker tracker = phaser_gen::depthTracker(region);
    lo = tracker.getStart();
    hi = tracker.getEnd();
    block.generatePhaseBlock(VariantPhaser::Param(), "chr1", region.events, region.threads, tracker, pb, regions);
  }

  // Whether the block's haplotype 0 is the planted haplotype 1, judged at
  // its first usable variant.
  bool swapped() const {
    for (size_t v = 0; v < pb.variants.size(); ++v)
      if (pb.variant_tags[v] == 0) {
        const size_t e = eventIndex(v);
        return pb.haps[0][v] != region.hap0[e];
      }
    return false;
  }
  size_t eventIndex(size_t v) const {
    size_t e = 0;
    while (region.events[e].pos != pb.variants[v].pos) ++e;
    return e;
  }
};

TEST(EvtPhaseBlockScenario, PlantedHaplotypesFromASeedOfThreeEvents) {
  // A seed whose error reads tip no event at either end of the region: one
  // wrong read among a dozen can hold more than a tenth of a haplotype's
  // weight, and such an event can end a range but never lie at its edge.
  const Planted p(3);
  const size_t n = p.region.events.size();
  size_t covered = 0;
  for (size_t k = 0; k < n; ++k) {
    if (p.cover[k] < 10) continue;
    ++covered;
    SCOPED_TRACE(k);
    EXPECT_LE(p.grown_s, static_cast<int>(k));
    EXPECT_GT(p.grown_e, static_cast<int>(k));
  }
  EXPECT_GE(covered, n / 2);  // not a region of edges only
  EXPECT_EQ(p.block.hc_s, p.grown_s);
  EXPECT_EQ(p.block.hc_e, p.grown_e);

  ASSERT_EQ(p.pb.variants.size(), n);
  const bool swapped = p.swapped();
  EXPECT_EQ(p.pb.haps[0], swapped ? p.region.hap1 : p.region.hap0);
  EXPECT_EQ(p.pb.haps[1], swapped ? p.region.hap0 : p.region.hap1);
  EXPECT_EQ(p.pb.ext_s, p.lo);
  EXPECT_EQ(p.pb.ext_e, p.hi);
  ASSERT_FALSE(p.regions.empty());
  EXPECT_EQ(p.regions.front().start, p.lo + 1);
  EXPECT_EQ(p.regions.back().end, p.hi + 1);
  for (const PhaseRegion& r : p.regions) EXPECT_TRUE(r.status & kRegionPhased) << r.start << "-" << r.end;
}

TEST(EvtPhaseBlockScenario, UsableVariantsCarryThePlantedAllelesWhateverTheSeed) {
  // Whatever the errors tip, no usable variant switches haplotype.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const Planted p(seed);
    ASSERT_GE(p.pb.variants.size(), p.region.events.size() / 2);
    const bool swapped = p.swapped();
    for (size_t v = 0; v < p.pb.variants.size(); ++v) {
      if (p.pb.variant_tags[v] != 0) continue;
      const size_t e = p.eventIndex(v);
      SCOPED_TRACE(e);
      EXPECT_EQ(p.pb.haps[0][v], swapped ? p.region.hap1[e] : p.region.hap0[e]);
      EXPECT_EQ(p.pb.haps[1][v], swapped ? p.region.hap0[e] : p.region.hap1[e]);
    }
  }
}

}  // namespace
