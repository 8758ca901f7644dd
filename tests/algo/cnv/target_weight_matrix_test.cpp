// The coverage matrix: which edits keep which median cache, rows aligned to
// another target list, target checks in and out of order, and the
// read-count table written and read back, with every way a table is refused.
#include "algo/cnv/target_weight_matrix.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/temp_file_test_util.h"

namespace {

// Targets t0..t(n-1) of 100 bases, 200 apart, on c1.
struct Targets {
  explicit Targets(int n) {
    for (int i = 0; i < n; ++i)
      store.push_back({"c1", Locus(200 * i), Locus(200 * i + 100), 0, "t" + std::to_string(i)});
    for (const NamedInterval& t : store) list.push_back(&t);
  }
  std::deque<NamedInterval> store;
  std::vector<const NamedInterval*> list;
};

// 3 x 2: row i holds (i, 10 * i).
TargetWeightMatrix small(const Targets& targets) {
  TargetWeightMatrix m(3, 2);
  for (int i = 0; i < 3; ++i) {
    m.set(i, 0, i);
    m.set(i, 1, 10 * i);
  }
  m.targets = targets.list;
  static const char* const names[] = {"a", "b"};
  m.sampleNames = {names[0], names[1]};
  return m;
}

TEST(TargetWeightMatrix, EditsInvalidateTheMedianCachesTheyChange) {
  Targets t(3);
  TargetWeightMatrix m = small(t);
  EXPECT_FALSE(m.rowMediansValid);
  EXPECT_FALSE(m.colMediansValid);
  m.calcMedians("row");
  EXPECT_TRUE(m.rowMediansValid);
  EXPECT_FALSE(m.colMediansValid);
  EXPECT_EQ(m.rowMedians, (std::vector<double>{0, 5.5, 11}));
  m.calcMedians("bogus");
  EXPECT_FALSE(m.colMediansValid);
  EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{1, 10}));

  m.removeRow(0);
  EXPECT_TRUE(m.rowMediansValid);
  EXPECT_FALSE(m.colMediansValid);
  EXPECT_EQ(m.rowMedians, (std::vector<double>{5.5, 11}));
  EXPECT_EQ(m.targets[0]->name, "t1");

  m.calcMedians("all");
  m.removeColumn(0);
  EXPECT_FALSE(m.rowMediansValid);
  EXPECT_TRUE(m.colMediansValid);
  EXPECT_EQ(m.colMedians, (std::vector<double>{15}));
  EXPECT_STREQ(m.sampleNames[0], "b");

  m.removeColumn("absent");
  EXPECT_EQ(m.nCols, 1);
  m.set(0, 0, 1);
  EXPECT_FALSE(m.rowMediansValid);
  EXPECT_FALSE(m.colMediansValid);
}

// Totals go through single precision: 2^24 + 3 reads become 2^24 + 4.
TEST(TargetWeightMatrix, ColumnTotalsRoundToSinglePrecision) {
  const double big = 16777216 + 1;  // with 2 more in the next row: 2^24 + 3
  TargetWeightMatrix m(3, 3, {{big, 1, 0}, {2, 1, 0}, {0, 2, 0}});
  m.divideByColumnTotals();
  const double total = 16777216 + 4;
  EXPECT_EQ(m.get(0, 0), big / total);
  EXPECT_EQ(m.get(1, 0), 2 / total);
  EXPECT_NE(m.get(0, 0) + m.get(1, 0), 1.0);
  EXPECT_EQ(m.get(2, 1), 0.5);
  EXPECT_EQ(m.get(0, 2), 0.0);  // an empty column stays empty
}

TEST(TargetWeightMatrix, CloneCopiesOnlyValidCaches) {
  Targets t(3);
  TargetWeightMatrix m = small(t);
  m.calcMedians("column");
  auto copy = m.clone();
  EXPECT_TRUE(copy->colMediansValid);
  EXPECT_FALSE(copy->rowMediansValid);
  copy->set(2, 1, 99);
  EXPECT_EQ(m.get(2, 1), 20);
  EXPECT_EQ(copy->targets, m.targets);
}

TEST(TargetWeightMatrix, RemoveRowsKeepsTheOthersInOrder) {
  Targets t(5);
  TargetWeightMatrix m(5, 1);
  for (int i = 0; i < 5; ++i) m.set(i, 0, i);
  m.targets = t.list;
  m.removeRows({1, 3});
  ASSERT_EQ(m.nRows, 3);
  EXPECT_EQ(m.getColumn(0), (std::vector<double>{0, 2, 4}));
  EXPECT_EQ(m.targets[2]->name, "t4");
}

TEST(TargetWeightMatrix, AlignRowsFollowsTheGivenNames) {
  Targets t(3);
  TargetWeightMatrix m = small(t);
  Targets other(4);  // t0..t3: t3 is unknown to the matrix
  const std::vector<const NamedInterval*> order = {other.list[3], other.list[2], other.list[0], other.list[0]};
  m.alignRows(order);
  ASSERT_EQ(m.nRows, 4);
  EXPECT_EQ(m.getRow(0), (std::vector<double>{0, 0}));
  EXPECT_EQ(m.getRow(1), (std::vector<double>{2, 20}));
  EXPECT_EQ(m.getRow(2), (std::vector<double>{0, 0}));
  EXPECT_EQ(m.getRow(3), (std::vector<double>{0, 0}));  // a repeated name is a zero row
  EXPECT_EQ(m.targets, order);
  EXPECT_EQ(m.rowMedians.size(), 4u);
}

