// The stretch a partial file's header records (the algo's own command-line
// line, the contig lines), whether one stretch goes on where another ends,
// and whether a merge's set of partial files leaves a piece out.
#include "vcf/shard_span.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"

namespace {

const char* const kContigs[] = {"##contig=<ID=c1,length=1000>", "##contig=<ID=c2,length=500,assembly=x>",
                                "##contig=<ID=c3,length=300>"};

// The span of a header with the contig lines and a Haplotyper command line
// holding driverWords before --algo.
ShardSpan span_of(const std::string& driverWords, bool withLengths = true) {
  ShardSpan s;
  for (const char* c : kContigs) {
    std::string line = c;
    if (!withLengths) line = line.substr(0, line.find(',')) + ">";
    EXPECT_TRUE(s.addHeaderLine("Haplotyper", line));
  }
  EXPECT_TRUE(s.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,Version=\"v\","
                                            "CommandLine=\"driver -t 2 " + driverWords +
                                                " --algo Haplotyper --shard c3:1-5 out.g.vcf.gz\">"));
  s.finish();
  return s;
}

TEST(ShardSpan, ReadsTheShardsOfItsOwnAlgoFromTheHeader) {
  struct Case {
    const char* name;
    std::string words;
    std::string text;
  };
  const Case cases[] = {
      {"one interval", "--shard c1:1-400 -r ref.fa", "c1:1-400"},
      {"joined with =", "--shard=c1:401-1000", "c1:401-1000"},
      {"several, merged and ordered by contig", "--shard c2:1-100 --shard c1:901-1000,c1:801-900", "c1:801-1000,c2:1-100"},
      {"a whole contig up to its length", "--shard c2,NO_COOR", "c2:1-500"},
      {"no shard", "-r ref.fa", ""},
      {"a contig the header does not name", "--shard c9:1-10", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(span_of(c.words).text(), c.text);
  }
  // Another algo's command line (an input's header kept) names no shard of
  // this output.
  ShardSpan other;
  other.addHeaderLine("Haplotyper", kContigs[0]);
  other.addHeaderLine("Haplotyper", "##QuillmarCommandLine.GVCFtyper=<ID=GVCFtyper,CommandLine=\"driver --shard c1:1-5 --algo GVCFtyper o\">");
  other.finish();
  EXPECT_TRUE(other.empty());
  // A --shard without its value is no shard list to trust.
  ShardSpan cut;
  EXPECT_FALSE(cut.addHeaderLine("Haplotyper", "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver --shard\">"));
}

TEST(ShardSpan, JoinsOnlyWhereThePreviousEnds) {
  struct Case {
    const char* name;
    std::string before, after;
    bool lengths;
    bool joins;
  };
  const Case cases[] = {
      {"next stretch of the contig", "--shard c1:1-400", "--shard c1:401-800", true, true},
      {"a gap within the contig", "--shard c1:1-400", "--shard c1:601-800", true, false},
      {"overlapping", "--shard c1:1-400", "--shard c1:301-800", true, false},
      {"backwards", "--shard c1:401-800", "--shard c1:1-400", true, false},
      {"next contig after the end", "--shard c1:801-1000", "--shard c2:1-100", true, true},
      {"across the seam inside a piece", "--shard c1:801-1000,c2:1-100", "--shard c2:101-500,c3", true, true},
      {"next contig before the end", "--shard c1:801-999", "--shard c2:1-100", true, false},
      {"next contig not from its start", "--shard c1:801-1000", "--shard c2:2-100", true, false},
      {"a contig skipped", "--shard c1:801-1000", "--shard c3:1-100", true, false},
      {"contig lengths unknown", "--shard c1:801-1000", "--shard c2:1-100", false, false},
      {"no shard before", "-r ref.fa", "--shard c1:1-400", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(span_of(c.before, c.lengths).joins(span_of(c.after, c.lengths)), c.joins);
  }
}

// A partial file of a Haplotyper run over c1 (1000), c2 (500) and c3 (300)
// with these driver words before --algo; a piece has its raw edge block, an
// output merged from pieces has records instead.
std::string partial_file(const TempDir& dir, const std::string& name, const std::string& driverWords,
                         bool piece = true) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const char* c : kContigs) text += std::string(c) + "\n";
  text += "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver " + driverWords +
          " --algo Haplotyper out.vcf.gz\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
  text += piece ? "#FGQB\t0\t-1\t-1\tc1\t1\t\t\t\t\n" : "c1\t10\t.\tA\tC\t50\t.\t.\tGT\t0/1\n";
  write_file(dir.file(name), text);
  return dir.file(name);
}

