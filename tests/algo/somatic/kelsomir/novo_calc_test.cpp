// The small-variant caller's region calculation in-process: candidate
// alleles from hand haplotypes, clips and their mates, read selection, the
// chunked likelihood matrix, the well-modelled test, the area information
// and the haplotype BAM records.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/haplotyper/hap_bam_output.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/kelsomir/novo_engine_fixture.h"
#include "assembly/cigar_utils.h"
#include "reads/realigned_read.h"
#include "support/test_pool.h"

namespace {

using novofix::captured;
using novofix::NovoEngineTest;
using pileup::ReadSpec;
using Base = TNhaplotyperNovoBase;

constexpr uint64_t kExcluded = 0xFFF8000000000000ull;

TEST_F(NovoEngineTest, CandidateAllelesFollowTheHaplotypesEvents) {
  start({});
  const std::string ref = gtfix::kRegionRef.substr(0, 40);
  std::string snp = ref;
  snp[10] = pileup::other_base(ref[10]);
  std::string withN = ref;
  withN[20] = 'N';
  const std::string twoAtOne = ref.substr(0, 10) + std::string(1, snp[10]) + "GG" + ref.substr(11);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> alts;  // bases, CIGAR ("" computed)
    std::vector<uint32_t> given;                            // positions holding a given allele
    std::vector<std::string> expected;                      // "pos hap ref alt indel-flag"
  };
  const std::string sub = "1010 1 " + ref.substr(10, 1) + " " + snp.substr(10, 1) + " 0";
  const Case cases[] = {
      {"a substitution", {{snp, ""}}, {}, {sub}},
      {"an N adds nothing but keeps its allele", {{withN, ""}}, {}, {}},
      {"two events at one start widen one entry",
       {{twoAtOne, "11M2I29M"}},
       {},
       {"1010 1 " + ref.substr(10, 1) + " " + twoAtOne.substr(10, 3) + " 0"}},
      {"a deletion is flagged",
       {{ref.substr(0, 10) + ref.substr(13), ""}},
       {},
       {"1009 1 " + ref.substr(9, 4) + " " + ref.substr(9, 1) + " 1"}},
      {"given mode ignores an event away from the given alleles", {{snp, ""}}, {1011}, {"given"}},
      {"given mode keeps an event at a given allele", {{snp, ""}, {withN, ""}}, {1010}, {"given", sub}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gtfix::Haplotypes padded(gtfix::kRegionRef.substr(0, 60), 1000);
    gtfix::Haplotypes haps(ref, 1000);
    for (const auto& [bases, cigar] : c.alts)
      cigar.empty() ? haps.alt(bases) : haps.add(bases, false, CigarUtils::fromString(cigar));
    Base::VarMap vars;
    for (uint32_t p : c.given) vars[p].push_back({-1, Allele("A", 1, 0), Allele("C", 1, 0)});
    std::vector<Allele> alleles;
    Base::Engine::buildVariantsFromHaplotypes(*padded.list[0], haps.list, vars, alleles, !c.given.empty());
    ASSERT_EQ(alleles.size(), haps.list.size());
    for (size_t k = 0; k < alleles.size(); ++k) {
      EXPECT_EQ(alleles[k].seq, haps.list[k]->bases);
      EXPECT_EQ(alleles[k].len, static_cast<int>(haps.list[k]->len));
      EXPECT_EQ(alleles[k].flags, k == 0 ? 1u : 0u);
    }
    std::vector<std::string> got;
    for (const auto& [pos, entries] : vars)
      for (const Base::VarMapEntry& v : entries)
        got.push_back(v.haplotype < 0 ? "given"
                                      : std::to_string(pos) + " " + std::to_string(v.haplotype) + " " +
                                            std::string(v.ref.seq, v.ref.len) + " " +
                                            std::string(v.alt.seq, v.alt.len) + " " +
                                            (v.alt.flags == qm::kIndelEventFlag ? "1" : "0"));
    EXPECT_EQ(got, c.expected);
  }
}

// Mates by name, sorted or by the read list, and overlapping mates linked
// with the overlap caps.
TEST_F(NovoEngineTest, ClipsPairWithTheirMates) {
  std::vector<ReadSpec> specs;
  const char* names[] = {"b", "a", "a", "b", "c", "a"};
  for (const char* name : names) {
    ReadSpec s;
    s.name = name;
    s.start = 1000 + static_cast<int>(specs.size()) * 10;
    s.flag = 1;
    specs.push_back(s);
  }
  // The two reads of b overlap by 20 bases and know where their mates lie.
  specs[0].mate = specs[3].mate = "=";
  specs[0].mpos = 1030;
  specs[3].mpos = 1000;
  for (const char* minbq : {"1", "0"}) {
    SCOPED_TRACE(std::string("clip_by_minbq ") + minbq);
    start(specs, {"--clip_by_minbq", minbq});
    auto e = engine();
    std::list<Read*> list;
    e->reads->fetch(900, 1300, list);
    ASSERT_EQ(list.size(), 6u);
    gtfix::Haplotypes haps(chr.substr(900, 400), 900);
    Base::VarMap vars;
    const Interval region{"chr1", 1000, 1100};
    e->calcRegion(region, region, Interval{"chr1", 900, 1300}, *haps.list[0], haps.list, list, vars);
    ASSERT_EQ(e->calls, 1);
    ASSERT_EQ(e->names.size(), 6u);
    std::vector<std::string> pairs;
    for (size_t i = 0; i < 6; ++i)
      pairs.push_back(e->names[i] + "->" + (e->mates[i] < 0 ? "-" : e->names[e->mates[i]]));
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "c->-"), 1);
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "b->b"), 2);
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "a->a"), 3);
    for (size_t i = 0; i < 6; ++i) EXPECT_NE(e->mates[i], static_cast<int>(i));
    // The overlapping mates b are linked in the copy genotyping sees.
    bool linked = false;
    for (size_t i = 0; i < 6; ++i) {
      if (e->mateIndex[i] < 0) continue;
      linked = true;
      EXPECT_EQ(e->names[e->mateIndex[i]], e->names[i]);
      EXPECT_EQ(e->caps[i], (std::array<int, 3>{20, 255, 20}));
    }
    EXPECT_TRUE(linked);
    e->done();
    algo->finish();
    algo.reset();
  }
}

