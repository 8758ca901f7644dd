// AlignmentStat through whole driver runs: the category lines a file of
// pairs, single reads or both prints, the adapter, chimera and conversion
// rules on hand-made reads, and every column of Picard's
// CollectAlignmentSummaryMetrics on simulated pairs.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

using Rows = std::map<std::string, std::map<std::string, std::string>>;

// The table whose title starts with CATEGORY: row by category, cell by column.
Rows category_rows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && line.rfind("CATEGORY\t", 0) != 0) {
  }
  std::vector<std::string> title;
  std::istringstream t(line);
  for (std::string c; std::getline(t, c, '\t');) title.push_back(c);
  Rows rows;
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream f(line);
    std::vector<std::string> cells;
    for (std::string c; std::getline(f, c, '\t');) cells.push_back(c);
    for (size_t i = 0; i < cells.size() && i < title.size(); ++i) rows[cells[0]][title[i]] = cells[i];
  }
  return rows;
}

const std::string kRef = samrun::bases(3000, 17);

std::string rec(const std::string& name, int flag, int pos, int mapq, const std::string& cigar,
                const std::string& rnext, int mpos, int tlen, const std::string& seq, const std::string& tags = "") {
  return name + "\t" + std::to_string(flag) + "\t" + (flag & 4 && pos == 0 ? "*" : "c1") + "\t" +
         std::to_string(pos) + "\t" + std::to_string(mapq) + "\t" + cigar + "\t" + rnext + "\t" +
         std::to_string(mpos) + "\t" + std::to_string(tlen) + "\t" + seq + "\t" + std::string(seq.size(), 'I') +
         "\tRG:Z:g" + tags + "\n";
}

// The reference's 20 bases from 1-based pos, with base k (0-based) set to b.
std::string ref20(int pos, int k = -1, char b = 0) {
  std::string s = kRef.substr(pos - 1, 20);
  if (k >= 0) s[k] = b;
  return s;
}

class AlignmentStatRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", kRef}})); }

  void bam(const std::string& records) {
    write_file(dir.file("in.sam"), "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:3000\n@RG\tID:g\tSM:s\n" + records);
    ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && samtools sort -o in.bam in.sam 2>/dev/null && samtools index "
                        "in.bam")
                  .status,
              0);
  }

  Rows run(const std::string& options = "") {
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                " -t 2 -r ref.fa -i in.bam --algo AlignmentStat " + options + " as.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    return category_rows(read_file(dir.file("as.txt")));
  }

  TempDir dir;
};

