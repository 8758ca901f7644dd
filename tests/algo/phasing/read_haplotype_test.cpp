// Read event threads from hand-written SAM reads: which events a read
// spans, the base and quality it shows at each, and ('N', 10) where it
// spans an event without an aligned base; the reference blocks of a read.
#include "algo/phasing/read_haplotype.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "support/sam_reads.h"

namespace {

using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

// A read of chr1 at the 1-based position with this CIGAR; its bases are
// the letters of "ACGT" in turn and its qualities count up from 20, so a
// pair names the query offset it came from.
std::string row(int pos1, const std::string& cigar, int queryLength) {
  std::string seq, qual;
  for (int i = 0; i < queryLength; ++i) {
    seq += "ACGT"[i % 4];
    qual += static_cast<char>(33 + 20 + i % 40);
  }
  return "r\t0\tchr1\t" + std::to_string(pos1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\n";
}

std::pair<uint8_t, uint8_t> at(int queryOffset) {
  return {static_cast<uint8_t>("ACGT"[queryOffset % 4]), static_cast<uint8_t>(20 + queryOffset % 40)};
}

const std::pair<uint8_t, uint8_t> kNoBase{'N', 10};

TEST(ReadEvtThread, RefBlocksJoinAlignedRunsAcrossInsertionsOnly) {
  using B = PHASER::RefBlock;
  struct Case {
    const char* name;
    std::string row;
    std::vector<B> blocks;
  };
  const Case cases[] = {
      {"clips cover nothing", row(101, "3S20M4S", 27), {{100, 120, false}}},
      {"an insertion joins its neighbours", row(101, "15M2I10M", 27), {{100, 125, false}}},
      {"a deletion parts them", row(101, "5M4D6M", 11), {{100, 105, false}, {105, 109, true}, {109, 115, false}}},
      {"a reference skip is a gap", row(101, "10M50N10M", 20), {{100, 110, false}, {160, 170, false}}},
      {"= and X runs are one", row(101, "2H4=1X5=3H", 10), {{100, 110, false}}},
      {"insertion next to a deletion", row(101, "4M2I3D4M1I2M", 13),
       {{100, 104, false}, {104, 107, true}, {107, 113, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads("@SQ\tSN:chr1\tLN:1000\n" + c.row);
    std::vector<B> got{{1, 2, true}};  // replaced, not appended to
    PHASER::readRefBlocks(*reads.reads.front(), got);
    EXPECT_EQ(got, c.blocks);
  }
}

TEST(ReadEvtThread, EventsSpannedAndTheBasesAtThem) {
  struct Case {
    const char* name;
    std::string row;
    std::vector<uint32_t> events;
    size_t s, e;
    Pairs pairs;
  };
  const Case cases[] = {
      {"blocks [100,150) and [160,200), events in both and in the gap", row(101, "50M10D40M", 90), {120, 155, 170},
       0, 3, {at(20), kNoBase, at(60)}},
      {"an event at pos is in, one at end is out", row(101, "50M", 50), {50, 100, 149, 150}, 1, 3,
       {at(0), at(49)}},
      {"soft clips lie outside the span", row(101, "5S45M5S", 55), {98, 100, 144, 145, 147}, 1, 3,
       {at(5), at(49)}},
      {"inserted bases never land on an event", row(101, "20M5I30M", 55), {119, 120, 121}, 0, 3,
       {at(19), at(25), at(26)}},
      {"a reference skip is spanned without a base", row(101, "10M100N10M", 20), {105, 150, 215}, 0, 3,
       {at(5), kNoBase, at(15)}},
      {"no event in the span", row(101, "50M", 50), {10, 150, 300}, 1, 1, {}},
      {"no events at all", row(101, "50M", 50), {}, 0, 0, {}},
  };
  // A read that has decoded its bases gives the same pairs as one read
  // from its packed record.
  for (const Case& c : cases) {
    for (bool decoded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (decoded ? ", decoded" : ", packed"));
      samtext::SamReads reads("@SQ\tSN:chr1\tLN:1000\n" + c.row);
      Read* r = reads.reads.front().get();
      if (decoded) r->getBases();
      for (bool asDeque : {false, true}) {
        PHASER::ReadEvtThread t;
        if (asDeque)
          PHASER::getReadEvtThread(r, std::deque<uint32_t>(c.events.begin(), c.events.end()), t);
        else
          PHASER::getReadEvtThread(r, c.events, t);
        EXPECT_EQ(t.read, r);
        EXPECT_STREQ(t.name, "r");
        EXPECT_EQ(t.pos, 100u);
        EXPECT_EQ(t.end, r->end);
        EXPECT_EQ(t.len, r->len);
        EXPECT_EQ(t.iEvt_s, c.s);
        EXPECT_EQ(t.iEvt_e, c.e);
        EXPECT_EQ(t.basequals, c.pairs);
      }
    }
  }
}

}  // namespace
