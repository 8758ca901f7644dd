#pragma once
// Training of the tumor-normal model's forests: one forest per variant type
// from that type's labelled feature rows, grown as one-tree forests on the
// run's pool (each from its own seed, so the forest is the same for any
// thread count) and joined; then the decision cutoff that best separates
// the two classes (Youden's J) on rows held out for it.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/vmodel/random_forest.h"

class thread_coop;

// One variant type's rows, stored flat: row j is the `width` values from
// values[j * width] (one per feature expression, NaN when missing) with
// labels[j] (1 true call, 0 false). One allocation per type instead of one
// per row keeps collection from contending for the heap across threads.
// The values are kept in single precision, the precision the forests take
// them in: the conversion happens once, on the thread that collects the
// row, and the rows need half the memory.
struct TrainingRows {
  std::vector<float> values;
  std::vector<int32_t> labels;
  size_t width = 0;  // values per row, set by the first row

  size_t size() const { return labels.size(); }
  bool empty() const { return labels.empty(); }
  const float* row(size_t j) const { return values.data() + j * width; }
  // Appends one row, each value rounded to single precision; throws
  // RuntimeError when its length differs from the rows held.
  void add(const double* features, size_t count, int32_t label);
  void add(const std::vector<double>& features, int32_t label) { add(features.data(), features.size(), label); }
  // Appends every row of `other` in order (same width unless either is
  // empty); throws RuntimeError when the widths differ.
  void append(const TrainingRows& other);
  // The same, leaving `other` empty; into an empty table it is taken over whole.
  void append(TrainingRows&& other);
  void clear();
};

// A trained forest of one variant type, its cutoff on the share of trees
// voting 1, and its kind ("RF" once trained).
struct ForestModel {
  RandomForest forest;
  float cutoff = 0;
  std::string modelType;
};

// The C library's rand() sequence (glibc's additive generator) from a state
// of its own, so that nothing else calling rand() in the process moves the
// shuffles of the training.
class LibcRandom {
 public:
  explicit LibcRandom(unsigned seed);
  LibcRandom(const LibcRandom&) = delete;
  LibcRandom& operator=(const LibcRandom&) = delete;
  // The next value, as rand() would give it after srand(seed). The C
  // library's own step, written out here: a call into the library per draw
  // costs more than the step itself, and the shuffles of millions of rows
  // draw once per row on a single thread.
  int next() {
    // The additive generator of a state this size: the front word gains
    // the rear word, both move on and wrap at the end of the table.
    const uint32_t value = static_cast<uint32_t>(*data_.fptr) + static_cast<uint32_t>(*data_.rptr);
    *data_.fptr = static_cast<int32_t>(value);
    ++data_.fptr;
    ++data_.rptr;
    if (data_.fptr >= data_.end_ptr)
      data_.fptr = data_.state;
    else if (data_.rptr >= data_.end_ptr)
      data_.rptr = data_.state;
    return static_cast<int>(value >> 1);
  }

 private:
  char state_[128];
  random_data data_;
};

// The rows of one type, row-major, NaN kept: the rows of its parts one
// part after the other, read where they lie (the rows of every shard are
// never joined into one copy).
class RowTable {
 public:
  // A table over its own copy of `rows`.
  explicit RowTable(const TrainingRows& rows);
  // A table over `parts`, which must outlive it and stay unchanged (null
  // and empty parts are skipped). Throws RuntimeError when the parts' widths
  // differ or they hold more rows than an int32 counts.
  explicit RowTable(const std::vector<const TrainingRows*>& parts);
  RowTable(const RowTable&) = delete;
  RowTable& operator=(const RowTable&) = delete;

  const float* row(int32_t r) const {
    const auto [part, j] = locate(r);
    return part->row(j);
  }
  int32_t label(int32_t r) const {
    const auto [part, j] = locate(r);
    return part->labels[j];
  }
  // Rows labelled 1.
  int32_t positives() const;

  int32_t rows = 0;
  int cols = 0;

 private:
  void index(const std::vector<const TrainingRows*>& parts);
  // Rows are looked up at random (the shuffled lists) millions of times: a
  // table per block of rows names the part of the block's first row, and
  // the part of a row lies at most a few parts further.
  static constexpr int kBlockShift = 12;
  std::pair<const TrainingRows*, size_t> locate(int32_t r) const {
    size_t k = blockPart_[static_cast<size_t>(r) >> kBlockShift];
    while (k + 1 < starts_.size() && starts_[k + 1] <= r) ++k;
    return {parts_[k], static_cast<size_t>(r - starts_[k])};
  }

