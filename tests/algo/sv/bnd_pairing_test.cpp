// The second-stage breakend pairing on breakends cut from planted
// junctions: who is compared with whom, which partner is kept, the pair's
// positions and inserted bases, the progress line, the same pair map
// whatever the threads, and the per-thread buffer across runs.
#include "algo/sv/bnd_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <tuple>

#include "algo/sv/sv_junction_test_util.h"
#include "base/sysinfo.h"
#include "support/test_pool.h"

namespace {

using namespace svtest;

constexpr uint32_t kMinMatch = 30;

// A breakend table, its seed table and one pairing stage over them.
struct PairingRun {
  BreakendTable table;
  GroupTable groups;
  WordPool pool;
  SeedTable seeds;
  std::map<std::string, int> index;

  void add(const std::string& contig, PointMtStruct b) { table[contig].push_back(b); }
  // Runs every job; the text of the pair map ("contig:idx -> contig:idx").
  std::string pair(thread_coop* threads = nullptr, unsigned minSvSize = 100, int minSupport = 0,
                   uint32_t minMatch = kMinMatch, std::map<std::string, int>* contigIndex = nullptr,
                   std::vector<BNDIndex>* found = nullptr) {
    SeedTableInfo info;
    seeds = seedAll(table, minMatch, &info);
    if (!contigIndex) index = indexByName(table);
    BndPairingStage stage(seeds, groups, contigIndex ? *contigIndex : index);
    stage.settings.minReadSupport = minSupport;
    stage.settings.minMatchLen = minMatch;
    stage.settings.k = static_cast<unsigned>(svSeedLength(minMatch));
    stage.settings.minSvSize = minSvSize;
    stage.settings.bufWords = info.bufWords;
    stage.startTime = wall_time_seconds();
    pairBreakends(threads, stage);
    std::ostringstream s;
    for (const auto& [contig, byIdx] : stage.pairs)
      for (const auto& [idx, list] : byIdx)
        for (const BNDIndex* p : list) {
          s << contig << ":" << idx << " -> " << where(p->bnd2) << " off=" << p->offset << " pos=" << p->pos1 << ","
            << p->pos2 << " ext=" << p->leftExt << "," << p->rightExt << " ins=" << p->insSeq1 << "/" << p->insSeq2
            << "\n";
          if (found) found->push_back(*p);
        }
    deleteBreakendPairs(stage.pairs);
    return s.str();
  }
  std::string where(const PointMtStruct* b) const {
    for (const auto& [contig, list] : table)
      for (size_t i = 0; i < list.size(); ++i)
        if (&list[i] == b) return contig + ":" + std::to_string(i);
    return "?";
  }
};

// The planted geometry: how both junction orders give offset, pos1, pos2
// and the inserted bases.
TEST(PairBNDs, PlantedInsertionAndSharedBases) {
  struct Case {
    const char* name;
    int inserted;
    bool aFirst;  // side A's R breakend is the earlier one (scans for the pair)
    int pos1Shift;  // pos1 - (b1's junction position)
  };
  const Case cases[] = {{"5 inserted, R first", 5, true, 0},
                        {"5 inserted, L first", 5, false, 0},
                        {"3 shared, R first", -3, true, -3},
                        {"3 shared, L first", -3, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(17);
    const PlantedJunction j = plantJunction(rng, c.inserted);
    PairingRun run;
    run.add(c.aFirst ? "chr1" : "chr2", sideA(j, 5000, run.pool));
    run.add(c.aFirst ? "chr2" : "chr1", sideB(j, 9000, run.pool));
    std::vector<BNDIndex> found;
    run.pair(nullptr, 100, 0, kMinMatch, nullptr, &found);
    ASSERT_EQ(found.size(), 1u);
    const BNDIndex& p = found[0];
    EXPECT_EQ(p.offset, c.inserted);
    const uint32_t b1Junction = c.aFirst ? 5000 - 1 : 9000;
    EXPECT_EQ(static_cast<int64_t>(p.pos1), int64_t(b1Junction) + c.pos1Shift);
    EXPECT_EQ(p.pos2, c.aFirst ? 9000 : 5000 - 1);
    EXPECT_EQ(p.contig1, 0u);
    EXPECT_EQ(p.contig2, 1u);
    const std::string inserted = c.inserted > 0 ? j.text.substr(150, c.inserted) : "";
    EXPECT_EQ(p.insSeq1, inserted);
    EXPECT_EQ(p.insSeq2, inserted);
    EXPECT_GE(p.leftExt, 10u);
    EXPECT_GE(p.rightExt, 10);
  }
}

// Support, distance and contig gates.
TEST(PairBNDs, WhoIsCompared) {
  struct Case {
    const char* name;
    int support;       // of both breakends
    const char* contigB;
    uint32_t posB;     // side A sits at chr1:5000
    bool paired;
  };
  // MinSVSize 100 and read support 5 throughout.
  const Case cases[] = {
      {"support equal to the read support", 5, "chr2", 9000, false},
      {"support one above", 6, "chr2", 9000, true},
      {"one contig, exactly MinSVSize apart", 6, "chr1", 5100, false},
      {"one contig, one base further", 6, "chr1", 5101, true},
      {"other contigs whatever the distance", 6, "chr2", 5001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(5);
    const PlantedJunction j = plantJunction(rng, 0);
    PairingRun run;
    run.add("chr1", sideA(j, 5000, run.pool, 50, 50, c.support));
    run.add(c.contigB, sideB(j, c.posB, run.pool, 50, 50, c.support));
    const std::string pairs = run.pair(nullptr, 100, 5);
    EXPECT_EQ(!pairs.empty(), c.paired) << pairs;
  }
}

// Of several partners only the first in scan order: the rest of the own
// contig, then the later contigs in name order (chr10 before chr2); the
// later breakend never searches back, so each pair is filed once.
TEST(PairBNDs, FirstPartnerInScanOrderOnly) {
  std::mt19937 rng(9);
  const PlantedJunction j = plantJunction(rng, 0);
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, uint32_t>> partners;
    const char* expected;
  };
  const Case cases[] = {
      {"own contig first", {{"chr2", 100}, {"chr1", 8000}, {"chr10", 100}}, "chr1:1"},
      {"then contigs in name order", {{"chr2", 100}, {"chr10", 100}}, "chr10:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingRun run;
    run.add("chr1", sideA(j, 5000, run.pool));
    for (const auto& [contig, pos] : c.partners) run.add(contig, sideB(j, pos, run.pool));
    std::map<std::string, int> index;  // by reference order, not name order
    index["chr1"] = 0;
    index["chr2"] = 1;
    index["chr10"] = 2;
    const std::string pairs = run.pair(nullptr, 100, 0, kMinMatch, &index);
    // One line: the side-A breakend's; its partners match each other too,
    // but as two L breakends of one junction they do not pair.
    EXPECT_EQ(pairs.substr(0, pairs.find(" off")), std::string("chr1:0 -> ") + c.expected) << pairs;
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), '\n'), 1) << pairs;
  }
  // A partner before the breakend in scan order: the pair is the earlier
  // one's, found once.
  PairingRun run;
  run.add("chr1", sideB(j, 100, run.pool));
  run.add("chr2", sideA(j, 5000, run.pool));
  EXPECT_EQ(run.pair().substr(0, 17), "chr1:0 -> chr2:0 ");
}

