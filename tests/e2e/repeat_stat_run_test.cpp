// RepeatStat through whole driver runs: what hand-made reads add to the
// rows of planted repeats (read back from the detail file), the detail file
// read back without reads, the refusals and failures, and the usage.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The starts of every repeat (unit of 1 to 3 bases, 3 copies or more) as
// the collection scans for them.
std::vector<int> repeat_starts(const std::string& r) {
  std::vector<int> out;
  for (size_t p = 0; p < r.size();) {
    // Without a repeat at p the scan moves on by a single base.
    size_t next = p + 1;
    // Short units are tried first and the first that fits wins, so AAAAAA is A x6 and not AA x3.
    for (size_t L = 1; L <= 3; ++L) {
      size_t c = 1;
      while (p + (c + 1) * L <= r.size() && r.compare(p + c * L, L, r, p, L) == 0) ++c;
      if (c >= 3) {
        out.push_back(int(p));
        // Resumes one base into the last copy, not after it, so that a repeat sharing the tail of
        // this one is still found. A x10 at 100 gives 110, the first base after it; AC x4 at 300
        // gives 307, its last C.
        next = p + L * (c - 1) + 1;
        break;
      }
    }
    p = next;
  }
  return out;
}

// Planted repeats (0-based): A x10 at 100, AC x4 at 300, T x5 at 1000 (the
// first base of the second step), and no other repeat.
std::string make_reference() {
  // The background can form repeats of its own with the planted pieces or within itself, so seeds
  // are tried until the scan finds the three planted starts and nothing else.
  for (uint32_t seed = 11;; ++seed) {
    std::string r = samrun::clean_bases(2000, seed);
    // C at 99 and G at 110 close the run on both sides, so it is exactly 100 to 109 whatever the
    // seed put around it.
    r.replace(99, 12, "C" + std::string(10, 'A') + "G");
    // The copies fill 300 to 307. The G at 299 matters: a C there would make the scan report unit
    // CA at 299.
    r.replace(299, 10, "GACACACACT");
    r.replace(999, 7, "G" + std::string(5, 'T') + "C");
    if (repeat_starts(r) == std::vector<int>{100, 300, 1000}) return r;
  }
}

const std::string kRef = make_reference();

// One read on c1 from 0-based `pos`: "M" takes reference bases, "I" puts
// `inserted` in, "D" skips reference bases.
struct Op {
  char kind;
  int len;
};
// Builds one SAM line, with the bases and the CIGAR made from the same operations so that their
// lengths agree. `mate` holds three tab-separated columns: mate contig, mate position and template
// length.
std::string rec(const std::string& name, int pos, const std::vector<Op>& ops, int mapq = 60, int flag = 0,
                const std::string& inserted = "", const std::string& mate = "*\t0\t0") {
  std::string bases, cigar;
  int ref = pos;
  for (const Op& o : ops) {
    cigar += std::to_string(o.len) + o.kind;
    if (o.kind == 'M') bases += kRef.substr(size_t(ref), size_t(o.len));
    // Each insertion takes its bases from the front of `inserted`, which must hold at least that
    // many, or the sequence would be shorter than the CIGAR says.
    if (o.kind == 'I') bases += inserted.substr(0, size_t(o.len));
    if (o.kind != 'I') ref += o.len;
  }
  // SAM positions are 1-based, hence pos + 1. The quality is the same for all bases.
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos + 1) + "\t" + std::to_string(mapq) +
         "\t" + cigar + "\t" + mate + "\t" + bases + "\t" + std::string(bases.size(), 'I') + "\tRG:Z:g\n";
}

// From 50 such a read covers 50 to 149, which takes in A x10 (100 to 109) with bases to spare on
// both sides.
std::string spanning(const std::string& name, int pos) { return rec(name, pos, {{'M', 100}}); }

class RepeatStatRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", kRef}})); }
  void writeBam(const std::string& records) {
    // The header declares coordinate order, so callers list their records by non-decreasing
    // position. LN has to match the length of kRef.
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"),
                                  "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:g\tSM:s\n" + records));
  }
  // Runs inside the test's folder, so the words can name files without a path. driverWords go
  // before --algo and are read by the driver; `words` go after it and belong to the algorithm.
  ProcessResult driver(const std::string& words, int threads = 2, const std::string& driverWords = "") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam " + driverWords + " --algo RepeatStat " + words);
  }
  std::string file(const std::string& name) { return read_file(dir.file(name)); }
  TempDir dir;
};

