/*
 * Checks the text table of sites: its head, one line per site with reference and alternate counts,
 * and the reading back into a map from context to sites. Sites are written in the context they
 * were given; read_alt_table then folds each onto the one canonical context of its strand pair,
 * the step canonicalize_site does alone. Sites outside the 64 contexts end up under the empty key.
 */
#include "algo/orientation/alt_table.h"

#include <gtest/gtest.h>

#include "algo/orientation/orientation_contexts.h"
#include "base/exception.h"
#include "support/temp_file_test_util.h"

using namespace orientation;

namespace {

// The depth set here is larger than ref + alt: for 10 and 3 it is 20, while the written depth
// column holds 13.
SiteCounts site(const std::string& context, int ref, int alt, int refF1R2, int altF1R2, char altBase) {
  SiteCounts s;
  s.context = context;
  s.refCount = ref;
  s.altCount = alt;
  s.refF1R2Count = refF1R2;
  s.altF1R2Count = altF1R2;
  s.depth = ref + alt + 7;  // reads of the other two bases are not written
  s.altBase = altBase;
  return s;
}

const char kHead[] = "#<METADATA>SAMPLE=tumor\ncontext\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n";

}  // namespace

class OrientationAltTableTest : public TempFileTest {};

TEST_F(OrientationAltTableTest, WrittenLines) {
  const std::string path = dir_.file("t.alt_table");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  write_alt_table_head(f, "tumor");
  write_alt_site(f, site("CGT", 10, 3, 4, 2, 'A'));
  // Closed before reading, since the lines may still sit in the stream's buffer.
  std::fclose(f);
  EXPECT_EQ(read_file(path), std::string(kHead) + "CGT\t10\t3\t4\t2\t13\tA\n");
}

TEST_F(OrientationAltTableTest, ReadBackInCanonicalContexts) {
  // Padding past the seventh field makes the CCG line over 2000 characters long without touching
  // its counts.
  const std::string longTail(2000, 'x');
  const std::string path = write(
      "t.alt_table", std::string(kHead) +
                         "# a comment\n"
                         "ACG\t5\t3\t2\t1\t8\tT\n"
                         "ACG\t5\t3\t2\t1\t8\n"                  // six fields: ignored
                         "ACGT\t6\t2\t1\t1\t8\tA\textra\t9\n"     // read from its first seven
                         "  ACG 7   2\t3\t0\t9\tG  \n"            // spaces separate too, trimmed
                         "TTT\t4\t3\t1\t1\t7\tG\n"                // the other strand of AAA
                         "ANA\t4\t3\t1\t1\t7\tG\n"                // no context of the 64
                         "ACG\t1\t2\t1\t1\t3\tT" + std::string(1010, ' ') + "CGA\t9\t9\t9\t9\t18\tA\n" +
                         "CCG\tz\t2\t0\t0\t2\tT\t" + longTail + "\n");
  AltSiteMap sites = read_alt_table(path, "OrientationBias");
  for (const std::string& c : canonical_contexts()) EXPECT_EQ(sites.count(c), 1u) << c;

  const auto& acg = sites.at("ACG");
  ASSERT_EQ(acg.size(), 4u);
  EXPECT_EQ(acg[0].refCount, 5);
  EXPECT_EQ(acg[0].altCount, 3);
  EXPECT_EQ(acg[0].refF1R2Count, 2);
  EXPECT_EQ(acg[0].altF1R2Count, 1);
  EXPECT_EQ(acg[0].depth, 8);
  EXPECT_EQ(acg[0].altBase, 'T');
  EXPECT_EQ(acg[1].altBase, 'A');  // the context is the first three characters
  EXPECT_EQ(acg[2].refCount, 7);
  EXPECT_EQ(acg[2].altCount, 2);
  EXPECT_EQ(acg[2].altBase, 'G');
  EXPECT_EQ(acg[3].refCount, 1);  // only the head of the over-long line counts
  // The CGA fields follow 15 + 1010 = 1025 characters on their line. If the rest of a long line
  // were read as a line of its own, they would turn up as a site here.
  EXPECT_TRUE(sites.at("CGA").empty());

  const auto& aaa = sites.at("AAA");
  ASSERT_EQ(aaa.size(), 1u);
  EXPECT_EQ(aaa[0].context, "AAA");
  EXPECT_EQ(aaa[0].altBase, 'C');
  EXPECT_EQ(aaa[0].altCount, 3);
  // Changing strand swaps the two orientations, so each F1R2 count becomes the remainder: 3 - 1 =
  // 2 alternate and 4 - 1 = 3 reference reads. The totals and the depth stay.
  EXPECT_EQ(aaa[0].altF1R2Count, 2);
  EXPECT_EQ(aaa[0].refCount, 4);
  EXPECT_EQ(aaa[0].refF1R2Count, 3);
  EXPECT_EQ(aaa[0].depth, 7);

  ASSERT_EQ(sites.count(""), 1u);  // filed under no context: takes no part
  EXPECT_EQ(sites.at("").size(), 1u);

  const auto& ccg = sites.at("CCG");  // a non-number reads as 0
  ASSERT_EQ(ccg.size(), 1u);
  EXPECT_EQ(ccg[0].refCount, 0);
  EXPECT_EQ(ccg[0].altCount, 2);
}

// The first line has no leading # and is dropped even though it looks like a site; the count of 6
// shows that the second one was kept.
TEST_F(OrientationAltTableTest, TheFirstOtherLineIsTheColumnLine) {
  const std::string path = write("t", "ACG\t5\t3\t2\t1\t8\tT\nACG\t6\t3\t2\t1\t9\tT\n");
  AltSiteMap sites = read_alt_table(path, "OrientationBias");
  ASSERT_EQ(sites.at("ACG").size(), 1u);
  EXPECT_EQ(sites.at("ACG")[0].refCount, 6);
}

TEST_F(OrientationAltTableTest, CanonicalizeSite) {
  SiteCounts s = site("TTT", 10, 3, 4, 1, 'G');
  canonicalize_site(s);
  EXPECT_EQ(s.context, "AAA");
  EXPECT_EQ(s.altBase, 'C');
  EXPECT_EQ(s.altF1R2Count, 2);
  EXPECT_EQ(s.refF1R2Count, 6);
  EXPECT_EQ(s.refCount, 10);
  EXPECT_EQ(s.altCount, 3);
  EXPECT_EQ(s.depth, 20);
  SiteCounts same = site("ACG", 10, 3, 4, 1, 'T');
  canonicalize_site(same);
  EXPECT_EQ(same.context, "ACG");
  EXPECT_EQ(same.altF1R2Count, 1);
  // With N in the context there is no canonical form, and the context becomes empty.
  SiteCounts none = site("NCG", 10, 3, 4, 1, 'T');
  canonicalize_site(none);
  EXPECT_EQ(none.context, "");
}

TEST_F(OrientationAltTableTest, UnopenableFile) {
  try {
    read_alt_table(dir_.file("none"), "OrientationBias");
    FAIL() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()),
              "OrientationBias: cannot open file " + dir_.file("none") + ", No such file or directory");
  }
}
