// The two indel-quality models: the PCR-rate tables and the PCR indel model
// file with its malformed and out-of-order lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "align/pairhmm/indel_qual_model.h"
#include "base/exception.h"
#include "support/temp_file_test_util.h"

namespace {

TEST(OriginalIndelQualModel, TablesOfTheThreeLevels) {
  struct Case {
    double rate;
    // Indexed by repeat count from 0 to 20, and the same for insertions and deletions.
    std::vector<int> table;
  };
  const Case cases[] = {
      {1.0, {40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
      {2.0, {40, 40, 40, 39, 39, 39, 38, 38, 37, 37, 36, 35, 34, 33, 32, 30, 28, 26, 23, 20, 17}},
      {3.0, {40, 40, 40, 40, 39, 39, 39, 39, 39, 38, 38, 38, 37, 37, 37, 36, 36, 35, 34, 33, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    OriginalIndelQualModel m;
    m.init(c.rate);
    EXPECT_EQ(std::vector<int>(m.table().begin(), m.table().end()), c.table);
    // count 1 caps at 40; 20 and beyond at the last entry; never raised
    struct Cap {
      int count;
      uint8_t in, want;
    };
    // At rate 1.0 a quality of 45 becomes 40 for one repeat and 10 for 20 or 500 repeats, while a
    // quality of 7 stays 7 because it is already below its cap.
    for (Cap cap : {Cap{1, 45, 40}, Cap{20, 45, uint8_t(c.table[20])}, Cap{500, 45, uint8_t(c.table[20])},
                    Cap{1, 7, 7}}) {
      // Both qualities are passed by address and lowered in place, so they are set afresh for each
      // cap.
      uint8_t ins = cap.in, del = cap.in;
      m.capQuals("A", 1, cap.count, &ins, &del);
      EXPECT_EQ(ins, cap.want) << cap.count;
      EXPECT_EQ(del, cap.want) << cap.count;
    }
  }
}

class IndelQualCalTableTest : public TempFileTest {
 protected:
  std::pair<int, int> capped(const IndelQualCalTable& t, const std::string& unit, int count) {
    // 60 lies above every cap in these files, so a result of 60 means that no cap applied.
    uint8_t ins = 60, del = 60;
    t.capQuals(unit.data(), static_cast<int>(unit.size()), count, &ins, &del);
    return {ins, del};
  }
};

TEST_F(IndelQualCalTableTest, LinesDefineCapsUpToTheirRepeatLength) {
  // A repeat count without a line of its own takes the caps of the next longer one: A x2 uses the
  // line for 3, and A x4 the line for 8. Counts past the last line keep its caps, as A x12 does.
  // The AC line between the A lines does not disturb them.
  const std::string path = write("pcr.txt", "A 1 40 40\nAC 2 30 31\nA 3 35 36\nA 8 20 22\n");
  IndelQualCalTable t(path.c_str());
  struct Case {
    const char* unit;
    int count;
    std::pair<int, int> caps;
  };
  // A unit that is not in the file, and a count of 0 or less, leave the qualities alone.
  const Case cases[] = {
      {"A", 1, {40, 40}},  {"A", 2, {35, 36}},  {"A", 3, {35, 36}},  {"A", 4, {20, 22}},
      {"A", 8, {20, 22}},  {"A", 12, {20, 22}}, {"AC", 1, {30, 31}}, {"AC", 9, {30, 31}},
      {"AG", 3, {60, 60}}, {"A", 0, {60, 60}},  {"A", -2, {60, 60}},
  };
  for (const Case& c : cases) EXPECT_EQ(capped(t, c.unit, c.count), c.caps) << c.unit << " x" << c.count;
}

TEST_F(IndelQualCalTableTest, EmptyFileCapsNothing) {
  IndelQualCalTable t(write("empty.txt", "").c_str());
  EXPECT_TRUE(t.entries().empty());
  EXPECT_EQ(capped(t, "A", 3), std::make_pair(60, 60));
}

TEST_F(IndelQualCalTableTest, BadLinesAreReportedWithTheirNumberAndSkipped) {
  struct Case {
    const char* name;
    const char* line;
  };
  // Repeat lengths must rise within a unit, starting from 1, which is why a second "A 2" and "G 0"
  // are refused. 4294967295 is 2^32 - 1, which would turn into -1 if cut to a signed 32-bit
  // number.
  const Case cases[] = {
      {"two numbers", "C 2 30"},
      {"header", "context repeat ins del"},
      {"negative repeat length", "C -1 30 30"},
      {"negative cap", "C 2 -5 30"},
      {"cap above 255", "C 2 300 30"},
      {"repeat length above 65535", "C 4294967295 30 30"},
      {"repeat length not above the held caps", "A 2 10 10"},
      {"repeat length 0", "G 0 10 10"},
      {"blank line", "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad line stands between two good ones, so the reported number must be 2 and loading must
    // go on after it.
    const std::string path = write("bad.txt", std::string("A 2 40 41\n") + c.line + "\nT 1 33 34\n");
    testing::internal::CaptureStderr();
    IndelQualCalTable t(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid data format at line 2 of PCR indel model file " + path + "\n");
    // the lines around it still load, and the bad one left nothing behind
    EXPECT_EQ(capped(t, "A", 2), std::make_pair(40, 41));
    // "A 2" fills one entry for each repeat length up to 2. The size would differ if a refused
    // line had added anything.
    EXPECT_EQ(t.entries().at("A").size(), 2u);
    EXPECT_EQ(capped(t, "T", 1), std::make_pair(33, 34));
    // A refused line must not even leave an empty entry under its unit.
    EXPECT_EQ(t.entries().count("C"), 0u);
    EXPECT_EQ(t.entries().count("G"), 0u);
  }
}

TEST_F(IndelQualCalTableTest, LeadingBlanksBelongToTheKeyAndTrailingTextIsIgnored) {
  IndelQualCalTable t(write("pcr.txt", "  A 1 20 20\nG 1 25 26 extra words\n").c_str());
  // The first line is stored under a key that includes its two blanks, so looking up plain "A"
  // finds no cap.
  EXPECT_EQ(capped(t, "A", 1), std::make_pair(60, 60));
  EXPECT_EQ(capped(t, "G", 1), std::make_pair(25, 26));
}

TEST_F(IndelQualCalTableTest, UnopenableFileIsARuntimeError) {
  const std::string path = dir_.file("missing.txt");
  // Catching the error by hand lets the test compare the full message, including the reason given
  // by the system.
  try {
    IndelQualCalTable t(path.c_str());
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: PairHMM failed to load PCR indel model file " + path + ": No such file or directory");
  }
}

}  // namespace
