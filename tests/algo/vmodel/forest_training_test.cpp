// The forest training of the tumor-normal model: rows to lists (against the
// C library's own rand()), rebalancing, cutoffs and their report, progress
// lines, the same forest on any pool, and its errors.
#include "algo/vmodel/forest_training.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/forest_merge.h"
#include "algo/vmodel/forest_test_util.h"
#include "base/exception.h"
#include "base/string_split.h"
#include "support/test_pool.h"

namespace {

// The shuffle of 0..n-1 as rand() gives it after srand(1024).
std::vector<int32_t> libc_order(int n) {
  std::srand(1024);
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  for (int i = 1; i < n; ++i) {
    const int j = std::rand() % (i + 1);
    if (j != i) std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
  }
  return order;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out = split_by_char(text, '\n');
  if (out.back().empty()) out.pop_back();
  return out;
}

// The default parameters but for the tree count and the training share.
ForestParams forest_params(int trees, float share = 1.0f) {
  ForestParams params;
  params.maxTrees = trees;
  params.trainingPercentage = share;
  return params;
}

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

std::string line_with(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) return l;
  return "";
}

TEST(LibcRandom, GivesTheCLibrarySequenceWhateverElseCallsRand) {
  std::srand(1024);
  std::vector<int> want;
  for (int i = 0; i < 2000; ++i) want.push_back(std::rand());
  LibcRandom ours(1024);
  std::srand(99);  // another user of rand() in between moves nothing of ours
  for (int i = 0; i < 2000; ++i) {
    (void)std::rand();
    ASSERT_EQ(ours.next(), want[static_cast<size_t>(i)]) << i;
  }
}

TEST(LibcRandom, StepsAsTheCLibraryAtEverySeedThroughManyWrapsOfItsTable) {
  // The library's own generator of a state of the same size, stepped by
  // the library, against ours over a million draws (the table of 31 words
  // wraps tens of thousands of times, and both pointers wrap at each place).
  for (unsigned seed : {0u, 1u, 7u, 1024u, 2046u, 0x7fffffffu, 0xffffffffu}) {
    SCOPED_TRACE(seed);
    char state[128] = {};
    random_data data{};
    ASSERT_EQ(initstate_r(seed, state, sizeof state, &data), 0);
    LibcRandom ours(seed);
    for (int i = 0; i < 1000000; ++i) {
      int32_t want = 0;
      random_r(&data, &want);
      ASSERT_EQ(ours.next(), want) << "draw " << i;
    }
  }
}

