// The read-pair stage of the SV detection: seeding of the breakends, the
// windows of the jobs, the counts and joins of hand-written read pairs
// against their mate lines, the merge of the window results, the
// resolution passes, and the same records for any pool.
#include "algo/sv/read_pair_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_seq_test_util.h"
#include "base/exception.h"
#include "base/timer.h"
#include "reads/read_cache.h"
#include "sam/bam_handle.h"
#include "support/printed_test_util.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/test_pool.h"
#include "vcf/vcf_cache.h"

namespace {

using samrun::q;

TEST(ReadPairSeeds, SupportLengthAndSharedUpbounds) {
  EXPECT_EQ(clusterSeedLength(10, 6), 4);
  EXPECT_EQ(clusterSeedLength(10, 40), 20);
  EXPECT_EQ(clusterSeedLength(7, 40), 12);
  EXPECT_EQ(clusterSeedLength(100, 100), 32);

  WordPool pool;
  std::mt19937 rng(5);
  const std::string clip = svtest::randomText(rng, 30), anchor = svtest::randomText(rng, 40);
  BreakendTable table;
  table["c1"] = {svtest::breakend('L', 100, clip, anchor, pool, 6),
                 svtest::breakend('R', 500, clip, anchor, pool, 1),                       // support below 2
                 svtest::breakend('R', 580, clip, anchor, pool, 2),                       // Upbound 599
                 svtest::breakend('L', 100 + 480, clip.substr(0, 6), anchor, pool, 6),    // Upbound 1079, kmerOffset -4
                 svtest::breakend('R', 580, clip.substr(0, 10), anchor, pool, 3),         // Upbound 599 again
                 svtest::breakend('L', 900, clip.substr(0, 3), anchor.substr(0, 4), pool, 9)};  // 7 bases < k
  table["zz"] = {svtest::breakend('L', 50, clip, anchor, pool, 9)};  // no contig index
  const std::vector<PointMtStruct> loaded = table["c1"];
  const BreakendSeeds seeds = seedBreakends(table, {{"c1", 0}}, 8, 2);

  const auto& c1 = table["c1"];
  ASSERT_EQ(seeds.list.size(), 4u);
  EXPECT_EQ(seeds.list, (std::vector<PointMtStruct*>{&table["c1"][0], &table["c1"][2], &table["c1"][3],
                                                      &table["c1"][4]}));
  using Entry = std::pair<unsigned, unsigned short>;
  EXPECT_EQ(seeds.index[0][0], (std::map<unsigned, Entry>{{599, {0, 1}}, {1079, {2, 1}}}));
  EXPECT_EQ(seeds.index[1][0], (std::map<unsigned, Entry>{{599, {1, 2}}}));
  for (size_t i : {1u, 5u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c1[i].kmerOffset, loaded[i].kmerOffset);
    EXPECT_EQ(c1[i].junctionKmer, loaded[i].junctionKmer);
    EXPECT_EQ(c1[i].headKmer, loaded[i].headKmer);
    EXPECT_EQ(c1[i].tailKmer, loaded[i].tailKmer);
  }
  EXPECT_EQ(c1[0].kmerOffset, 30 - 4);
  EXPECT_EQ(c1[0].junctionKmer, packedKmer(c1[0].seq, 26, 8));
  EXPECT_EQ(c1[0].headKmer, packedKmer(c1[0].seq, 0, 8));
  EXPECT_EQ(c1[0].tailKmer, packedKmer(c1[0].seq, 70 - 8, 8));
  EXPECT_EQ(c1[3].kmerOffset, 6 - 4);
  EXPECT_EQ(c1[3].junctionKmer, packedKmer(c1[3].seq, 2, 8));
  EXPECT_EQ(table["zz"][0].kmerOffset, -1);

  // A junction closer than k/2 to the start takes the head k-mer.
  BreakendTable near;
  near["c1"] = {svtest::breakend('L', 100, clip.substr(0, 3), anchor, pool, 6)};
  seedBreakends(near, {{"c1", 0}}, 8, 2);
  EXPECT_EQ(near["c1"][0].kmerOffset, -1);
  EXPECT_EQ(near["c1"][0].junctionKmer, near["c1"][0].headKmer);

  // Out of order within a side: the loader's order is broken.
  BreakendTable bad;
  bad["c1"] = {svtest::breakend('R', 500, clip, anchor, pool, 6), svtest::breakend('R', 400, clip, anchor, pool, 6)};
  try {
    seedBreakends(bad, {{"c1", 0}}, 8, 2);
    ADD_FAILURE() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Upbound>=LastUp[Dir]"), std::string::npos) << e.what();
  }

  // State lives while a sub-window's end has not passed the Upbound.
  EXPECT_FALSE(breakendLeftBehind(c1[0], 599));
  EXPECT_TRUE(breakendLeftBehind(c1[0], 600));
}

TEST(ReadPairWindows, CutPerContig) {
  const Contig a{"a", 0, 2500}, empty{"e", 100, 100}, reversed{"r", 300, 200}, small{"s", 0, 999}, exact{"x", 0, 2000};
  const std::vector<const Contig*> contigs{&a, &empty, &reversed, &small, &exact};
  std::ostringstream got;
  for (const ThirdStageSpan& w : thirdStageWindows(contigs, 1000))
    got << w.contig << ":" << w.start << "-" << w.end << " ";
  EXPECT_EQ(got.str(), "0:0-1000 0:1000-2000 0:2000-3000 3:0-1000 4:0-1000 4:1000-2000 ");
}

TEST(ReadPairWindows, ProgressEveryFivePerCent) {
  EXPECT_EQ(thirdStageProgressLine(0, 100, 0, 1, 1, 1), "");
  // Forty windows of equal length: a line after every second one.
  std::vector<int> lines;
  for (unsigned long w = 0; w < 40; ++w) {
    const std::string line = thirdStageProgressLine(w * 10, (w + 1) * 10, 400, 2.0, 7, 9);
    if (!line.empty()) {
      lines.push_back(static_cast<int>(w));
      EXPECT_EQ(line.rfind("TNsv 3rd stage: progress ", 0), 0u) << line;
    }
  }
  ASSERT_EQ(lines.size(), 20u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], static_cast<int>(2 * i + 1));
  EXPECT_EQ(thirdStageProgressLine(190, 200, 400, 10.0, 7, 9),
            "TNsv 3rd stage: progress 50%, elapsed 10.0s, est remaining 10.0s, cur mem 7MB, peak mem 9MB\n");
}

