// Read clips against a consensus (counters, anchors, strategy, the trace
// line and the timer) and read pieces against breakend sequences.
#include "algo/sv/longread/clip_alignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <random>
#include <string>

#include "algo/sv/longread/region_clusters.h"
#include "assembly/cigar_utils.h"
#include "base/timer.h"
#include "support/sam_reads.h"
#include "support/test_pool.h"

namespace {

std::string randomBases(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[gen() % 4];
  return s;
}

// Reads of the given bases (names r0, r1, ...), each with `cigar` or
// "<len>M" and placed at 101.
struct Reads {
  std::unique_ptr<samtext::SamReads> sam;
  explicit Reads(const std::vector<std::string>& seqs, const std::string& cigar = "") {
    std::string text = "@SQ\tSN:chr1\tLN:100000\n";
    for (size_t i = 0; i < seqs.size(); ++i)
      text += "r" + std::to_string(i) + "\t0\tchr1\t101\t60\t" +
              (cigar.empty() ? std::to_string(seqs[i].size()) + "M" : cigar) + "\t*\t0\t0\t" + seqs[i] + "\t*\n";
    sam = std::make_unique<samtext::SamReads>(text);
  }
  Read& operator[](size_t i) { return *sam->reads[i]; }
};

AlignedClip clipOf(Read& read, int start, int end) {
  AlignedClip c;
  c.rc.read = &read;
  c.rc.startOffset = start;
  c.rc.endOffset = end;
  return c;
}

const std::string kConsensus = randomBases(80, 7);

// The diagonals (clip index minus consensus index) an aligned clip's path
// crosses, from its first aligned base to its last.
std::pair<int32_t, int32_t> pathDiagonals(const AlignedClip& a) {
  int32_t q = 0, c = a.anchorStart, lo = INT32_MAX, hi = INT32_MIN;
  bool started = false;
  for (uint32_t w : a.cigar) {
    const uint32_t op = bam_cigar_op(w), len = bam_cigar_oplen(w);
    if (op == BAM_CSOFT_CLIP) {
      if (!started) q += int32_t(len);
      continue;
    }
    started = true;
    for (uint32_t k = 0; k <= len; ++k) {
      lo = std::min(lo, q - c);
      hi = std::max(hi, q - c);
      if (k == len) break;
      if (op == BAM_CMATCH || op == BAM_CINS) ++q;
      if (op == BAM_CMATCH || op == BAM_CDEL) ++c;
    }
  }
  return {lo, hi};
}

TEST(AlignToConsensus, AStretchOfTheConsensusIsOneMatch) {
  Reads reads({kConsensus.substr(20, 30)});
  AlignedClip c = clipOf(reads[0], 0, 30);
  c.nGap = 9;  // stale counters are zeroed
  testing::internal::CaptureStderr();
  alignToConsensus(kConsensus, c, true, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Clip r0 align to anchor at 20-50, cigar 30M, nMatch=30 nMismatch=0 nGap=0 nExt=0 maxGap=0\n");
  EXPECT_EQ(CigarUtils::toString(c.cigar), "30M");
  EXPECT_EQ(c.anchorStart, 20);
  EXPECT_EQ(c.anchorEnd, 50);
  EXPECT_EQ(c.nMatch, 30);
  EXPECT_EQ(c.nMismatch + c.nGap + c.nExt + c.maxGap, 0);
}

TEST(AlignToConsensus, CountsMismatchesAndGapsAlongTheCigar) {
  const std::string bases = randomBases(43, 11);
  std::string consensus = randomBases(60, 12);
  AlignedClip c;
  c.cigar = CigarUtils::fromString("5S20M3I10M2D5M");
  c.anchorStart = 4;
  // Columns 4..23 agree with bases 5..24 except one.
  consensus.replace(4, 20, bases.substr(5, 20));
  consensus[10] = consensus[10] == 'A' ? 'C' : 'A';
  countClipAlignment(consensus, bases, c);
  EXPECT_EQ(c.nGap, 3);
  EXPECT_EQ(c.nExt, 10);
  EXPECT_EQ(c.maxGap, 5);
  EXPECT_EQ(c.anchorEnd, 4 + 37);
  EXPECT_EQ(c.nMatch + c.nMismatch, 35);
  EXPECT_GE(c.nMismatch, 1);
}

TEST(AlignToConsensus, TheStrategyFlagChoosesClipOrGapAtAnOverhang) {
  // Six bases the consensus does not have, then its first 30.
  Reads reads({"TTTTTT" + kConsensus.substr(0, 30)});
  AlignedClip clipped = clipOf(reads[0], 0, 36), gapped = clipped;
  alignToConsensus(kConsensus, clipped, false, false);
  alignToConsensus(kConsensus, gapped, false, true);
  EXPECT_EQ(CigarUtils::toString(clipped.cigar), "6S30M");
  // Gapped, the overhang is an insertion and the rest of the consensus a
  // deletion.
  EXPECT_EQ(CigarUtils::toString(gapped.cigar), "6I30M50D");
}

TEST(AlignToConsensus, AClipWithoutBasesStaysUnaligned) {
  Reads reads({kConsensus.substr(0, 30)});
  for (auto [start, end] : {std::pair{10, 10}, std::pair{20, 10}}) {
    SCOPED_TRACE(start);
    AlignedClip c = clipOf(reads[0], start, end);
    c.cigar = CigarUtils::fromString("3M");
    c.anchorStart = c.anchorEnd = c.nMatch = 5;
    alignToConsensus(kConsensus, c, false, false);
    EXPECT_TRUE(c.cigar.empty());
    EXPECT_EQ(c.anchorStart + c.anchorEnd + c.nMatch + c.nMismatch + c.nGap + c.nExt + c.maxGap, 0);
  }
}

TEST(AlignAllToConsensus, AlignsEveryClipUnderItsTimer) {
  Reads reads({kConsensus.substr(0, 30), kConsensus.substr(40, 30)});
  std::vector<AlignedClip> clips = {clipOf(reads[0], 0, 30), clipOf(reads[1], 0, 30)};
  TimerStat* timer = get_timer("alignToConsensus");
  const uint32_t before = timer->timed_calls.load();
  alignAllToConsensus(kConsensus, clips, false, false);
  EXPECT_EQ(timer->timed_calls.load(), before + 1);
  EXPECT_EQ(clips[0].anchorStart, 0);
  EXPECT_EQ(clips[1].anchorStart, 40);
  EXPECT_EQ(clips[1].nMatch, 30);
}

TEST(MatchBound, CountsTheBytesBothSequencesCanPair) {
  const struct {
    std::string a, b;
    int64_t bound;
  } cases[] = {
      {"ACGT", "TGCA", 4},     // order does not matter
      {"AAAA", "AAT", 2},      // at most the rarer side's count
      {"", "ACG", 0},          // nothing to pair
      {"NNa", "NA", 1},        // bytes, not bases: N pairs with N, a not with A
      {"ACGTACGT", "CCCC", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + "/" + c.b);
    EXPECT_EQ(matchBound(sequenceProfile(c.a).counts, sequenceProfile(c.b).counts), c.bound);
    EXPECT_EQ(matchBound(sequenceProfile(c.b).counts, sequenceProfile(c.a).counts), c.bound);
  }
}

TEST(CanMatch, NeverRulesOutTheMatchesAnAlignmentFinds) {
  // A clip ruled out must be one no alignment could have let join: for
  // related, unrelated, reversed, differently composed, longer and N-holding
  // pieces, with both overhang strategies, the matches the aligner finds
  // are never ruled out; the far ones fail at the ratio a join needs.
  const std::string x = randomBases(600, 41);
  std::string rich = x, withN = x.substr(30, 500);
  for (size_t i = 0; i < rich.size(); i += 3) rich[i] = 'G';
  for (size_t i = 5; i < withN.size(); i += 40) withN[i] = 'N';
  std::string errors = x.substr(20, 560);
  for (size_t i = 7; i < errors.size(); i += 31) errors.erase(i, 1);
  const std::string reversed(x.rbegin(), x.rend());
  const struct {
    const char* name;
    std::string piece;
    bool nearlyEqual;  // can reach 95% of both lengths
  } cases[] = {
      {"inner_piece", x.substr(50, 500), false}, {"with_errors", errors, false},
      {"unrelated", randomBases(550, 42), false}, {"reversed", reversed, false},
      {"composition", rich, false},             {"longer", x + x.substr(0, 100), false},
      {"with_N", withN, false},                  {"itself", x, true},
  };
  const SequenceProfile consensus = sequenceProfile(x);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reads reads({c.piece});
    const SequenceProfile clip = sequenceProfile(c.piece);
    for (bool strategy : {false, true}) {
      AlignedClip a = clipOf(reads[0], 0, int(c.piece.size()));
      alignToConsensus(x, a, false, strategy);
      EXPECT_LE(a.nMatch, matchBound(clip.counts, consensus.counts)) << strategy;
      EXPECT_TRUE(canMatch(clip, consensus, a.nMatch)) << strategy << " nMatch " << a.nMatch;
    }
    const int64_t needed = int64_t(std::ceil(0.95 * double(std::max(c.piece.size(), x.size()))));
    EXPECT_EQ(canMatch(clip, consensus, needed), c.nearlyEqual);
  }
}

TEST(CanMatchOnDiagonals, RulesOutOnlyClipsWhoseAlignmentCannotJoin) {
  // A 1,000-base stretch, alone and between flanks of 1,000 bases, against
  // pieces that join with the densest errors a join allows (5% of the clip
  // unmatched, deletions up to 5% of the span, gaps of ten bases), and
  // pieces that cannot join though the consensus holds their words: its
  // blocks of 100 bases in reverse order, it reversed, one unrelated.
  // Whenever the aligner lets a clip join, the bound must have let it
  // through.
  const std::string x = randomBases(1000, 61);
  const std::string flanked = randomBases(1000, 62) + x + randomBases(1000, 63);
  auto substituted = [](std::string s, size_t step) {
    for (size_t i = step / 2; i < s.size(); i += step) s[i] = s[i] == 'A' ? 'C' : 'A';
    return s;
  };
  auto deleted = [](const std::string& s, std::initializer_list<size_t> at, size_t len) {
    std::string out;
    size_t from = 0;
    for (size_t a : at) {
      out += s.substr(from, a - from);
      from = a + len;
    }
    return out + s.substr(from);
  };
  auto inserted = [](std::string s, size_t step, const std::string& bases) {
    for (size_t i = s.size() / step * step; i > 0; i -= step) s.insert(i, bases);
    return s;
  };
  std::string blocksReversed;
  for (size_t b = 10; b-- > 0;) blocksReversed += x.substr(b * 100, 100);
  const struct {
    const char* name;
    std::string piece;
    bool joins;  // as a clip reaching one end, to either consensus
    bool passes;
  } cases[] = {
      {"itself", x, true, true},
      {"mismatch_every_21", substituted(x, 21), true, true},
      {"mismatch_every_19", substituted(x, 19), false, true},
      {"deletions_and_mismatches", deleted(substituted(x, 51), {300, 600}, 10), true, true},
      {"insertions_and_mismatches", inserted(substituted(x, 71), 170, "GTCAT"), true, true},
      {"blocks_in_reverse_order", blocksReversed, false, false},
      {"reversed", std::string(x.rbegin(), x.rend()), false, false},
      {"unrelated", randomBases(1000, 64), false, false},
  };
  LongReadSvParam param;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reads reads({c.piece});
    const double own = double(c.piece.size());
    for (const std::string* consensus : {&x, &flanked}) {
      SCOPED_TRACE(consensus->size());
      AlignedClip a = clipOf(reads[0], 0, int(c.piece.size()));
      alignToConsensus(*consensus, a, false, false);
      const bool joins = clipMatchesConsensus(a, consensus->size(), param, false);
      EXPECT_EQ(joins, c.joins) << "nMatch " << a.nMatch << " maxGap " << a.maxGap;
      const int64_t needed = int64_t(std::ceil(param.clip_match_ratio * own));
      EXPECT_EQ(canMatchOnDiagonals(c.piece, *consensus, needed, param.clip_match_ratio), c.passes);
      // A joining alignment lies within the diagonals found for it.
      int32_t lo = 0, hi = 0;
      const bool found = matchDiagonals(c.piece, *consensus, needed, param.clip_match_ratio, lo, hi);
      if (joins) {
        ASSERT_TRUE(found);
        const auto [first, last] = pathDiagonals(a);
        EXPECT_LE(lo, first);
        EXPECT_GE(hi, last);
      }
      // Aligned only to learn whether it joins: the same answer.
      AlignedClip b = clipOf(reads[0], 0, int(c.piece.size()));
      const size_t length = consensus->size();
      alignSomeForMatch(*consensus, {&b}, false,
                        {param.clip_match_ratio,
                         [&](const AlignedClip& t) { return clipMatchesConsensus(t, length, param, false); }});
      EXPECT_EQ(clipMatchesConsensus(b, length, param, false), joins);
    }
    // Joining a cluster needs the matches of the consensus length as well.
    AlignedClip a = clipOf(reads[0], 0, int(c.piece.size()));
    alignToConsensus(x, a, false, true);
    const int64_t needed = int64_t(std::ceil(param.clip_match_ratio * std::max(own, double(x.size()))));
    if (clipMatchesConsensus(a, x.size(), param, true)) {
      EXPECT_TRUE(canMatchOnDiagonals(c.piece, x, needed, param.clip_match_ratio));
    }
  }
  // Without the words (a byte that is no base) nothing is ruled out.
  std::string withN = randomBases(1000, 65);
  withN[500] = 'N';
  EXPECT_TRUE(canMatchOnDiagonals(withN, x, 950, 0.95));
  EXPECT_TRUE(canMatchOnDiagonals(randomBases(1000, 66), withN, 950, 0.95));
  // More matches than the clip has bases are never possible.
  EXPECT_FALSE(canMatchOnDiagonals(x.substr(0, 900), x, 901, 0.95));
}

