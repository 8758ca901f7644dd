// The recalibration table file: its layout, the quantization, the partial
// tables of cut runs and their merge, and the loader's checks.
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "algo/qualcal/align_qual_base.h"
#include "algo/qualcal/read_qual_cal.h"
#include "base/exception.h"
#include "support/process.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

// Counts a fixed set of synthetic reads against this 2000-base reference, writes the resulting
// table and checks the text, the merge of partial tables and the loader. An accumulator is used in
// a set order: register the read groups, count, then write either text or a binary partial. The
// partials are read back into a fresh accumulator whose text must equal that of a single pass. The
// loader tests damage one good table in many ways and compare the messages, and the last test
// checks the quality map built from static levels.
const std::string kRef = samrun::bases(2000, 99);

// Reads with a mismatch every seventh read, on both strands, some second of
// pair, with low-quality tails and a 2-base insertion or deletion here and there.
std::string fixture_rows() {
  std::string out;
  for (int i = 0; i < 60; i++) {
    // The last read starts at 20 + 59 * 25 = 1495, so even one with a deletion, which spans 42
    // bases, stays inside the reference.
    const int pos = 20 + i * 25;
    std::string seq = kRef.substr(pos, 40);
    std::string cigar = "40M";
    // The new base always differs from the old one: A becomes G and anything else becomes A. Read
    // 0 loses this change again, because 0 is also a multiple of 11 and the insertion branch
    // rebuilds the sequence.
    if (i % 7 == 0) seq[10] = seq[10] == 'A' ? 'G' : 'A';
    if (i % 11 == 0) {
      // 20 + 2 + 18 keeps the read at 40 bases, the length of the quality string, while it covers
      // only 38 reference bases.
      seq = kRef.substr(pos, 20) + "CA" + kRef.substr(pos + 20, 18);
      cigar = "20M2I18M";
    } else if (i % 13 == 0) {
      // Skipping two reference bases gives 40 read bases over 42 reference bases, in line with the
      // CIGAR.
      seq = kRef.substr(pos, 20) + kRef.substr(pos + 22, 20);
      cigar = "20M2D20M";
    }
    // In Phred + 33, '?' is 30 and '5' is 20, so odd and even reads fall under different reported
    // qualities. The '#' tail below is quality 2, which is the low_quality_tail value in the
    // argument table.
    std::string quals(40, i % 2 ? '?' : '5');
    if (i % 5 == 0) quals.replace(36, 4, "####");
    // 0x1 | 0x8 | 0x80 marks a paired read that is second of pair with an unmapped mate, which
    // fits the empty mate columns. Every twelfth read is also on the reverse strand, with flag 16
    // + 137 = 153.
    const int flag = (i % 3 == 0 ? 16 : 0) | (i % 4 == 0 ? 0x1 | 0x8 | 0x80 : 0);
    out += "r" + std::to_string(i) + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" +
           cigar + "\t*\t0\t0\t" + seq + "\t" + quals + "\n";
  }
  return out;
}

struct Fixture {
  samtext::SamReads reads{"@SQ\tSN:chr1\tLN:2000\n" + fixture_rows()};
  // The list borrows its pointers from reads, so the Fixture has to outlive every use of the list.
  std::list<Read*> all() {
    std::list<Read*> l;
    for (auto& r : reads.reads) l.push_back(r.get());
    return l;
  }
};

void register_groups(AlignQualBase& acc) {
  // Both groups share the unit FC1, so their counts are shared and the table prints the same rows
  // under each name.
  acc.getRGId("grp", "FC1", "ILLUMINA");
  acc.getRGId("twin", "FC1", "ILLUMINA");
}

void count(AlignQualBase& acc, std::list<Read*>::const_iterator first, std::list<Read*>::const_iterator last) {
  // The range 0 to 2000 and the reference length must agree with kRef. The iterator pair lets a
  // test count the reads in pieces.
  acc.countReads(0, 2000, 0, reinterpret_cast<const unsigned char*>(kRef.data()), nullptr, 0, first, last, 4, 2000,
                 {0});
}

std::string write_text(AlignQualBase& acc, const std::string& path) {
  // The flag false asks for the text table; true writes the binary form that readPartialTable
  // takes.
  acc.writeTable(path, false);
  return read_file(path);
}