// Two windows of one contig: pairs filed after those of earlier windows,
// an insertion key kept from its first window.
TEST(ReadPairWindows, ResultsMergeInWindowOrder) {
  PointMtStruct b1, b2;
  b1.pos = 700;
  b2.pos = 900;
  const Contig c{"c1", 0, 5000};
  const std::vector<const Contig*> contigs{&c};
  const std::vector<ThirdStageSpan> windows{{0, 0, 1000}, {0, 1000, 2000}};
  auto insertion = [&](uint32_t count) {
    BNDIndex r;
    r.bnd1 = &b1;
    r.bnd2 = &b2;
    r.leftExt = count;
    return r;
  };
  std::vector<ThirdStageResult> results(2);
  for (int j : {1, 0}) {
    auto p = std::make_unique<BNDIndex>();
    p->bnd1 = &b1;
    p->pairCount1 = 10 + j;
    results[j].pairs.push_back(std::move(p));
    results[j].insertions[699].push_back(insertion(20 + j));
  }
  results[1].insertions[900].push_back(insertion(5));
  BreakendPairMap pairs;
  InsertionMap insertions;
  mergeThirdStageResults(contigs, windows, results, pairs, insertions);
  ASSERT_EQ(pairs["c1"][700].size(), 2u);
  EXPECT_EQ(pairs["c1"][700][0]->pairCount1, 10u);
  EXPECT_EQ(pairs["c1"][700][1]->pairCount1, 11u);
  ASSERT_EQ(insertions["c1"].size(), 2u);
  ASSERT_EQ(insertions["c1"][699].size(), 1u);
  EXPECT_EQ(insertions["c1"][699][0].leftExt, 20u);
  EXPECT_EQ(insertions["c1"][900][0].leftExt, 5u);
  deleteBreakendPairs(pairs);
}