TEST(TargetWeightMatrix, CheckTargetsInAndOutOfOrder) {
  Targets t(3);
  TargetWeightMatrix m = small(t);
  Targets same(3);
  EXPECT_TRUE(m.checkTargets(same.list, true));
  const std::vector<const NamedInterval*> reversed = {same.list[2], same.list[1], same.list[0]};
  EXPECT_FALSE(m.checkTargets(reversed, true));
  EXPECT_TRUE(m.checkTargets(reversed, false));
  EXPECT_FALSE(m.checkTargets({same.list[0], same.list[1]}, false));
  same.store[1].end += 1;
  EXPECT_FALSE(m.checkTargets(reversed, false));
}

class ReadCountTable : public TempFileTest {};

TEST_F(ReadCountTable, SaveThenLoadGivesTheSameTable) {
  std::deque<NamedInterval> store = {{"chr2", 0, 150, 0, "x_0"}, {"chr10", 4999, 5600, 0, "y"}};
  TargetWeightMatrix m(2, 3);
  m.targets = {&store[0], &store[1]};
  const char* names[] = {"S1", "s10", "s2"};
  m.sampleNames = {names[0], names[1], names[2]};
  const double values[2][3] = {{3, 0, 1234567}, {0.1234567, 1e-9, 42}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) m.set(i, j, values[i][j]);
  const std::string path = dir_.file("t.tsv");
  m.save(path);
  EXPECT_EQ(read_file(path),
            "##fileFormat  = tsv\n##title= Read counts per target and sample\n"
            "contig\tstart\tstop\tname\tS1\ts10\ts2\n"
            "chr2\t0\t150\tx_0\t3\t0\t1.23457e+06\n"
            "chr10\t4999\t5600\ty\t0.123457\t1e-09\t42\n");
  auto back = TargetWeightMatrix::load(path.c_str(), false);
  ASSERT_EQ(back->nRows, 2);
  ASSERT_EQ(back->nCols, 3);
  EXPECT_FALSE(back->rowMediansValid);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(back->targets[i]->contig, store[i].contig);
    EXPECT_EQ(back->targets[i]->start, store[i].start);
    EXPECT_EQ(back->targets[i]->end, store[i].end);
    EXPECT_EQ(back->targets[i]->name, store[i].name);
  }
  for (int j = 0; j < 3; ++j) EXPECT_STREQ(back->sampleNames[j], names[j]);
  EXPECT_EQ(back->get(0, 2), 1234570);
  EXPECT_EQ(back->get(1, 0), 0.123457);
  EXPECT_EQ(back->get(1, 1), 1e-9);
  // Saved again, the table is the same text.
  back->save(dir_.file("again.tsv"));
  EXPECT_EQ(read_file(dir_.file("again.tsv")), read_file(path));
}

TEST_F(ReadCountTable, LoadReadsTheRelativesOfTheFormat) {
  const std::string path = write("t.tsv",
                                 "# a comment\n"
                                 "contig\tstart\tstop\tname\ta\n"
                                 "contig\tstart\tstop\tname\tb  \n"
                                 "\n"
                                 "   \n"
                                 "c1\t101\t0200\tt1\t1\t2\t3\n");
  auto m = TargetWeightMatrix::load(path.c_str(), true);
  ASSERT_EQ(m->nRows, 1);
  ASSERT_EQ(m->nCols, 2);
  EXPECT_STREQ(m->sampleNames[1], "b");
  EXPECT_EQ(m->targets[0]->start, 100u);   // one-based start
  EXPECT_EQ(m->targets[0]->end, 200u);     // "0200" is decimal
  EXPECT_EQ(m->getRow(0), (std::vector<double>{1, 2}));  // extra values ignored
}

TEST_F(ReadCountTable, LoadRefusesWhatIsNotATable) {
  const std::string header = "contig\tstart\tstop\tname\ts\n";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"no data line", header, "Incorrect input target weights file."},
      {"data before header", "c1\t0\t10\tt\t1\n" + header, "Ill-constructed input data file."},
      {"blank line before header", "\n" + header + "c1\t0\t10\tt\t1\n", "Ill-constructed input data file."},
      {"header without samples", "contig\tstart\tstop\tname\n", "Incomplete header in the input file."},
      {"short line", header + "c1\t0\t10\tt\n",
       "Error: CNV: Failed to load file PATH: line 2: 4 fields, 5 expected\n"},
      {"value not a number", header + "c1\t0\t10\tt\tabc\n",
       "Error: CNV: Failed to load file PATH: line 2: value 'abc' is not a number\n"},
      {"value with trailing text", header + "c1\t0\t10\tt\t3x\n",
       "Error: CNV: Failed to load file PATH: line 2: value '3x' is not a number\n"},
      {"hexadecimal start", header + "c1\t0x10\t100\tt\t1\n",
       "Error: CNV: Failed to load file PATH: line 2: coordinate '0x10' is not a whole number from 0\n"},
      {"negative end", header + "c1\t0\t-1\tt\t1\n",
       "Error: CNV: Failed to load file PATH: line 2: coordinate '-1' is not a whole number from 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("bad.tsv", c.text);
    std::string expected = c.message;
    if (expected.find("PATH") != std::string::npos) expected.replace(expected.find("PATH"), 4, path);
    try {
      (void)TargetWeightMatrix::load(path.c_str(), false);
      ADD_FAILURE() << "loaded";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  const std::string missing = dir_.file("missing.tsv");
  try {
    (void)TargetWeightMatrix::load(missing.c_str(), false);
    ADD_FAILURE() << "loaded";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: CNV: Failed to open file " + missing + ": No such file or directory\n");
  }
}

TEST_F(ReadCountTable, SaveReportsAFileThatCannotBeMade) {
  const std::string path = dir_.file("no/such/dir.tsv");
  TargetWeightMatrix m(0, 0);
  try {
    m.save(path);
    ADD_FAILURE() << "saved";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: CNV: Failed to open file " + path + ": No such file or directory\n");
  }
}

}  // namespace
