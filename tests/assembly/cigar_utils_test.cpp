// CIGAR text, cutting, composition and left alignment.
#include "assembly/cigar_utils.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string text(const Cigar& c) { return CigarUtils::toString(c); }
Cigar parse(const char* s) { return CigarUtils::fromString(s); }

// Malformed text gives an empty CIGAR, never the part read before the error: 5M3 yields nothing,
// not 5M. Neighbours with the same operation merge, so 3M4M has one element. The largest accepted
// length is 268435455, which is 2^28 - 1.
TEST(CigarText, FromStringAcceptsOnlyWellFormedElements) {
  struct Case {
    const char* input;
    const char* expected;
    size_t elements;
  };
  const Case cases[] = {
      {"10M2I3M", "10M2I3M", 3},
      {"3M4M", "7M", 1},
      {"5S20M", "5S20M", 2},
      {"1M1I1D1N1S1H1P1=1X1B", "1M1I1D1N1S1H1P1=1X1B", 10},
      {"+5M", "5M", 1},
      {" 5M", "5M", 1},
      {"268435455M", "268435455M", 1},
      {"", "", 0},
      {"10", "", 0},
      {"M", "", 0},
      {"0M", "", 0},
      {"-5M", "", 0},
      {"5Q", "", 0},
      {"5M3", "", 0},
      {"5M ", "", 0},
      // Lengths the 28-bit field cannot hold, and one that wraps 32 bits to 1.
      {"268435456M", "", 0},
      {"300000000M", "", 0},
      {"4294967297M", "", 0},
      {"99999999999999999999999M", "", 0},
      {"5M4294967297I", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Cigar cigar = parse(c.input);
    // The element count is checked apart from the text, so that an unmerged or zero-length element
    // can't hide behind equal output.
    EXPECT_EQ(cigar.size(), c.elements);
    EXPECT_EQ(text(cigar), c.expected);
  }
  EXPECT_EQ(text(Cigar{}), "");
}

// The window is half open and counts query bases, not reference bases. A deletion uses no query
// base, so it sits between two of them and needs a rule at the window's edges.
TEST(CigarTrim, KeepsTheQueryWindowWithBoundaryDeletions) {
  struct Case {
    const char* cigar;
    int start, end;
    const char* expected;
  };
  // In 5M3D5M the deletion lies between query bases 4 and 5. Window 0-5 ends there and keeps it as
  // 5M3D, and window 5-10 begins there and keeps it as 3D5M. Window 6-10 starts past it and gets
  // 4M. An empty window, 3-3, gives an empty CIGAR.
  const Case cases[] = {
      {"5M3D5M", 0, 5, "5M3D"},  {"5M3D5M", 5, 10, "3D5M"}, {"4S10M", 2, 8, "2S4M"},
      {"5M3D5M", 6, 10, "4M"},   {"5M3D5M", 0, 10, "5M3D5M"},
      // A deletion behind a base cut off at the end is not the window's.
      {"5M3D5M", 0, 4, "4M"},    {"4M1X3D5M", 0, 4, "4M"},
      {"2M1I2M", 1, 4, "1M1I1M"}, {"3M2I3M", 3, 5, "2I"},   {"10M", 3, 3, ""},
      {"4M2D", 0, 4, "4M2D"},    {"2D4M", 0, 4, "2D4M"},    {"3=2X3=", 2, 6, "1=2X1="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " " + std::to_string(c.start) + "-" + std::to_string(c.end));
    Cigar cigar = parse(c.cigar);
    trimCigar(cigar, c.start, c.end);
    EXPECT_EQ(text(cigar), c.expected);
  }
}

// The read is aligned to the haplotype and the haplotype to the reference; composing the two gives
// the read's CIGAR on the reference. The offset counts haplotype bases, and the returned start
// counts reference bases from the haplotype's own start.
TEST(CigarCompose, ReadsOnHaplotypesGetReferenceCigars) {
  struct Case {
    const char* name;
    const char* read;
    const char* hap;
    int offset;
    const char* expected;
    int start;
  };
  // With 10M3I10M and offset 11, the read starts on the second inserted base: two inserted bases
  // remain, then four matches, giving 2I4M at reference 10. With 10M2D10M and offset 25, the
  // haplotype's 20 bases cover 22 reference bases, and the 5 bases beyond its end count as
  // matches, so the start is 22 + 5 = 27.
  const Case cases[] = {
      {"across a deletion", "10M", "10M2D10M", 5, "5M2D5M", 5},
      {"after a deletion", "10M", "10M2D10M", 10, "10M", 12},
      {"across an insertion", "10M", "10M3I10M", 8, "2M3I5M", 8},
      {"starting inside an insertion", "6M", "10M3I10M", 11, "2I4M", 10},
      {"beyond the haplotype", "5M", "10M2D10M", 25, "5M", 27},
      {"over the haplotype's end", "10M", "10M", 5, "10M", 5},
      {"leading read deletion", "2D8M", "20M", 0, "8M", 2},
      {"read clip and insertion", "3S4M2I4M", "20M", 1, "3S4M2I4M", 1},
      {"read deletion on inserted bases", "5M3D5M", "5M3I5M", 0, "10M", 0},
      {"read deletion on a deletion", "5M1D5M", "6M2D6M", 0, "5M3D5M", 0},
      {"read =/X past the end", "4=2X", "5M", 0, "5M1X", 0},
      {"haplotype clips", "10M", "2S8M", 0, "2I8M", 0},
      {"skipped haplotype bases", "6M", "3M4N3M", 0, "6M", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cigar out;
    EXPECT_EQ(CigarUtils::composeCigars(parse(c.read), parse(c.hap), out, c.offset), c.start);
    EXPECT_EQ(text(out), c.expected);
  }
  Cigar untouched = parse("3M");
  // An empty read leaves the output as it was, but the start is still mapped: offset 12 lies
  // behind the 2-base deletion, so it becomes 14.
  EXPECT_EQ(CigarUtils::composeCigars(Cigar{}, parse("10M2D10M"), untouched, 12), 14);
  EXPECT_EQ(text(untouched), "3M");
}

// An indel moves left one base at a time while the alignment stays equivalent. In the first case
// the deletion after ACAA passes two As and stops at the C, so 4M1D4M becomes 2M1D6M.
TEST(CigarLeftAlign, IndelsMoveToTheLeftEndOfTheirRepeat) {
  struct Case {
    const char* name;
    const char* ref;
    const char* read;
    const char* cigar;
    bool checkRefBases;
    const char* expected;
  };
  // The two ACGAGTCC cases differ only in the reference check. The inserted A can pass read base
  // 3, which matches the reference A. Read base 2 is also an A but faces a G, so the checked run
  // stops at 3M1I5M and the unchecked one goes on to 2M1I6M.
  const Case cases[] = {
      {"deletion in a homopolymer", "ACAAAAGTC", "ACAAAGTC", "4M1D4M", false, "2M1D6M"},
      {"clip before the indel", "ACAAAAGTC", "GGACAAAGTC", "2S4M1D4M", false, "2S4M1D4M"},
      {"insertion in a homopolymer", "ACAAAGTC", "ACAAAAGTC", "4M1I4M", false, "2M1I6M"},
      {"insertion checked against reference", "ACGAGTCC", "ACAAAGTCC", "4M1I4M", true, "3M1I5M"},
      {"insertion unchecked", "ACGAGTCC", "ACAAAGTCC", "4M1I4M", false, "2M1I6M"},
      {"deletion to the read start", "AAAAACGT", "AAACGT", "3M2D3M", false, "2D6M"},
      {"dinucleotide repeat", "ACACACGT", "ACACGT", "4M2D2M", false, "2D6M"},
      {"trinucleotide repeat", "TCAGCAGCATT", "TCAGCATT", "6M3D2M", false, "1M3D7M"},
      {"deletion at the read start", "ACGTACGT", "CGTACGT", "1D7M", false, "1D7M"},
      {"insertion at the read start", "ACGTACGT", "AACGTACGT", "1I8M", false, "1I8M"},
      {"insertion at the read end", "ACGTACGT", "ACGTACGTT", "8M1I", false, "7M1I1M"},
      {"adjacent insertion and deletion", "ACCCGTT", "ACCCGTT", "3M1I1D3M", false, "1M1I2M1D3M"},
      {"two deletions", "GAAAGTTTC", "GAAGTTC", "3M1D3M1D1M", false, "1M1D3M1D3M"},
      {"no repeat", "ACGTACGT", "ACGACGT", "3M1D4M", false, "3M1D4M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ref = c.ref, read = c.read;
    Cigar out;
    CigarUtils::leftAlignCigarSequentially(parse(c.cigar), ref.data(), ref.size(), read.data(),
                                           read.size(), 0, 0, out, c.checkRefBases);
    EXPECT_EQ(text(out), c.expected);
    // In place, as the haplotype CIGAR calculation calls it.
    Cigar same = parse(c.cigar);
    // Input and output are one object here, so the result must not depend on elements that writing
    // has already replaced.
    CigarUtils::leftAlignCigarSequentially(same, ref.data(), ref.size(), read.data(), read.size(),
                                           0, 0, same, c.checkRefBases);
    EXPECT_EQ(text(same), c.expected);
  }
}

TEST(CigarLeftAlign, StartsAtTheGivenIndexes) {
  const std::string ref = "TTTTACAAAAGTC", read = "GGACAAAGTC";
  Cigar out;
  // Starting at reference 4 and read 2 skips TTTT and GG. What remains is the first homopolymer
  // case, so the answer must be the same.
  CigarUtils::leftAlignCigarSequentially(parse("4M1D4M"), ref.data(), ref.size(), read.data(),
                                         read.size(), 4, 2, out, false);
  EXPECT_EQ(text(out), "2M1D6M");
}

// Random alignments over a two-letter alphabet, so that repeats abound.
struct RandomAlignment {
  std::string ref, read;
  Cigar cigar;
};

RandomAlignment randomAlignment(std::mt19937& rng) {
  RandomAlignment a;
  auto base = [&] { return "AC"[rng() % 2]; };
  const int elements = 1 + int(rng() % 6);
  for (int e = 0; e < elements; ++e) {
    // The first and last elements are matches, so each indel has aligned bases on both sides. The
    // draw 0 to 2 maps to htslib's codes for match, insertion and deletion.
    const uint32_t op = e == 0 || e == elements - 1 ? BAM_CMATCH : uint32_t(rng() % 3);
    const uint32_t len = 1 + rng() % 5;
    for (uint32_t i = 0; i < len; ++i) {
      if (op != BAM_CINS) a.ref += base();
      // The reference base has just been appended, so back() is the base this read base aligns to.
      // One time in eight a fresh letter is drawn instead, which may still be the same one.
      if (op == BAM_CMATCH) a.read += rng() % 8 ? a.ref.back() : base();
      if (op == BAM_CINS) a.read += base();
    }
    cigar_append(a.cigar, op, len);
  }
  return a;
}

// Counts unequal pairs in match elements only; inserted and deleted bases just move the indexes.
// The CIGAR must not consume more than either string holds, as the indexes aren't checked.
int mismatches(const Cigar& cigar, const std::string& ref, const std::string& read) {
  int n = 0;
  size_t r = 0, q = 0;
  for (uint32_t w : cigar) {
    for (uint32_t i = 0; i < bam_cigar_oplen(w); ++i) {
      if (bam_cigar_op(w) == BAM_CMATCH && ref[r] != read[q]) ++n;
      if (cigar_consumes_ref(bam_cigar_op(w))) ++r;
      if (cigar_consumes_query(bam_cigar_op(w))) ++q;
    }
  }
  return n;
}

TEST(CigarLeftAlign, KeepsLengthsAndMismatchesOnRandomAlignments) {
  std::mt19937 rng(17);
  for (int t = 0; t < 5000; ++t) {
    const RandomAlignment a = randomAlignment(rng);
    SCOPED_TRACE(a.ref + " " + a.read + " " + text(a.cigar));
    Cigar out;
    CigarUtils::leftAlignCigarSequentially(a.cigar, a.ref.data(), a.ref.size(), a.read.data(),
                                           a.read.size(), 0, 0, out, true);
    // The lengths are asserted first because a failure ends the test there, before mismatches
    // could index past the strings with a wrong CIGAR.
    ASSERT_EQ(cigar_ref_length(out), cigar_ref_length(a.cigar));
    ASSERT_EQ(cigar_query_length(out), cigar_query_length(a.cigar));
    ASSERT_EQ(mismatches(out, a.ref, a.read), mismatches(a.cigar, a.ref, a.read));
  }
}

// A random CIGAR over the given query length.
Cigar randomCigar(std::mt19937& rng, int queryLen, bool clips) {
  Cigar c;
  int left = queryLen;
  // The clip takes one or two bases and needs more than two, so the loop below has at least one
  // base left to place.
  if (clips && rng() % 4 == 0 && left > 2) {
    const int s = 1 + int(rng() % 2);
    cigar_append(c, BAM_CSOFT_CLIP, s);
    left -= s;
  }
  while (left > 0) {
    const uint32_t pick = rng() % 6;
    const uint32_t op = pick < 3 ? BAM_CMATCH : pick == 3 ? BAM_CINS : pick == 4 ? BAM_CDEL : BAM_CDIFF;
    const int len = 1 + int(rng() % 6);
    // A deletion uses up no query bases, so the remaining count stays. The loop therefore ends
    // after a match, insertion or mismatch element, and the CIGAR doesn't end in a deletion.
    if (op == BAM_CDEL) {
      cigar_append(c, op, len);
      continue;
    }
    // Capping the last element keeps the total at exactly queryLen, which the composition test
    // relies on.
    const int take = std::min(len, left);
    cigar_append(c, op, take);
    left -= take;
  }
  return c;
}

TEST(CigarCompose, ComposedCigarConsumesExactlyTheReadsBases) {
  std::mt19937 rng(5);
  for (int t = 0; t < 5000; ++t) {
    const int hapLen = 1 + int(rng() % 60), readLen = 1 + int(rng() % 30);
    const Cigar hap = randomCigar(rng, hapLen, true), read = randomCigar(rng, readLen, true);
    // The offset can reach hapLen + 4, so some reads begin past the haplotype's last base.
    const int offset = int(rng() % (hapLen + 5));
    SCOPED_TRACE(text(read) + " on " + text(hap) + " at " + std::to_string(offset));
    Cigar out;
    const int start = CigarUtils::composeCigars(read, hap, out, offset);
    ASSERT_EQ(cigar_query_length(out), readLen);
    ASSERT_GE(start, 0);
  }
}

}  // namespace
