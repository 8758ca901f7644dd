// Cutting reads at N operations into exon pieces, the hard clips that stand
// for the rest of the read, and the overhang clipping against a junction
// and the reference, on hand-written reads.
#include "algo/rna/junction_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "algo/rna/rna_split_reads_at_junction.h"
#include "reads/read.h"
#include "sam/bam_record.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

const std::string kHeader = "@SQ\tSN:chr1\tLN:5000\n";

std::string bases_of(Read& r) { return std::string(reinterpret_cast<const char*>(r.getBases()), r.len); }
std::string quals_of(const Read& r) {
  std::string s;
  for (int i = 0; i < r.len; ++i) s += static_cast<char>(r.quals[i] + 33);
  return s;
}
std::string tag_text(const Read& r, const char tag[2]) {
  const BAMRead& b = dynamic_cast<const BAMRead&>(r);
  const uint8_t* v = bam_aux_find(&b.bam, tag);
  return v ? std::string(reinterpret_cast<const char*>(v + 1)) : "<none>";
}
// "POS CIGAR" with the 1-based position.
std::string placed(const Read& r) { return std::to_string(r.pos + 1) + " " + read_cigar_string(r); }

TEST(JunctionSplit, PiecesCoverTheSegmentsWithClipsForTheRest) {
  struct Case {
    const char* name;
    const char* cigar;
    std::vector<std::string> pieces;  // "POS CIGAR" of each piece
    std::vector<std::pair<int, int>> query;  // the query range of each piece
  };
  const Case cases[] = {
      {"one junction", "10M100N10M", {"1000 10M110H", "1110 110H10M"}, {{0, 10}, {10, 20}}},
      {"soft clips on both ends", "5S20M100N30M5S", {"1000 5S20M135H", "1120 125H30M5S"}, {{0, 25}, {25, 60}}},
      {"two junctions", "5M50N5M60N5M", {"1000 5M120H", "1055 55H5M65H", "1120 120H5M"}, {{0, 5}, {5, 10}, {10, 15}}},
      {"deletion inside a segment", "10M5D5M100N10M", {"1000 10M5D5M110H", "1120 120H10M"}, {{0, 15}, {15, 25}}},
      // A deletion next to the junction is folded into the clip; the piece
      // after it starts where its bases do.
      {"deletion after the junction", "10M100N5D10M", {"1000 10M115H", "1115 115H10M"}, {{0, 10}, {10, 20}}},
      {"deletion before the junction", "10M5D100N10M", {"1000 10M115H", "1115 115H10M"}, {{0, 10}, {10, 20}}},
      {"insertion kept in its piece", "4M2I4M100N10M", {"1000 4M2I4M110H", "1108 108H10M"}, {{0, 10}, {10, 20}}},
      {"hard clip in front", "3H10M100N10M", {"1000 3H10M110H", "1110 110H10M"}, {{0, 10}, {10, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> ops = testrec::parse_cigar(c.cigar);
    int qlen = 0;
    for (uint32_t w : ops) qlen += (bam_cigar_type(bam_cigar_op(w)) & 1) ? int(w >> 4) : 0;
    const std::string seq = samrun::bases(qlen, 7);
    std::string qual;
    for (int i = 0; i < qlen; ++i) qual += static_cast<char>('5' + i % 30);
    samtext::SamReads reads(kHeader + "r1\t99\tchr1\t1000\t255\t" + c.cigar + "\t=\t1500\t700\t" + seq + "\t" + qual +
                            "\tRG:Z:g1\tNH:i:1\tPG:Z:aligner");
    Read* read = reads.reads[0].get();
    std::deque<SplitPiece> out;
    split_read(read, out, 0, 5000, nullptr);
    ASSERT_EQ(out.size(), c.pieces.size());
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(i);
      Read& p = *out[i].read;
      EXPECT_TRUE(out[i].owned());
      EXPECT_EQ(placed(p), c.pieces[i]);
      auto [qb, qe] = c.query[i];
      EXPECT_EQ(bases_of(p), seq.substr(qb, qe - qb));
      EXPECT_EQ(quals_of(p), qual.substr(qb, qe - qb));
      EXPECT_STREQ(p.name, "r1");
      EXPECT_EQ(p.flag, 99);
      EXPECT_EQ(p.mapq, 255);
      EXPECT_EQ(p.mtid, 0);
      EXPECT_EQ(p.mpos, 1499);
      EXPECT_EQ(p.isize, 700);
      EXPECT_EQ(tag_text(p, "RG"), "g1");
      EXPECT_EQ(tag_text(p, "PG"), "aligner");  // dropped only on the way out
      EXPECT_EQ(p.rg, read->rg);
      EXPECT_EQ(out[i].readLength, qe - qb);
      EXPECT_EQ(out[i].clipEnd, out[i].unclippedEnd);
    }
  }
}

TEST(JunctionSplit, ReadWithoutSkipIsItsOwnPiece) {
  samtext::SamReads reads(kHeader + "plain\t0\tchr1\t1000\t60\t3S17M\t*\t0\t0\t" + samrun::bases(20, 3) + "\t*\n" +
                          "unmapped\t4\tchr1\t1000\t0\t*\t*\t0\t0\tACGT\t*\n");
  for (auto& r : reads.reads) {
    SCOPED_TRACE(r->name);
    std::deque<SplitPiece> out;
    // Outside the window too: the caller judges where it goes.
    split_read(r.get(), out, 3000, 4000, nullptr);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].read, r.get());
    EXPECT_FALSE(out[0].owned());
    out[0].applyClip();
    EXPECT_EQ(out[0].read, r.get());
  }
  std::deque<SplitPiece> out;
  split_read(reads.reads[0].get(), out, 0, 5000, nullptr);
  EXPECT_EQ(out[0].unclippedStart, 999 - 3);
  EXPECT_EQ(out[0].unclippedEnd, 999 + 17);
}

