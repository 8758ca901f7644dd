// The amplicon table reader: accepted lines, and the messages and line
// numbers of faulty ones.
#include "algo/primer/amplicon_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// Each test writes a table to a temporary file, parses it through load() and compares the returned
// flag, the amplicons and the exact text sent to the error stream. The reader takes that stream as
// a FILE*, so a temporary file collects the messages and wording and line numbers are compared
// byte for byte. The missing-file test calls the reader directly, because load() creates its file
// first.
struct Loaded {
  bool ok;
  std::vector<Amplicon> amps;
  std::string messages;
};

Loaded load(const std::string& text) {
  TempDir dir;
  const std::string path = dir.file("table.bed");
  write_file(path, text);
  Loaded r;
  FILE* err = std::tmpfile();
  r.ok = load_amplicon_table(path.c_str(), r.amps, err);
  // The stream stands at its end after the reader has written to it, and C requires a
  // repositioning between writing and reading the same FILE*. Without this the messages would come
  // back empty.
  std::rewind(err);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) r.messages.append(buf, n);
  std::fclose(err);
  return r;
}

TEST(AmpliconTable, ReadsLinesSkippingCommentsAndHeaders) {
  Loaded r = load("# comment\ntrack name=x\nbrowser position chr1\n"
                  "  chr1 10   20\ta\tb\tc\t12\t18  \n\nchr2\t0\t5\tx\ty\tz\t0\t5\n");
  ASSERT_TRUE(r.ok) << r.messages;
  ASSERT_EQ(r.amps.size(), 2u);
  EXPECT_EQ(r.amps[0].contig, "chr1");
  EXPECT_EQ(r.amps[0].pcrStart, 10u);
  EXPECT_EQ(r.amps[0].pcrEnd, 20u);
  EXPECT_EQ(r.amps[0].text[2], "c");
  EXPECT_EQ(r.amps[0].insertStart, 12);
  EXPECT_EQ(r.amps[0].insertEnd, 18u);
  EXPECT_EQ(r.amps[1].index, 1u);
  EXPECT_EQ(r.messages, "");

  AmpliconIndex index;
  index_amplicons(r.amps, index);
  ASSERT_EQ(index["chr1"].size(), 2u);  // under its PCR start and its PCR end
  EXPECT_EQ(index["chr1"].begin()->first, 10u);
  EXPECT_EQ(index["chr1"].rbegin()->first, 20u);
}

TEST(AmpliconTable, ReportsEachFaultWithItsLineNumber) {
  // One row can give several messages. With PCR range 5 to 9 and insert 2 to 12, both 2 < 5 and 9
  // < 12 are reported, in that order. The duplicate rows differ in their names and inserts, so
  // agreement in contig and PCR range is enough to make them duplicates.
  struct Case {
    const char* what;
    std::string text;
    std::string messages;
  } cases[] = {
      {"seven fields, comment and header counted", "#c\ntrack\nchr1\t1\t9\ta\tb\tc\t2\n",
       "Failed to parse line 3\n"},
      {"invalid numbers", "chr1\tx\t9\ta\tb\tc\t2\t8\n",
       "Invalid PCR start value x at line 1\n"},
      {"PCR start after end", "chr1\t9\t1\ta\tb\tc\t9\t9\n",
       "PCR start > PCR end at line 1\nPCR end < insert end at line 1\n"},
      {"insert outside on both sides", "chr1\t5\t9\ta\tb\tc\t2\t12\n",
       "insert start < PCR start at line 1\nPCR end < insert end at line 1\n"},
      {"insert reversed", "chr1\t1\t9\ta\tb\tc\t6\t4\n", "insert end < insert start at line 1\n"},
      {"duplicate", "chr1\t1\t9\ta\tb\tc\t2\t8\nchr1\t1\t9\tq\tr\ts\t3\t7\n",
       "Duplictated amplicon at line 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r = load(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, c.messages);
  }
}

TEST(AmpliconTable, StopsAfterTheLineOfTheTenthError) {
  std::string text;
  for (int i = 0; i < 11; ++i) text += "chr1\t1\t2\n";
  Loaded r = load(text);
  EXPECT_FALSE(r.ok);
  std::string want;
  for (int i = 1; i <= 10; ++i) want += "Failed to parse line " + std::to_string(i) + "\n";
  EXPECT_EQ(r.messages, want);

  // All messages of the line that reaches ten are still printed.
  text.clear();
  for (int i = 0; i < 9; ++i) text += "chr1\t1\t2\n";
  text += "chr1\t5\t9\ta\tb\tc\t2\t12\nchr1\t1\t2\n";
  r = load(text);
  EXPECT_NE(r.messages.find("insert start < PCR start at line 10\nPCR end < insert end at line 10\n"),
            std::string::npos);
  EXPECT_EQ(r.messages.find("line 11"), std::string::npos);
}

TEST(AmpliconTable, MissingFileIsReported) {
  std::vector<Amplicon> amps;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_amplicon_table("/nonexistent/t.bed", amps, stderr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open file /nonexistent/t.bed: No such file or directory\n");
}

}  // namespace