TEST(ForestRows, ShuffledAndSplitByTheTrainingShare) {
  struct Case {
    const char* name;
    int n;
    float share;
    size_t training, selection, testing;
  };
  const Case cases[] = {
      {"default share: 80 % training, the rest to choose the cutoff", 10, 1.0f, 8, 2, 0},
      {"half: training, half the rest to choose, the rest to test", 10, 0.5f, 5, 2, 3},
      {"above 1: every row trains and chooses", 10, 2.0f, 10, 10, 0},
      {"ceil of 0.8 x 7", 7, 1.0f, 6, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> order = libc_order(c.n);
    LibcRandom random(1024);
    const RowLists lists = splitRows(c.n, c.share, random);
    EXPECT_EQ(lists.training.size(), c.training);
    EXPECT_EQ(lists.selection.size(), c.selection);
    EXPECT_EQ(lists.testing.size(), c.testing);
    if (c.share > 1.0f) {
      EXPECT_EQ(lists.training, order);
      EXPECT_EQ(lists.selection, order);
      continue;
    }
    std::vector<int32_t> all(lists.training);
    all.insert(all.end(), lists.selection.begin(), lists.selection.end());
    all.insert(all.end(), lists.testing.begin(), lists.testing.end());
    EXPECT_EQ(all, order);
  }
}

TEST(ForestRows, ShuffleIsTheClassicOneAtEverySizeAndWithReusedMemory) {
  // Sizes around the window of places drawn ahead, and one far larger.
  for (int n : {0, 1, 2, 31, 32, 33, 34, 64, 65, 100000}) {
    SCOPED_TRACE(n);
    const std::vector<int32_t> want = libc_order(n);
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    LibcRandom random(1024);
    shuffleRows(order, random);
    EXPECT_EQ(order, want);
    // The lists are the same whatever memory the split is handed to reuse.
    for (size_t spare : {size_t{0}, size_t{3}, static_cast<size_t>(n) + 7}) {
      for (float share : {1.0f, 0.5f, 2.0f}) {
        LibcRandom fresh(1024), reused(1024);
        const RowLists a = splitRows(n, share, fresh);
        const RowLists b = splitRows(n, share, reused, std::vector<int32_t>(spare, -5));
        EXPECT_EQ(a.training, b.training);
        EXPECT_EQ(a.selection, b.selection);
        EXPECT_EQ(a.testing, b.testing);
        if (share > 1.0f) continue;
        std::vector<int32_t> all(b.training);
        all.insert(all.end(), b.selection.begin(), b.selection.end());
        all.insert(all.end(), b.testing.begin(), b.testing.end());
        EXPECT_EQ(all, want);
      }
    }
  }
}

// The scoring lists go in row order: a split's distinct rows by their
// marks, anything else (a repeat, a row outside the table) by sorting, so
// that no list loses or gains an entry.
TEST(ForestRows, ListsPutInRowOrderKeepEveryEntry) {
  const std::vector<int32_t> shuffled = libc_order(100000);
  LibcRandom random(1024);
  const RowLists split = splitRows(1000, 0.5f, random);
  struct Case {
    const char* name;
    std::vector<int32_t> list;
    int32_t rows;
  };
  const Case cases[] = {
      {"empty", {}, 10},
      {"one row", {7}, 10},
      {"every row of a large table", shuffled, 100000},
      {"a split's testing rows", split.testing, 1000},
      {"rows at the word borders", {64, 0, 127, 63, 128, 65}, 129},
      {"a row twice", {5, 3, 5, 1}, 10},
      {"a row beyond the table", {5, 3, 12, 1}, 10},
      {"a negative row", {5, -3, 1}, 10},
      {"a table of no rows", {2, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> want = c.list;
    std::sort(want.begin(), want.end());
    std::vector<int32_t> got = c.list;
    orderRows(got, c.rows);
    EXPECT_EQ(got, want);
  }
}

TEST(ForestRows, GrownShuffleContinuesTheDrawsOfTheShorterOne) {
  // Grown in steps of every kind (empty, one row, across the window of
  // places drawn ahead, to the same size again), the order is the shuffle
  // of the whole list in one go, and the generator stands where it would.
  const std::vector<std::vector<size_t>> plans = {
      {100}, {0, 0, 100}, {1, 2, 3, 100}, {31, 32, 33, 65, 100}, {50, 50, 99, 100}, {7, 90, 100},
  };
  const std::vector<int32_t> want = libc_order(100);
  for (const std::vector<size_t>& plan : plans) {
    SCOPED_TRACE(testing::PrintToString(plan));
    LibcRandom grown(1024), whole(1024);
    std::vector<int32_t> order;
    for (size_t n : plan) growShuffle(order, n, grown);
    EXPECT_EQ(order, want);
    std::vector<int32_t> all(100);
    for (int32_t i = 0; i < 100; ++i) all[static_cast<size_t>(i)] = i;
    shuffleRows(all, whole);
    EXPECT_EQ(grown.next(), whole.next());
  }
  std::vector<int32_t> order;
  LibcRandom random(1024);
  growShuffle(order, 10, random);
  EXPECT_THROW(growShuffle(order, 9, random), RuntimeError);
}

TEST(ForestRows, TableOverPartsReadsLikeTheJoinedRows) {
  // Parts of unequal sizes, empty ones among them, crossing the blocks the
  // table looks rows up by.
  const TrainingRows all = forest_rows(13000, 3, 9, 0.1);
  std::vector<TrainingRows> parts;
  size_t at = 0;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4097}, size_t{0}, size_t{3000}, size_t{1807}}) {
    TrainingRows part;
    for (size_t j = at; j < at + size; ++j) part.add(std::vector<double>(all.row(j), all.row(j) + 3), all.labels[j]);
    parts.push_back(std::move(part));
    at += size;
  }
  ASSERT_EQ(at, all.size());
  std::vector<const TrainingRows*> pointers;
  for (const TrainingRows& part : parts) pointers.push_back(&part);
  pointers.push_back(nullptr);
  const RowTable joined(all), split(pointers);
  ASSERT_EQ(split.rows, joined.rows);
  ASSERT_EQ(split.cols, 3);
  EXPECT_EQ(split.positives(), joined.positives());
  for (int32_t r = 0; r < joined.rows; ++r) {
    ASSERT_EQ(split.label(r), joined.label(r)) << r;
    for (int c = 0; c < 3; ++c) {
      const float x = split.row(r)[c], y = joined.row(r)[c];
      ASSERT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << r << "," << c;
    }
  }
  TrainingRows narrow;
  narrow.add({1, 2}, 0);
  pointers.push_back(&narrow);
  EXPECT_THROW(RowTable{pointers}, RuntimeError);
}