// One read of a pair: its position (0-based), strand, pair kind and mate.
struct PairSpec {
  std::string name;
  bool tumor;
  unsigned pos;
  bool forward;
  int kind;  // 0 opposite strands, 1 same strand, 2 mate unmapped
  unsigned matePos = 0;
};

// A reference, breakends cut from a planted deletion and a planted
// insertion, the reads of abnormal pairs with their mate lines, and the
// second-stage candidates whose windows count them.
class ReadPairScene : public testing::Test {
 protected:
  static constexpr unsigned kX = 1000, kY = 3000;  // deletion [kX, kY)
  static constexpr unsigned kInsR = 5001, kInsL = 5004;

  void SetUp() override {
    std::mt19937 rng(17);
    c1 = svtest::randomText(rng, 8000);
    c2 = svtest::randomText(rng, 3000);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", c1}, {"c2", c2}}));
    table["c1"] = {
        svtest::breakend('R', kX + 1, c1.substr(kY, 40), c1.substr(kX - 50, 50), words),
        svtest::breakend('L', kY + 1, c1.substr(kX - 45, 45), c1.substr(kY, 60), words),
        svtest::breakend('R', kInsR, svtest::randomText(rng, 30), c1.substr(kInsR - 51, 50), words),
        svtest::breakend('L', kInsL, svtest::randomText(rng, 30), c1.substr(kInsL - 1, 60), words)};
    for (PointMtStruct& b : table["c1"]) b.depth = 20;
    contigIndex = {{"c1", 0}, {"c2", 1}};
    contigList = {{"c1", 0, 8000}, {"c2", 0, 3000}};
    contigs = {&contigList[0], &contigList[1]};

    // The deletion's second-stage pair and the insertion's candidate, with
    // the windows that count their read pairs.
    del.bnd1 = &table["c1"][0];
    del.bnd2 = &table["c1"][1];
    del.pos1 = kX;
    del.pos2 = kY + 1;
    del.leftExt = del.rightExt = 40;
    elsewhere = del;
    ins.bnd1 = &table["c1"][3];
    ins.bnd2 = &table["c1"][2];
    ins.pos1 = kInsR - 1;
    ranges = emptyIntervalGroups();
    ranges[0][1][0][600].push_back({1020, 2980, 3500, &del});
    ranges[0][1][0][600].push_back({1020, 4000, 4500, &elsewhere});
    ranges[2][1][0][4600].push_back({5020, 4990, 5510, &ins});
    ranges[2][0][0][4990].push_back({5510, 4600, 5020, &ins});
    maxSpan = 520;

    reads = {{"d1", true, 800, true, 0, 3100},   {"d2", true, 800, true, 0, 3100},
             {"d3", true, 805, true, 0, 3150},   {"d4", false, 810, true, 0, 3120},
             {"s1", true, 850, true, 1, 900},    // both reads reach the same breakend
             {"u1", true, 4700, true, 2},        {"u2", true, 4700, true, 2},
             {"u3", true, 4720, true, 2},        {"u4", false, 4710, true, 2},
             {"v1", true, 5100, false, 2},       {"v2", true, 5120, false, 2},
             {"v3", true, 5150, false, 2}};
  }