TEST_F(NovoEngineTest, ReadSelectionMarksOrBlanksEveryRow) {
  start({});
  auto e = engine();
  ReadGroupInfo* t = tumour();
  ReadGroupInfo* n = normal();
  gtfix::BamReads br;
  struct Case {
    const char* name;
    int length, mapq;
    ReadGroupInfo* rg;
    bool mateElsewhere;
    bool base, rules;  // selected without and with a rule mode
  };
  const Case cases[] = {
      {"tumor of 10 bases", 10, 60, t, false, true, false},
      {"tumor of 9 bases", 9, 60, t, false, false, false},
      {"normal of MAPQ 0", 50, 0, n, false, true, true},
      {"normal of 9 bases", 9, 60, n, false, false, false},
      {"tumor of MAPQ 19", 50, 19, t, false, false, true},
      {"tumor of MAPQ 20", 50, 20, t, false, true, true},
      {"tumor with its mate elsewhere", 50, 60, t, true, false, true},
      {"tumor of 29 bases", 29, 60, t, false, true, false},
      {"read without read group", 50, 60, nullptr, false, true, true},
  };
  std::vector<ReadClip> clips;
  for (const Case& c : cases) {
    Read* r = br.add(c.name, 1000, std::to_string(c.length) + "M", chr.substr(1000, c.length), c.rg, c.mapq);
    if (c.mateElsewhere) r->defects |= READ_DEFECT_BADMATE;
    clips.push_back(gtfix::whole_clip(r));
  }
  const std::vector<Allele> alleles{Allele(chr.c_str() + 900, 300, 1), Allele(chr.c_str() + 900, 300, 0)};
  for (int mode : {0, 1, 4, 5}) {
    SCOPED_TRACE(mode);
    e->novo_param.syn_mode = mode;
    const bool rules = mode >= 1 && mode <= 4;
    std::vector<int> status;
    std::vector<double> lk;
    e->pairhmm(Interval{"chr1", 950, 1100}, Interval{"chr1", 900, 1200}, alleles, clips, 0, status, lk);
    ASSERT_EQ(status.size(), clips.size());
    ASSERT_EQ(lk.size(), clips.size() * 2);
    for (size_t i = 0; i < clips.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const bool selected = rules ? cases[i].rules : cases[i].base;
      EXPECT_EQ(status[i], selected ? Base::CLIP_PASS_BASE_FILTER : 0);
      if (selected) {
        EXPECT_LT(lk[i * 2], 0.0);
      } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(lk[i * 2]), kExcluded);
      }
    }
  }
  e->done();
}