TEST(ForestRows, FlatRowsKeepOrderAndWidth) {
  TrainingRows a, b;
  a.add({1, 2, 3}, 1);
  a.add({4, 5, 6}, 0);
  b.add({7, 8, 9}, 1);
  EXPECT_THROW(b.add({1, 2}, 0), RuntimeError);
  TrainingRows merged;
  merged.append(std::move(a));  // into an empty table: taken over whole
  merged.append(std::move(b));
  merged.append(TrainingRows{});
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.width, 3u);
  EXPECT_EQ(std::vector<double>(merged.row(2), merged.row(2) + 3), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(merged.labels, (std::vector<int32_t>{1, 0, 1}));
  const RowTable table(merged);
  EXPECT_EQ(table.rows, 3);
  EXPECT_EQ(table.cols, 3);
  EXPECT_EQ(table.row(1)[2], 6.0f);
  TrainingRows narrow;
  narrow.add({1, 2}, 0);
  EXPECT_THROW(merged.append(std::move(narrow)), RuntimeError);
}

TEST(ForestRows, RebalancesOnTheSinglePrecisionShare) {
  struct Case {
    int positives;
    bool rebalanced;
  };
  // 0.8 held as a float is a little above 0.8, and 0.2 a little above 0.2
  for (const Case& c : {Case{19, true}, Case{20, false}, Case{21, false}, Case{79, false}, Case{80, true}}) {
    SCOPED_TRACE(c.positives);
    EXPECT_EQ(needsRebalancing(static_cast<float>(c.positives / 100.0)), c.rebalanced);
  }
}

TEST(ForestRows, FeaturesPerSplit) {
  EXPECT_EQ(activeVarCount(0, 30), 6);
  EXPECT_EQ(activeVarCount(-1, 30), 6);
  EXPECT_EQ(activeVarCount(4, 30), 4);
  EXPECT_EQ(activeVarCount(-1, 25), 5);
  EXPECT_EQ(activeVarCount(-1, 1), 1);
}

// 100 rows, `positives` of them labelled 1 (or 0 when `minority` is 0)
// chosen so that all but one land in the default training list.
struct Imbalanced {
  Imbalanced(int minority, int label) : order(libc_order(100)), labels(100, 1 - label) {
    for (int k = 0; k < minority - 1; ++k) labels[static_cast<size_t>(order[static_cast<size_t>(k)])] = label;
    labels[static_cast<size_t>(order[85])] = label;  // in the selection list
  }
  // The training list rebalancing should give: rand() continued after the
  // split, over the majority rows of the training list in list order.
  std::vector<int32_t> expected(int majorityLabel) const {
    std::vector<int32_t> majority, minority;
    for (size_t i = 0; i < 80; ++i)
      (labels[static_cast<size_t>(order[i])] == majorityLabel ? majority : minority).push_back(order[i]);
    (void)libc_order(100);  // rand() where the split left it
    for (size_t i = 1; i < majority.size(); ++i) {
      const size_t j = static_cast<size_t>(std::rand()) % (i + 1);
      if (j != i) std::swap(majority[i], majority[j]);
    }
    std::vector<int32_t> out(majority.begin(), majority.begin() + static_cast<ptrdiff_t>(2 * minority.size()));
    out.insert(out.end(), minority.begin(), minority.end());
    return out;
  }
  TrainingRows rows() const {
    TrainingRows r = forest_rows(100, 3, 5, 0);
    r.labels.assign(labels.begin(), labels.end());
    return r;
  }
  std::vector<int32_t> order;
  std::vector<int32_t> labels;
};