// The window keeps the segments that reach into it, and the context only
// the junctions that do.
TEST(JunctionSplit, WindowSelectsSegmentsAndJunctions) {
  samtext::SamReads reads(kHeader + "r\t0\tchr1\t1001\t60\t10M100N10M200N10M\t*\t0\t0\t" + samrun::bases(30, 5) +
                          "\t*\n");
  struct Case {
    int winStart, winEnd;
    std::vector<std::string> pieces;
    int junctions;
  };
  const Case cases[] = {
      {0, 5000, {"1001 10M320H", "1111 110H10M210H", "1321 320H10M"}, 2},
      {1050, 1200, {"1111 110H10M210H"}, 2},
      {1121, 1320, {}, 1},  // only the second intron
      {1325, 2000, {"1321 320H10M"}, 0},
      {0, 1000, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.winStart) + "-" + std::to_string(c.winEnd));
    JunctionContext context;
    std::deque<SplitPiece> unused;
    split_read(reads.reads[0].get(), unused, c.winStart, c.winEnd, &context);
    EXPECT_TRUE(unused.empty());
    std::vector<std::string> got;
    for (const SplitPiece& p : context.pieces) got.push_back(placed(*p.read));
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(static_cast<int>(context.junctionsByStart.size()), c.junctions);
    EXPECT_EQ(context.junctionsByEnd.size(), context.junctionsByStart.size());
  }
}