// The matches must reach 10 bases on both sides of the k-mer centre: a
// mismatch 9 bases out rejects the pair, 10 bases out keeps it (k = 12).
TEST(PairBNDs, TenMatchedBasesEachSideOfTheCentre) {
  struct Case {
    const char* name;
    int at;  // mismatch in side B's bases, relative to its junction
    bool paired;
  };
  const Case cases[] = {{"right 9", 9, false}, {"right 10", 10, true}, {"left 10", -10, false},
                        {"left 11", -11, true}, {"none", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(23);
    PlantedJunction j = plantJunction(rng, 0);
    PlantedJunction b = j;
    if (c.at != 1000) mutate(b.text, static_cast<size_t>(b.jb + c.at));
    PairingRun run;
    run.add("chr1", sideA(j, 5000, run.pool, 40, 40));
    run.add("chr2", sideB(b, 9000, run.pool, 40, 40));
    EXPECT_EQ(!run.pair(nullptr, 100, 0, 12).empty(), c.paired);
  }
}

// Planted pairs among random clips on three contigs.
void plantMany(PairingRun& run, int pairs, int noise, uint32_t seed, int flank = 50) {
  std::mt19937 rng(seed);
  const char* contigs[] = {"chr1", "chr2", "chr3"};
  std::vector<std::pair<std::string, PointMtStruct>> all;
  for (int i = 0; i < pairs; ++i) {
    const PlantedJunction j = plantJunction(rng, static_cast<int>(rng() % 9) - 3);
    all.emplace_back(contigs[rng() % 3], sideA(j, 1000 + rng() % 900000, run.pool, flank, flank));
    all.emplace_back(contigs[rng() % 3], sideB(j, 1000 + rng() % 900000, run.pool, flank, flank));
  }
  for (int i = 0; i < noise; ++i)
    all.emplace_back(contigs[rng() % 3], breakend(rng() % 2 ? 'L' : 'R', 1000 + rng() % 900000,
                                                  randomText(rng, flank), randomText(rng, flank), run.pool, 6));
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.pos) < std::tie(b.first, b.second.pos);
  });
  for (auto& [contig, b] : all) run.add(contig, b);
}

