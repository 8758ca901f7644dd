// The packed breakend sequences: word counts, the stored orientation of
// both sides and the texts decoded back from it, the letter complements
// with their messages, the reverse-complement table and packed reverse
// complement against the text, and the word-parallel match counts against
// a base-by-base count over every offset and length.
#include "algo/sv/packed_seq.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "algo/sv/sv_seq_test_util.h"

namespace {

using svtest::packAt;

TEST(SvPacking, WordsPerLength) {
  struct Case {
    uint32_t bases, words;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{31, 1}, Case{32, 1}, Case{33, 2}, Case{64, 2}, Case{65, 3},
                        Case{300, 10}}) {
    SCOPED_TRACE(c.bases);
    EXPECT_EQ(packedWords(c.bases), c.words);
  }
}

TEST(SvPacking, StoredOrientationAndDecodedTexts) {
  struct Case {
    char side;
    std::string alt, ref;
    std::string stored;  // the words decoded as they are
    std::string full;
    int junction;
    char junctionBase;
  };
  const Case cases[] = {
      {'L', "AC", "GGT", "ACGGT", "ACGGT", 2, 'G'},
      {'R', "AC", "GGT", "GTACC", "GGTAC", 3, 'T'},
      {'L', "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTG", "CA", "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTGCA",
       "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTGCA", 34, 'C'},
      {'R', "G", "ACGTTA", "CTAACGT", "ACGTTAG", 6, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.side) + " " + c.alt + "/" + c.ref);
    WordPool pool;
    PointMtStruct b = svtest::breakend(c.side, 100, c.alt, c.ref, pool);
    EXPECT_EQ(b.lenBefore, c.alt.size());
    EXPECT_EQ(b.lenAfter, c.ref.size());
    EXPECT_EQ(decodePacked(b.seq, 0, b.totalLength()), c.stored);
    EXPECT_EQ(altSequence(b), c.alt);
    EXPECT_EQ(refSequence(b), c.ref);
    JunctionText full = fullSequence(b);
    EXPECT_EQ(full.text, c.full);
    EXPECT_EQ(full.junction, c.junction);
    EXPECT_EQ(junctionBase(b), c.junctionBase);
    // Slots past the sequence stay zero.
    for (uint32_t s = b.totalLength(); s < 32 * packedWords(b.totalLength()); ++s) EXPECT_EQ(packedBase(b.seq, s), 0);
  }
}

TEST(SvPacking, UnknownLettersAreReported) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(complementBase('X'), 'N');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognized base X\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(reverseComplement("AXG"), "CXT");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognized base X\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(reverseComplement("ACGTN"), "NACGT");
  EXPECT_EQ(complementBase('N'), 'N');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  for (char side : {'L', 'R'}) {
    SCOPED_TRACE(side);
    WordPool pool;
    testing::internal::CaptureStderr();
    PointMtStruct b = svtest::breakend(side, 10, "CN", "GT", pool);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid base N\n");
    // The bad letter is stored as code 0 where it lands.
    EXPECT_EQ(decodePacked(b.seq, 0, 4), side == 'L' ? "CAGT" : "AGAC");
  }
}

TEST(SvPacking, PoolHandsOutZeroedWordsFromSharedBlocks) {
  WordPool pool;
  BASE_BIN_TYPE* a = pool.take(3);
  EXPECT_EQ(pool.blockCount(), 1u);
  BASE_BIN_TYPE* b = pool.take(5);
  EXPECT_EQ(b, a + 3);
  EXPECT_EQ(pool.blockCount(), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b[i], 0u);
  // A request the block cannot hold opens a block of its own size.
  BASE_BIN_TYPE* big = pool.take(WordPool::kBlockWords + 7);
  EXPECT_EQ(pool.blockCount(), 2u);
  big[WordPool::kBlockWords + 6] = 1;
  pool.take(1);
  EXPECT_EQ(pool.blockCount(), 3u);
}