// The insertion and deletion qualities follow the bases into the pieces, so
// that each piece's per-base tags match its sequence.
TEST(JunctionSplit, GapQualityTagsAreCutWithTheBases) {
  const std::string bi = "ABCDEFGHIJKLMNOPQRST", bd = "abcdefghijklmnopqrst";
  samtext::SamReads reads(kHeader + "r\t0\tchr1\t1001\t60\t10M100N10M\t*\t0\t0\t" + samrun::bases(20, 9) +
                          "\t*\tBI:Z:" + bi + "\tBD:Z:" + bd + "\tXA:Z:keep");
  std::deque<SplitPiece> out;
  split_read(reads.reads[0].get(), out, 0, 5000, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(tag_text(*out[0].read, "BI"), bi.substr(0, 10));
  EXPECT_EQ(tag_text(*out[1].read, "BD"), bd.substr(10));
  EXPECT_EQ(tag_text(*out[1].read, "XA"), "keep");
  EXPECT_EQ(std::string(out[1].read->getInsertionQuals()), bi.substr(10));
}

// A reference of pseudo-random bases, a read that makes the junction
// [1030, 1230) and one read that may overhang into it.
class Overhang : public testing::Test {
 protected:
  const std::string ref = samrun::bases(5000, 11);
  static constexpr int kA = 1030, kB = 1230;

  std::string junctionRead() const {
    return "j\t0\tchr1\t1001\t60\t30M200N30M\t*\t0\t0\t" + ref.substr(1000, 30) + ref.substr(kB, 30) + "\t*\n";
  }
  // A read of the reference at [start, start + length) with the given
  // 0-based offsets changed.
  std::string testRead(int start, int length, const std::vector<int>& changed, const std::string& cigar = "") const {
    std::string seq = ref.substr(start, length);
    for (int i : changed) seq[i] = seq[i] == 'A' ? 'C' : 'A';
    return "t\t0\tchr1\t" + std::to_string(start + 1) + "\t60\t" +
           (cigar.empty() ? std::to_string(length) + "M" : cigar) + "\t*\t0\t0\t" + seq + "\t*\n";
  }
  // The test read's piece after splitting both reads in the given order.
  std::string run(const std::string& test, bool junctionFirst, int maxBases = 40, int refEnd = 5000) {
    samtext::SamReads reads(kHeader + (junctionFirst ? junctionRead() + test : test + junctionRead()));
    JunctionContext context;
    context.overhang_max_bases = maxBases;
    context.refBases = ref.data();
    context.refStart = 0;
    context.refEnd = refEnd;
    std::deque<SplitPiece> unused;
    for (auto& r : reads.reads) split_read(r.get(), unused, 0, 5000, &context);
    for (SplitPiece& p : context.pieces) {
      if (std::string(p.read->name) != "t") continue;
      p.applyClip();
      const std::string seq = bases_of(*p.read);
      return placed(*p.read) + " " + seq;
    }
    return "<none>";
  }
};

TEST_F(Overhang, ClipsExactlyTheEndsThatDisagreeWithTheReference) {
  struct Case {
    const char* name;
    std::string read;
    std::string expected;  // "POS CIGAR" of the test read's piece
    int maxBases = 40;
  };
  const Case cases[] = {
      {"3-base tail, all matching", testRead(1013, 20, {}), "1014 20M"},
      {"3-base tail, 1 mismatch", testRead(1013, 20, {18}), "1014 20M"},
      {"3-base tail, 2 mismatches", testRead(1013, 20, {17, 19}), "1014 17M3H"},
      {"1-base tail that differs", testRead(1011, 20, {19}), "1012 19M1H"},
      {"1-base tail that matches", testRead(1011, 20, {}), "1012 20M"},
      {"mismatches before the junction only", testRead(1013, 20, {0, 1, 2}), "1014 20M"},
      {"3-base head, 2 mismatches", testRead(1227, 20, {0, 2}), "1231 3H17M"},
      {"3-base head, 1 mismatch", testRead(1227, 20, {1}), "1228 20M"},
      {"soft-clipped tail in the intron", testRead(1015, 20, {15, 16, 17}, "15M5S"), "1016 15M5H"},
      {"41-base tail", testRead(971, 100, {59, 60, 61, 62, 63, 64}), "972 100M"},
      {"41-base tail, limit raised", testRead(971, 100, {59, 60, 61, 62, 63, 64}), "972 59M41H", 41},
      {"40-base tail", testRead(970, 100, {60, 61, 62, 63}), "971 60M40H"},
      {"tail longer than half the read", testRead(1021, 20, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), "1022 20M"},
      {"read spanning the whole intron", testRead(1020, 260, {20, 21, 22}), "1021 260M"},
  };
  for (const Case& c : cases) {
    for (bool junctionFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (junctionFirst ? ", junction first" : ", junction after"));
      const std::string got = run(c.read, junctionFirst, c.maxBases);
      EXPECT_EQ(got.substr(0, got.find(' ', got.find(' ') + 1)), c.expected);
    }
  }
}

TEST_F(Overhang, ClippedPieceKeepsTheBasesBeforeTheJunction) {
  EXPECT_EQ(run(testRead(1013, 20, {17, 19}), true), "1014 17M3H " + ref.substr(1013, 17));
  EXPECT_EQ(run(testRead(1227, 20, {0, 2}), false), "1231 3H17M " + ref.substr(1230, 17));
}

TEST_F(Overhang, NoClipWhereTheReferenceWindowEnds) {
  EXPECT_EQ(run(testRead(1013, 20, {17, 19}), true, 40, 1032), "1014 20M " + [&] {
    std::string s = ref.substr(1013, 20);
    for (int i : {17, 19}) s[i] = s[i] == 'A' ? 'C' : 'A';
    return s;
  }());
}