TEST(AlignAllToConsensus, APoolGivesTheSerialAlignments) {
  // Enough cells to go to the pool: 12 clips of about 1,500 bases.
  const std::string consensus = randomBases(1500, 51);
  std::vector<std::string> seqs;
  for (unsigned i = 0; i < 12; ++i) {
    std::string s = consensus.substr(i * 7, 1500 - i * 13);
    for (size_t k = 20 + i; k < s.size(); k += 97) s[k] = s[k] == 'A' ? 'T' : 'A';
    if (i % 3 == 0) s.erase(300 + i, 12);  // one gap longer than ten bases
    seqs.push_back(s);
  }
  Reads reads(seqs);
  auto clipsOf = [&] {
    std::vector<AlignedClip> clips;
    for (size_t i = 0; i < seqs.size(); ++i) clips.push_back(clipOf(reads[i], 0, int(seqs[i].size())));
    return clips;
  };
  for (bool strategy : {false, true}) {
    SCOPED_TRACE(strategy);
    std::vector<AlignedClip> serial = clipsOf(), pooled = clipsOf();
    alignAllToConsensus(consensus, serial, false, strategy);
    {
      TestPool pool(4);
      alignAllToConsensus(consensus, pooled, false, strategy, &pool.pool);
    }
    for (size_t i = 0; i < serial.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(CigarUtils::toString(pooled[i].cigar), CigarUtils::toString(serial[i].cigar));
      EXPECT_FALSE(serial[i].cigar.empty());
      EXPECT_EQ(pooled[i].anchorStart, serial[i].anchorStart);
      EXPECT_EQ(pooled[i].anchorEnd, serial[i].anchorEnd);
      EXPECT_EQ(pooled[i].nMatch, serial[i].nMatch);
      EXPECT_EQ(pooled[i].nMismatch, serial[i].nMismatch);
      EXPECT_EQ(pooled[i].maxGap, serial[i].maxGap);
    }
  }
}

