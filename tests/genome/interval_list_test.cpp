/*
 * Exercises IntervalList end to end: intervals come in from comma-separated strings or from small
 * files written per test, are reshaped by padding, merging, cutting or splitting, and are then
 * read back per contig. Input text is 1-based and inclusive except for BED rows, while expected
 * values are 0-based and half-open, so "chr1:100-200" is checked as [99,200). Most reshaping
 * checks go through one helper that copies a contig's intervals into comparable values. The later
 * tests cover what a list remembers about its input, namely source files, line numbers and
 * declared contig lengths, and how those lengths are checked against a reference.
 */
#include "genome/interval_list.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_file_test_util.h"

namespace {

// Owns its name, so a result stays valid whatever is later done to the list. The defaulted
// comparison lets whole vectors be checked at once, order included.
struct Span {
  Locus start;
  Locus end;
  std::string name;
  bool operator==(const Span&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Span. Without it a failed comparison would dump raw bytes instead of the interval.
void PrintTo(const Span& s, std::ostream* os) { *os << "[" << s.start << "," << s.end << ")" << s.name; }

// Returns the intervals in the list's own order, without sorting, so the expectations also pin
// down order.
std::vector<Span> spans(const IntervalList& list, const char* contig) {
  std::vector<Span> out;
  const int id = list.contigId(contig);
  // An unknown contig gives an empty vector, the same as a contig with no intervals. Tests that
  // need to tell them apart check contigId directly.
  if (id < 0) return out;
  for (const NamedInterval& iv : list.intervals(id)) out.push_back({iv.start, iv.end, iv.name});
  return out;
}

TEST(IntervalList, ParseStringKeepsOrderAndContigs) {
  IntervalList list;
  ASSERT_TRUE(list.parseString("chr1:100-200,chr2,chr1:50"));
  ASSERT_EQ(list.contigs().size(), 2u);
  EXPECT_STREQ(list.contigs()[0].name, "chr1");
  EXPECT_STREQ(list.contigs()[1].name, "chr2");
  // A string gives no contig length, so the contig's end stays at the maximum.
  EXPECT_EQ(list.contigs()[0].end, kLocusMax);
  EXPECT_EQ(spans(list, "chr1"), (std::vector<Span>{{99, 200, ""}, {49, 50, ""}}));
  EXPECT_EQ(spans(list, "chr2"), (std::vector<Span>{{0, kLocusMax, ""}}));
  EXPECT_EQ(list.type(), 0);
  // Compares pointers, not text as EXPECT_STREQ does: each interval must share the contig table's
  // own name string.
  for (const NamedInterval& iv : list.intervals(0)) EXPECT_EQ(iv.contig, list.contigs()[0].name);
}

// Parsing stops at the first bad piece. The piece before it stays in the list, and chr2 after it
// is never registered, hence the -1.
TEST(IntervalList, ParseStringReportsBadPiece) {
  IntervalList list;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.parseString("chr1:5,chr1:0-3,chr2"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to parse interval string chr1:0-3: positions are 1-based, start 0 is invalid\n");
  EXPECT_EQ(spans(list, "chr1"), (std::vector<Span>{{4, 5, ""}}));
  EXPECT_EQ(list.contigId("chr2"), -1);
}

TEST(IntervalList, PadThenMerge) {
  IntervalList list;
  ASSERT_TRUE(list.parseString("c:51-200,w,n:51-300,e:51-120"));
  list.pad(100);
  // c starts as [50,200). Moving its start down by 100 would pass below zero, so it stops at 0,
  // while the end grows to 300.
  EXPECT_EQ(spans(list, "c"), (std::vector<Span>{{0, 300, ""}}));
  // An end already at the maximum must stay there; adding 100 in 32 bits would wrap to a small
  // number.
  EXPECT_EQ(spans(list, "w"), (std::vector<Span>{{0, kLocusMax, ""}}));
  list.pad(-200);
  // Pads accumulate on the current bounds: n goes from [50,300) to [0,400), then shrinks by 200 on
  // each side to the empty [200,200). The 50 bases cut off at zero are not remembered.
  EXPECT_EQ(spans(list, "n"), (std::vector<Span>{{200, 200, ""}}));
  IntervalList narrow;
  ASSERT_TRUE(narrow.parseString("n:51-300,e:51-120"));
  narrow.pad(-100);
  EXPECT_EQ(spans(narrow, "n"), (std::vector<Span>{{150, 200, ""}}));
  // Shrinking [50,120) by 100 leaves start 150 past end 20. Padding keeps such an inverted
  // interval, and merge is what drops it.
  EXPECT_EQ(spans(narrow, "e"), (std::vector<Span>{{150, 20, ""}}));
  narrow.merge();
  EXPECT_TRUE(spans(narrow, "e").empty());
  EXPECT_EQ(spans(narrow, "n"), (std::vector<Span>{{150, 200, ""}}));
}

// Merge, overlap cutting and splitting work on named lists, which come from
// BED files; a tiny BED file gives the names.
class IntervalListFile : public TempFileTest {};

TEST_F(IntervalListFile, MergeJoinsNames) {
  IntervalList list;
  ASSERT_TRUE(list.load(write("a.bed", "c\t10\t20\ta\nc\t20\t30\tb\nc 5 8\n").c_str()));
  list.merge();
  // Touching intervals join, as [10,20) ends where [20,30) begins, and their names are linked with
  // '|'. The space-separated row is read too, and sorts to the front.
  EXPECT_EQ(spans(list, "c"), (std::vector<Span>{{5, 8, ""}, {10, 30, "a|b"}}));
}

TEST_F(IntervalListFile, SplitOverlapsAtMidpoint) {
  IntervalList list;
  ASSERT_TRUE(list.load(write("a.bed", "c\t0\t100\nc\t90\t200\nd\t0\t100\nd\t100\t200\n"
                                       "e\t0\t4294967295\ne\t4294967290\t4294967295\n")
                            .c_str()));
  list.splitOverlaps();
  // The overlap [90,100) is cut at its midpoint 95, which ends the first interval and starts the
  // second.
  EXPECT_EQ(spans(list, "c"), (std::vector<Span>{{0, 95, ""}, {95, 200, ""}}));
  // Intervals that merely touch have no overlap and stay as they are.
  EXPECT_EQ(spans(list, "d"), (std::vector<Span>{{0, 100, ""}, {100, 200, ""}}));
  // The overlap's two bounds add up to more than 32 bits hold, so a midpoint taken from a wrapped
  // sum would fail here. The half, 4294967292.5, rounds up.
  EXPECT_EQ(spans(list, "e"), (std::vector<Span>{{0, 4294967293u, ""}, {4294967293u, kLocusMax, ""}}));
}

TEST_F(IntervalListFile, SplitIntoNamedPieces) {
  IntervalList list;
  ASSERT_TRUE(list.load(
      write("a.bed", "a\t0\t200\tt\nb\t0\t400\tt\nc\t0\t250\nd\t0\t301\ne\t0\t199\n").c_str()));
  // The piece count is the length divided by 100, rounded down, so no piece is shorter than 100:
  // 250 gives two of 125, 301 gives three with the spare base in the last, and 199 stays whole.
  // Only named intervals get the _0, _1 suffixes.
  list.split(100);
  EXPECT_EQ(spans(list, "a"), (std::vector<Span>{{0, 100, "t_0"}, {100, 200, "t_1"}}));
  EXPECT_EQ(spans(list, "b"),
            (std::vector<Span>{{0, 100, "t_0"}, {100, 200, "t_1"}, {200, 300, "t_2"}, {300, 400, "t_3"}}));
  EXPECT_EQ(spans(list, "c"), (std::vector<Span>{{0, 125, ""}, {125, 250, ""}}));
  EXPECT_EQ(spans(list, "d"), (std::vector<Span>{{0, 100, ""}, {100, 200, ""}, {200, 301, ""}}));
  EXPECT_EQ(spans(list, "e"), (std::vector<Span>{{0, 199, ""}}));
}

TEST_F(IntervalListFile, NamedMapOnlyForNamedKinds) {
  IntervalList strings;
  ASSERT_TRUE(strings.load(write("a.list", "c:1-10\n").c_str()));
  NamedIntervalMap out;
  // Interval strings carry no names, so the call refuses and leaves the map empty.
  EXPECT_FALSE(strings.toNamedMap(out));
  EXPECT_TRUE(out.empty());

  IntervalList bed;
  ASSERT_TRUE(bed.load(write("b.bed", "c\t50\t60\tx\nc\t0\t10\ty\n").c_str()));
  out["c"] = {};  // an existing entry stays as it is
  ASSERT_TRUE(bed.toNamedMap(out));
  EXPECT_TRUE(out["c"].empty());
  out.clear();
  ASSERT_TRUE(bed.toNamedMap(out));
  ASSERT_EQ(out["c"].size(), 2u);
  // The row at 0 comes before the row at 50 although the file lists them the other way round: the
  // named map is ordered by start.
  EXPECT_EQ(out["c"][0].name, "y");
  EXPECT_EQ(out["c"][1].name, "x");

  IntervalMap plain;
  bed.toMap(plain);
  ASSERT_EQ(plain["c"].size(), 2u);
  EXPECT_EQ(plain["c"][0].start, 50u);  // toMap keeps input order
}

// Messages about an interval name the one the user wrote: its text, and for
// a file its name and line (comment, track and header lines counted), however
// padding and merging have reshaped the list since.
TEST_F(IntervalListFile, GivenIntervalsKeepTheirFileAndLineThroughPadAndMerge) {
  const std::string bed = write("a.bed", "track name=t\n# two rows\nc\t10\t20\ta\nc\t15\t30\tb\n");
  const std::string vcf = write("v.vcf",
                                "##fileformat=VCFv4.2\n##contig=<ID=c,length=500>\n##contig=<ID=m>\n"
                                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc\t41\t.\tA\tC\t.\t.\t.\n");
  const std::string picard = write("p.interval_list", "@HD\tVN:1.6\n@SQ\tSN:c\tLN:500\nc\t61\t70\t+\tp\n");
  const std::string lines = write("l.intervals", "# one\nc:81-90\n");
  IntervalList list;
  ASSERT_TRUE(list.load(bed.c_str()));
  // These have no file, so they are described by text alone. The length form is rewritten as a
  // range: 7+3 covers 7, 8 and 9, giving "c:7-9".
  ASSERT_TRUE(list.parseString("c:100-,d,c:7+3"));
  ASSERT_TRUE(list.load(vcf.c_str()));
  ASSERT_TRUE(list.load(picard.c_str()));
  ASSERT_TRUE(list.load(lines.c_str()));
  list.pad(5);
  list.merge();
  std::vector<std::string> described;
  for (const GivenInterval& iv : list.given()) described.push_back(list.describe(iv));
  EXPECT_EQ(described, (std::vector<std::string>{"c:11-20 (" + bed + " line 3)", "c:16-30 (" + bed + " line 4)",
                                                 "c:100-", "d", "c:7-9", "c:41-41 (" + vcf + " line 5)",
                                                 "c:61-70 (" + picard + " line 3)", "c:81-90 (" + lines + " line 2)"}));
  EXPECT_EQ(list.sources(), (std::vector<std::string>{bed, vcf, picard, lines}));
  // A contig is declared by the first header that gives it, not by a body
  // line that named it before.
  EXPECT_EQ(list.declaredBy(list.contigId("c")), 1);
  // The value is an index into sources(), where 1 is the VCF file. The BED file at 0 has no header
  // declaring contigs, and d, known only from a string, gives -1.
  EXPECT_EQ(list.declaredBy(list.contigId("m")), 1);
  EXPECT_EQ(list.declaredBy(list.contigId("d")), -1);
}

// Covers the three results: 0 when a contig is absent from the reference, 1 when all are found and
// no known length disagrees, and -1 when lengths differ.
TEST_F(IntervalListFile, CheckContigsAgainstReference) {
  const std::vector<Contig> ref = {{"chr1", 0, 1000}, {"chr2", 0, 500}};
  IntervalList missing;
  ASSERT_TRUE(missing.parseString("chr1,chr3"));
  EXPECT_EQ(missing.checkContigs(ref), 0);

  IntervalList unknown_length;
  ASSERT_TRUE(unknown_length.parseString("chr2:1-10"));
  EXPECT_EQ(unknown_length.checkContigs(ref), 1);

  // Each length that differs is one error line, naming the file and the
  // header line that gave it, and what the run's contigs come from.
  const std::string picardPath = write("p.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:999\nchr1\t1\t10\t+\tt\n");
  const std::string vcfPath = write("v.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr3>\n##contig=<ID=chr2>\n"
                                             "##contig=<ID=chr2,length=7>\n#CHROM\tPOS\tID\tREF\tALT\n");
  IntervalList picard;
  ASSERT_TRUE(picard.load(picardPath.c_str()));
  ASSERT_TRUE(picard.load(vcfPath.c_str()));
  // The flag changes only the wording of where the expected lengths come from. The second pass
  // also shows that checking leaves the list able to report the same mismatches again.
  for (const bool fromReference : {true, false}) {
    SCOPED_TRACE(fromReference);
    const std::string where = fromReference ? "the reference" : "the input headers";
    testing::internal::CaptureStderr();
    EXPECT_EQ(picard.checkContigs(ref, fromReference), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Contig chr1 of interval list file " + picardPath +
                  " has length 999 in its header (line 2), but 1000 in " + where + "\n" +
                  "Error: Contig chr2 of VCF file " + vcfPath + " has length 7 in its header (line 4), but 500 in " +
                  where + "\n");
  }
}

}  // namespace