// Clip ranges that cut through insertions and deletions: the clips stand
// for reference distance, so cut deletions add to them and cut insertions
// do not.
TEST(ClippedRead, CutsThroughGapsKeepTheClipsInReferenceTerms) {
  struct Case {
    const char* name;
    const char* cigar;
    int cutStart, cutEnd;  // unclipped positions cut at each end
    const char* expected;  // "POS CIGAR"
    std::pair<int, int> query;
  };
  const Case cases[] = {
      {"tail over a deletion", "15M2D5M", 0, 5, "101 15M7H", {0, 15}},
      {"head into an insertion", "3M2I15M", 4, 0, "104 3H1I15M", {4, 20}},
      {"head up to a deletion", "5M2D10M", 5, 0, "108 7H10M", {5, 15}},
      {"head through soft clip", "5S20M", 3, 0, "101 3H2S20M", {3, 25}},
      {"head past soft clip", "5S20M", 8, 0, "104 8H17M", {8, 25}},
      {"both ends", "20M", 2, 3, "103 2H15M3H", {2, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> ops = testrec::parse_cigar(c.cigar);
    int qlen = 0;
    for (uint32_t w : ops) qlen += (bam_cigar_type(bam_cigar_op(w)) & 1) ? int(w >> 4) : 0;
    const std::string seq = samrun::bases(qlen, 13);
    samtext::SamReads reads(kHeader + "r\t16\tchr1\t101\t60\t" + c.cigar + "\t*\t0\t0\t" + seq + "\t*");
    SplitPiece piece(reads.reads[0].get(), nullptr);
    piece.clipStart = piece.unclippedStart + c.cutStart;
    piece.clipEnd = piece.unclippedEnd - c.cutEnd;
    piece.applyClip();
    ASSERT_TRUE(piece.owned());
    EXPECT_EQ(placed(*piece.read), c.expected);
    EXPECT_EQ(bases_of(*piece.read), seq.substr(c.query.first, c.query.second - c.query.first));
    EXPECT_EQ(piece.read->flag, 16);
  }
}

TEST(ClippedRead, NothingToCutOrNothingLeftKeepsTheRead) {
  samtext::SamReads reads(kHeader + "r\t0\tchr1\t101\t60\t20M\t*\t0\t0\t" + samrun::bases(20, 1) + "\t*");
  Read* r = reads.reads[0].get();
  SplitPiece piece(r, nullptr);
  EXPECT_EQ(build_clipped_read(piece), nullptr);
  piece.clipStart = piece.clipEnd;
  EXPECT_EQ(build_clipped_read(piece), nullptr);
  piece.applyClip();
  EXPECT_EQ(piece.read, r);
}

TEST(StepHistogram, BinsOfRoundWidthFromZeroToTheLargestKey) {
  struct Case {
    StepHistogram hist;
    int32_t width;
    std::string text;
  };
  const Case cases[] = {
      {{}, 1, ""},
      {{{0, 7}}, 1, "0 7\n"},
      {{{0, 2}, {3, 4}, {5, 1}}, 1, "0 2\n1 0\n2 0\n3 4\n4 0\n5 1\n"},
      {{{9, 1}}, 1, "0 0\n1 0\n2 0\n3 0\n4 0\n5 0\n6 0\n7 0\n8 0\n9 1\n"},
      {{{1, 1}, {3, 2}, {30, 1}}, 2, ""},
      {{{3, 2}, {4, 1}, {50, 1}}, 5, ""},
      {{{110, 1}}, 10, ""},
      {{{190, 1}}, 10, ""},
      {{{1000, 1}}, 50, ""},
      {{{4000, 1}}, 200, ""},
  };
  for (const Case& c : cases) {
    const int32_t n = c.hist.empty() ? 0 : c.hist.rbegin()->first;
    SCOPED_TRACE(n);
    EXPECT_EQ(step_histogram_bin_width(n), c.width);
    const std::string text = format_step_histogram(c.hist);
    if (!c.text.empty() || c.hist.empty()) {
      EXPECT_EQ(text, c.text);
    }
    // One line per bin, every key counted once.
    if (!c.hist.empty()) {
      long lines = std::count(text.begin(), text.end(), '\n');
      EXPECT_EQ(lines, n / c.width + 1);
    }
  }
  StepHistogram h{{0, 3}, {3, 2}, {4, 1}, {37, 5}, {100, 1}};
  std::string expected;
  for (int b = 0; b <= 100; b += 5)
    expected += std::to_string(b) + " " + std::to_string(b == 0 ? 6 : b == 35 ? 5 : b == 100 ? 1 : 0) + "\n";
  EXPECT_EQ(format_step_histogram(h), expected);
}

}  // namespace