  // The BAM of the first reads and the mate file of their pairs; the
  // read source over the BAM.
  void writeInputs(const std::string& name) {
    std::sort(reads.begin(), reads.end(), [](const PairSpec& a, const PairSpec& b) { return a.pos < b.pos; });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:8000\n@SQ\tSN:c2\tLN:3000\n"
                      "@RG\tID:n\tSM:normal\n@RG\tID:t\tSM:tumor\n";
    std::string mates = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=8000>\n##contig=<ID=c2,length=3000>\n"
                        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const PairSpec& r : reads) {
      const bool mateForward = r.kind == 1 ? r.forward : !r.forward;
      const int flag = 0x41 | (r.forward ? 0 : 0x10) | (r.kind == 2 ? 8 : mateForward ? 0 : 0x20);
      const unsigned matePos = r.kind == 2 ? r.pos : r.matePos;
      sam += r.name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(r.pos + 1) + "\t60\t50M\t=\t" +
             std::to_string(matePos + 1) + "\t0\t" + c1.substr(r.pos, 50) + "\t*\tRG:Z:" + (r.tumor ? "t" : "n") +
             "\n";
      mates += "c1\t" + std::to_string(r.pos + 1) + "\t" + r.name + "\t*\t*\t" + (mateForward ? "0" : "16") +
               "\t*\tAR=" + std::to_string(r.kind) + ";TN=" + (r.tumor ? "1" : "0") + ";aprrname=c1;aprpos=" +
               std::to_string(matePos) + ";aprmapq=60;aprend=" + std::to_string(matePos + 50) + "\n";
    }
    ASSERT_TRUE(samrun::write_bam(dir.file(name + ".bam"), sam));
    write_file(dir.file(name + ".mate.vcf"), mates);
    matePath = dir.file(name + ".mate.vcf.gz");
    ASSERT_EQ(run_shell("bgzip -c " + q(dir.file(name + ".mate.vcf")) + " > " + q(matePath) + " && tabix -p vcf " +
                        q(matePath))
                  .status,
              0);
    readSource.reset();
    bam = BAMHandle::open(dir.file(name + ".bam").c_str(), nullptr, true);
    readSource = std::make_unique<ReadCache>(std::vector<BAMHandle*>{bam.get()});
    tumorIndex = readSource->header()->sampleIndex.at("tumor");
  }

  // The whole stage and its resolution passes; the records it wrote.
  std::string cluster(thread_coop* pool, bool doBND = true, bool doINS = true, Locus windowLen = 1000000,
                      Locus stepLen = 1000) {
    VCFCache mateCache(matePath.c_str(), GenomeIndex::Param());
    return printed([&](FILE* file) {
      SvVcfOut out;
      out.file = file;
      FilteredReadMap readFlags;
      BreakendPairMap pairs;
      InsertionMap insertions;
      if (withCandidates) {
        pairs["c1"][kX].push_back(new BNDIndex(del));
        insertions["c1"][2].push_back(ins);
      }
      IntervalGroups noRanges = emptyIntervalGroups();
      CalledPositions called(2);
      int32_t insCount = 0;
      uint32_t bndCount = 0;
      ClusterPairs(pool, mateCache, readSource.get(), stepLen, contigs, readFlags, table, 100, doBND, doINS, 10,
                   windowLen, groups, 10, 500, 100, 1000000, 40, 60, 2, 8, 10, -500, 1000, false, 0, qualScore, 30.0,
                   called, out, 30.0, insCount, contigIndex, nullptr, pairs, insertions,
                   withCandidates ? ranges : noRanges, maxSpan, 300, 2, tumorIndex, param, bndCount, false);
      deleteBreakendPairs(pairs);
    });
  }

  TempDir dir;
  std::string c1, c2, matePath;
  WordPool words;
  BreakendTable table;
  GroupTable groups;
  std::map<std::string, int> contigIndex;
  std::vector<Contig> contigList;
  std::vector<const Contig*> contigs;
  BNDIndex del, elsewhere, ins;
  IntervalGroups ranges;
  Locus maxSpan = 0;
  std::vector<PairSpec> reads;
  std::unique_ptr<BAMHandle> bam;
  std::unique_ptr<ReadCache> readSource;
  int tumorIndex = 0;
  TNsv::OncoSVAlgoParam param;
  QualScore qualScore;
  bool withCandidates = true;
};