TEST(ForestRows, RebalancingKeepsTwiceTheMinority) {
  struct Case {
    int minority, label;
    const char* share;
    const char* line;
  };
  const Case cases[] = {{5, 1, "0.05", "REBALANCE: positive cases-4 | negative cases-8 | total-12"},
                        {5, 0, "0.95", "REBALANCE: positive cases-8 | negative cases-4 | total-12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Imbalanced data(c.minority, c.label);
    const std::vector<int32_t> want = data.expected(1 - c.label);
    LibcRandom random(1024);
    RowLists lists = splitRows(100, 1.0f, random);
    rebalanceRows(lists.training, data.labels, random);
    EXPECT_EQ(lists.training, want);

    // and so the trainer grows its trees on those 12 rows
    std::ostringstream report;
    ForestTrainer trainer("T", forest_params(3), forest_seeds(3, 1), nullptr, &report);
    ForestModel model;
    testing::internal::CaptureStderr();
    trainer.trainModel(0, data.rows(), model);
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = lines_of(report.str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("WARNING: The input data are highly imbalanced. Positive cases percentage is: ") +
                            c.share +
                            " This might lead to prediction failure. The software will rebalance the training sample.");
    EXPECT_EQ(lines[1], c.line);
    EXPECT_NE(line_with(lines, "Params used:").find("training sample number: 12, "), std::string::npos);
    EXPECT_EQ(line_with(lines, "Dimension of X_train "), "Dimension of X_train 12,3");
    EXPECT_EQ(line_with(lines, "Dimension of X "), "Dimension of X 100,3");
  }
}

TEST(ForestCutoffs, FortyNineCandidatesWithSinglePrecisionDrift) {
  const std::vector<float> c = candidateCutoffs();
  ASSERT_EQ(c.size(), 49u);
  EXPECT_EQ(c.front(), 0.02f);
  char last[32];
  std::snprintf(last, sizeof last, "%.7g", static_cast<double>(c.back()));
  EXPECT_STREQ(last, "0.9799997");
  for (size_t k = 1; k < c.size(); ++k) EXPECT_EQ(c[k], static_cast<float>(static_cast<double>(c[k - 1]) + 0.02));
}

TEST(ForestCutoffs, YoudensJPerCutoff) {
  std::vector<float> perf;
  std::ostringstream report;
  scoreCutoffs({0.9f, 0.3f, 0.2f, 0.1f}, {1, 1, 0, 0}, {0.25f, 0.5f, 0.3f}, perf, &report);
  ASSERT_EQ(perf.size(), 3u);
  EXPECT_EQ(perf[0], 1.0f);
  EXPECT_EQ(perf[1], 0.5f);
  EXPECT_EQ(perf[2], 0.5f);  // a score equal to the cutoff is predicted 0
  const std::vector<std::string> lines = lines_of(report.str());
  ASSERT_EQ(lines.size(), 27u);
  const std::vector<std::string> second(lines.begin() + 9, lines.begin() + 18);
  EXPECT_EQ(second,
            (std::vector<std::string>{"============prediction: TP 1, TN 2, FP 0, FN 1", "============cutoff is  0.5",
                                      "============performance is 0.5", "1-PRECISION 1", "1-RECALL 0.5",
                                      "1-Fscore 0.666667", "0-PRECISION 0.666667", "0-RECALL 1", "0-Fscore 0.8"}));

  // no positive row: no sensitivity, so every J is NaN, and no cutoff wins
  perf.clear();
  scoreCutoffs({0.9f, 0.1f}, {0, 0}, candidateCutoffs(), perf, nullptr);
  ASSERT_EQ(perf.size(), 49u);
  for (float p : perf) EXPECT_TRUE(std::isnan(p));
  EXPECT_EQ(chooseCutoff(candidateCutoffs(), perf), 0.0f);
}

// The candidates in ascending order are counted in one pass over the rows;
// every cutoff must still see exactly the rows strictly above it, with ties
// on a cutoff, missing scores and unexpected labels where the rule puts them.
TEST(ForestCutoffs, OnePassCountsMatchTheRuleAtEveryCutoff) {
  const std::vector<float> cutoffs = candidateCutoffs();
  std::vector<float> scores;
  std::vector<int32_t> labels;
  uint32_t state = 12345;
  for (int j = 0; j < 3000; ++j) {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 8;
    float score = static_cast<float>(r % 1001) / 1000.0f;
    if (r % 7 == 0) score = cutoffs[r % cutoffs.size()];  // exactly on a cutoff
    if (r % 97 == 0) score = std::nanf("");
    scores.push_back(score);
    labels.push_back(r % 53 == 0 ? 2 : static_cast<int32_t>((r >> 4) % 2));
  }
  std::vector<float> fast;
  std::ostringstream report;
  scoreCutoffs(scores, labels, cutoffs, fast, &report);
  ASSERT_EQ(fast.size(), cutoffs.size());
  const std::vector<std::string> lines = lines_of(report.str());
  ASSERT_EQ(lines.size(), 9 * cutoffs.size());
  for (size_t k = 0; k < cutoffs.size(); ++k) {
    uint32_t tp = 0, tn = 0, fp = 0, fn = 0;
    for (size_t j = 0; j < scores.size(); ++j) {
      const int predicted = scores[j] > cutoffs[k] ? 1 : 0;
      if (labels[j] == predicted)
        ++(predicted ? tp : tn);
      else
        ++(predicted ? fp : fn);
    }
    const float j = static_cast<float>(tp) / static_cast<float>(tp + fn) +
                    static_cast<float>(tn) / static_cast<float>(tn + fp) - 1.0f;
    EXPECT_EQ(fast[k], j) << "cutoff " << cutoffs[k];
    EXPECT_EQ(lines[9 * k], "============prediction: TP " + std::to_string(tp) + ", TN " + std::to_string(tn) +
                                ", FP " + std::to_string(fp) + ", FN " + std::to_string(fn));
  }
}

TEST(ForestCutoffs, TheFirstOfEqualMaximaWins) {
  EXPECT_EQ(chooseCutoff({0.1f, 0.2f, 0.3f, 0.4f}, {0.2f, 0.7f, 0.7f, 0.1f}), 0.2f);
  EXPECT_EQ(chooseCutoff({0.1f, 0.2f}, {0.0f, -0.5f}), 0.0f);
  EXPECT_EQ(chooseCutoff({0.1f, 0.2f, 0.3f}, {std::nanf(""), 0.4f, std::nanf("")}), 0.2f);
}

// One forest trained from `rows` with `threads` pool workers (0: no pool).
struct Trained {
  Trained(const TrainingRows& rows, int threads, const ForestParams& params, uint32_t seed, int modelIndex = 0)
      : Trained(std::vector<const TrainingRows*>{&rows}, threads, params, seed, modelIndex) {}
  Trained(const std::vector<const TrainingRows*>& parts, int threads, const ForestParams& params, uint32_t seed,
          int modelIndex = 0) {
    TestPool pool(threads);
    ForestTrainer trainer("T", params, forest_seeds(params.maxTrees, seed), threads ? &pool.pool : nullptr, &report);
    testing::internal::CaptureStderr();
    try {
      trainer.trainModel(modelIndex, parts, model);
    } catch (...) {
      progress = testing::internal::GetCapturedStderr();
      throw;
    }
    progress = testing::internal::GetCapturedStderr();
  }
  ForestModel model;
  std::ostringstream report;
  std::string progress;
};

TEST(ForestTrainer, TheSameForestOnAnyPool) {
  const TrainingRows rows = forest_rows(300, 6, 21);
  const ForestParams params = forest_params(20, 0.6f);
  const Trained serial(rows, 0, params, 4);
  const std::string text = serial.model.forest.writeText();
  EXPECT_EQ(serial.model.forest.treeCount(), 20);
  EXPECT_EQ(serial.model.modelType, "RF");
  EXPECT_GT(serial.model.cutoff, 0.0f);
  for (int threads : {1, 2, 8, 16}) {
    SCOPED_TRACE(threads);
    const Trained pooled(rows, threads, params, 4);
    EXPECT_EQ(pooled.model.forest.writeText(), text);
    EXPECT_EQ(pooled.model.cutoff, serial.model.cutoff);
    EXPECT_EQ(pooled.report.str(), serial.report.str());  // the scores on the pool too
  }
  const Trained other(rows, 2, params, 5);
  EXPECT_NE(other.model.forest.writeText(), text);

  // The rows in shards of unequal sizes, as the run hands them over.
  std::vector<TrainingRows> shards(4);
  for (size_t j = 0; j < rows.size(); ++j)
    shards[j < 7 ? 0 : j < 150 ? 2 : 3].add(std::vector<double>(rows.row(j), rows.row(j) + rows.width), rows.labels[j]);
  const std::vector<const TrainingRows*> parts{&shards[0], &shards[1], &shards[2], &shards[3]};
  for (int threads : {0, 8}) {
    SCOPED_TRACE(threads);
    const Trained sharded(parts, threads, params, 4);
    EXPECT_EQ(sharded.model.forest.writeText(), text);
    EXPECT_EQ(sharded.model.cutoff, serial.model.cutoff);
    EXPECT_EQ(sharded.report.str(), serial.report.str());
  }
}

// The lists are scored in row order: the counts, the performances and the
// report of a list must not depend on the order of its rows, on any pool.
TEST(ForestTrainer, ScoresTheRowsOfAListInAnyOrder) {
  const TrainingRows rows = forest_rows(600, 4, 9);
  const ForestParams params = forest_params(5);
  const Trained trained(rows, 0, params, 7);
  const RowTable table(rows);
  std::vector<int32_t> shuffled = libc_order(600);
  shuffled.resize(350);
  std::vector<int32_t> ordered = shuffled;
  orderRows(ordered, 600);
  for (const std::vector<float>& cutoffs : {candidateCutoffs(), std::vector<float>{0.6f, 0.2f}}) {
    for (int threads : {0, 2, 8}) {
      SCOPED_TRACE(threads);
      TestPool pool(threads);
      std::ostringstream report[2];
      std::vector<float> performances[2];
      for (int k = 0; k < 2; ++k) {
        ForestTrainer trainer("T", params, forest_seeds(params.maxTrees, 7), threads ? &pool.pool : nullptr,
                              &report[k]);
        trainer.evaluateCutoffs(trained.model, table, k ? ordered : shuffled, cutoffs, performances[k]);
      }
      EXPECT_EQ(performances[0], performances[1]);
      EXPECT_EQ(report[0].str(), report[1].str());
      EXPECT_FALSE(report[0].str().empty());
    }
  }
}

TEST(ForestTrainer, SplittingTheNextModelAheadDrawsTheSameLists) {
  // The INDEL rows are shuffled while the SNP rows are scored, and the SNP
  // rows may be shuffled as the shards are merged, in counts that grow (and
  // may repeat) up to at most the rows trained on: both models and their
  // report must come out as when each call shuffles its own rows, on any
  // pool, at every kind of training share (with a pool, the lists past the
  // training one are cut beside the first tree).
  const TrainingRows snp = forest_rows(300, 4, 31, 0.05, 1.9), indel = forest_rows(170, 4, 32);
  for (float share : {0.4f, 1.0f, 2.0f}) {
    SCOPED_TRACE(share);
    const ForestParams params = forest_params(6, share);
    struct Both {
      ForestModel models[2];
      std::ostringstream report;
    };
    auto train = [&](int threads, bool ahead, const std::vector<int32_t>& shuffled, Both& out) {
      TestPool pool(threads);
      ForestTrainer trainer("T", params, forest_seeds(params.maxTrees, 8), threads ? &pool.pool : nullptr, &out.report);
      for (int32_t rows : shuffled) trainer.shuffleFirstRowsAhead(rows);
      testing::internal::CaptureStderr();
      trainer.trainModel(0, std::vector<const TrainingRows*>{&snp}, out.models[0],
                         ahead ? static_cast<int32_t>(indel.size()) : -1);
      trainer.trainModel(1, std::vector<const TrainingRows*>{&indel}, out.models[1]);
      testing::internal::GetCapturedStderr();
      EXPECT_THROW(trainer.shuffleFirstRowsAhead(400), RuntimeError);  // its draws are spent
    };
    Both plain;
    train(0, false, {}, plain);
    ASSERT_NE(plain.report.str().find("REBALANCE"), std::string::npos);  // the SNP draws include a rebalancing
    const std::vector<std::vector<int32_t>> plans = {{}, {300}, {0, 12, 12, 200, 300}, {1, 150}, {299}};
    for (int threads : {0, 3, 8}) {
      for (const std::vector<int32_t>& plan : plans) {
        SCOPED_TRACE(testing::PrintToString(plan) + " threads " + std::to_string(threads));
        Both ahead;
        train(threads, true, plan, ahead);
        EXPECT_EQ(ahead.report.str(), plain.report.str());
        for (int m : {0, 1}) {
          EXPECT_EQ(ahead.models[m].forest.writeText(), plain.models[m].forest.writeText());
          EXPECT_EQ(ahead.models[m].cutoff, plain.models[m].cutoff);
        }
      }
    }
  }
}

TEST(ForestTrainer, MoreRowsShuffledAheadThanTrainedOnAreRefused) {
  const TrainingRows snp = forest_rows(300, 4, 31, 0.05, 1.9);
  ForestTrainer trainer("T", forest_params(2), forest_seeds(2, 3), nullptr, nullptr);
  trainer.shuffleFirstRowsAhead(301);
  ForestModel model;
  try {
    trainer.trainModel(0, std::vector<const TrainingRows*>{&snp}, model);
    ADD_FAILURE() << "trained";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "T: 301 SNP rows were shuffled ahead, but only 300 are left to train on");
  }
  EXPECT_THROW(trainer.shuffleFirstRowsAhead(-1), RuntimeError);
}

