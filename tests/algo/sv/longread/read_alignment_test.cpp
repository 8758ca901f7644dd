// Read parsing: the CIGAR of one record becomes its gap-free pieces, with
// read offsets in sequencing orientation and reverse pieces swapped.
#include "algo/sv/longread/read_alignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"

namespace {

// The four coordinates of a piece, in a form that can be compared and printed, so that whole
// vectors can be checked with one EXPECT_EQ.
struct Seg {
  int32_t refStart, refEnd, readStart, readEnd;
  bool operator==(const Seg& o) const {
    return refStart == o.refStart && refEnd == o.refEnd && readStart == o.readStart && readEnd == o.readEnd;
  }
};

// Must stay in the namespace of `Seg`, where GoogleTest finds it by argument-dependent lookup to
// print a failed comparison.
std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "{" << s.refStart << "," << s.refEnd << "," << s.readStart << "," << s.readEnd << "}";
}

struct ParseCase {
  const char* name;
  const char* cigar;
  bool reverse;
  bool accepted;
  // Clipped bases count, hard clips too: 5H100M5H gives 110. Rejected rows are checked as well, so
  // "100S" still expects 100.
  int32_t readLength;
  std::vector<Seg> segments;
};

constexpr int32_t kStart = 1000;

// In the first row 10S moves the read offset to 10 and 100M ends the piece at 1100 and 110. The
// deletion moves only the reference, to 3100, and the last 20S brings the length to 230. In the
// reverse row the forward read range [130, 230) becomes [230 - 230, 230 - 130) = [0, 100), so the
// piece that is last on the reference comes first.
const ParseCase kCases[] = {
    {"deletion_splits", "10S100M2000D100M20S", false, true, 230,
     {{1000, 1100, 10, 110}, {3100, 3200, 110, 210}}},
    {"small_insertion_absorbed", "100M10I100M", false, true, 210, {{1000, 1200, 0, 210}}},
    {"large_insertion_splits", "100M30I100M", false, true, 230, {{1000, 1100, 0, 100}, {1100, 1200, 130, 230}}},
    // Reverse strand: the same pieces in reverse order, read offsets from
    // the other end, reference ends swapped.
    {"reverse_mirrored", "100M30I100M", true, true, 230, {{1200, 1100, 0, 100}, {1100, 1000, 130, 230}}},
    {"plain_match", "100M", false, true, 100, {{1000, 1100, 0, 100}}},
    // An insertion and a deletion each below the size never split a piece.
    {"both_gaps_small", "50M24I24D50M", false, true, 124, {{1000, 1124, 0, 124}}},
    {"deletion_at_size", "50M25D50M", false, true, 100, {{1000, 1050, 0, 50}, {1075, 1125, 50, 100}}},
    {"hard_clips_count_in_length", "5H100M5H", false, true, 110, {{1000, 1100, 5, 105}}},
    {"clips_only", "100S", false, false, 100, {}},
    {"empty_cigar", "", false, false, 0, {}},
};

class ReadParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReadParsing, CutsTheAlignmentIntoPieces) {
  const ParseCase& c = GetParam();
  ReadAlignment out;
  // The size passed is 25: a gap of 25 splits a piece and one of 24 is absorbed, as the
  // "deletion_at_size" and "both_gaps_small" rows show.
  EXPECT_EQ(parse_read_alignment(c.cigar, "r1", 2, kStart, c.reverse, 25, out), c.accepted);
  EXPECT_EQ(out.readLength, c.readLength);
  std::vector<Seg> got;
  for (const ReadSegment& s : out.segments) {
    EXPECT_EQ(s.tid, 2);
    EXPECT_LT(s.readStart, s.readEnd);
    // The strand is visible in a piece through its swapped reference ends, so every piece of a
    // reverse read must report it.
    EXPECT_EQ(s.isRefNeg(), c.reverse);
    got.push_back({s.refStart, s.refEnd, s.readStart, s.readEnd});
  }
  EXPECT_EQ(got, c.segments);
  if (c.accepted) {
    EXPECT_EQ(out.readName, "r1");
  }
}

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cigars, ReadParsing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ReadParsingWarnings, SplicedReadIsDroppedWithBothLines) {
  for (const char* cigar : {"100M500N100M", "50M2P50M", "100N"}) {
    SCOPED_TRACE(cigar);
    ReadAlignment out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_read_alignment(cigar, "rs", 0, kStart, false, 25, out));
    const std::string err = testing::internal::GetCapturedStderr();
    // Each CIGAR holds one of the two unhandled operators. The number expected after "op" is its
    // BAM code, 3 for N and 6 for P.
    const char letter = std::string(cigar).find('N') != std::string::npos ? 'N' : 'P';
    EXPECT_EQ(err, std::string("Read rs Unhandled CIGAR operator ") + letter + " op " + (letter == 'N' ? "3" : "6") +
                       "\nSAM parsing warning: Unhandled CIGAR operator \n");
  }
}

TEST(ReadParsingErrors, UnknownOperatorNamesTheRead) {
  // A length with no operator after it fails with the same message as an unknown letter.
  for (const char* cigar : {"100M5Q", "100"}) {
    SCOPED_TRACE(cigar);
    ReadAlignment out;
    try {
      (void)parse_read_alignment(cigar, "bad/1", 0, kStart, false, 25, out);
      // FAIL returns from the test rather than throwing, so the handler below does not see it and
      // the second CIGAR is not tried.
      FAIL() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Error: SAM parsing error: Unrecognized CIGAR operator, at read \"bad/1\"\n");
    }
  }
}

}  // namespace
