// Consensuses of a target window from known indels and from reads, the
// left-alignment of a single indel, and the new alignment of a read placed
// on a consensus.
#include "algo/realign/consensus.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "support/record_builder.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

std::string cigarOf(const Cigar& c) { return cigarText(static_cast<int>(c.size()), c.data()); }

std::string header() { return "@SQ\tSN:c1\tLN:100000\n"; }

std::string row(int pos, const std::string& cigar, const std::string& seq) {
  return "r\t0\tc1\t" + std::to_string(pos) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t*\n";
}

TEST(ConsensusTest, KnownIndelsEditTheWindow) {
  const std::string window = samrun::bases(200, 7);
  struct Case {
    const char* name;
    int refLength;
    std::string alt;
    const char* cigar;
    size_t seqLength;
  } cases[] = {
      {"deletion ACT>A", 3, window.substr(40, 1), "41M2D157M", 198},
      {"insertion A>AGG", 1, window.substr(40, 1) + "GG", "41M2I159M", 202},
      {"deletion at the window end", 3, window.substr(197, 1), "198M2D", 198},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Locus start = std::string(c.name).find("end") != std::string::npos ? 1197 : 1040;
    Consensus k;
    createConsensus(window, 1000, start, c.refLength, c.alt.c_str(), k);
    EXPECT_EQ(cigarOf(k.cigar), c.cigar);
    EXPECT_EQ(k.seq.size(), c.seqLength);
    EXPECT_EQ(k.startOffset, 0);
    const size_t off = start - 1000;
    EXPECT_EQ(k.seq, window.substr(0, off) + c.alt + (off + c.refLength < 200 ? window.substr(off + c.refLength) : ""));
  }
  Consensus k;
  EXPECT_THROW(createConsensus(window, 1000, 1040, 2, "AC", k), RuntimeError);
}

TEST(ConsensusTest, ReadsWithOneIndelGiveAConsensus) {
  const std::string w = samrun::bases(200, 11);
  // Window at 1000 (0-based); the reads start at offset 10 (1-based 1011).
  struct Case {
    const char* name;
    std::string seq;
    const char* cigar;
    bool made;
    std::string expected;
  } cases[] = {
      {"deletion of 2", w.substr(10, 30) + w.substr(42, 40), "30M2D40M", true, w.substr(0, 40) + w.substr(42)},
      {"insertion of 2", w.substr(10, 30) + "TT" + w.substr(40, 40), "30M2I40M", true,
       w.substr(0, 40) + "TT" + w.substr(40)},
      {"two indels", w.substr(10, 10) + w.substr(21, 10) + w.substr(32, 10), "10M1D10M1D10M", false, ""},
      {"N inside the insertion", w.substr(10, 30) + "NA" + w.substr(40, 40), "30M2I40M", false, ""},
      {"no indel", w.substr(10, 70), "70M", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(header() + row(1011, c.cigar, c.seq));
    AlignedRead a(reads.reads[0].get(), 0, 0);
    a.setCigarFromRead();
    Consensus k;
    ASSERT_EQ(consensusFromRead(w, 1000, a, k), c.made);
    if (!c.made) continue;
    EXPECT_EQ(k.startOffset, 10);
    EXPECT_EQ(k.seq, c.expected);
  }
}

TEST(ConsensusTest, LeftAlignMovesTheIndelToTheStartOfItsRepeat) {
  struct Case {
    const char* name;
    std::string ref;
    std::string seq;
    const char* cigar;
    const char* expected;
  } cases[] = {
      // A run of five A at 4..8; the read lacks one of them.
      {"homopolymer deletion", "GACTAAAAAGCTAG", "GACTAAAAGCTAG", "8M1D5M", "4M1D9M"},
      {"deletion already leftmost", "GACTAAAAAGCTAG", "GACTAAAAGCTAG", "4M1D9M", "4M1D9M"},
      {"dinucleotide repeat deletion", "TTCACACAGG", "TTCACAGG", "6M2D2M", "2M2D6M"},
      {"deletion after the first base moves once at most", "AAACGTA", "AACGTA", "1M1D5M", "1D6M"},
      {"insertion extending a run", "GACTAAAGCT", "GACTAAAAGCT", "7M1I3M", "4M1I6M"},
      {"insertion of other bases stays", "GACTAAAGCT", "GACTAAACGCT", "7M1I3M", "7M1I3M"},
      {"two indels: unchanged", "GACTAAAAAGCTAG", "GACTAAAGCTAGG", "5M1D3M1D4M1I", "5M1D3M1D4M1I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cigar out;
    leftAlignIndel(testrec::parse_cigar(c.cigar), c.ref.data(), static_cast<int>(c.ref.size()), c.seq.data(),
                   static_cast<int>(c.seq.size()), 0, 0, out);
    EXPECT_EQ(cigarOf(out), c.expected);
  }
}

TEST(ConsensusTest, PlacementTurnsAnOffsetIntoANewAlignment) {
  const std::string w = samrun::bases(200, 3);
  Consensus del;
  createConsensus(w, 1000, 1040, 3, w.substr(40, 1).c_str(), del);  // 41M2D157M
  Consensus ins;
  createConsensus(w, 1000, 1040, 1, (w.substr(40, 1) + "GG").c_str(), ins);  // 41M2I159M
  Consensus bad;
  bad.cigar = testrec::parse_cigar("2D198M");
  struct Case {
    const char* name;
    const Consensus* k;
    const char* readCigar;
    int length;
    int offset;
    bool ok;
    const char* cigar;
    int newStart;
  } cases[] = {
      {"across the deletion", &del, "50M", 50, 20, true, "21M2D29M", 1020},
      {"across with soft clips", &del, "5S50M5S", 60, 20, true, "5S21M2D29M5S", 1020},
      {"ends before the deletion", &del, "30M", 30, 5, true, "", 1005},
      {"after the deletion", &del, "30M", 30, 60, true, "", -1},
      {"across the insertion", &ins, "50M", 50, 20, true, "21M2I27M", 1020},
      {"ends inside the insertion", &ins, "22M", 22, 20, true, "21M1I", 1020},
      {"starts inside the insertion", &ins, "30M", 30, 42, true, "1I29M", 1041},
      {"after the insertion", &ins, "30M", 30, 50, true, "", -1},
      {"unhandled consensus shape", &bad, "30M", 30, 5, false, "30M", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(header() + row(1001, c.readCigar, std::string(c.length, 'A')));
    int lead, trail;
    reads.reads[0]->getSoftClips(lead, trail);
    AlignedRead a(reads.reads[0].get(), lead, trail);
    a.newCigar = testrec::parse_cigar("30M");
    EXPECT_EQ(placeReadOnConsensus(*c.k, 1000, a, c.offset), c.ok);
    EXPECT_EQ(cigarOf(a.newCigar), c.cigar);
    EXPECT_EQ(a.newStart, c.newStart);
  }
}

}  // namespace