  TrainingRows owned_;
  std::vector<const TrainingRows*> parts_;  // the parts holding rows
  std::vector<int32_t> starts_;             // the table row of each part's first row
  std::vector<uint32_t> blockPart_;         // the part of row b << kBlockShift
};

// Row numbers for growing the trees, for choosing the cutoff and, when the
// training share is below 1, for the testing report.
struct RowLists {
  std::vector<int32_t> training, selection, testing;
};

// Shuffles `list` as the classic random shuffle over rand() does: for each
// i from 1 on, entry i is exchanged with entry rand() % (i + 1).
void shuffleRows(std::vector<int32_t>& list, LibcRandom& random);

// Grows `order`, the shuffle of 0..m-1 that shuffleRows gave (or an earlier
// call of this), into the shuffle of 0..n-1 (n >= m) that shuffleRows would
// give with the same draws: each exchange only moves entries up to its own
// place, so the rows of a longer list continue the shorter one's draws.
// Throws RuntimeError when n < m.
void growShuffle(std::vector<int32_t>& order, size_t n, LibcRandom& random);

// The length of the training list of n rows at the training share: its
// first rows of the shuffled order (all of them above 1).
size_t trainingRowCount(size_t n, float trainingPercentage);

// The lists cut from `order`, a shuffle of the rows, by the training share
// (see splitRows).
RowLists cutRows(std::vector<int32_t> order, float trainingPercentage);

// The rows 0..n-1 shuffled, then cut by the training share (see
// ForestParams::trainingPercentage).
// `storage`, when given, is reused for the shuffled order (its memory is
// likely in use already; fresh pages cost more than the shuffle itself).
RowLists splitRows(int32_t n, float trainingPercentage, LibcRandom& random, std::vector<int32_t> storage = {});

// Puts `list`, row numbers of a table of `rows` rows, in ascending order.
// The scoring counts its rows whatever their order, and a table read in
// its own order is read from memory once, not row by row at random: the
// selection and testing lists are scored in this order. Distinct numbers
// below `rows` (as the split gives) are put in order in one pass over a
// mark per row; any other list is sorted.
void orderRows(std::vector<int32_t>& list, int32_t rows);

// Whether the share of positive rows (kept in single precision) calls for
// rebalancing the training list: below 0.2 or above 0.8.
bool needsRebalancing(float positiveFraction);

// Keeps at most twice as many rows of the majority class as of the
// minority in `training` (the majority shuffled, then cut), majority rows
// first, then every minority row in list order.
void rebalanceRows(std::vector<int32_t>& training, const std::vector<int32_t>& labels, LibcRandom& random);
// The same with the label of row r given by labelOf(r).
void rebalanceRows(std::vector<int32_t>& training, const std::function<int32_t(int32_t)>& labelOf,
                   LibcRandom& random);

// Features tried per split: nactiveVars when positive, else ceil(sqrt(features)).
int activeVarCount(int nactiveVars, int features);

// The 49 candidate cutoffs 0.02, 0.04, ... 0.98 (stepped in single
// precision, so the last is about 0.9799997).
std::vector<float> candidateCutoffs();

// For each cutoff: counts the rows predicted 1 (score strictly above the
// cutoff) against their labels, appends Youden's J (sensitivity +
// specificity - 1, NaN when a class is absent) to `performances`, and
// writes the report block of the cutoff to `report` when it is not null.
void scoreCutoffs(const float* scores, const int32_t* labels, size_t n, const std::vector<float>& cutoffs,
                  std::vector<float>& performances, std::ostream* report);
// Rows per class (label 1, label 0, any other label): under the number of
// the ascending cutoffs below their score, and in all. Counts of parts of
// the rows add up to the counts of the whole.
struct CutoffCounts {
  std::vector<uint32_t> below[3];
  uint32_t total[3] = {0, 0, 0};
  // Counts rows 0..n-1 (the cutoffs ascending).
  void count(const float* scores, const int32_t* labels, size_t n, const std::vector<float>& cutoffs);
  void add(const CutoffCounts& other);
};
// scoreCutoffs from the counts of the rows (ascending cutoffs only).
void scoreCutoffs(const CutoffCounts& counts, const std::vector<float>& cutoffs, std::vector<float>& performances,
                  std::ostream* report);
