// The standalone VCF indexer: in place and while copying, checked against
// tabix and a brute-force overlap filter; bad input stops it with its message
// and leaves neither an index nor a partial copy behind.
#include "vcf/vcf_indexer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "base/exception.h"
#include "index/linear_index.h"
#include "index/tabix_index.h"
#include "support/process.h"
#include "support/vcf_index_test_util.h"

namespace {
using vidx_test::Region;

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The records of chr1 stand before those of chr2 and do not come back to chr1 later, because the
// indexer refuses a file whose contigs are not grouped.
std::string fixtureVcf() {
  using namespace vidx_test;
  return vcfHeader({{"chr1", 50000000}, {"chr2", 5000000}}) + vcfBody("chr1", 3000, 4000, 3) +
         vcfBody("chr2", 30, 90000, 4);
}

// Every region of the table through the saved index equals the filter.
void expectQueriesMatch(const std::string& data, const std::string& vcf) {
  // The index is created from the data file's name and then loaded from what was saved beside it,
  // so a query tests the stored file and not the state of the indexer that wrote it.
  std::unique_ptr<GenomeIndex> index(GenomeIndex::create(data.c_str(), GenomeIndex::Param()));
  ASSERT_TRUE(index->load(data.c_str()));
  // The table runs from tiny ranges to whole contigs, and chrZ is not in the header, so a name
  // unknown to the index must lead to an empty answer and not to an error.
  std::vector<Region> regions = {{"chr1", 0, 10},          {"chr1", 5000, 5001},      {"chr1", 100000, 300000},
                                 {"chr1", 0, 50000000},    {"chr1", 11000000, 12000000}, {"chr1", 40000000, 50000000},
                                 {"chr2", 0, 5000000},     {"chr2", 2000000, 2000100}, {"chrZ", 0, 100}};
  for (const Region& r : regions) {
    SCOPED_TRACE(r.text());
    EXPECT_EQ(vidx_test::indexQuery(data, *index, r), vidx_test::overlapFilter(vcf, r));
  }
}

// The copy is judged by outside tools first: bgzip checks the blocks and the unpacked bytes, tabix
// lists the contigs and answers regions from the index. After that the project's own index reader
// gets the same file.
TEST(VCFIndexer, CopyToBgzfAnswersTabixQueries) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  TempDir dir;
  std::string vcf = fixtureVcf();
  std::string plain = dir.file("in.vcf");
  write_file(plain, vcf);
  std::string out = dir.file("out.vcf.gz");
  VCFIndexer("idx").indexFile(plain.c_str(), out.c_str());
  EXPECT_EQ(run_shell("bgzip -t " + out).status, 0);
  EXPECT_EQ(run_shell("bgzip -dc " + out).out, vcf);
  EXPECT_EQ(run_shell("tabix -l " + out).out, "chr1\nchr2\n");
  for (Region r : {Region{"chr1", 100000, 300000}, Region{"chr2", 0, 5000000}, Region{"chr1", 0, 1}}) {
    SCOPED_TRACE(r.text());
    EXPECT_EQ(vidx_test::splitLines(run_shell("tabix " + out + " " + r.text()).out), vidx_test::overlapFilter(vcf, r));
  }
  expectQueriesMatch(out, vcf);
}