TEST(SvPacking, AdjacentOppositeClips) {
  WordPool pool;
  std::vector<PointMtStruct> v;
  v.push_back(svtest::breakend('L', 100, "AC", "GT", pool));
  v.push_back(svtest::breakend('R', 110, "AC", "GT", pool));
  v.push_back(svtest::breakend('R', 111, "AC", "GT", pool));
  GroupTable groups;
  EXPECT_TRUE(adjacentOppositeClips(v, 0, groups, 10));
  EXPECT_FALSE(adjacentOppositeClips(v, 0, groups, 9));
  EXPECT_FALSE(adjacentOppositeClips(v, 1, groups, 10));  // same side
  EXPECT_FALSE(adjacentOppositeClips(v, 2, groups, 10));  // no next breakend
  groups.push_back(PMUGroup{});
  v[1].group = 0;
  groups[0].active = 0;
  EXPECT_FALSE(adjacentOppositeClips(v, 0, groups, 10));  // the group is retired
}

// Entry by entry against a naive computation.
TEST(SvRevcomp, TableMatchesNaive) {
  EXPECT_EQ(revcompTableEntry(0), 0xFFFF);
  EXPECT_EQ(revcompTableEntry(1), 0xBFFF);
  for (unsigned i = 0; i < 65536; ++i) {
    unsigned want = 0;
    for (int j = 0; j < 8; ++j) want |= (3 - (i >> (2 * j) & 3)) << (2 * (7 - j));
    ASSERT_EQ(revcompTableEntry(i), want) << i;
  }
}

TEST(SvRevcomp, PackedEqualsTextAtEveryLengthAndStart) {
  std::mt19937 rng(11);
  for (int len = 1; len <= 300; ++len) {
    const std::string text = svtest::randomText(rng, len);
    const std::string want = reverseComplement(text);
    for (int start = 0; start < 32; ++start) {
      const size_t words = (start + len + 31) / 32;
      std::vector<BASE_BIN_TYPE> src = packAt(text, start, 0), dst(words, 0);
      reverseComplementPacked(src.data(), words, dst.data());
      ASSERT_EQ(decodePacked(dst.data(), 32 * int64_t(words) - start - len, len), want)
          << "length " << len << " start " << start;
    }
  }
}

TEST(SvMatchCount, IdenticalAndOneDifferenceAtShiftedSlots) {
  std::mt19937 rng(3);
  const std::string text = svtest::randomText(rng, 100);
  std::string changed = text;
  svtest::mutate(changed, 40);
  for (int aSlot = 0; aSlot < 32; ++aSlot) {
    for (int bSlot = 0; bSlot < 32; ++bSlot) {
      SCOPED_TRACE(std::to_string(aSlot) + "/" + std::to_string(bSlot));
      auto a = packAt(text, aSlot);
      auto b = packAt(text, bSlot);
      auto c = packAt(changed, bSlot);
      ASSERT_EQ(countForwardMatches(a.data(), aSlot, 0, b.data(), bSlot, 100), 100);
      ASSERT_EQ(countForwardMatches(a.data(), aSlot, 0, c.data(), bSlot, 100), 40);
      ASSERT_EQ(countBackwardMatches(a.data(), aSlot, 99, b.data(), bSlot + 99, 100), 100);
      ASSERT_EQ(countBackwardMatches(a.data(), aSlot, 99, c.data(), bSlot + 99, 100), 59);
    }
  }
}