inline void scoreCutoffs(const std::vector<float>& scores, const std::vector<int32_t>& labels,
                         const std::vector<float>& cutoffs, std::vector<float>& performances, std::ostream* report) {
  scoreCutoffs(scores.data(), labels.data(), std::min(scores.size(), labels.size()), cutoffs, performances, report);
}

// The cutoff of the highest performance, the first of equal maxima; 0 when
// no performance is above 0 (NaN performances never count).
float chooseCutoff(const std::vector<float>& cutoffs, const std::vector<float>& performances);

class ForestTrainer {
 public:
  // `name` (the algo's) prefixes the errors; `treeSeeds` holds
  // params.maxTrees seeds per variant type, SNP first; trees and scores run
  // on `pool` unless it is null or has one worker; report lines go to
  // `tuning` when it is not null. The shuffles draw from a generator seeded
  // once here, so the INDEL model's continue the SNP model's.
  ForestTrainer(std::string name, const ForestParams& params, std::vector<int32_t> treeSeeds, thread_coop* pool,
                std::ostream* tuning);

  // Trains the forest of variant type `modelIndex` (0 SNP, 1 INDEL) on its
  // rows and chooses its cutoff. Throws RuntimeError for a type without
  // rows, for a training list without a row of either class, and for every
  // failure of the forest library.
  void trainModel(int modelIndex, const TrainingRows& rows, ForestModel& model);
  // The same on the rows of `parts` taken one after the other, as if
  // appended into one table (they are read where they lie, never joined).
  // `nextRows`, when not negative, is the row count of the next call: its
  // rows are shuffled and split (the draws that would come next anyway)
  // while this call's rows are scored on the pool.
  void trainModel(int modelIndex, const std::vector<const TrainingRows*>& parts, ForestModel& model,
                  int32_t nextRows = -1);

  // Makes the first call's shuffle ahead, while its rows still come in:
  // extends the shuffled order to `rows` rows (it never shrinks). The first
  // trainModel call grows it to its own row count and cuts its lists from
  // it: the same draws, so the same lists as when it shuffles itself.
  // Throws RuntimeError once a model has been trained.
  void shuffleFirstRowsAhead(int32_t rows);

  // Scores `rows` of `table` with the model's forest and appends one
  // performance per cutoff (see scoreCutoffs), reporting each.
  void evaluateCutoffs(const ForestModel& model, const RowTable& table, const std::vector<int32_t>& rows,
                       const std::vector<float>& cutoffs, std::vector<float>& performances);

 private:
  thread_coop* taskPool() const;
  void growTrees(int modelIndex, const std::vector<float>& samples, const std::vector<float>& labels, int activeVars,
                 std::vector<std::string>& texts);
  void treeDone();
  // Shuffles and splits the next call's rows (the generator's next draws),
  // its scoring lists put in row order.
  void splitNext(int32_t rows);
  void checkClasses(const std::string& type, const RowTable& table, const std::vector<int32_t>& training) const;
  void reportParams(int activeVars, size_t trainingRows) const;
  // evaluateCutoffs, running `meanwhile` on the calling thread while the
  // pool scores.
  void evaluateCutoffs(const ForestModel& model, const RowTable& table, const std::vector<int32_t>& rows,
                       const std::vector<float>& cutoffs, std::vector<float>& performances,
                       const std::function<void()>& meanwhile);

  std::string name_;
  ForestParams params_;
  std::vector<int32_t> treeSeeds_;
  thread_coop* pool_;
  std::ostream* tuning_;
  LibcRandom random_;
  // Memory kept from one list or score table to the next (a later model's
  // split, the testing rows after the selection rows). The score table is
  // never cleared: the scoring jobs write every entry, and the pages of a
  // new table are first touched by them, on the pool, not here.
  std::vector<int32_t> spareList_;
  std::unique_ptr<int32_t[]> scoreLabels_;
  std::unique_ptr<float[]> scores_;
  size_t scoreCapacity_ = 0;
  // The lists of the next call, split ahead, and its row count (-1: none).
  RowLists nextLists_;
  int32_t nextListsRows_ = -1;
  // The first call's order shuffled ahead, when firstAhead_; models trained.
  std::vector<int32_t> firstOrder_;
  bool firstAhead_ = false;
  int trained_ = 0;
  std::atomic<int32_t> treesTrained_{0};
  std::atomic<int32_t> nextThreshold_{0};
};