// What check_piece_set made of the files: the error, else the warning
// printed ("" for none).
std::string set_check(const std::vector<std::string>& paths, PieceMark mark = PieceMark::kEdgeBlock) {
  testing::internal::CaptureStderr();
  try {
    check_piece_set("Haplotyper", paths, mark);
  } catch (const RuntimeError& e) {
    testing::internal::GetCapturedStderr();
    return e.what();
  }
  return testing::internal::GetCapturedStderr();
}

TEST(PieceSet, RefusesASetWithAPieceLeftOutAndWarnsOfContigsLeftOutWhole) {
  TempDir dir;
  const std::string a = partial_file(dir, "a.vcf", "--shard c1:1-600"),
                    b = partial_file(dir, "b.vcf", "--shard c1:601-1000,c2:1-200"),
                    c = partial_file(dir, "c.vcf", "--shard c2:201-500,c3,NO_COOR"),
                    c1end = partial_file(dir, "c1end.vcf", "--shard c1:601-1000"),
                    c2 = partial_file(dir, "c2.vcf", "--shard c2"),
                    head = partial_file(dir, "head.vcf", "--shard c1:1-600", false),
                    noShard = partial_file(dir, "none.vcf", "-t 2"),
                    onlyUnmapped = partial_file(dir, "nocoor.vcf", "--shard NO_COOR");
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string result;  // the error or the warning; empty: merged without a word
  };
  const Case cases[] = {
      {"the whole set", {a, b, c}, ""},
      {"the first piece left out", {b, c},
       "Error: Haplotyper: the first partial file " + b + " (shard c1:601-1000,c2:1-200) starts inside contig c1, "
       "leaving c1:1-600 uncovered: a piece before it is missing, or the files are out of order\n"},
      {"the last piece left out", {a, b},
       "Error: Haplotyper: the last partial file " + b + " (shard c1:601-1000,c2:1-200) ends inside contig c2, "
       "leaving c2:201-500 uncovered: a piece after it is missing, or the files are out of order\n"},
      {"a middle piece left out", {a, c},
       "Error: Haplotyper: partial file " + c + " (shard c2:201-500,c3:1-300) does not start where " + a +
           " (shard c1:1-600) ends: a piece between them is missing, or the files are out of order\n"},
      {"two pieces swapped", {b, a, c},
       "Error: Haplotyper: partial file " + a + " (shard c1:1-600) does not start where " + b +
           " (shard c1:601-1000,c2:1-200) ends: a piece between them is missing, or the files are out of order\n"},
      {"a piece given twice", {a, b, b, c},
       "Error: Haplotyper: partial file " + b + " (shard c1:601-1000,c2:1-200) does not start where " + b +
           " (shard c1:601-1000,c2:1-200) ends: a piece between them is missing, or the files are out of order\n"},
      {"one contig scattered on its own", {c2},
       "Warning: Haplotyper: the partial files cover no part of contigs c1, c3\n"},
      {"the first contig", {a, c1end}, "Warning: Haplotyper: the partial files cover no part of contigs c2, c3\n"},
      {"an output merged from pieces, then the pieces after it", {head, c2},
       "Warning: Haplotyper: the partial files cover no part of contigs c3\n"},
      {"a merged output ahead of a piece missing its predecessor", {head, c}, ""},
      {"a piece, then the output merged from it", {a, head},
       "Error: Haplotyper: partial file " + a + " (shard c1:1-600) and whole file " + head +
           " (records on contig c1) both cover contig c1: its records would be written twice; merge the pieces or "
           "the whole file, not both\n"},
      {"a merged output, then a piece of its contig", {head, b, c},
       "Error: Haplotyper: whole file " + head + " (records on contig c1) and partial file " + b +
           " (shard c1:601-1000,c2:1-200) both cover contig c1: its records would be written twice; merge the "
           "pieces or the whole file, not both\n"},
      {"a piece given before the merged output it follows", {c2, head},
       "Error: Haplotyper: partial file " + c2 + " (shard c2:1-500) is given before whole file " + head +
           " (records on contig c1), which comes first in the genome: merging them in this order would write "
           "records out of order\n"},
      {"a file without a shard between pieces", {a, noShard, c}, ""},
      {"a piece cut short before a file without a shard", {a, b, noShard}, ""},
      {"a piece of the reads without coordinates alone", {onlyUnmapped}, ""},
      {"no file", {}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(set_check(k.paths), k.result);
  }
  // A file that is not there.
  EXPECT_EQ(set_check({a, dir.file("gone.vcf")}),
            "Error: Haplotyper: Failed to open file " + dir.file("gone.vcf") + ": No such file or directory\n");
}