TEST_F(AlignmentStatRun, CategoryLinesFollowTheReadsPairing) {
  const std::string pair = rec("p", 99, 100, 60, "20M", "=", 300, 220, ref20(100)) +
                           rec("p", 147, 300, 60, "20M", "=", 100, -220, ref20(300));
  const std::string single = rec("s", 0, 500, 60, "20M", "*", 0, 0, ref20(500));
  // Paired reads none of which is first of pair count as second and pair,
  // but only the unpaired line is printed.
  const std::string seconds = rec("x", 129 + 8, 700, 60, "20M", "=", 700, 0, ref20(700));
  struct Case {
    const char* name;
    std::string records;
    std::vector<std::string> categories;
  };
  const Case cases[] = {
      {"pairs", pair, {"FIRST_OF_PAIR", "PAIR", "SECOND_OF_PAIR"}},
      {"single reads", single, {"UNPAIRED"}},
      {"both", pair + single, {"FIRST_OF_PAIR", "PAIR", "SECOND_OF_PAIR", "UNPAIRED"}},
      {"second reads only", seconds, {"UNPAIRED"}},
      {"no reads", "", {"UNPAIRED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bam(c.records);
    Rows rows = run();
    std::vector<std::string> got;
    for (const auto& [k, v] : rows) got.push_back(k);
    EXPECT_EQ(got, c.categories);
  }
  // The pair line is the sum of its ends; the order of lines is fixed.
  bam(pair + single);
  Rows rows = run();
  EXPECT_EQ(rows["PAIR"]["TOTAL_READS"], "2");
  EXPECT_EQ(rows["PAIR"]["PF_ALIGNED_BASES"], "40");
  const std::string text = read_file(dir.file("as.txt"));
  EXPECT_LT(text.find("\nFIRST_OF_PAIR\t"), text.find("\nSECOND_OF_PAIR\t"));
  EXPECT_LT(text.find("\nSECOND_OF_PAIR\t"), text.find("\nPAIR\t"));
  EXPECT_LT(text.find("\nPAIR\t"), text.find("\nUNPAIRED\t"));
}

TEST_F(AlignmentStatRun, AdapterChimeraAndConversionRules) {
  const std::string adapter = "AGATCGGAAGAGCTCGTATG";  // 20 bases of the sixth default adapter
  std::string oneOff = adapter;
  oneOff[3] = oneOff[3] == 'A' ? 'C' : 'A';
  // Two differences from every adapter k-mer: no adapter read.
  std::string twoOff = oneOff;
  twoOff[10] = twoOff[10] == 'C' ? 'G' : 'C';
  // Forward read: base 5 reference C read as T (a conversion) where the
  // reference has C; reverse read: a G read as A, a mismatch.
  int cpos = 0;
  while (kRef[cpos + 103] != 'C') cpos++;
  int gpos = 0;
  while (kRef[gpos + 403] != 'G') gpos++;
  const std::string records =
      rec("a1", 4, 0, 0, "*", "*", 0, 0, adapter) + rec("a2", 4, 0, 0, "*", "*", 0, 0, oneOff) +
      rec("a3", 4, 0, 0, "*", "*", 0, 0, adapter.substr(0, 15)) + rec("a4", 4, 0, 0, "*", "*", 0, 0, twoOff) +
      rec("c", 0, 100 + cpos, 60, "20M", "*", 0, 0, ref20(100 + cpos, 4, 'T')) +
      rec("g", 16, 400 + gpos, 60, "20M", "*", 0, 0, ref20(400 + gpos, 4, 'A')) +
      rec("sa", 0, 800, 60, "20M", "*", 0, 0, ref20(800), "\tSA:Z:c1,100,+,20M,60,0;") +
      rec("lowq", 0, 900, 10, "20M", "*", 0, 0, ref20(900)) + rec("sec", 256, 950, 60, "20M", "*", 0, 0, ref20(950)) +
      rec("qc", 512, 960, 60, "20M", "*", 0, 0, ref20(960));
  struct Case {
    const char* name;
    std::string options;
    std::map<std::string, std::string> cells;  // UNPAIRED columns
  };
  const Case cases[] = {
      // a1 and a2 match an adapter k-mer (a2 with one difference); a3 is
      // too short and a4 two differences away. sec changes nothing; qc is
      // not PF.
      {"default adapters", "",
       {{"TOTAL_READS", "9"},
        {"PF_READS", "8"},
        {"PF_READS_ALIGNED", "4"},
        {"PF_ALIGNED_BASES", "80"},
        {"PF_HQ_ALIGNED_READS", "3"},
        {"PF_HQ_ALIGNED_BASES", "60"},
        // The C-to-T of c is no mismatch: only g's G-to-A counts, over 79
        // non-conversion bases; over the HQ reads, 1 in 59.
        {"PF_MISMATCH_RATE", "0.012658"},
        {"PF_HQ_ERROR_RATE", "0.016949"},
        {"PF_HQ_MEDIAN_MISMATCHES", "0.000000"},
        {"STRAND_BALANCE", "0.750000"},
        // Unpaired reads of mapping quality 20 or more: c, g and sa, of which sa is chimeric.
        {"PCT_CHIMERAS", "0.333333"},
        {"PCT_ADAPTER", "0.250000"}}},
      {"adapters disabled", "--adapter_seq ''", {{"PCT_ADAPTER", "0.000000"}}},
      {"short adapters never match", "--adapter_seq AGATCGGAAGAGCTC", {{"PCT_ADAPTER", "0.000000"}}},
  };
  bam(records);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows = run(c.options);
    for (const auto& [column, value] : c.cells) EXPECT_EQ(rows["UNPAIRED"][column], value) << column;
  }
  // The empty word is written as '' in the command line.
  const std::string text = read_file(dir.file("as.txt"));
  EXPECT_NE(text.substr(0, text.find('\n')).find("--algo AlignmentStat --adapter_seq AGATCGGAAGAGCTC as.txt"),
            std::string::npos);
  run("--adapter_seq ''");
  const std::string text2 = read_file(dir.file("as.txt"));
  EXPECT_NE(text2.substr(0, text2.find('\n')).find("--adapter_seq '' as.txt"), std::string::npos) << text2;
}

// A mismatch marks the cycle it was read in: read index 9 of a forward
// read and index 10 of a reverse one (of 20) are both cycle 10, so eight
// reads mismatching there make it a bad cycle, while a cycle that only two
// of them mismatch in is not.
TEST_F(AlignmentStatRun, MismatchesMarkTheCycleTheyWereReadIn) {
  auto other = [](char b) { return b == 'A' ? 'G' : 'A'; };
  std::string records;
  for (int i = 0; i < 8; ++i) {
    const bool reverse = i % 2;
    const int pos = 100 + 40 * i;
    std::string seq = ref20(pos);
    const int at = reverse ? 10 : 9;
    seq[at] = other(seq[at]);
    if (i < 2) seq[2] = other(seq[2]);
    records += rec("m" + std::to_string(i), reverse ? 16 : 0, pos, 60, "20M", "*", 0, 0, seq);
  }
  bam(records);
  Rows rows = run();
  EXPECT_EQ(rows["UNPAIRED"]["BAD_CYCLES"], "1");
  EXPECT_EQ(rows["UNPAIRED"]["PF_MISMATCH_RATE"], "0.062500");
}

TEST_F(AlignmentStatRun, AllReadsFailingQcPrintNanAdapterShare) {
  bam(rec("q1", 512, 100, 60, "20M", "*", 0, 0, ref20(100)));
  Rows rows = run();
  EXPECT_EQ(rows["UNPAIRED"]["PCT_ADAPTER"], "-nan");
  ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                              " -r ref.fa -i in.bam --algo AlignmentStat --bogus 1 as.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("AlignmentStat: invalid option ?"), std::string::npos) << r.err;
}

TEST_F(AlignmentStatRun, AgreesWithPicardOnSimulatedPairs) {
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is not installed";
  const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
  // Picard counts no conversion bases; ours counts a forward read's
  // reference-C/read-T difference as one, so those reads are left out of
  // the copy both sides read.
  const std::string filter = R"PY(
import re, sys
refs, name = {}, None
for l in open(sys.argv[1]):
    if l.startswith(">"):
        name = l[1:].split()[0]
        refs[name] = []
    else:
        refs[name].append(l.strip())
refs = {k: "".join(v) for k, v in refs.items()}
for line in sys.stdin:
    f = line.split("\t")
    if line.startswith("@") or int(f[1]) & 0x14:
        sys.stdout.write(line); continue
    ref, pos, q, keep = refs[f[2]], int(f[3]) - 1, 0, True
    for n, op in re.findall(r"(\d+)([MIDNSHP=X])", f[5]):
        n = int(n)
        if op in "M=X":
            for k in range(n):
                if ref[pos + k].upper() == "C" and f[9][q + k].upper() == "T": keep = False
        if op in "MIS=X": q += n
        if op in "MDN=X": pos += n
    if keep: sys.stdout.write(line)
)PY";
  write_file(dir.file("filter.py"), filter);
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") +
                      " . && samtools view -h " + q(src + "reads.bam") +
                      " | python3 filter.py ref.fa | samtools view -b -o in.bam - && samtools index in.bam && "
                      "samtools dict -o ref.dict ref.fa")
                .status,
            0);
  Rows ours = run();
  run_shell("cd " + q(dir.path()) +
            " && PicardCommandLine CollectAlignmentSummaryMetrics I=in.bam O=picard.txt R=ref.fa >/dev/null 2>&1");
  Rows theirs = category_rows(read_file(dir.file("picard.txt")));
  ASSERT_EQ(ours.size(), theirs.size());
  for (const auto& [category, cells] : ours) {
    for (const auto& [column, value] : cells) {
      SCOPED_TRACE(category + " " + column);
      ASSERT_TRUE(theirs[category].count(column));
      const std::string& other = theirs[category][column];
      if (column == "CATEGORY")
        EXPECT_EQ(value, other);
      else
        EXPECT_NEAR(std::stod(value), std::stod(other), 1e-6);
    }
  }
}

}  // namespace