// One window over the scene: the candidates count their read pairs by
// sample, the deletion's reads join its breakends, the reads with
// unmapped mates make an insertion, and the pair whose two reads reach one
// breakend makes nothing.
TEST_F(ReadPairScene, WindowCountsAndJoins) {
  writeInputs("scene");
  const BreakendSeeds seeds = seedBreakends(table, contigIndex, 20, 2);
  ASSERT_EQ(seeds.list.size(), 4u);
  VCFCache mateCache(matePath.c_str(), GenomeIndex::Param());
  FilteredReadMap readFlags;
  ThirdStageShared s;
  s.mateCache = &mateCache;
  s.reads = readSource.get();
  s.contigs = &contigs;
  s.readFlags = &readFlags;
  s.maxLook = 620;
  s.aheadLen = 490;
  s.groups = &groups;
  s.MinSVSize = 100;
  s.MaxSVSize = 1000000;
  s.minMatchLen = 40;
  s.contigIndex = &contigIndex;
  s.rpRanges = &ranges;
  s.maxRangeSpan = maxSpan;
  s.seeds = &seeds;
  s.minReadPairSupport = 2;
  s.sampleIndex = tumorIndex;
  s.param = &param;
  s.kmerMask = (uint64_t(1) << 40) - 1;
  s.total = 11000;
  ThirdStageClones clones(nullptr, readSource.get());
  ThirdStageProgress progress;
  ThirdStageResult result;
  testing::internal::CaptureStderr();
  ThirdStageWindow(s, &clones, 0, 0, 1000000, progress, result);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("TNsv 3rd stage: progress 72%", 0), 0u);
  EXPECT_EQ(progress.done, 8000u);

  EXPECT_EQ(del.pairCount1, 3u);
  EXPECT_EQ(del.pairCount2, 1u);
  EXPECT_EQ(elsewhere.pairCount1 + elsewhere.pairCount2, 0u);
  EXPECT_EQ(ins.leftExt, 3u);   // tumour, forward
  EXPECT_EQ(ins.rightExt, 3);   // tumour, reverse
  EXPECT_EQ(ins.pairCount1, 1u);
  EXPECT_EQ(ins.pairCount2, 0u);

  ASSERT_EQ(result.pairs.size(), 1u);
  const BNDIndex& joined = *result.pairs[0];
  EXPECT_EQ(joined.bnd1, &table["c1"][0]);
  EXPECT_EQ(joined.bnd2, &table["c1"][1]);
  EXPECT_EQ(joined.pairCount1, 3u);
  EXPECT_EQ(joined.pairCount2, 1u);

  ASSERT_EQ(result.insertions.size(), 1u);
  ASSERT_EQ(result.insertions.begin()->first, kInsR - 1);
  const BNDIndex& found = result.insertions.begin()->second.at(0);
  EXPECT_EQ(found.bnd1, &table["c1"][2]);
  EXPECT_EQ(found.bnd2, &table["c1"][3]);
  EXPECT_EQ(found.leftExt, 3u);
  EXPECT_EQ(found.rightExt, 3);
  EXPECT_EQ(found.pairCount1, 1u);
  EXPECT_EQ(found.pairCount2, 0u);
}