// In place: a plain file gets a linear .idx with byte offsets, a BGZF file a
// .tbi with virtual offsets; copies to plain output come from plain, gzip
// and BGZF input alike, standard input included.
TEST(VCFIndexer, InPlaceAndCopiesOfEveryKind) {
  if (!have_tool("bgzip")) GTEST_SKIP() << "bgzip not installed";
  TempDir dir;
  std::string vcf = fixtureVcf();
  std::string plain = dir.file("a.vcf");
  write_file(plain, vcf);
  std::string bgz = dir.file("b.vcf.gz");
  std::string gz = dir.file("c.vcf.gz");
  // Both compressed inputs have the same ending, .vcf.gz, but c is ordinary gzip and b is BGZF, so
  // the name alone does not tell them apart.
  ASSERT_EQ(run_shell("bgzip -c " + plain + " > " + bgz + " && gzip -c " + plain + " > " + gz).status, 0);

  // A null output means indexing in place: the data file stays and the index is put beside it.
  VCFIndexer("idx").indexFile(plain.c_str(), nullptr);
  EXPECT_TRUE(exists(plain + ".idx"));
  expectQueriesMatch(plain, vcf);

  VCFIndexer("idx").indexFile(bgz.c_str(), nullptr);
  EXPECT_TRUE(exists(bgz + ".tbi"));
  expectQueriesMatch(bgz, vcf);
  if (have_tool("tabix")) {
    EXPECT_EQ(vidx_test::splitLines(run_shell("tabix " + bgz + " chr2").out),
              vidx_test::overlapFilter(vcf, {"chr2", 0, 5000000}));
  }

  for (const std::string& src : {gz, bgz}) {
    SCOPED_TRACE(src);
    std::string out = dir.file("copy.vcf");
    VCFIndexer("idx").indexFile(src.c_str(), out.c_str());
    EXPECT_EQ(read_file(out), vcf);
    expectQueriesMatch(out, vcf);
    // Copy and index are removed before the next source, otherwise the second round could pass on
    // the files of the first.
    unlink(out.c_str());
    unlink((out + ".idx").c_str());
  }

  // Standard input.
  int saved = dup(0);
  int fd = open(plain.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Descriptor 0 belongs to the whole process, so it is redirected just for the one call and put
  // back from the saved duplicate afterwards.
  dup2(fd, 0);
  close(fd);
  std::string out = dir.file("stdin.vcf.gz");
  // The macro catches an exception here, so the lines that restore standard input run even when
  // indexing fails.
  EXPECT_NO_THROW(VCFIndexer("idx").indexFile("-", out.c_str()));
  dup2(saved, 0);
  close(saved);
  expectQueriesMatch(out, vcf);
}

// One file holds the unusual records that are still valid: position 0, a line of more than 5000
// bytes, an END followed by a carriage return, and a record with four fields and no INFO.
TEST(VCFIndexer, LongLinesAndTelomereRecords) {
  TempDir dir;
  std::string hdr = vidx_test::vcfHeader({{"chr1", 100000}});
  std::string vcf = hdr + "chr1\t0\t.\tN\tA\t1\tPASS\t.\n" + "chr1\t5\t.\tA\tT\t1\tPASS\tTXT=" +
                    std::string(5000, 'x') + "\n" + "chr1\t9\t.\tACGT\tA\t1\tPASS\tEND=2000\r\n" +
                    "chr1\t12\tid\tC\n";
  std::string in = dir.file("t.vcf");
  write_file(in, vcf);
  std::string out = dir.file("t2.vcf");
  VCFIndexer("idx").indexFile(in.c_str(), out.c_str());
  EXPECT_EQ(read_file(out), vcf);
  LinearIndex index{GenomeIndex::Param()};
  ASSERT_TRUE(index.load(out.c_str()));
  EXPECT_EQ(index.count(), 4);
  // POS 0 is start 0; the END of the third record reaches past the fourth.
  for (Region r : {Region{"chr1", 0, 1}, Region{"chr1", 1500, 1600}, Region{"chr1", 4, 5}}) {
    SCOPED_TRACE(r.text());
    std::vector<std::string> got = vidx_test::indexQuery(out, index, r);
    std::vector<std::string> want = vidx_test::overlapFilter(vcf, r);
    // A carriage return at the line end is dropped on both sides, so the comparison does not
    // depend on which of them keeps it.
    for (std::string& w : want)
      if (!w.empty() && w.back() == '\r') w.pop_back();
    for (std::string& g : got)
      if (!g.empty() && g.back() == '\r') g.pop_back();
    EXPECT_EQ(got, want);
    // Each region is chosen to hit a single record, which also rules out that two empty lists
    // count as a match. For 1500 to 1600 that is the record at 9, whose END is 2000.
    EXPECT_EQ(want.size(), 1u);
  }
}

TEST(VCFIndexer, BadInputStopsWithItsMessageAndLeavesNothing) {
  TempDir dir;
  std::string h = vidx_test::vcfHeader({{"chr1", 100000}, {"chr2", 100000}});
  struct Case {
    std::string body;
    std::string message;  // after "Error: idx: "
  } cases[] = {
      {"chr1\t100\t.\tA\tT\nchr1\t50\t.\tA\tT\n", "Input file %IN is not sorted at line 8 (chr1:50)\n"},
      {"chr1\t100\t.\tA\tT\nchr2\t5\t.\tA\tT\nchr1\t500\t.\tA\tT\n", "Input file %IN is not sorted at line 9 (chr1:500)\n"},
      {"chr1\t100\t.\tA\tT\nchr1\t200\t.\n", "Too few fields at line 8\n"},
      {"chr1\t\t.\tA\tT\n", "Invalid POS or END at line 7\n"},
      {"chr1\tabc\t.\tA\tT\n", "Invalid POS or END at line 7\n"},
      {"chr1\t2147483648\t.\tA\tT\n", "Invalid POS or END at line 7\n"},
      {"chr1\t2147483647\t.\tA\tT\nchr1\t100\t.\tA\tT\t.\t.\tEND=99\n", "Invalid POS or END at line 8\n"},
      {"chr1\t100\t.\tA\tT\t.\t.\tSVLEN=3;END=x\n", "Invalid POS or END at line 7\n"},
      {"chr1\t100\t.\tA\tT\nchr1\t200\t.\tA\tT", "Truncated file %IN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The empty name stands for indexing in place; the other two make a compressed and a plain
    // copy, and each way must give the same message.
    for (const char* outName : {"", "out.vcf.gz", "out.vcf"}) {
      SCOPED_TRACE(outName);
      std::string in = dir.file("bad.vcf");
      write_file(in, h + c.body);
      std::string out = *outName ? dir.file(outName) : "";
      std::string want = c.message;
      // The path of the temporary directory is known only at run time, so the placeholder is
      // filled in here; messages without it stay as they are.
      if (size_t at = want.find("%IN"); at != std::string::npos) want.replace(at, 3, in);
      try {
        VCFIndexer("idx").indexFile(in.c_str(), out.empty() ? nullptr : out.c_str());
        ADD_FAILURE() << "no error";
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.what(), "Error: idx: " + want);
      }
      // Both index names are tried beside the input and beside the copy. For the in-place run the
      // output name is empty, and the check lets that entry pass.
      for (const std::string& left : {in + ".idx", in + ".tbi", out, out + ".idx", out + ".tbi"})
        EXPECT_TRUE(left.empty() || !exists(left)) << left;
      // A failed run must not have altered the input, which matters most when indexing in place.
      EXPECT_EQ(read_file(in), h + c.body);
    }
  }
}

// Wrong arguments raise InvalidArgument, whereas a file that cannot be opened raises RuntimeError
// with the system's reason in the text.
TEST(VCFIndexer, ArgumentErrors) {
  TempDir dir;
  std::string in = dir.file("x.vcf");
  write_file(in, vidx_test::vcfHeader({{"chr1", 10}}));
  // With "-" on both sides the complaint about the output is the one reported. Using the input as
  // output has to be refused before it is opened for writing, since that would empty it.
  struct Case {
    std::string in;
    const char* out;
    std::string message;
  } cases[] = {
      {"-", nullptr, "Error: idx: Indexing of stdin not supported\n"},
      {"-", "-", "Error: idx: Output to stdout not supported\n"},
      {in, "-", "Error: idx: Output to stdout not supported\n"},
      {in, in.c_str(), "Error: idx: Output file " + in + " is the input file\n"},
  };
  for (const Case& c : cases) {
    try {
      VCFIndexer("idx").indexFile(c.in.c_str(), c.out);
      ADD_FAILURE() << c.message;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // The content is compared after the refused calls to show that none of them wrote to the input.
  EXPECT_EQ(read_file(in), vidx_test::vcfHeader({{"chr1", 10}}));
  std::string missing = dir.file("none.vcf");
  try {
    VCFIndexer("idx").indexFile(missing.c_str(), nullptr);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.what(), "Error: idx: Failed to open file " + missing + ", No such file or directory\n");
  }
  // A header without records gives an index without contig records.
  VCFIndexer("idx").indexFile(in.c_str(), nullptr);
  LinearIndex index{GenomeIndex::Param()};
  EXPECT_TRUE(index.load(in.c_str()));
  // Loading succeeds and the count is 0, so an empty index is distinct from a missing one.
  EXPECT_EQ(index.count(), 0);
}

}  // namespace