// Files without raw edge blocks (SV evidence) are pieces by their recorded
// shard alone; their merge records none.
TEST(PieceSet, FilesWithoutEdgeBlocksArePiecesByTheirShard) {
  TempDir dir;
  const std::string a = partial_file(dir, "a.vcf", "--shard c1:1-600", false),
                    c = partial_file(dir, "c.vcf", "--shard c2:201-500,c3", false),
                    merged = partial_file(dir, "merged.vcf", "-t 2", false);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    PieceMark mark;
    std::string error;  // empty: merged
  };
  const Case cases[] = {
      {"a piece left out", {a, c}, PieceMark::kShard,
       "Error: Haplotyper: partial file " + c + " (shard c2:201-500,c3:1-300) does not start where " + a +
           " (shard c1:1-600) ends: a piece between them is missing, or the files are out of order\n"},
      {"the last piece of a merged file left out", {merged, a}, PieceMark::kShard,
       "Error: Haplotyper: the last partial file " + a + " (shard c1:1-600) ends inside contig c1, leaving "
       "c1:601-1000 uncovered: a piece after it is missing, or the files are out of order\n"},
      {"a merged file and the pieces after it", {merged, c}, PieceMark::kShard, ""},
      {"call files without their blocks are merged outputs", {a, c}, PieceMark::kEdgeBlock, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(set_check(k.paths, k.mark), k.error);
  }
}

// A reference of many contigs names the runs it leaves out by their ends, so
// that the warning stays one line of a sensible length.
TEST(PieceSet, NamesLongRunsOfContigsLeftOutByTheirEnds) {
  TempDir dir;
  std::string text = "##fileformat=VCFv4.2\n";
  for (int i = 1; i <= 9; ++i) text += "##contig=<ID=k" + std::to_string(i) + ",length=100>\n";
  for (const char* shard : {"k7", "k8"}) {
    write_file(dir.file(std::string(shard) + ".vcf"),
               text + "##QuillmarCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver --shard " + shard +
                   " --algo Haplotyper o.vcf.gz\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                   "#FGQB\t0\t-1\t-1\t" + shard + "\t1\t\t\t\t\n");
  }
  EXPECT_EQ(set_check({dir.file("k7.vcf"), dir.file("k8.vcf")}),
            "Warning: Haplotyper: the partial files cover no part of contigs k1 to k6 (6 contigs), k9\n");
}

}  // namespace