TEST(SequenceMatches, ShortSequencesAlwaysMatch) {
  const std::string a(19, 'A'), c(19, 'C');
  EXPECT_TRUE(sequenceMatches(a, c.data(), 19));
  const std::string s = randomBases(20, 3), t = randomBases(20, 4);
  EXPECT_TRUE(sequenceMatches(s, s.data(), 20));
  EXPECT_FALSE(sequenceMatches(s, std::string(20, s[0] == 'A' ? 'C' : 'A').data(), 20));
  EXPECT_FALSE(sequenceMatches(s, t.data(), 20));
}

TEST(MatchesBreakendSequence, EndAndStartAnchoredCoverage) {
  const std::string hap = randomBases(100, 5);
  const std::string tail = hap.substr(40), head = hap.substr(0, 60);
  EXPECT_TRUE(matchesBreakendSequence(hap, tail.data(), 60, false, true));
  EXPECT_FALSE(matchesBreakendSequence(hap, tail.data(), 60, true, false));
  EXPECT_TRUE(matchesBreakendSequence(hap, head.data(), 60, true, false));
  EXPECT_FALSE(matchesBreakendSequence(hap, head.data(), 60, false, true));
}

const std::string kHap = randomBases(25, 21), kAlt = randomBases(25, 22);

TEST(ClipPairMatchesBreakend, BothSidesOfTheOffsetAgainstTheSequences) {
  Reads reads({kHap + kAlt, reverseComplement(kHap + kAlt)});
  EXPECT_TRUE(clipPairMatchesBreakend(reads[0], 25, false, kHap, kAlt, true));
  // Swapped sequences fail; reversed, the other record's bases agree.
  EXPECT_FALSE(clipPairMatchesBreakend(reads[0], 25, false, kAlt, kHap, true));
  EXPECT_TRUE(clipPairMatchesBreakend(reads[1], 25, true, kHap, kAlt, true));
  // A piece running past either end of the read.
  EXPECT_FALSE(clipPairMatchesBreakend(reads[0], 25, false, kHap, kAlt + "ACGTA", true));
  EXPECT_FALSE(clipPairMatchesBreakend(reads[0], 25, false, "ACGTA" + kHap, kAlt, true));
  // Nothing to compare: a match.
  EXPECT_TRUE(clipPairMatchesBreakend(reads[0], 25, false, "", "", true));
}

TEST(ClipMatchesBreakend, OffsetsCountTheLeadingHardClip) {
  Reads clipped({kHap + kAlt}, "10H50M");
  EXPECT_TRUE(clipMatchesBreakend(clipped[0], 35, kHap, kAlt, true));
  EXPECT_TRUE(clipMatchesBreakend(clipped[0], 35, kAlt, kHap, false));
  EXPECT_FALSE(clipMatchesBreakend(clipped[0], 5, kHap, kAlt, true));
  EXPECT_FALSE(clipMatchesBreakend(clipped[0], 61, kHap, kAlt, true));
}

}  // namespace