// The text table of every fixture read, for two read groups of one unit.
std::string fixture_table(const std::string& path) {
  Fixture f;
  AlignQualBase acc;
  register_groups(acc);
  std::list<Read*> l = f.all();
  count(acc, l.cbegin(), l.cend());
  return write_text(acc, path);
}

TEST(QCalTableFile, EmptyRunWritesEveryTableWithoutRows) {
  TempDir dir;
  AlignQualBase acc;
  // The whole file is compared, counts included: 5 tables, 17 argument rows and 94 qualities.
  // Merging 0 to 78 leaves that one level plus the 15 qualities from 79 to 93, which makes the 16
  // of quantizing_levels.
  std::string expected =
      "#:QUILLMAR_QCAL_TABLE.V1:5\n#:QUILLMAR_QCAL_TABLE:2:17;\n"
      "#:QUILLMAR_QCAL_TABLE:Arguments:Recalibration argument collection values used in this run\nArgument\tValue\n"
      "binary_tag_name\tnull\n"
      "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate\n"
      "default_platform\tnull\ndeletions_default_quality\t45\nforce_platform\tnull\nindels_context_size\t3\n"
      "insertions_default_quality\t45\nlow_quality_tail\t2\nmaximum_cycle_value\t500\nmismatches_context_size\t2\n"
      "mismatches_default_quality\t-1\nno_standard_covs\tfalse\nquantizing_levels\t16\nrecalibration_report\tnull\n"
      "run_without_dbsnp\tfalse\nsolid_nocall_strategy\tTHROW_EXCEPTION\nsolid_recal_mode\tSET_Q_ZERO\n\n"
      "#:QUILLMAR_QCAL_TABLE:3:94\n#:QUILLMAR_QCAL_TABLE:Quantized:Quality quantization map\n"
      "QualityScore\tCount\tQuantizedScore\n";
  // With no counts the merge always takes the lowest pair: 0..78 become one
  // level, scored as the cap.
  for (int q = 0; q < 94; q++) expected += std::to_string(q) + "\t0\t" + std::to_string(q <= 78 ? 93 : q) + "\n";
  expected +=
      "\n#:QUILLMAR_QCAL_TABLE:6:0\n#:QUILLMAR_QCAL_TABLE:RecalTable0:\n"
      "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n\n"
      "#:QUILLMAR_QCAL_TABLE:6:0\n#:QUILLMAR_QCAL_TABLE:RecalTable1:\n"
      "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n\n"
      "#:QUILLMAR_QCAL_TABLE:8:0\n#:QUILLMAR_QCAL_TABLE:RecalTable2:\n"
      "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n\n";
  EXPECT_EQ(write_text(acc, dir.file("t.txt")), expected);
}

TEST(QCalTableFile, TwoReadGroupsOfOnePlatformUnitPrintEachRowTwice) {
  TempDir dir;
  const std::string text = fixture_table(dir.file("t.txt"));
  std::istringstream in(text);
  std::string line, table;
  std::map<std::string, int> declared, seen;
  std::map<std::string, std::string> lastGrp;
  while (std::getline(in, line)) {
    if (line.rfind("#:QUILLMAR_QCAL_TABLE:RecalTable", 0) == 0) {
      // The prefix is 22 characters long and RecalTable0 has 11, so this cuts out the bare table
      // name.
      table = line.substr(22, 11);
      continue;
    }
    if (line.rfind("#:QUILLMAR_QCAL_TABLE:", 0) == 0 && line.find("Arguments") == std::string::npos &&
        line.find("Quantized") == std::string::npos) {
      // The size line comes before the title line, so its row count is parked under "next" until
      // the first data row shows which table it belongs to. Sizes of earlier tables are simply
      // overwritten.
      declared["next"] = std::stoi(line.substr(line.rfind(':') + 1));
      continue;
    }
    if (table.empty() || line.empty() || line.rfind("ReadGroup", 0) == 0) continue;
    if (!declared.count(table)) declared[table] = declared["next"];
    seen[table]++;
    const std::string rest = line.substr(line.find('\t'));
    if (line.rfind("grp\t", 0) == 0) lastGrp[table] = rest;
    if (line.rfind("twin\t", 0) == 0) {
      // This holds only if each twin row follows its grp row, as just the latest grp row of a
      // table is remembered.
      EXPECT_EQ(rest, lastGrp[table]) << line;
    }
  }
  for (const char* t : {"RecalTable0", "RecalTable1", "RecalTable2"}) {
    SCOPED_TRACE(t);
    EXPECT_GT(seen[t], 0);
    EXPECT_EQ(seen[t] % 2, 0);
    // The declared size has to count the rows of both groups, not the shared entries behind them.
    EXPECT_EQ(declared[t], seen[t]);
  }
  // Default-quality gap cells print as 45.
  EXPECT_NE(text.find("grp\t45\tI\t"), std::string::npos);
}