// Random sequences of 1-300 bases at random in-word offsets of both
// operands (split between base and start), a mismatch at every position in
// turn, and n from below 0 to past the end.
TEST(SvMatchCount, ForwardAndBackwardEqualNaiveCount) {
  std::mt19937 rng(20261215);
  for (int len = 1; len <= 300; ++len) {
    for (int trial = 0; trial < 2; ++trial) {
      const std::string text = svtest::randomText(rng, len);
      const int aSlot = rng() % 64, bSlot = rng() % 64;
      const int aBase = rng() % (aSlot + 1);
      auto a = packAt(text, aSlot, 3);
      for (int m = 0; m <= len; m += (len > 60 ? 1 + rng() % 3 : 1)) {
        std::string other = text;
        if (m < len) svtest::mutate(other, m);
        auto b = packAt(other, bSlot, 3);
        for (int64_t n : {int64_t(-1), int64_t(0), int64_t(1), int64_t(m), int64_t(m) + 1, int64_t(len),
                          int64_t(len) + 33, int64_t(rng() % (len + 1))}) {
          ASSERT_EQ(countForwardMatches(a.data(), aBase, aSlot - aBase, b.data(), bSlot, n),
                    svtest::naiveForward(a.data(), aSlot, b.data(), bSlot, n))
              << "len " << len << " m " << m << " n " << n << " slots " << aSlot << "/" << bSlot;
          const int64_t aTop = aSlot + len - 1, bTop = bSlot + len - 1;
          ASSERT_EQ(countBackwardMatches(a.data(), aBase, aTop - aBase, b.data(), bTop, n),
                    svtest::naiveBackward(a.data(), aTop, b.data(), bTop, n))
              << "len " << len << " m " << m << " n " << n << " slots " << aSlot << "/" << bSlot;
        }
      }
    }
  }
}

// Every pair of in-word offsets (a's split between base and start as
// well), a 97-base text (four words, a partial last one) with its mismatch
// at every position in turn, and n around the mismatch, the word ends and
// the text's end.
TEST(SvMatchCount, EveryOffsetPairAndMismatchPositionEqualNaiveCount) {
  constexpr int kLen = 97;
  std::mt19937 rng(97);
  const std::string text = svtest::randomText(rng, kLen);
  std::vector<std::vector<BASE_BIN_TYPE>> a(32);
  for (int slot = 0; slot < 32; ++slot) a[slot] = packAt(text, slot, 2);
  for (int m = 0; m <= kLen; ++m) {
    std::string other = text;
    if (m < kLen) svtest::mutate(other, m);
    for (int bSlot = 0; bSlot < 32; ++bSlot) {
      const auto b = packAt(other, bSlot, 2);
      for (int aSlot = 0; aSlot < 32; ++aSlot) {
        const int aBase = (aSlot * 7 + m) % (aSlot + 1);
        const int64_t aTop = aSlot + kLen - 1, bTop = bSlot + kLen - 1;
        for (int64_t n : {int64_t(0), int64_t(m), int64_t(m) + 1, int64_t(32 - bSlot), int64_t(33 - bSlot),
                          int64_t(kLen), int64_t(kLen) + 40}) {
          ASSERT_EQ(countForwardMatches(a[aSlot].data(), aBase, aSlot - aBase, b.data(), bSlot, n),
                    svtest::naiveForward(a[aSlot].data(), aSlot, b.data(), bSlot, n))
              << "m " << m << " n " << n << " slots " << aSlot << "/" << bSlot;
          ASSERT_EQ(countBackwardMatches(a[aSlot].data(), aBase, aTop - aBase, b.data(), bTop, n),
                    svtest::naiveBackward(a[aSlot].data(), aTop, b.data(), bTop, n))
              << "m " << m << " n " << n << " slots " << aSlot << "/" << bSlot;
        }
      }
    }
  }
}

// The routines keep no state: threads sharing inputs get the answers of
// one thread (run under the TSan build too).
TEST(SvMatchCount, ThreadsShareInputs) {
  std::mt19937 rng(5);
  std::vector<std::string> texts;
  std::vector<std::vector<BASE_BIN_TYPE>> packed;
  for (int i = 0; i < 64; ++i) {
    texts.push_back(svtest::randomText(rng, 150));
    if (i % 2) svtest::mutate(texts.back(), rng() % 150);
    packed.push_back(packAt(texts.back(), i % 32));
  }
  auto work = [&](std::vector<int>& out) {
    for (int i = 0; i + 1 < 64; ++i) {
      out.push_back(countForwardMatches(packed[i].data(), i % 32, 0, packed[i + 1].data(), (i + 1) % 32, 150));
      std::vector<BASE_BIN_TYPE> rc(packed[i].size());
      reverseComplementPacked(packed[i].data(), rc.size(), rc.data());
      out.push_back(static_cast<int>(rc[0] & 0xFFFF));
    }
  };
  std::vector<int> alone;
  work(alone);
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back(work, std::ref(r));
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, alone);
}

}  // namespace