TEST(ForestTrainer, OneProgressLinePerTenthOfTheTrees) {
  const TrainingRows rows = forest_rows(120, 4, 3);
  struct Case {
    int trees;
    std::string want;
  };
  const Case cases[] = {
      {5, "progress 20%\nprogress 40%\nprogress 60%\nprogress 80%\nprogress 100%\n"},
      {100,
       "progress 10%\nprogress 20%\nprogress 30%\nprogress 40%\nprogress 50%\nprogress 60%\nprogress 70%\n"
       "progress 80%\nprogress 90%\nprogress 100%\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trees);
    ForestParams params = forest_params(c.trees);
    params.maxDepth = 4;
    EXPECT_EQ(Trained(rows, 0, params, 2).progress, c.want);
    // on a pool, trees finish together: a line may cover several tenths,
    // but none is written twice and the last says 100 %
    const std::vector<std::string> lines = lines_of(Trained(rows, 8, params, 2).progress);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), lines_of(c.want).size());
    EXPECT_EQ(lines.back(), "progress 100%");
    for (size_t k = 1; k < lines.size(); ++k)
      EXPECT_LT(std::atoi(lines[k - 1].c_str() + 9), std::atoi(lines[k].c_str() + 9));
  }
}

TEST(ForestTrainer, RefusesRowsItCannotTrainOn) {
  TrainingRows allPositive = forest_rows(10, 3, 1);
  allPositive.labels.assign(10, 1);
  TrainingRows allNegative = allPositive;
  allNegative.labels.assign(10, 0);
  // the only positive row falls in the list that chooses the cutoff
  TrainingRows positiveHeldOut = allNegative;
  positiveHeldOut.labels[static_cast<size_t>(libc_order(10)[9])] = 1;
  struct Case {
    const char* name;
    int model;
    TrainingRows rows;
    std::string message;
  };
  const Case cases[] = {
      {"no SNP rows", 0, TrainingRows{}, "T: no SNP rows to train a model"},
      {"no INDEL rows", 1, TrainingRows{}, "T: no INDEL rows to train a model"},
      {"every row positive", 1, allPositive, "T: the INDEL training rows hold no row of label 0"},
      {"every row negative", 0, allNegative, "T: the SNP training rows hold no row of label 1"},
      {"the minority outside the training list", 0, positiveHeldOut, "T: the SNP training rows hold no row of label 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForestTrainer trainer("T", forest_params(2), forest_seeds(2, 1), nullptr, nullptr);
    ForestModel model;
    try {
      trainer.trainModel(c.model, c.rows, model);
      ADD_FAILURE() << "trained";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ForestTrainer, LibraryErrorsLeaveAsRuntimeErrors) {
  // a corrupt tree text, as the merge reads it
  try {
    (void)mergeForestTexts({"%YAML:1.0\n---\nmy_model:\n   ntrees: [ 1, {\n"});
    ADD_FAILURE() << "merged";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("the forest library failed: OpenCV"), std::string::npos) << e.what();
  }
  RandomForest forest;
  EXPECT_THROW(forest.readText("%YAML:1.0\n---\nmy_model: { trees: [ \n"), RuntimeError);
  // a tree the library refuses to grow (no rows)
  const std::vector<float> none;
  EXPECT_THROW((void)RandomForest::trainTreeText(none.data(), 0, 3, none.data(), ForestParams{}, 2, 1), RuntimeError);
}

TEST(ForestTrainer, MissingValuesFallRightOfEverySplit) {
  const ForestParams params = forest_params(10);
  std::vector<float> missing(5, std::nanf("")), standIn(5, RandomForest::missingStandIn()), big(5, 1e30f);
  // trained with missing values (a NaN would break the split search), a
  // missing value scores as the stand-in the trees were grown with
  const Trained holes(forest_rows(400, 5, 8, 0.2), 0, params, 6);
  EXPECT_EQ(holes.model.forest.positiveFraction(missing.data(), 5),
            holes.model.forest.positiveFraction(standIn.data(), 5));
  // trained without, it goes where the largest values go
  const Trained full(forest_rows(400, 5, 8, 0), 0, params, 6);
  EXPECT_EQ(full.model.forest.positiveFraction(missing.data(), 5), full.model.forest.positiveFraction(big.data(), 5));
  std::vector<float> row(5, 0.5f);
  row[1] = std::nanf("");
  std::vector<float> rowBig(row);
  rowBig[1] = 1e30f;
  EXPECT_EQ(full.model.forest.positiveFraction(row.data(), 5), full.model.forest.positiveFraction(rowBig.data(), 5));
}

// The report of a whole training on a small fixture, byte for byte: the
// imbalance warning, the parameters (defaults, 25 features), the four
// dimensions, 49 cutoff blocks and the choice.
TEST(ForestTrainer, TuningReportOfAFixture) {
  const TrainingRows rows = forest_rows(90, 25, 13, 0.05, 1.6);
  const Trained t(rows, 0, ForestParams{}, 2046);
  const std::string golden = std::string(QM_TEST_DATA_DIR) + "/vmodel/forest_tuning_report.txt";
  if (std::getenv("QM_WRITE_GOLDEN")) std::ofstream(golden) << t.report.str();
  std::ifstream in(golden);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(t.report.str(), want.str());
  const std::vector<std::string> lines = lines_of(t.report.str());
  EXPECT_EQ(count_prefix(lines, "============cutoff is  "), 49u);
  EXPECT_EQ(
      line_with(lines, "Params used:")
          .rfind("Params used: max depth: 15, min sample count: 5, regression accuracy: 0, use surrogates: 1, "
                 "max categories: 10, cal var importance: 1, nactive vars: 5, max num of tree in the forest: 100, "
                 "forest accuracy: 0.0005, training sample number: ",
                 0),
      0u);
  EXPECT_EQ(lines.back().rfind("*******Best cutoff chosen is ", 0), 0u);
}

TEST(ForestTrainer, TestingReportWithATrainingShareBelowOne) {
  const TrainingRows rows = forest_rows(200, 4, 17);
  const ForestParams params = forest_params(10, 0.5f);
  const Trained t(rows, 2, params, 3);
  const std::vector<std::string> lines = lines_of(t.report.str());
  EXPECT_EQ(count_prefix(lines, "============cutoff is  "), 50u);
  EXPECT_EQ(count_prefix(lines, "Testing data performance:-------"), 1u);
  // the testing block scores the chosen cutoff
  char chosen[64];
  std::snprintf(chosen, sizeof chosen, "============cutoff is  %g", static_cast<double>(t.model.cutoff));
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[lines.size() - 11], "Testing data performance:-------");
  EXPECT_EQ(lines[lines.size() - 9], chosen);
}

}  // namespace