TEST(QCalTableFile, MergedPartialsEqualOnePass) {
  TempDir dir;
  Fixture f;
  std::list<Read*> l = f.all();
  AlignQualBase whole;
  register_groups(whole);
  count(whole, l.cbegin(), l.cend());
  const std::string expected = write_text(whole, dir.file("whole.txt"));

  // The cut gives 25 reads to the first run and 35 to the second.
  auto middle = std::next(l.cbegin(), 25);
  AlignQualBase a, b;
  register_groups(a);
  register_groups(b);
  count(a, l.cbegin(), middle);
  count(b, middle, l.cend());
  a.writeTable(dir.file("a.bin"), true);
  b.writeTable(dir.file("b.bin"), true);
  AlignQualBase merged;
  // The merging accumulator registers no groups itself: the load flagged true takes layout and
  // groups from the file, and the one flagged false adds counts to them.
  ASSERT_TRUE(merged.readPartialTable(dir.file("a.bin").c_str(), true));
  ASSERT_TRUE(merged.readPartialTable(dir.file("b.bin").c_str(), false));
  EXPECT_EQ(write_text(merged, dir.file("merged.txt")), expected);

  // A partial of another layout, or one cut short, is refused by name.
  AlignQualBase other;
  // The maximum cycle is set before anything is counted. A limit of 100 instead of 500 gives
  // tables of another layout, which cannot be added to those of a.bin.
  other.setMaxCycle(100);
  register_groups(other);
  count(other, l.cbegin(), middle);
  other.writeTable(dir.file("other.bin"), true);
  std::string bytes = read_file(dir.file("a.bin"));
  write_file(dir.file("short.bin"), bytes.substr(0, bytes.size() - 100));
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"other.bin", "Error: Partial table " + dir.file("other.bin") +
                        " does not match the layout or read groups of the first one\n"},
      {"short.bin", "File " + dir.file("short.bin") + " terminated unexpectedly\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh accumulator per case keeps one refused load from affecting the next. a.bin goes in
    // first, as the layout check needs something to compare with, and capturing starts after it so
    // that only the refusal is seen.
    AlignQualBase m;
    ASSERT_TRUE(m.readPartialTable(dir.file("a.bin").c_str(), true));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.readPartialTable(dir.file(c.file).c_str(), false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// Loads `text` as a table; the load's messages and what init threw.
std::pair<std::string, std::string> load(const std::string& path, const std::string& text) {
  write_file(path, text);
  ReadQualCal t(path, 0);
  testing::internal::CaptureStderr();
  std::string thrown;
  try {
    // The table is read here rather than in the constructor, so both the printed messages and the
    // exception come from this call.
    t.init(0);
  } catch (const Exception& e) {
    thrown = e.what();
  }
  return {testing::internal::GetCapturedStderr(), thrown};
}

TEST(QCalTableFile, DamagedTablesFailWithTheirMessage) {
  TempDir dir;
  const std::string good = fixture_table(dir.file("good.txt"));
  const std::string path = dir.file("bad.txt");
  const std::string failed = "Error: QualCal failed to load table file " + path;
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    // The first match is replaced. The text must occur in the good table, since replace throws on
    // a position past the end.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const size_t table2 = good.find("#:QUILLMAR_QCAL_TABLE:8:");
  // The innermost find reaches the column header of RecalTable2, the next its line end, and the
  // outer one the end of the first data row. The cut text thus stops after one complete row.
  const size_t cutInRows = good.find('\n', good.find("\n", good.find("ReadGroup\tQualityScore\tCovariateValue")) + 1);
  struct Case {
    const char* name;
    std::string text;
    std::string messages;
  } cases[] = {
      {"table order", replaced("RecalTable0:", "RecalTable1:"),
       "Error: expecting 2-th table RecalTable0 but got RecalTable1\n"},
      {"sixth table", replaced(".V1:5", ".V1:6") + "#:QUILLMAR_QCAL_TABLE:2:0\n#:QUILLMAR_QCAL_TABLE:Extra:\nA\tB\n\n",
       "Error: unsupported table Extra\n"},
      {"columns", replaced("#:QUILLMAR_QCAL_TABLE:3:94", "#:QUILLMAR_QCAL_TABLE:4:94"),
       "Error: there should be 3 columns but got 4 in this table: Quantized\n"},
      {"premature end", good.substr(0, cutInRows + 1), "Error: table file terminates prematurely: " + path + "\n"},
      {"no blank line after the last table", good.substr(0, good.size() - 1),
       "Error: failed to read table file " + path + "\n"},
      {"row tokens", replaced("grp\tM\t", "grp\tM\textra\t"), ""},
      {"context length", replaced("\tContext\tM", "A\tContext\tM"), ""},
      // A SAM header line, as a BAM given in place of a table starts, once
      // read as a table of no tables.
      {"header count not a number", "@HD\tVN:1.6\tSO:coordinate\n",
       "Error: not a quality calibration table: " + path + "\n"},
      {"header count with text after it", replaced(".V1:5", ".V1:5x"),
       "Error: not a quality calibration table: " + path + "\n"},
  };
  // Makes sure that the undamaged table holds the eight-column table before the cases draw on it.
  ASSERT_NE(table2, std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [messages, thrown] = load(path, c.text);
    // An empty message in a case means that the wording is left open; some message must still
    // appear, and the exception text is the same for all cases.
    if (!c.messages.empty()) {
      EXPECT_EQ(messages, c.messages);
    }
    EXPECT_FALSE(messages.empty());
    EXPECT_EQ(thrown, failed);
  }
  // An over-long line fails alone, without the load-failed message.
  auto [messages, thrown] = load(path, "#:X:1\n" + std::string(4094, 'a') + "\n");
  EXPECT_EQ(thrown, "Error: Recal table line is too long\n");
  // One character less, 4093, passes the length check, and the load then fails in the ordinary
  // way. The two calls fix the limit exactly.
  EXPECT_EQ(load(path, "#:X:1\n" + std::string(4093, 'a') + "\n").second, failed);
  // A header with no tables is a table without read groups.
  EXPECT_EQ(load(path, "any:thing:0\n"), std::make_pair(std::string(), std::string()));
}

// Qualities below 6 keep their value. With levels 10, 20 and 30, quality 7 goes to 6, which is 1
// away, while 8 is 2 away from both 6 and 10 and takes the upper one; 15 likewise goes to 20.
// Rounding down sends 15 to 10, and the levels may come unsorted.
TEST(QCalTableFile, StaticLevelsMapQualitiesToTheNearerLevel) {
  TempDir dir;
  write_file(dir.file("empty.txt"), "#:QUILLMAR_QCAL_TABLE.V1:0\n");
  struct Case {
    const char* name;
    std::vector<int> levels;
    bool down;
    std::vector<std::pair<int, int>> map;  // quality -> level
  } cases[] = {
      {"nearest", {10, 20, 30}, false, {{15, 20}, {12, 10}, {40, 30}, {7, 6}, {8, 10}, {3, 3}}},
      {"rounding down", {30, 10, 20}, true, {{15, 10}, {25, 20}, {40, 30}, {3, 3}}},
      {"one level", {25}, false, {{6, 25}, {60, 25}, {5, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadQualCal t(dir.file("empty.txt"), 0);
    // Direction and levels are both set before init, and the map is read after it.
    t.rounding_down = c.down;
    t.setQuantizationLevels(c.levels);
    t.init(0);
    for (auto [q, level] : c.map) EXPECT_EQ(t.qmap[q], level) << q;
  }
  ReadQualCal t(dir.file("empty.txt"), 0);
  testing::internal::CaptureStderr();
  t.setQuantizationLevels({});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: the static quantization level is 0!\n");
  t.init(0);
  // An empty list of levels draws the warning but changes nothing: 17 stays 17.
  EXPECT_EQ(t.qmap[17], 17);
}

}  // namespace