// A selection that blanks a row it also marks as selected is a broken
// invariant: the run stops instead of scoring half a matrix.
class MarksABlankRow : public novofix::CalcEngine {
 public:
  using novofix::CalcEngine::CalcEngine;
  void selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips, std::vector<int>& status,
                   std::vector<double>& lk) override {
    novofix::CalcEngine::selectReads(alleles, clips, status, lk);
    status[0] |= Base::CLIP_PASS_BASE_FILTER;
    lk[0] = std::bit_cast<double>(kExcluded);
  }
};

TEST_F(NovoEngineTest, ABlankRowNeverPassesSelection) {
  start({});
  AlgoContext* shard = run_.shard(0, novofix::kLength, &contig, nullptr, 0);
  MarksABlankRow e(shard, novo());
  e.prepare();
  gtfix::ChunkRegion region(chr, tumour(), 2, 40);
  const std::vector<Allele> alleles{Allele(chr.c_str() + 950, 200, 1)};
  std::vector<int> status;
  std::vector<double> lk;
  EXPECT_DEATH(e.pairhmm(Interval{"chr1", 1000, 1100}, Interval{"chr1", 950, 1150}, alleles, region.clips, 0, status,
                         lk),
               "Assertion `!\\(status\\[r\\] & 1\\)' failed");
  e.done();
}