// Without mate lines a sub-window does no read work, even with reads there.
TEST_F(ReadPairScene, NoMateLinesNoCounts) {
  writeInputs("scene");
  write_file(dir.file("empty.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=c1,length=8000>\n"
                                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  matePath = dir.file("empty.vcf.gz");
  ASSERT_EQ(run_shell("bgzip -c " + q(dir.file("empty.vcf")) + " > " + q(matePath) + " && tabix -p vcf " + q(matePath))
                .status,
            0);
  testing::internal::CaptureStderr();
  const std::string records = cluster(nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(del.pairCount1 + del.pairCount2 + ins.leftExt + ins.pairCount1, 0u);
  EXPECT_EQ(records, "");
}

// The resolution passes: each timer entered once per call whatever the
// flags; the read-pair joins and insertions written by the second round
// when no second-stage candidate took their breakends first.
TEST_F(ReadPairScene, ResolutionPassesAndTimers) {
  writeInputs("scene");
  const char* names[] = {"BRNResolve", "INSResolve", "DCBNDTrav", "DCINSTrav", "BRNResolve2ndRnd", "INSResolve2ndRnd",
                         "BAMTrav"};
  for (int flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(flags);
    std::vector<uint32_t> before;
    for (const char* n : names) before.push_back(get_timer(n)->timed_calls.load());
    testing::internal::CaptureStderr();
    cluster(nullptr, flags & 1, flags & 2);
    testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(get_timer(names[i])->timed_calls.load(), before[i] + 1) << names[i];
    for (PointMtStruct& b : table["c1"]) b.active = 1;
  }

  withCandidates = false;
  testing::internal::CaptureStderr();
  const std::string records = cluster(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TNsv 3rd stage: progress 72%"), std::string::npos) << err;
  EXPECT_NE(err.find("TNsv 3rd stage: progress 100%"), std::string::npos) << err;
  std::istringstream in(records);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << records;
  EXPECT_EQ(lines[0].rfind("c1\t1000\tbnd_0\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("c1\t3001\tbnd_1\t", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("c1\t5000\tins_0\t", 0), 0u) << lines[2];
  for (const PointMtStruct& b : table["c1"]) EXPECT_EQ(b.active, 0);
}

// Many small windows on and off the pool, and repeated pool runs: the same
// records every time, with the second-stage candidates counted by several
// windows at once and without them.
TEST_F(ReadPairScene, SameRecordsForAnyPool) {
  writeInputs("scene");
  auto run = [&](int workers, Locus windowLen, Locus stepLen) {
    for (PointMtStruct& b : table["c1"]) b.active = 1;
    for (BNDIndex* c : {&del, &ins}) c->pairCount1 = c->pairCount2 = c->leftExt = c->rightExt = 0;
    std::unique_ptr<TestPool> pool;
    if (workers) pool = std::make_unique<TestPool>(workers);
    testing::internal::CaptureStderr();
    const std::string records = cluster(pool ? &pool->pool : nullptr, true, true, windowLen, stepLen);
    testing::internal::GetCapturedStderr();
    return records;
  };
  for (bool candidates : {false, true}) {
    SCOPED_TRACE(candidates);
    withCandidates = candidates;
    const std::string inline0 = run(0, 700, 100);
    EXPECT_NE(inline0.find("ins_0"), std::string::npos) << inline0;
    EXPECT_NE(inline0.find("bnd_1"), std::string::npos) << inline0;
    EXPECT_EQ(run(0, 1000000, 1000), inline0) << "the window length changed the records";
    for (int workers : {1, 4, 8, 8, 8}) EXPECT_EQ(run(workers, 700, 100), inline0) << workers;
  }
}

// Two calls in one process on different read sources, the first one gone
// before the second: each call reads its own.
TEST_F(ReadPairScene, SecondCallReadsItsOwnSource) {
  TestPool pool(4);
  writeInputs("first");
  testing::internal::CaptureStderr();
  cluster(&pool.pool, false, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(del.pairCount1, 3u);

  // The second BAM has one tumour pair fewer and one more normal pair.
  reads.erase(std::remove_if(reads.begin(), reads.end(), [](const PairSpec& r) { return r.name == "d3"; }),
              reads.end());
  reads.push_back({"d5", false, 812, true, 0, 3130});
  del.pairCount1 = del.pairCount2 = 0;
  writeInputs("second");
  testing::internal::CaptureStderr();
  cluster(&pool.pool, false, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(del.pairCount1, 2u);
  EXPECT_EQ(del.pairCount2, 2u);
}

}  // namespace
