// The calling stage's small helpers: reverse complements, oriented pieces
// of a read, the linked-indel test and the diagnostic texts of boundaries
// and breakends.
#include "algo/sv/longread/sv_call_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "assembly/cigar_utils.h"
#include "support/sam_reads.h"

namespace {

// The length must agree with the 30M of the records built from it.
const std::string kSeq = "ACGTTGCAACGGTACCATGAACGTTAGCAT";  // 30 bases

std::string samOf(const std::string& rows) { return "@SQ\tSN:chr1\tLN:100000\n" + rows; }

// Lower case comes out as upper case, and a letter outside ACGT becomes N in its mirrored place:
// "AXG" is read from the back as G, X, A and gives "CNT".
TEST(ReverseComplement, ComplementsEveryLetterAndMasksTheRest) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"ACGTN", "NACGT"}, {"acgtd", "NACGT"}, {"AXG", "CNT"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reverseComplement(c.in), c.out);
  }
}

// The piece starts at the offset when exactly one of `forward` and `reversed` is set, and
// otherwise ends just before it. For offset 10 and count 5 that means bases 10 to 14 or 5 to 9.
// `reversed` also reverse-complements the result. A piece may touch the read's end (25 + 5 = 30)
// but not pass it (26 + 5 = 31).
TEST(OrientedBases, CutsThePieceOnTheAskedSide) {
  samtext::SamReads r(samOf("r1\t0\tchr1\t101\t60\t30M\t*\t0\t0\t" + kSeq + "\t*\n"));
  const Read& read = *r.reads[0];
  const struct {
    const char* name;
    int offset, count;
    bool forward, reversed, ok;
    std::string out;
  } cases[] = {
      {"forward", 10, 5, true, false, true, kSeq.substr(10, 5)},
      {"reversed_takes_the_bases_before", 10, 5, true, true, true, reverseComplement(kSeq.substr(5, 5))},
      {"backward", 10, 5, false, false, true, kSeq.substr(5, 5)},
      {"backward_reversed", 10, 5, false, true, true, reverseComplement(kSeq.substr(10, 5))},
      {"up_to_the_end", 25, 5, true, false, true, kSeq.substr(25)},
      {"past_the_end", 26, 5, true, false, false, ""},
      {"before_the_start", 3, 5, false, false, false, ""},
      {"count_zero", 10, 0, true, false, true, ""},
      {"negative_count", 10, -1, true, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old content shows that a refused or empty piece still clears the output.
    std::string out = "stale";
    EXPECT_EQ(orientedBases(read, c.offset, c.count, c.forward, c.reversed, out), c.ok);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ClipBases, TakesTheOffsetsRangeInTheClipsOrientation) {
  samtext::SamReads r(samOf("r1\t0\tchr1\t101\t60\t30M\t*\t0\t0\t" + kSeq + "\t*\n"));
  AlignedClip c;
  c.rc.read = r.reads[0].get();
  c.rc.startOffset = 4;
  c.rc.endOffset = 12;
  std::string out;
  EXPECT_TRUE(clipBases(c, out));
  EXPECT_EQ(out, kSeq.substr(4, 8));
  // Here `reversed` keeps the same range, 4 up to but excluding 12, and only turns the bases,
  // whereas orientedBases also changes the side it cuts on.
  c.reversed = true;
  EXPECT_TRUE(clipBases(c, out));
  EXPECT_EQ(out, reverseComplement(kSeq.substr(4, 8)));
  // Equal offsets are a valid empty clip; an end before the start is refused.
  c.rc.endOffset = 4;
  EXPECT_TRUE(clipBases(c, out));
  EXPECT_EQ(out, "");
  c.rc.endOffset = 3;
  EXPECT_FALSE(clipBases(c, out));
  EXPECT_EQ(out, "");
}

// Both neighbours must reach the minimum, in either order: 5I3D passes at 3 but fails at 4 because
// of the 3D. Gaps with matches between them do not count, nor does a gap with no neighbour.
TEST(HasLinkedIndel, NeedsTwoNeighbouringGapsOfTheLength) {
  const struct {
    const char* cigar;
    int min;
    bool linked;
  } cases[] = {{"10M5I3D10M", 3, true}, {"10M5I3D10M", 4, false}, {"5I10M5D", 1, false},
               {"10M6D4I10M", 4, true}, {"7I", 1, false},         {"", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " " + std::to_string(c.min));
    EXPECT_EQ(hasLinkedIndel(CigarUtils::fromString(c.cigar), c.min), c.linked);
  }
}

// The second length includes hard-clipped bases: 5 + 400 + 3 = 408. A star marks a reversed end,
// and the sign before the lengths is the record's strand.
TEST(ReadBndText, ShowsStrandMirroringLengthsAndDistance) {
  samtext::SamReads r(samOf("r1\t0\tchr1\t101\t60\t5H400M3H\t*\t0\t0\t" + std::string(400, 'A') +
                            "\t*\n"
                            "r2\t16\tchr1\t101\t60\t400M\t*\t0\t0\t" +
                            std::string(400, 'C') + "\t*\n"));
  Read* r1 = r.reads[0].get();
  Read* r2 = r.reads[1].get();
  ReadBndPair same{{{r1, false, 1000, 100}, {r1, false, 1250, 350}}};
  EXPECT_EQ(readBndPairText(same), "r1+400/408(P1000/O100)<===>r1+400/408(P1250/O350) dist=250");
  // Reversing the first end turns the sign of the distance, while two different reads below give
  // 0.
  same.bnds[0].reversed = true;
  EXPECT_EQ(readBndPairText(same), "r1+*400/408(P1000/O100)<===>r1+400/408(P1250/O350) dist=-250");
  ReadBndPair two{{{r1, false, 1000, 100}, {r2, false, 1250, 350}}};
  EXPECT_EQ(readBndPairText(two), "r1+400/408(P1000/O100)<===>r2-400/400(P1250/O350) dist=0");
  // An end without a read prints NULL and zeros, keeps its star, and the pair gets no distance at
  // all.
  ReadBndPair half{{{nullptr, true, 0, 0}, {r2, false, 1250, 350}}};
  EXPECT_EQ(readBndPairText(half), "NULL*0/0(P0/O0)<===>r2-400/400(P1250/O350)");
}

TEST(IndelBndVarText, WritesBndhapOnlyWhenThereIsOne) {
  IndelBndVar v{"chr2", 1234, true, "A", "A]chr3:500]", "ACGT"};
  EXPECT_EQ(indelBndVarText(v), "chr2\t1234\tA\tA]chr3:500]\tBNDHAP=ACGT\t\n");
  // Empty allele texts are written as dots so the columns stay in place, and the tab before the
  // newline remains even without BNDHAP.
  IndelBndVar made{"chr2", 77, false, "", "", ""};
  EXPECT_EQ(indelBndVarText(made), "chr2\t77\t.\t.\t\n");
}

}  // namespace
