// RepeatModel on simulated reads that insert and delete one repeat unit at
// planted rates (30x): the detail file shows those rates, every model line
// peaks at the reference count with the planted rates one copy off, the
// refined caps fit at least as well as their closed-form start, and both
// files are the same for any thread count and shard size.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstdio>
#include <sstream>
#include <string>

#include "algo/hifihp/repeat_key.h"
#include "algo/hifihp/repeat_model_fit.h"
#include "algo/repeat/repeat_fit.h"
#include "support/process.h"

namespace {

constexpr double kInsRate = 0.03;
constexpr double kDelRate = 0.05;

std::string q(const std::string& s) { return "'" + s + "'"; }

class RepeatModelSimulated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string scripts = std::string(QM_SOURCE_DIR) + "/scripts/";
    // 60000 reads of 100 bases over 200 kb; a margin of one base gives every
    // read that spans a repeat its chance of a slip, and the slipping repeats
    // are the ones RepeatModel looks for (units of 1 or 2 bases, 4 copies).
    ProcessResult r = run_shell("cd " + q(dir_->path()) + " && python3 " + q(scripts + "synth_ref.py") +
                                " ref.fa 3 c1:150000 c2:50000 && samtools faidx ref.fa && python3 " +
                                q(scripts + "synth_repeat_reads.py") + " ref.fa reads.bam 7 60000 100 " +
                                std::to_string(kInsRate) + " " + std::to_string(kDelRate) + " 1 2 4");
    ready_ = r.status == 0;
    if (!ready_) std::fprintf(stderr, "%s\n", r.err.c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ready_); }

  static ProcessResult driver(int threads, const std::string& words, const std::string& out) {
    return run_shell("cd " + q(dir_->path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i reads.bam " + words + " --algo RepeatModel --detail " + out + ".detail " + out);
  }
  static std::string file(const std::string& name) { return read_file(dir_->file(name)); }

  // The statistics back from a detail file.
  static RepeatModelStats read_detail(const std::string& text) {
    RepeatModelStats stats;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string unit, pairs;
      uint32_t c = 0;
      words >> unit >> c >> pairs;
      std::vector<uint32_t>& h = stats[*repeatKey(unit, c)];
      h.assign(size_t(3) * unit.size() * c, 0);
      std::istringstream items(pairs);
      for (std::string item; std::getline(items, item, ',');)
        h[std::stoul(item.substr(0, item.find(':')))] = uint32_t(std::stoul(item.substr(item.find(':') + 1)));
    }
    return stats;
  }

  static TempDir* dir_;
  static bool ready_;
};

TempDir* RepeatModelSimulated::dir_ = nullptr;
bool RepeatModelSimulated::ready_ = false;

TEST_F(RepeatModelSimulated, ModelShowsThePlantedSlipRates) {
  ProcessResult r = driver(4, "", "model.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const RepeatModelStats stats = read_detail(file("model.txt.detail"));
  ASSERT_GT(stats.size(), 10u);
  // Pooled over every key.
  uint64_t total = 0, longer = 0, shorter = 0;
  for (const auto& [key, h] : stats) {
    const uint32_t c = repeat_key_count(key);
    for (uint32_t n : h) total += n;
    longer += h[c + 1];
    shorter += h[c - 1];
  }
  EXPECT_NEAR(double(longer) / double(total), kInsRate, 0.1 * kInsRate) << longer << "/" << total;
  EXPECT_NEAR(double(shorter) / double(total), kDelRate, 0.1 * kDelRate) << shorter << "/" << total;

  const RepeatFamilies families = repeat_families(stats);
  std::istringstream in(file("model.txt"));
  int lines = 0, checked = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    SCOPED_TRACE(line);
    std::istringstream words(line);
    std::string unit, pairs;
    uint32_t c = 0;
    int ins = 0, del = 0;
    words >> unit >> c >> ins >> del >> pairs;
    std::map<uint32_t, double> value;
    std::istringstream items(pairs);
    for (std::string item; std::getline(items, item, ',');)
      value[uint32_t(std::stoul(item.substr(0, item.find(':'))))] = std::stod(item.substr(item.find(':') + 1));
    ASSERT_TRUE(value.count(c - 1) && value.count(c) && value.count(c + 1));
    for (const auto& kv : value) EXPECT_GE(kv.second, value[c]) << kv.first;
    // Bins of fifty reads or more: a share of fewer reads strays by chance
    // (the reads over AT x4 hold 21 deletions in 638 where 32 are expected).
    const std::string family = *repeat_unit_class(unit).begin();
    const std::vector<uint32_t>& h = families.histograms.at(family).at(c);
    if (h[c + 1] >= 50) {
      EXPECT_NEAR(std::pow(10, -value[c + 1] / 10), kInsRate, 0.35 * kInsRate);
    }
    if (h[c - 1] >= 50) {
      EXPECT_NEAR(std::pow(10, -value[c - 1] / 10), kDelRate, 0.35 * kDelRate);
    }
    checked += h[c + 1] >= 50 && h[c - 1] >= 50;
    // The search ends no farther from the observed distribution than it began.
    if (family != unit) continue;
    const std::optional<RepeatRange> range = repeat_fit_range(h, c, 1.5, 100);
    ASSERT_TRUE(range.has_value());
    RepeatStat::SimReadSet sims(unit, int(c), int(range->lo), int(range->hi));
    const std::vector<double> target = repeat_target(h, *range);
    int ins0 = 0, del0 = 0;
    repeat_start_caps(int(unit.size()), h, c, *range, ins0, del0);
    std::vector<double> fitted, start;
    ASSERT_TRUE(sims.predictLengths(ins, del, fitted));
    ASSERT_TRUE(sims.predictLengths(ins0, del0, start));
    EXPECT_LE(sims.lengthError(fitted, target), sims.lengthError(start, target));
  }
  EXPECT_GE(lines, 4);
  EXPECT_GE(checked, 4);
}

TEST_F(RepeatModelSimulated, SameFilesForAnyThreadsAndShards) {
  ProcessResult r = driver(1, "", "one.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string model = file("one.txt"), detail = file("one.txt.detail");
  ASSERT_NE(model, "");
  struct Case {
    int threads;
    const char* words;
  };
  const Case cases[] = {{4, ""}, {8, ""}, {4, "--traverse_param 100000"}, {8, "--traverse_param 10000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " " + c.words);
    r = driver(c.threads, c.words, "other.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("other.txt"), model);
    EXPECT_EQ(file("other.txt.detail"), detail);
  }
}

}  // namespace