// A detail line: unit, count, net change, deletions 7+..1, reference, insertions 1..7+.
std::string line(const std::string& unit, int count, long net, std::vector<int> dels, int ref, std::vector<int> ins) {
  // Both lists start at one unit and are padded with zeros to seven. Deletions are printed
  // backwards, so {0, 0, 0, 0, 0, 0, 1} puts its 1 in the first deletion column, the one for 7 or
  // more.
  dels.resize(7, 0);
  ins.resize(7, 0);
  std::string s = unit + "\t" + std::to_string(count) + "\t" + std::to_string(net);
  for (int i = 6; i >= 0; --i) s += "\t" + std::to_string(dels[size_t(i)]);
  s += "\t" + std::to_string(ref);
  for (int v : ins) s += "\t" + std::to_string(v);
  return s + "\n";
}

TEST_F(RepeatStatRun, CountsWhatReadsShowAtPlantedRepeats) {
  struct Case {
    const char* name;
    std::string records;
    const char* options;
    std::string detail;
  };
  // Two reads of reference length let a third with an indel be one observation in three. That is
  // above the default allele fraction of 0.1, so the indel cases that expect a row raise the limit
  // to 1.
  const std::string twoAcrossAC = spanning("s1", 240) + spanning("s2", 245);
  // Where an indel falls follows from pos plus the first M. 250 + 50 puts it at 300 and 50 + 50 at
  // 100, the first bases of the repeats, while 50 + 52 puts it at 102, inside A x10. The mated
  // reads start at 50: a template length of 55 ends the fragment at 104, within the repeat and
  // within the 9-base deletion of 100 to 108, while 300 reaches far past both.
  const Case cases[] = {
      {"a read through the homopolymer with bases on both sides", spanning("a", 50), "", line("A", 10, 0, {}, 1, {})},
      {"a read ending on the repeat's last base counts nothing", rec("e", 60, {{'M', 50}}), "", ""},
      {"a read starting on the repeat's first base counts nothing", rec("f", 100, {{'M', 50}}), "", ""},
      {"low mapping quality and duplicates are left out",
       rec("m", 50, {{'M', 100}}, 10) + rec("d", 50, {{'M', 100}}, 60, 1024), "", ""},
      {"a 2-base insertion at the AC repeat's start is one unit",
       twoAcrossAC + rec("i", 250, {{'M', 50}, {'I', 2}, {'M', 50}}, 60, 0, "AC"), "--max_allele_frac 1",
       line("AC", 4, 1, {}, 2, {1})},
      {"a 3-base insertion there is no whole unit",
       twoAcrossAC + rec("i", 250, {{'M', 50}, {'I', 3}, {'M', 50}}, 60, 0, "ACA"), "--max_allele_frac 1",
       line("AC", 4, 0, {}, 2, {})},
      {"a 2-base deletion there is one unit", twoAcrossAC + rec("d", 250, {{'M', 50}, {'D', 2}, {'M', 50}}),
       "--max_allele_frac 1", line("AC", 4, -1, {1}, 2, {})},
      {"a 9-unit deletion lands among 7 or more",
       spanning("s1", 40) + spanning("s2", 50) + rec("d", 50, {{'M', 50}, {'D', 9}, {'M', 50}}),
       "--max_allele_frac 1", line("A", 10, -9, {0, 0, 0, 0, 0, 0, 1}, 2, {})},
      {"an indel not at the repeat's first base counts nothing",
       spanning("s1", 40) + spanning("s2", 50) + rec("d", 50, {{'M', 52}, {'D', 1}, {'M', 50}}),
       "--max_allele_frac 1", line("A", 10, 0, {}, 2, {})},
      {"a repeat beyond max_repeat_count fills the last row", spanning("a", 50), "--max_repeat_count 5",
       line("A", 5, 0, {}, 1, {})},
      {"an insertion at the first base of a step is counted",
       spanning("s1", 940) + spanning("s2", 945) + rec("i", 950, {{'M', 50}, {'I', 1}, {'M', 50}}, 60, 0, "T"),
       "--max_allele_frac 1", line("T", 5, 1, {}, 2, {1})},
      {"length changes reaching the allele fraction drop the site",
       spanning("s1", 40) + spanning("s2", 50) + rec("d", 50, {{'M', 50}, {'D', 1}, {'M', 50}}), "", ""},
      {"too few observations for min_depth", spanning("a", 50), "--min_depth 2", ""},
      {"a short fragment's read-through past its mate is no evidence",
       rec("p", 50, {{'M', 100}}, 60, 1 | 32, "", "=\t51\t55"), "", ""},
      {"a deletion cut short by the fragment's end is not taken for a shorter one",
       spanning("s1", 40) + spanning("s2", 45) +
           rec("d", 50, {{'M', 50}, {'D', 9}, {'M', 50}}, 60, 1 | 32, "", "=\t51\t55"),
       "--max_allele_frac 1", line("A", 10, 0, {}, 2, {})},
      {"a longer fragment's read counts", rec("p", 50, {{'M', 100}}, 60, 1 | 32, "", "=\t51\t300"), "",
       line("A", 10, 0, {}, 1, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBam(c.records);
    ProcessResult r = driver(std::string(c.options) + " --detail detail.txt out.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("detail.txt"), c.detail);
    // One to three observations give a detail row at most, never a row in the fitted table.
    EXPECT_EQ(file("out.txt"), "");
    // The step and shard edges do not change what is counted.
    r = driver(std::string(c.options) + " --detail detail2.txt out.txt", 3, "--traverse_param 950/50");
    // With steps of 50 bases the starts 100, 300 and 1000 each fall on the first base of a step,
    // and the reads from 940 and 945 cross the shard edge at 950.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("detail2.txt"), c.detail);
  }
}

// A row with plenty of evidence: 20000 reference-length reads and 300 one-unit
// insertions and deletions of A x12.
const std::string kFittedDetail = line("A", 12, 0, {300}, 20000, {300});

TEST_F(RepeatStatRun, DetailFileAloneGivesTheSameTable) {
  // Only the second line is usable: the first is no table row, the third has too few columns, and
  // the counts 0 and 101 lie outside 1 to 100, the default maximum. The last two carry plenty of
  // evidence, so they would show up in the table if they were let in.
  write_file(dir.file("detail.txt"), "# not a detail line\n" + kFittedDetail + "AC\t3\t1\t2\n" +
                                         line("AC", 0, 0, {50}, 30000, {50}) + line("AC", 101, 0, {50}, 30000, {50}));
  // No -r and no -i: without reads, --detail names an input; with reads, as in the run further
  // down, it names an output.
  ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                              " --algo RepeatStat --detail detail.txt out.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = file("out.txt");
  // The malformed lines and the counts outside the table are passed over:
  // only the A class is fitted, for both of its members.
  std::istringstream in(table);
  std::string l;
  std::vector<std::string> units;
  while (std::getline(in, l)) units.push_back(l.substr(0, l.find('\t')) + "/" + l.substr(l.find('\t') + 1, 2));
  EXPECT_EQ(units, (std::vector<std::string>{"A/12", "T/12"})) << table;

  // A run with reads saves its table; read back by another run it gives the
  // same gap-quality table. 1000 reads show A x10 at its length, 20 insert
  // and 20 delete one A: few enough to pool, enough to fit.
  std::string records;
  // 1040 is 20 rounds of 52, and each round has one insertion, one deletion and 50 plain reads.
  // The 40 changes in 1040 are about 0.04, below the default allele fraction of 0.1, so the site
  // is kept.
  for (int i = 0; i < 1040; ++i) {
    const std::string name = "r" + std::to_string(i);
    // Positions run from 11 to 50, 26 reads on each. 11 is the lowest that works: a 100-base read
    // from there ends at 110, the one base needed after the repeat. The first M of 100 - pos bases
    // always ends at 99, so the indel sits on the repeat's first base.
    const int pos = 11 + i / 26;  // in coordinate order
    if (i % 52 == 0)
      records += rec(name, pos, {{'M', 100 - pos}, {'I', 1}, {'M', 50}}, 60, 0, "A");
    else if (i % 52 == 1)
      records += rec(name, pos, {{'M', 100 - pos}, {'D', 1}, {'M', 50}});
    else
      records += spanning(name, pos);
  }
  writeBam(records);
  r = driver("--detail saved.txt first.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("saved.txt"), line("A", 10, 0, {20}, 1000, {20}));
  // Two empty tables would also compare equal below, so the first must have content.
  ASSERT_NE(file("first.txt"), "");
  r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " --algo RepeatStat --detail saved.txt second.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("second.txt"), file("first.txt"));
}

TEST_F(RepeatStatRun, RefusesBadRunsWithTheirMessages) {
  // The reads are good, so each failure comes from the command alone.
  writeBam(spanning("a", 50));
  write_file(dir.file("fit.txt"), kFittedDetail);
  struct Case {
    std::string command;  // after the driver path
    int status;
    const char* message;
  };
  const std::string run = " -r ref.fa -i in.bam --algo RepeatStat ";
  // Status 1 goes with a command that is refused as written, 255 with a run that fails on its
  // files or its traversal mode.
  const Case cases[] = {
      {run + "--bogus 1 out.txt", 1, "RepeatStat: invalid option"},
      {run + "--min_depth", 1, "RepeatStat: invalid option"},
      {run, 1, "RepeatStat: missing output file"},
      {run + "out.txt more.txt", 1, "RepeatStat: extra argument after output"},
      {" -r ref.fa --algo RepeatStat out.txt", 1, "RepeatStat: missing bam input"},
      {run + "--max_repeat_count 0 out.txt", 1, "RepeatStat: max_repeat_count must be at least 1"},
      {run + "--max_repeat_count -3 out.txt", 1, "RepeatStat: max_repeat_count must be at least 1"},
      {" -r ref.fa -i in.bam --shard c1:1-1000 --algo RepeatStat out.txt", 255,
       "Algo RepeatStat does not support sharded traversal mode"},
      {run + "no/such/dir/out.txt", 255, "RepeatStat: Failed open output file no/such/dir/out.txt"},
      {" --algo RepeatStat --detail missing.txt out.txt", 255, "RepeatStat: Failed open detail file missing.txt"},
      {run + "--detail no/such/dir/d.txt out.txt", 255, "RepeatStat: Failed open detail file no/such/dir/d.txt"},
      // A full disk is a failed close, not a truncated table and success.
      {" --algo RepeatStat --detail fit.txt /dev/full", 255, "RepeatStat: Failed to close file /dev/full"},
      {run + "--detail /dev/full out.txt", 255, "RepeatStat: Failed to close file /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A table left by an earlier case would spoil the check that a refused command creates none.
    std::remove(dir.file("out.txt").c_str());
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Refusals must come before the output is opened. Runs ending in 255 may already have created
    // it, so nothing is asked of them.
    if (c.status == 1) {
      EXPECT_FALSE(std::ifstream(dir.file("out.txt")).good());
    }
  }
}

TEST_F(RepeatStatRun, HelpShowsTheVisibleOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "RepeatStat"});
  // The streams are joined so that the check does not depend on which one carries the usage.
  const std::string all = r.err + r.out;
  EXPECT_NE(all.find("Usage for RepeatStat:\n  driver -i input.bam [driver_options] \\\n         --algo RepeatStat "
                     "[algo_options]\n\nOptions for RepeatStat:\n"
                     "      --max_repeat_unit_size\n                        Maximum repeat unit size (default: 3)\n"
                     "      --min_repeat_count\n                        Minimum repeat count (default: 3)\n"
                     "      --max_repeat_count\n                        Maximum repeat count (default: 100)\n"
                     "      --min_map_qual    Minimum mapping quality (default: 20)\n"
                     "      --min_depth       Minimum depth (default: 1)\n"
                     "      --max_allele_frac Maximum allele fraction (default: 0.1)\n"),
            std::string::npos)
      << all;
  // --detail works but is left out of the usage; the word may not appear there in any form.
  EXPECT_EQ(all.find("detail"), std::string::npos) << all;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE(list.err.find("\n  RepeatStat\n"), std::string::npos) << list.err;
}

}  // namespace
