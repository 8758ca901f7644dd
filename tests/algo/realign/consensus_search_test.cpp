// Scoring reads against consensuses: quality-weighted mismatches, the best
// ungapped placement, the serial and the pooled search choosing alike, and
// the column test, also for columns deep enough to overflow 32 bits.
#include "algo/realign/consensus_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"
#include "support/test_pool.h"

namespace {

const std::string kHeader = "@SQ\tSN:c1\tLN:100000\n";

std::string row(const std::string& name, int flag, int pos, const std::string& cigar, const std::string& seq,
                const std::string& qual) {
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t60\t" + cigar + "\t*\t0\t0\t" +
         seq + "\t" + qual + "\n";
}

TEST(ConsensusSearchTest, MismatchQualSumWeighsDifferingBases) {
  const std::string text = "ACGTACGTACGTACGTACGT";  // window at 100 (0-based)
  struct Case {
    const char* name;
    const char* seq;
    const char* qual;
    int pos;  // 1-based
    int shift;
    int limit;
    int expected;
  } cases[] = {
      {"match", "ACGTACGT", "IIIIIIII", 101, 0, INT32_MAX, 0},
      {"two mismatches of Q40 and Q10", "TCGTACGA", "IIIIIII+", 101, 0, INT32_MAX, 50},
      {"N never counts", "NCGTACGN", "IIIIIIII", 101, 0, INT32_MAX, 0},
      {"shift lays the read elsewhere", "ACGTACGT", "IIIIIIII", 102, 3, INT32_MAX, 0},
      {"bases past the text cost 99 each", "GTACGTAA", "IIIIIIII", 115, 0, INT32_MAX, 2 * 99},
      {"stops once past the limit after 4 bases", "TTTTTTTT", "IIIIIIII", 101, 0, 50, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(kHeader + row("r", 0, c.pos, std::to_string(std::strlen(c.seq)) + "M", c.seq, c.qual));
    EXPECT_EQ(mismatchQualSum(*reads.reads[0], text, 100, 0, 0, c.shift, c.limit), c.expected);
  }
}

TEST(ConsensusSearchTest, BestOffsetFindsTheCleanPlacementAndKeepsTiesAtShiftZero) {
  const std::string seq = samrun::bases(100, 5);
  struct Case {
    const char* name;
    int pos;  // read's 1-based start; window at 1000
    std::string bases;
    int shift, score;
  } cases[] = {
      {"in place", 1021, seq.substr(20, 30), 0, 0},
      {"belongs 7 bases right", 1021, seq.substr(27, 30), 7, 0},
      {"belongs 5 bases left", 1021, seq.substr(15, 30), -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(kHeader + row("r", 0, c.pos, "30M", c.bases, std::string(30, 'I')));
    AlignedRead a(reads.reads[0].get(), 0, 0);
    int shift = -99, score = -1;
    findBestOffset(seq, 1000, a, shift, score);
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ(score, c.score);
  }
}

// A pile of reads over a window with a 3-base deletion at offset 100:
// half of them carry it in their CIGAR, the others end in mismatches.
struct Pile {
  std::string window = samrun::bases(300, 21);
  std::unique_ptr<samtext::SamReads> reads;
  std::vector<std::unique_ptr<AlignedRead>> owned;
  std::vector<AlignedRead*> alt;
  std::vector<Consensus> consenses;

  explicit Pile(int depth, int extraConsensuses) {
    const std::string hap = window.substr(0, 100) + window.substr(103);
    std::mt19937 rng(17);
    std::string sam = kHeader;
    for (int i = 0; i < depth; i++) {
      const int start = 40 + static_cast<int>(rng() % 50);
      std::string bases = hap.substr(start, 80);
      std::string qual(80, static_cast<char>('5' + rng() % 10));
      const bool withIndel = i % 2 == 0;
      const std::string cigar = withIndel ? std::to_string(100 - start) + "M3D" + std::to_string(80 - 100 + start) + "M"
                                          : "80M";
      sam += row("r" + std::to_string(i), i % 7 == 0 ? 0x400 : 0, 1000 + start + 1, cigar, bases, qual);
    }
    reads = std::make_unique<samtext::SamReads>(sam);
    for (auto& r : reads->reads) {
      owned.push_back(std::make_unique<AlignedRead>(r.get(), 0, 0));
      AlignedRead* a = owned.back().get();
      a->mismatchScore = mismatchQualSum(*r, window, 1000, 0, 0, 0, INT32_MAX);
      a->alignedScore = alignedMismatchQualSum(*r, window, 1000);
      if (a->mismatchScore > 0) alt.push_back(a);
    }
    // Decoys first, so that the winner is not simply the first.
    for (int k = 0; k < extraConsensuses; k++) {
      Consensus c;
      createConsensus(window, 1000, 1000 + 150 + k, 2, window.substr(150 + k, 1).c_str(), c);
      consenses.push_back(c);
    }
    Consensus truth;
    createConsensus(window, 1000, 1099, 4, window.substr(99, 1).c_str(), truth);
    consenses.push_back(truth);
    // The same deletion once more: equal sums, the earlier one wins.
    Consensus again = truth;
    again.seq += "";
    consenses.push_back(again);
  }
};

TEST(ConsensusSearchTest, SerialAndPooledSearchChooseTheSameConsensusAndPlacements) {
  for (int chunk : {1, 7, 100, 100000}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Pile serial(60, 12), pooled(60, 12);
    std::vector<Placement> ps, pp;
    Consensus* a = cleanReads_findBestCon(serial.window, 1000, serial.alt, serial.consenses, ps);
    Consensus* b;
    {
      TestPool pool(3);
      b = cleanReads_findBestConCoop(&pool.pool, pooled.window, 1000, pooled.alt, pooled.consenses, pp, chunk);
    }
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a - serial.consenses.data(), 12);  // the deletion, first of the two equal ones
    EXPECT_EQ(b - pooled.consenses.data(), 12);
    EXPECT_EQ(a->mismatchSum, b->mismatchSum);
    ASSERT_EQ(ps.size(), pp.size());
    for (size_t i = 0; i < ps.size(); i++) {
      EXPECT_EQ(ps[i].readIdx, pp[i].readIdx);
      EXPECT_EQ(ps[i].offset, pp[i].offset);
    }
    EXPECT_FALSE(ps.empty());
  }
}

TEST(ConsensusSearchTest, NoConsensusGivesNoBest) {
  Pile pile(10, 0);
  pile.consenses.clear();
  std::vector<Placement> p;
  EXPECT_EQ(cleanReads_findBestCon(pile.window, 1000, pile.alt, pile.consenses, p), nullptr);
  EXPECT_TRUE(p.empty());
}

// depth reads of 40 Q40 bases at offset 10 of a 100-base window that carry
// one inserted base after their tenth: as 40M every column after it
// mismatches; realigned as 10M1I29M none does. The first `keep` reads keep
// their old alignment.
bool columnTest(int depth, bool realign, int keep = 0) {
  const std::string window = samrun::bases(100, 9);
  const std::string bases = window.substr(10, 10) + (window[20] == 'A' ? "C" : "A") + window.substr(20, 29);
  std::string sam = kHeader;
  for (int i = 0; i < depth; i++) sam += row("r" + std::to_string(i), 0, 1011, "40M", bases, std::string(40, 'I'));
  samtext::SamReads reads(sam);
  std::vector<std::unique_ptr<AlignedRead>> owned;
  std::vector<AlignedRead*> alt;
  for (int i = 0; i < depth; i++) {
    owned.push_back(std::make_unique<AlignedRead>(reads.reads[i].get(), 0, 0));
    AlignedRead* a = owned.back().get();
    if (realign && i >= keep) {
      a->newCigar = testrec::parse_cigar("10M1I29M");
      a->newStart = 1010;
    }
    alt.push_back(a);
  }
  return reducesMismatchColumns(alt, window, 1000, nullptr);
}

TEST(ConsensusSearchTest, ColumnTestCountsHighMismatchColumns) {
  struct Case {
    const char* name;
    int depth;
    bool fixes;
    int keep;
    bool expected;
  } cases[] = {
      {"mismatch columns cleaned", 20, true, 0, true},
      {"nothing changes: no column differs", 20, false, 0, true},
      {"a fifth keeps the old alignment: still fewer", 20, true, 4, true},
      {"most keep the old alignment", 20, true, 19, false},
      // 2000 reads of Q40: column sums of 80,000, products of 6.4e9, past
      // 32 bits. A fifth keeping the mismatches is below the quarter the
      // test allows; wrapped products would call every column remaining.
      {"deep columns cleaned", 2000, true, 0, true},
      {"deep columns, a fifth keeps the old alignment", 2000, true, 400, true},
      {"deep columns, most keep the old alignment", 2000, true, 1900, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(columnTest(c.depth, c.fixes, c.keep), c.expected);
  }
}

}  // namespace
