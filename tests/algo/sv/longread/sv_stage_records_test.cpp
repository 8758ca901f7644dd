// The stage records: kind and order of the SV head, and the signature and
// candidate files written and read back, with the readers' reports of bad
// lines.
#include "algo/sv/longread/sv_stage_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/exception.h"
#include "support/process.h"

namespace {

// Checks how stage records are classified, ordered, written and read back. Writers turn contig
// indexes into names through this list and readers turn names back into indexes through kIndex, so
// the round trips hold only while the two agree. Readers report a bad line on standard error, skip
// it and go on, whereas writers throw a RuntimeError when a file cannot be opened or completed.
// Lines are compared as exact text, and heads through svHeadLess in both directions.
const std::vector<Contig> kContigs = {{"chr1", 0, 100000}, {"chr2", 0, 50000}};
const std::map<std::string, int> kIndex = {{"chr1", 0}, {"chr2", 1}};

SvHead head(int32_t tid0, uint32_t pos0, bool fwd0, int32_t tid1, uint32_t pos1, bool fwd1, int32_t span, bool link) {
  SvHead h;
  h.bnds[0] = {tid0, pos0, fwd0};
  h.bnds[1] = {tid1, pos1, fwd1};
  h.readSpan = span;
  h.isLink = link;
  return h;
}

TEST(SvHeadKind, FollowsEndsAndSpan) {
  struct Case {
    const char* name;
    SvHead h;
    int kind;
    int32_t size;
  };
  // The size of a link between facing ends on one contig is the difference between distance and
  // read span: 1100 - 1000 - 30 = 70 for the deletion, 130 - 100 = 30 for the insertion. Pieces
  // and breakends report the limit passed in, 20000. A size equal to the limit already makes a
  // breakend, so 20999 - 1000 = 19999 is the largest deletion.
  const Case cases[] = {
      {"piece whatever its ends", head(0, 100, true, 1, 5, true, 30, false), kSvPiece, 20000},
      {"deletion", head(0, 1000, true, 0, 1100, false, 30, true), kSvDel, 70},
      {"insertion", head(0, 1000, true, 0, 1100, false, 130, true), kSvIns, 30},
      {"two contigs", head(0, 1000, true, 1, 1100, false, 0, true), kSvBnd, 20000},
      {"same orientation", head(0, 1000, true, 0, 1100, true, 0, true), kSvBnd, 20000},
      {"too long for a deletion", head(0, 1000, true, 0, 21000, false, 0, true), kSvBnd, 20000},
      {"just below the largest", head(0, 1000, true, 0, 20999, false, 0, true), kSvDel, 19999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SvKindSize ks = svType(c.h, 20000);
    EXPECT_EQ(ks.kind, c.kind);
    EXPECT_EQ(ks.size, c.size);
  }
  EXPECT_STREQ(sv_kind_name(kSvDel), "DEL");
  // A piece has no name, so code that prints a kind must handle null.
  EXPECT_EQ(sv_kind_name(kSvPiece), nullptr);
}

// Where a pair differs in two fields, the later one points the other way: contig 1 at position 1
// still sorts after contig 0 at position 5. A set flag sorts before a clear one for orientation,
// but a clear link flag sorts before a set one.
TEST(SvHeadOrder, ComparesFieldByField) {
  // Each pair: the first sorts before the second, and not the other way.
  const std::pair<SvHead, SvHead> pairs[] = {
      {head(0, 5, true, 0, 9, true, 0, true), head(1, 1, true, 0, 9, true, 0, true)},
      {head(0, 5, true, 0, 9, true, 0, true), head(0, 6, true, 0, 9, true, 0, true)},
      // positions compare unsigned
      {head(0, 5, true, 0, 9, true, 0, true), head(0, 0x80000000u, true, 0, 9, true, 0, true)},
      {head(0, 5, true, 0, 9, true, 0, true), head(0, 5, false, 0, 9, true, 0, true)},
      {head(0, 5, true, 0, 9, true, 0, true), head(0, 5, true, 1, 0, true, 0, true)},
      {head(0, 5, true, 0, 9, true, 0, true), head(0, 5, true, 0, 9, false, 0, true)},
      {head(0, 5, true, 0, 9, true, -3, true), head(0, 5, true, 0, 9, true, 0, true)},
      {head(0, 5, true, 0, 9, true, 0, false), head(0, 5, true, 0, 9, true, 0, true)},
  };
  for (size_t i = 0; i < std::size(pairs); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(svHeadLess(pairs[i].first, pairs[i].second));
    EXPECT_FALSE(svHeadLess(pairs[i].second, pairs[i].first));
    // A head is never less than itself, which std::sort and std::stable_sort require of a
    // comparison.
    EXPECT_FALSE(svHeadLess(pairs[i].first, pairs[i].first));
  }
}

TEST(StageFiles, SignaturesRoundTrip) {
  std::deque<SvEdgeSignature> sigs;
  // The three heads cover a piece, a link between contigs with a negative span, and a link with
  // equal orientations; one read name contains a slash.
  for (const auto& [h, name] : {std::pair{head(0, 100, false, 0, 900, true, 800, false), "r1"},
                                std::pair{head(0, 900, true, 1, 40, false, -12, true), "r2/ccs"},
                                std::pair{head(1, 7, true, 1, 70, true, 0, true), "r3"}}) {
    SvEdgeSignature s;
    // Assigns the head part only; the read name is not part of SvHead and is added next.
    static_cast<SvHead&>(s) = h;
    s.readName = name;
    sigs.push_back(s);
  }
  EXPECT_EQ(signature_line(sigs[1], kContigs), "chr1\t900\t+\tchr2\t40\t-\t-12\tS\tr2/ccs\n");
  TempDir dir;
  write_signature_file("LongReadSV", dir.file("sig.txt"), sigs, kContigs);
  std::ifstream in(dir.file("sig.txt"));
  std::deque<SvEdgeSignature> back;
  read_signature_lines("LongReadSV", in, kIndex, back);
  ASSERT_EQ(back.size(), sigs.size());
  for (size_t i = 0; i < sigs.size(); ++i) {
    EXPECT_EQ(signature_line(back[i], kContigs), signature_line(sigs[i], kContigs));
    // Neither head being less means that they agree in every field the order compares, which
    // checks the parsed values and not just their text.
    EXPECT_FALSE(svHeadLess(back[i], sigs[i]) || svHeadLess(sigs[i], back[i]));
  }
}

TEST(StageFiles, CandidatesRoundTripWithoutReadNames) {
  SVCandidateWithReads c;
  static_cast<SvHead&>(c) = head(0, 100, true, 0, 400, false, 20, true);
  c.support = 4;
  c.pos1Min = 95;
  c.pos1Max = 104;
  c.pos2Min = 398;
  c.pos2Max = 401;
  // Given out of order on purpose: the line below must list them as a,b,c.
  c.readNames = {"b", "a", "c"};
  const std::string line = candidate_line(c, kContigs);
  EXPECT_EQ(line, "chr1\t100\t+\tchr1\t400\t-\t20\tS\t4\t95\t104\t398\t401\ta,b,c\n");
  // The reader does not keep read names, so the expected line is built without them. The input
  // holds one line with names and one with an empty last column, and both must come back the same.
  c.readNames.clear();
  std::istringstream in(line + candidate_line(c, kContigs));
  std::deque<SVCandidateWithReads> back;
  read_candidate_lines("LongReadSV", in, kIndex, back);
  ASSERT_EQ(back.size(), 2u);
  for (const SVCandidateWithReads& b : back) EXPECT_EQ(candidate_line(b, kContigs), candidate_line(c, kContigs));
}

struct ReaderCase {
  const char* name;
  std::string text;
  size_t kept;
  std::string message;  // standard error, exactly
};

TEST(StageFileReaders, ReportAndSkipBadLines) {
  const std::string good = "chr1\t10\t+\tchr1\t90\t-\t0\tS\tr1\n";
  // Messages count candidates from 0 but columns from 1, and good lines advance the count: after
  // two good lines the bad one is candidate 2. The unfinished last line has all nine columns and
  // is still dropped, because without its newline it may have been cut short. A number must fill
  // its whole column, so 5x is refused.
  const ReaderCase cases[] = {
      {"incomplete last line", good + "chr1\t10\t+\tchr1\t90\t-\t0\tS\tr2", 1,
       "LongReadSV: Incomplete line (without EOL) for line 1 chr1\t10\t+\tchr1\t90\t-\t0\tS\tr2\n"},
      {"too few columns", "chr1\t10\t+\tchr1\t90\t-\t0\tS\n" + good, 1,
       "LongReadSV: parse candidate 0 failed due to columen size 8\n"},
      {"unknown first contig", good + "chrX\t10\t+\tchr1\t90\t-\t0\tS\tr2\n", 1,
       "LongReadSV: Failed to parse tid0 for candidate 1\n"},
      {"unknown second contig", good + good + "chr1\t10\t+\tchrY\t90\t-\t0\tS\tr2\n", 2,
       "LongReadSV: Failed to parse tid1 for candidate 2\n"},
      {"position not a number", "chr1\tten\t+\tchr1\t90\t-\t0\tS\tr2\n" + good, 1,
       "LongReadSV: parse candidate 0 failed due to column 2 (pos0) value 'ten'\n"},
      {"span with trailing text", "chr1\t10\t+\tchr1\t90\t-\t5x\tS\tr2\n", 0,
       "LongReadSV: parse candidate 0 failed due to column 7 (readSpan) value '5x'\n"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    std::deque<SvEdgeSignature> out;
    testing::internal::CaptureStderr();
    read_signature_lines("LongReadSV", in, kIndex, out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(out.size(), c.kept);
  }
}

TEST(StageFileReaders, CandidateColumnsAndClearFlags) {
  // Thirteen columns (no read names) pass, twelve do not; "-" or any text
  // but "+" is a clear orientation, anything but "S" a clear link flag.
  const std::string thirteen = "chr1\t10\tx\tchr1\t90\t-\t0\ts\t3\t1\t2\t3\t4\n";
  const std::string twelve = "chr1\t10\t+\tchr1\t90\t-\t0\tS\t3\t1\t2\t3\n";
  const std::string badSupport = "chr1\t10\t+\tchr1\t90\t-\t0\tS\t3a\t1\t2\t3\t4\n";
  // The lines are candidates 0, 1 and 2. The first is kept silently, and the other two account for
  // the two messages.
  std::istringstream in(thirteen + twelve + badSupport);
  std::deque<SVCandidateWithReads> out;
  testing::internal::CaptureStderr();
  read_candidate_lines("LongReadSV", in, kIndex, out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LongReadSV: parse candidate 1 failed due to columen size 12\n"
            "LongReadSV: parse candidate 2 failed due to column 9 (support) value '3a'\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].bnds[0].forward);
  EXPECT_FALSE(out[0].bnds[1].forward);
  EXPECT_FALSE(out[0].isLink);
  EXPECT_EQ(out[0].pos2Max, 4);
  EXPECT_TRUE(out[0].readNames.empty());
}

TEST(StageFileWriters, FailedWritesEndTheRun) {
  // On Linux, /dev/full can be opened but every write to it fails for lack of space. 5000 names of
  // 40 characters make at least 200000 bytes, more than a usual stream buffer holds, so writes
  // fail before the close that reports the error.
  std::deque<SvEdgeSignature> sigs(5000);
  for (SvEdgeSignature& s : sigs) s.readName = std::string(40, 'r');
  try {
    write_signature_file("LongReadSV", "/dev/full", sigs, kContigs);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("LongReadSV: Failed to close file /dev/full: No space left on device"),
              std::string::npos)
        << e.what();
  }
  // A single short record can fit in the stream's buffer, so here the failure may show up only
  // when the file is flushed or closed.
  std::deque<ReadAlignment> records(1);
  records[0].readName = "r1";
  records[0].segments.push_back({0, 1, 2, 3, 4});
  EXPECT_THROW(write_align_file("LongReadSV", "/dev/full", records), RuntimeError);
  SVCandidateWithReads cand;
  static_cast<SvHead&>(cand) = head(0, 100, true, 0, 400, false, 20, true);
  try {
    write_candidate_file("LongReadSV", "/dev/full", std::deque<SVCandidateWithReads>(5000, cand), kContigs);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: LongReadSV: Failed to close file /dev/full: No space left on device\n");
  }
  // A file that cannot be made is named with the algo and the reason.
  TempDir dir;
  const std::string missing = ": No such file or directory\n";
  try {
    // The directory no/such is never created, so opening fails before any record matters; the
    // candidate writer below fails the same way with an empty list.
    write_signature_file("LongReadSV", dir.file("no/such/sig"), sigs, kContigs);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: LongReadSV: Failed to open file " + dir.file("no/such/sig") + missing);
  }
  try {
    write_align_file("LongReadSV", dir.file("no/such/sig.align"), records);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: LongReadSV: Failed to open file " + dir.file("no/such/sig.align") + missing);
  }
  try {
    write_candidate_file("LongReadSV", dir.file("no/such/cand"), {}, kContigs);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: LongReadSV: Failed to open file " + dir.file("no/such/cand") + missing);
  }
}

TEST(SvCalledCandidateTest, TakesTheHeadAndBoundsButNotTheReads) {
  SVCandidateWithReads cand;
  cand.bnds[0] = {0, 100, true};
  cand.bnds[1] = {1, 200, false};
  cand.readSpan = 7;
  cand.isLink = true;
  cand.support = 3;
  cand.pos1Min = 90;
  cand.pos1Max = 110;
  cand.pos2Min = 190;
  cand.pos2Max = 210;
  cand.readNames = {"a", "b", "c"};
  const SVCalledCandidate called(cand);
  // Together the two checks show that the head came over unchanged, since neither side sorts
  // first.
  EXPECT_FALSE(svHeadLess(called, cand));
  EXPECT_FALSE(svHeadLess(cand, called));
  EXPECT_EQ(called.readSpan, 7);
  EXPECT_EQ(std::vector<int32_t>({called.support, called.pos1Min, called.pos1Max, called.pos2Min, called.pos2Max}),
            std::vector<int32_t>({3, 90, 110, 190, 210}));
  EXPECT_EQ(called.callStatus, 0);
  EXPECT_EQ(called.haplotypeCount, 0);
  // Both ids start at -1 because 0 is a valid cluster and region number.
  EXPECT_EQ(called.clusterId, -1);
  EXPECT_EQ(called.regionId, -1);
  EXPECT_TRUE(called.consensuses.empty());
}

}  // namespace
