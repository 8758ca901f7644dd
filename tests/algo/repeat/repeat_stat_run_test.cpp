// RepeatStat on simulated reads that insert and delete one repeat unit at
// known rates: the fitted qualities predict the one-unit length changes the
// reads showed, and the detail file and table do not depend on threads or
// shards.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "algo/repeat/repeat_fit.h"
#include "support/process.h"

namespace {

// Simulates reads that gain or lose one repeat unit at known rates, runs the driver's RepeatStat
// on them through the shell and checks its two output files. The suite setup makes the reference
// and the reads once in a temporary directory that both tests share; driver runs there and file
// reads a result back by name. One test compares the fitted qualities with the observed length
// changes, the other compares the files of runs with different threads and shards.
std::string q(const std::string& s) { return "'" + s + "'"; }

class RepeatStatSimulated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string scripts = std::string(QM_SOURCE_DIR) + "/scripts/";
    // The commands are joined with &&, so the first one to fail sets the status and stops the
    // rest. The outcome is kept in ready_, and SetUp then fails each test instead of letting it
    // run on missing input.
    ProcessResult r = run_shell("cd " + q(dir_->path()) + " && python3 " + q(scripts + "synth_ref.py") +
                                " ref.fa 3 c1:150000 c2:50000 && samtools faidx ref.fa && python3 " +
                                q(scripts + "synth_repeat_reads.py") + " ref.fa reads.bam 7 60000 100 0.01 0.02");
    ready_ = r.status == 0;
    if (!ready_) std::fprintf(stderr, "%s\n", r.err.c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ready_); }

  // words goes into the command unquoted, so it can be empty or hold an option with its value. out
  // names the table, and out with ".detail" the detail file.
  static ProcessResult driver(int threads, const std::string& words, const std::string& out) {
    return run_shell("cd " + q(dir_->path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i reads.bam " + words + " --algo RepeatStat --detail " + out + ".detail " + out);
  }
  static std::string file(const std::string& name) { return read_file(dir_->file(name)); }

  static TempDir* dir_;
  static bool ready_;
};

TempDir* RepeatStatSimulated::dir_ = nullptr;
bool RepeatStatSimulated::ready_ = false;

TEST_F(RepeatStatSimulated, FittedQualitiesPredictTheObservedOneUnitRates) {
  ProcessResult r = driver(4, "", "fit.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  RepeatStat::StatMap stats;
  FILE* f = std::fopen(dir_->file("fit.txt.detail").c_str(), "r");
  ASSERT_NE(f, nullptr);
  read_repeat_detail(f, 100, stats);
  std::fclose(f);
  // Class tables, as the fitting pools them.
  std::map<std::string, std::vector<RepeatStat::Counts>> classes;
  for (const auto& [unit, rows] : stats) {
    // The set is sorted, so its first member serves as the key of the class: rows of AC, CA, GT
    // and TG all add up under AC.
    std::vector<RepeatStat::Counts>& t = classes[*repeat_unit_class(unit).begin()];
    t.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) t[i].add(rows[i]);
  }
  std::istringstream in(file("fit.txt"));
  std::string unit;
  int count, ins, del, checked = 0;
  while (in >> unit >> count >> ins >> del) {
    if (!classes.count(unit)) continue;  // the class's other members repeat its values
    SCOPED_TRACE(unit + " x" + std::to_string(count));
    const RepeatStat::Counts* observedRow = nullptr;
    // The fit may have pooled a sparse row with later ones, so the observed counts are taken from
    // the same pooling and not straight from the class table.
    std::vector<RepeatFitRow> rows = repeat_rows_to_fit(classes[unit]);
    for (const RepeatFitRow& row : rows)
      if (row.count == count) observedRow = &row.row;
    ASSERT_NE(observedRow, nullptr);
    const std::vector<double> observed = observed_lengths(*observedRow);
    RepeatStat::SimReadSet set(unit, count, 7);
    std::vector<double> predicted;
    ASSERT_TRUE(set.predictLengths(ins, del, predicted));
    // Place 7 is the unchanged length, so 6 is one unit fewer and 8 one unit more.
    for (int i : {6, 8}) {
      const double ratio = predicted[size_t(i)] / observed[size_t(i)];
      // Prediction and observation may differ by a factor of up to 1.3 either way, so the ratio
      // has to lie between about 0.77 and 1.3.
      EXPECT_GT(ratio, 1 / 1.3) << (i == 6 ? "deletions " : "insertions ") << ins << "/" << del;
      EXPECT_LT(ratio, 1.3) << (i == 6 ? "deletions " : "insertions ") << ins << "/" << del;
    }
    ++checked;
  }
  // Without a lower bound, an empty or nearly empty table would pass with no row compared.
  EXPECT_GE(checked, 8) << file("fit.txt");
}

TEST_F(RepeatStatSimulated, SameFilesForAnyThreadsAndShards) {
  ProcessResult r = driver(1, "", "one.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  // Two empty files would also be equal, so the reference run has to show some content first.
  ASSERT_NE(file("one.txt"), "");
  for (const std::string words : {"", "--traverse_param 7000", "--traverse_param 2500/333"}) {
    for (int threads : {4, 8}) {
      SCOPED_TRACE(words + " -t " + std::to_string(threads));
      r = driver(threads, words, "other.txt");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(file("other.txt.detail"), file("one.txt.detail"));
      EXPECT_EQ(file("other.txt"), file("one.txt"));
    }
  }
}

}  // namespace