// Ten alleles and 7 reads: chunks of whole reads holding at least the
// chunk size in cells, and the same bits however the matrix is cut.
TEST_F(NovoEngineTest, ChunkedLikelihoodsAreTheSameMatrix) {
  start({});
  std::vector<std::string> haps(10, chr.substr(950, 200));
  for (size_t k = 1; k < haps.size(); ++k) haps[k][60 + 5 * k] = pileup::other_base(haps[k][60 + 5 * k]);
  std::vector<Allele> alleles;
  for (size_t k = 0; k < haps.size(); ++k) alleles.emplace_back(haps[k].c_str(), 200, k == 0 ? 1u : 0u);
  const Interval span{"chr1", 1000, 1100}, padded{"chr1", 950, 1150};
  // The chunks are counted on clips too short to be scored, which print no
  // cells; the matrix is compared on scored ones.
  gtfix::ChunkRegion unscored(chr, tumour(), 7, 9);
  gtfix::ChunkRegion scored(chr, tumour(), 7, 40);
  auto alone = engine();
  alone->param.phmm_chunk_size = 0;
  std::vector<int> status;
  std::vector<double> golden;
  alone->pairhmm(span, padded, alleles, scored.clips, 0, status, golden);
  alone->done();
  ASSERT_EQ(golden.size(), 70u);
  TestPool pool(7);
  auto e = engine(&pool.pool);
  struct Case {
    int chunk;
    int chunks;  // 0: one direct computation
  };
  const Case cases[] = {{25, 3}, {0, 0}, {-5, 0}, {70, 0}, {69, 1}, {1, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    e->param.phmm_chunk_size = c.chunk;
    std::vector<double> lk;
    std::string want = "+chr1:1000-1100 R7xH10\n";
    if (c.chunks) want += "CHUNK chr1:1000-1100 R7xH10 split into " + std::to_string(c.chunks) + " chunks\n";
    EXPECT_EQ(captured([&] { e->pairhmm(span, padded, alleles, unscored.clips, 8, status, lk); }), want);
    e->pairhmm(span, padded, alleles, scored.clips, 0, status, lk);
    ASSERT_EQ(lk.size(), golden.size());
    for (size_t i = 0; i < lk.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint64_t>(lk[i]), std::bit_cast<uint64_t>(golden[i])) << i;
  }
  e->done();
}

// An engine whose likelihood tasks fail where told; the healthy ones take
// a moment, so a failure passed on before they end would find them running.
class FailingChunks : public novofix::CalcEngine {
 public:
  using CalcEngine::CalcEngine;
  void pairhmmChunk(const PairHMM* pairHMM, const std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                    double* matrix, unsigned begin, unsigned end, int debug) override {
    ++started;
    for (unsigned b : failAt)
      if (b == begin) throw std::runtime_error("chunk at " + std::to_string(begin) + " failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    CalcEngine::pairhmmChunk(pairHMM, clips, alleles, matrix, begin, end, debug);
    ++finished;
  }
  std::vector<unsigned> failAt;
  std::atomic<int> started{0}, finished{0};
};

// A failing likelihood task reaches the caller only once every other task
// of the region has ended, the first failure in read order winning.
TEST_F(NovoEngineTest, AFailingChunkIsRethrownAfterEveryChunkEnded) {
  start({});
  gtfix::ChunkRegion region(chr, tumour(), 20, 40);  // 4 alleles
  const Interval span{"chr1", 1000, 1100}, padded{"chr1", 950, 1150};
  struct Case {
    const char* name;
    bool pool;
    std::vector<unsigned> failAt;  // first reads of the failing chunks
    const char* message;
    int finished;
  };
  // A chunk size of 8 cells: ten chunks of two reads.
  const Case cases[] = {
      {"first of ten", true, {0}, "chunk at 0 failed", 9},
      {"last of ten", true, {18}, "chunk at 18 failed", 9},
      {"two of ten", true, {6, 2}, "chunk at 2 failed", 8},
      {"no pool: one task", false, {0}, "chunk at 0 failed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool(3);
    AlgoContext* shard = run_.shard(0, novofix::kLength, &contig, nullptr, 0);
    shard->pool = c.pool ? &pool.pool : nullptr;
    FailingChunks e(shard, novo());
    e.prepare();
    e.param.phmm_chunk_size = 8;
    e.failAt = c.failAt;
    std::vector<int> status;
    std::vector<double> lk;
    try {
      e.pairhmm(span, padded, region.alleles, region.clips, 0, status, lk);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& x) {
      EXPECT_STREQ(x.what(), c.message);
      EXPECT_EQ(e.finished.load(), c.finished);
      EXPECT_EQ(e.started.load(), c.pool ? 10 : 1);
    }
    e.done();
  }
}

// The failure leaves the region's calculation before its genotyping, as
// the walker's failure path needs it to (which ends the run with 255 and
// the message).
TEST_F(NovoEngineTest, AFailingChunkLeavesTheRegionCalculation) {
  std::vector<ReadSpec> specs(4);
  for (ReadSpec& r : specs) r.start = 980;
  start(specs);
  TestPool pool(2);
  AlgoContext* shard = run_.shard(0, novofix::kLength, &contig, nullptr, 0);
  shard->pool = &pool.pool;
  FailingChunks e(shard, novo());
  e.prepare();
  e.param.phmm_chunk_size = 1;  // one read per task
  e.failAt = {2};
  std::list<Read*> list;
  e.reads->fetch(850, 1200, list);
  ASSERT_EQ(list.size(), 4u);
  gtfix::Haplotypes two(chr.substr(900, 250), 900);
  std::string alt = chr.substr(900, 250);
  alt[100] = pileup::other_base(alt[100]);
  two.alt(alt);
  Base::VarMap vars;
  const Interval region{"chr1", 950, 1050};
  try {
    e.calcRegion(region, region, Interval{"chr1", 900, 1150}, *two.list[0], two.list, list, vars);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& x) {
    EXPECT_STREQ(x.what(), "chunk at 2 failed");
  }
  EXPECT_EQ(e.finished.load(), 3);
  EXPECT_EQ(e.calls, 0);
  e.done();
}

TEST_F(NovoEngineTest, WellModelledMeansFourLog10UnitsPerAllowedError) {
  start({});
  auto e = engine();
  gtfix::HandReads hr;
  const std::vector<ReadClip> clips{hr.add("r", 100, 200, nullptr)};
  struct Case {
    double maxErrors, best;
    bool well;
  };
  const Case cases[] = {
      {2, -8.0, true}, {2, -8.0001, false}, {5, -8.0, true}, {5, -8.0001, false},
      {1, -4.0, true}, {1, -4.0001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxErrors) + " " + std::to_string(c.best));
    e->param.max_error_per_read = c.maxErrors;
    std::vector<int> status{Base::CLIP_PASS_BASE_FILTER};
    e->markWellModeled(clips, {-30.0, c.best, -20.0}, 3, status);
    EXPECT_EQ(status[0], Base::CLIP_PASS_BASE_FILTER | (c.well ? Base::CLIP_WELL_MODELED : 0));
  }
  std::vector<int> status{0};
  e->markWellModeled(clips, {std::bit_cast<double>(kExcluded), 0.0}, 2, status);
  EXPECT_EQ(status[0], 0);
  e->done();
}

TEST_F(NovoEngineTest, AreaInformationCountsReadsPerHaplotype) {
  start({});
  auto e = engine();
  ReadGroupInfo* t = tumour();
  ReadGroupInfo* n = normal();
  gtfix::HandReads hr;
  const double nan = std::bit_cast<double>(kExcluded);
  // best: the allele a well-modelled clip is best on, -1 a poor clip, -2 an
  // unscored one; a row may be given outright.
  struct Case {
    const char* name;
    size_t alleles;
    std::vector<int> best;
    bool tumor, normalToo;
    std::vector<int32_t> order;
    bool valid;
    Base::AreaInfo want;  // tot, poor, diploid, haps, phase, entropy
  };
  const double e532 = -(5 / 12.0 * std::log(5 / 12.0) + 3 / 12.0 * std::log(3 / 12.0) +
                        2 / 12.0 * std::log(2 / 12.0) + 2 * (1 / 12.0) * std::log(1 / 12.0));
  const Case cases[] = {
      {"counts 5, 3, 2 and two poor reads", 3, {0, 0, 0, 0, 0, 1, 1, 1, 2, 2, -1, -1, -2}, true, true, {}, true,
       {12, 2, 8, 3, 0, e532, false}},
      {"two alleles: diploid is every well-modelled read", 2, {0, 0, 1, -1, -1, -1}, true, true, {}, true,
       {6, 3, 3, 2, 0, -(2 / 6.0 * std::log(2 / 6.0) + 1 / 6.0 * std::log(1 / 6.0) + 3 / 6.0 * std::log(1 / 6.0)),
        false}},
      {"all reads poor", 3, {-1, -1, -1, -1}, true, true, {}, true, {4, 4, 0, 3, 0, std::log(4.0), false}},
      {"only the tumor's reads", 2, {0, 1, 0, 1}, true, false, {}, true, {2, 0, 2, 2, 0, 0.0, false}},
      {"only the normal's reads", 2, {0, 1, 0, 1}, false, true, {}, true, {2, 0, 2, 2, 0, 0.0, false}},
      {"no scored read", 2, {-2, -2}, true, true, {}, false, {99, 0, 0, 0, 0, 0.0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReadClip> clips;
    std::vector<double> lk;
    std::vector<int> status;
    for (size_t i = 0; i < c.best.size(); ++i) {
      clips.push_back(hr.add("r", 100, 150, i % 2 ? n : t));
      for (size_t k = 0; k < c.alleles; ++k)
        lk.push_back(c.best[i] == -2 && k == 0 ? nan : (int(k) == c.best[i] ? -1.0 : -20.0));
      status.push_back(c.best[i] == -2 ? 0 : c.best[i] == -1 ? 1 : 3);
    }
    std::vector<int32_t> order(c.alleles);
    for (size_t k = 0; k < c.alleles; ++k) order[k] = static_cast<int32_t>(k);
    Base::AreaInfo info;
    info.tot_read_cnt = 99;
    ASSERT_EQ(e->calc_area_info(std::vector<Allele>(c.alleles), order, lk, clips, status, info, c.tumor,
                                c.normalToo, false),
              c.valid);
    EXPECT_EQ(info.tot_read_cnt, c.want.tot_read_cnt);
    if (!c.valid) continue;
    EXPECT_EQ(info.poor_read_cnt, c.want.poor_read_cnt);
    EXPECT_EQ(info.diploid_read_cnt, c.want.diploid_read_cnt);
    EXPECT_EQ(info.hap_cnt, c.want.hap_cnt);
    EXPECT_NEAR(info.entropy, c.want.entropy, 1e-12);
  }
  // A read goes to the allele walked first (the higher-scored haplotype's)
  // unless a later one gains more than 1e-6.
  struct Tie {
    std::vector<int32_t> order;
    double second;
    const char* counts;
  };
  const Tie ties[] = {{{0, 1}, -2 + 5e-7, "1 0 "}, {{1, 0}, -2 + 5e-7, "0 1 "}, {{0, 1}, -2 + 2e-6, "0 1 "}};
  const std::vector<ReadClip> one{hr.add("r", 100, 150, t)};
  for (const Tie& tie : ties) {
    SCOPED_TRACE(tie.counts);
    Base::AreaInfo info;
    const std::string err = captured([&] {
      e->calc_area_info(std::vector<Allele>(2), tie.order, {-2.0, tie.second}, one, {3}, info, true, true, true);
    });
    EXPECT_EQ(err, std::string("In calcEntropy, totReadCnt = 1, badReadCnt = 0, readCnt for alleles are : ") +
                       tie.counts + ", Entropy = 0.000000 , Base entropy for diploidy is 0.693147\n");
  }
  e->done();
}

// A region's line in the area-information table, and none for a region
// without reads.
TEST_F(NovoEngineTest, AreaInformationLineFollowsTheHeaderColumns) {
  std::vector<ReadSpec> specs;
  for (int i = 0; i < 6; ++i) {
    ReadSpec s;
    s.start = 1000 + 5 * i;
    s.rg = i % 2 ? "rg1" : "rg0";
    specs.push_back(s);
  }
  start(specs, {"--area_info", dir.file("ai.txt"), "--ann_entropy"});
  auto e = engine();
  std::list<Read*> list;
  e->reads->fetch(900, 1200, list);
  gtfix::Haplotypes haps(chr.substr(900, 300), 900);
  std::string alt = chr.substr(900, 300);
  alt[140] = pileup::other_base(alt[140]);
  haps.alt(alt);
  Base::VarMap vars;
  const Interval region{"chr1", 1000, 1100};
  e->calcRegion(region, region, Interval{"chr1", 900, 1200}, *haps.list[0], haps.list, list, vars);
  // The haplotype entropy of each sample's reads for the calls: the tumor's
  // three reads (rg0) and the normal's three.
  EXPECT_TRUE(e->tumorArea.valid);
  EXPECT_EQ(e->tumorArea.tot_read_cnt, 3);
  EXPECT_TRUE(e->normalArea.valid);
  EXPECT_EQ(e->normalArea.tot_read_cnt, 3);
  e->calcRegion(Interval{"chr1", 2000, 2100}, Interval{"chr1", 2000, 2100}, Interval{"chr1", 1900, 2200},
                *haps.list[0], haps.list, {}, vars);
  EXPECT_FALSE(e->tumorArea.valid);
  EXPECT_FALSE(e->normalArea.valid);
  EXPECT_EQ(e->calls, 2);
  auto result = e->done();
  auto* r = dynamic_cast<Base::Result*>(result.get());
  ASSERT_NE(r, nullptr);
  // Six reads of the reference, all on haplotype 0: no entropy.
  EXPECT_EQ(read_file(r->area_info_piece),
            "chr1\t1001\t1100\t6\t6\t0\t1.000000\t0.000000\t0.000000\t2\t3\n");
}

// Haplotype and read records: tags, MAPQ and their order.
TEST_F(NovoEngineTest, HaplotypeBamRecordsCarryRegionTagsAndLikelihoodGaps) {
  std::vector<ReadSpec> specs(4);
  for (ReadSpec& r : specs) r.start = 980;
  const std::string bam = dir.file("haps.bam");
  start(specs, {"--bam_output", bam});
  auto e = engine();
  std::list<Read*> list;
  e->reads->fetch(850, 1200, list);
  ASSERT_EQ(list.size(), 4u);
  // One region through the engine: its reads, all of the reference, are
  // realigned onto haplotype 0 far ahead of haplotype 1 (MAPQ capped at 254).
  gtfix::Haplotypes two(chr.substr(900, 250), 900);
  std::string alt = chr.substr(900, 250);
  for (int k = 0; k < 10; ++k) alt[85 + 4 * k] = pileup::other_base(alt[85 + 4 * k]);
  two.alt(alt);
  Base::VarMap vars;
  const Interval region{"chr1", 950, 1050};
  e->calcRegion(region, region, Interval{"chr1", 900, 1150}, *two.list[0], two.list, list, vars);
  // Hand rows through the writer: a well-modelled realigned read with a gap
  // of 30 units and one of 1.26, a realigned read not well modelled, an
  // unscored read and a scored read that was not realigned.
  gtfix::BamReads br;
  ReadGroupInfo* t = tumour();
  std::vector<ReadClip> clips;
  for (int i = 0; i < 5; ++i)
    clips.push_back(gtfix::whole_clip(br.add("h" + std::to_string(i), 1000, "50M", chr.substr(1000, 50), t, 33)));
  std::vector<std::unique_ptr<RealignedRead>> owned;
  for (int i : {0, 1, 2}) {
    owned.push_back(std::make_unique<RealignedRead>(clips[i], 1000, CigarUtils::fromString("50M"), 1, false));
    clips[i].read = owned.back().get();
  }
  const double nan = std::bit_cast<double>(kExcluded);
  const std::vector<double> rows{-31, -1, -2.26, -1, -5, -1, nan, 0, -3, -2};
  const std::vector<int> well{3, 3, 1, 0, 3};
  write_haplotype_bam(*e->bam_writer, Interval{"chr1", 1000, 1050}, 100, two.list, *two.list[0], clips, rows, false,
                      [&](size_t r) { return (well[r] & Base::CLIP_WELL_MODELED) != 0; });
  novo().merge(run_.threadCtx.shard, e->done());
  algo->finish();
  algo.reset();
  ASSERT_EQ(run_shell("samtools quickcheck " + samrun::q(bam) + " && samtools index " + samrun::q(bam)).status, 0);
  ProcessResult view = run_shell("samtools view " + samrun::q(bam) +
                                 " | awk '{ z = \"\"; for (i = 12; i <= NF; ++i) if ($i ~ /^Z[HR]:/) z = z \" \" $i;"
                                 " print $1, $4, $5 z }'");
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.out,
            "HAPLOTYPE 901 60 ZH:Z:A900_1150_H0\n"
            "HAPLOTYPE 901 60 ZH:Z:A900_1150_H1\n"
            "HAPLOTYPE 901 60 ZH:Z:A900_1150_H0\n"
            "HAPLOTYPE 901 60 ZH:Z:A900_1150_H1\n"
            "r0 981 254 ZH:Z:A900_1150_H0 ZR:Z:A900_1150_H0_R0\n"
            "r1 981 254 ZH:Z:A900_1150_H0 ZR:Z:A900_1150_H0_R1\n"
            "r2 981 254 ZH:Z:A900_1150_H0 ZR:Z:A900_1150_H0_R2\n"
            "r3 981 254 ZH:Z:A900_1150_H0 ZR:Z:A900_1150_H0_R3\n"
            "h0 1001 254 ZH:Z:A900_1150_H1 ZR:Z:A900_1150_H1_R0\n"
            "h1 1001 13 ZH:Z:A900_1150_H1 ZR:Z:A900_1150_H1_R1\n"
            "h2 1001 0 ZH:Z:A900_1150_H-1 ZR:Z:A900_1150_H-1_R2\n"
            "h3 1001 33 ZH:Z:A900_1150_H-1 ZR:Z:A900_1150_H-1_R3\n"
            "h4 1001 0 ZH:Z:A900_1150_H-1 ZR:Z:A900_1150_H-1_R4\n");
}

// Records of earlier regions go out once a region starts 100 bases past
// them; a region starting below 100 writes nothing out.
TEST_F(NovoEngineTest, HaplotypeBamFlushesBehindTheRegionStart) {
  std::vector<ReadSpec> specs;
  for (int start : {20, 30, 899, 900}) {
    ReadSpec s;
    s.start = start;
    specs.push_back(s);
  }
  start(specs, {"--bam_output", dir.file("haps.bam")});
  auto e = engine();
  gtfix::Haplotypes haps(chr.substr(0, 1200), 0);
  struct Step {
    Locus regionStart;
    size_t queuedAfter;
  };
  // Each region adds its haplotype and its four reads' records; the region
  // at 1000 first writes out the five records before 900.
  const Step steps[] = {{50, 5}, {1000, 5 + 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.regionStart);
    std::list<Read*> list;
    e->reads->fetch(0, 1200, list);
    Base::VarMap vars;
    const Interval region{"chr1", s.regionStart, s.regionStart + 50};
    e->calcRegion(region, region, Interval{"chr1", 0, 1200}, *haps.list[0], haps.list, list, vars);
    EXPECT_EQ(e->bam_writer->queued(), s.queuedAfter);
  }
  e->done();
}

}  // namespace