// The map is keyed by breakend, so neither the threads nor the order in
// which jobs finish changes it.
TEST(PairBNDs, SamePairsWhateverTheThreads) {
  PairingRun run;
  plantMany(run, 60, 120, 3);
  const std::string inline_ = run.pair();
  EXPECT_EQ(std::count(inline_.begin(), inline_.end(), '\n'), 60) << inline_;
  {
    TestPool one(1);
    EXPECT_EQ(run.pair(&one.pool), inline_);
  }
  TestPool eight(8);
  for (int r = 0; r < 20; ++r) ASSERT_EQ(run.pair(&eight.pool), inline_) << "run " << r;
}

TEST(PairBNDs, ProgressLineEveryFivePercent) {
  EXPECT_EQ(pairingProgressLine(0, 100, 0, 1.0, 1, 2), "");
  EXPECT_EQ(pairingProgressLine(0, 4, 100, 1.0, 1, 2), "");
  EXPECT_EQ(pairingProgressLine(4, 5, 100, 2.0, 10, 20),
            "TNsv 2nd stage: progress 5%, elapsed 2.0s, est remaining 38.0s, cur mem 10MB, peak mem 20MB\n");
  EXPECT_EQ(pairingProgressLine(5, 9, 100, 1.0, 1, 2), "");
  EXPECT_EQ(pairingProgressLine(9, 100, 100, 4.0, 1, 2),
            "TNsv 2nd stage: progress 100%, elapsed 4.0s, est remaining 0.0s, cur mem 1MB, peak mem 2MB\n");

  // A whole stage: printed without any debug switch, at most one line per
  // 5 per cent step, rising.
  PairingRun run;
  plantMany(run, 20, 40, 11);
  testing::internal::CaptureStderr();
  run.pair();
  const std::string err = testing::internal::GetCapturedStderr();
  std::istringstream in(err);
  std::string text;
  int last = -1, lines = 0;
  while (std::getline(in, text)) {
    int p = -1, cur = 0, peak = 0, used = 0;
    double elapsed = 0, remaining = 0;
    const int got = std::sscanf(text.c_str(),
                                "TNsv 2nd stage: progress %d%%, elapsed %lfs, est remaining %lfs, cur mem %dMB, "
                                "peak mem %dMB%n",
                                &p, &elapsed, &remaining, &cur, &peak, &used);
    ASSERT_EQ(got, 5) << text;
    ASSERT_EQ(static_cast<size_t>(used), text.size()) << text;
    char again[200];  // one decimal for the seconds
    std::snprintf(again, sizeof again,
                  "TNsv 2nd stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB", p,
                  elapsed, remaining, cur, peak);
    EXPECT_EQ(text, again);
    EXPECT_GT(p / 5, last / 5) << err;
    last = p;
    ++lines;
  }
  EXPECT_EQ(last, 100) << err;
  EXPECT_LE(lines, 20);
  EXPECT_GE(lines, 5) << err;
}

// With no total the count still grows but nothing is printed.
TEST(PairBNDs, NoProgressLineWithoutATotal) {
  PairingRun run;
  plantMany(run, 5, 5, 13);
  run.seeds = seedAll(run.table, kMinMatch);
  run.index = indexByName(run.table);
  BndPairingStage stage(run.seeds, run.groups, run.index);
  stage.settings.k = 20;
  prepareBndPairing(stage);
  testing::internal::CaptureStderr();
  for (auto it = run.seeds.begin(); it != run.seeds.end(); ++it)
    for (unsigned i = 0; i < it->second.size(); ++i) PairBNDs(it, i, stage);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stage.progress, 15u * 14u / 2u);  // five pairs and five clips
  deleteBreakendPairs(stage.pairs);
}

// Pool threads outlive a detection run: a later run in the same process
// with longer breakends than any before must not write past the buffer a
// thread kept from the earlier one (the sanitizer build shows it).
TEST(PairBNDs, LaterRunWithLongerBreakendsGrowsTheThreadBuffers) {
  TestPool threads(2);
  for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &threads.pool}) {
    SCOPED_TRACE(pool ? "pool" : "inline");
    PairingRun shortRun;
    plantMany(shortRun, 10, 10, 31, 40);
    const std::string shortPairs = shortRun.pair(pool);
    EXPECT_EQ(std::count(shortPairs.begin(), shortPairs.end(), '\n'), 10);
    PairingRun longRun;
    plantMany(longRun, 10, 10, 37, 140);
    const std::string longPairs = longRun.pair(pool);
    EXPECT_EQ(std::count(longPairs.begin(), longPairs.end(), '\n'), 10) << longPairs;
  }
}

}  // namespace
