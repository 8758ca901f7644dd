// Growing the forest of one variant type from its rows and choosing its
// cutoff, with the lines of the tuning report.
#include "algo/vmodel/forest_training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <ostream>

#include "algo/vmodel/forest_merge.h"
#include "algo/vmodel/tn_model.h"
#include "base/coop/run_chunked.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/timer.h"

LibcRandom::LibcRandom(unsigned seed) {
  // srand() seeds a state of this size (degree 31); the data must be
  // cleared first, or initstate_r takes the stale pointer for an old state.
  std::memset(state_, 0, sizeof state_);
  std::memset(&data_, 0, sizeof data_);
  initstate_r(seed, state_, sizeof state_, &data_);
  // next() steps the additive generator only: a state of this size is one.
  if (data_.rand_type == 0) throw RuntimeError("the C library gave a linear generator for a state of 128 bytes");
}


void TrainingRows::add(const double* features, size_t count, int32_t label) {
  if (labels.empty()) {
    width = count;
  } else if (count != width) {
    throw RuntimeError("A training row holds " + std::to_string(count) + " features where the first holds " +
                       std::to_string(width));
  }
  for (size_t i = 0; i < count; ++i) values.push_back(static_cast<float>(features[i]));
  labels.push_back(label);
}

void TrainingRows::append(const TrainingRows& other) {
  if (other.labels.empty()) return;
  if (labels.empty()) {
    width = other.width;
  } else if (other.width != width) {
    throw RuntimeError("A training row holds " + std::to_string(other.width) + " features where the first holds " +
                       std::to_string(width));
  }
  values.insert(values.end(), other.values.begin(), other.values.end());
  labels.insert(labels.end(), other.labels.begin(), other.labels.end());
}

void TrainingRows::append(TrainingRows&& other) {
  if (labels.empty()) {
    // The whole containers change hands: nothing is copied.
    values.swap(other.values);
    labels.swap(other.labels);
    width = other.width;
  } else {
    append(other);
  }
  other.clear();
}

void TrainingRows::clear() {
  values.clear();
  labels.clear();
  width = 0;
}

RowTable::RowTable(const TrainingRows& in) : owned_(in) { index({&owned_}); }

RowTable::RowTable(const std::vector<const TrainingRows*>& parts) { index(parts); }

void RowTable::index(const std::vector<const TrainingRows*>& parts) {
  size_t total = 0, width = 0;
  for (const TrainingRows* part : parts) {
    if (!part || part->empty()) continue;
    if (total == 0) {
      width = part->width;
    } else if (part->width != width) {
      throw RuntimeError("A training row holds " + std::to_string(part->width) + " features where the first holds " +
                         std::to_string(width));
    }
    if (total + part->size() > static_cast<size_t>(INT32_MAX))
      throw RuntimeError("Too many training rows of one variant type: more than " + std::to_string(INT32_MAX));
    parts_.push_back(part);
    starts_.push_back(static_cast<int32_t>(total));
    total += part->size();
  }
  rows = static_cast<int32_t>(total);
  cols = static_cast<int>(width);
  size_t k = 0;
  for (size_t r = 0; r < total; r += size_t{1} << kBlockShift) {
    while (k + 1 < starts_.size() && static_cast<size_t>(starts_[k + 1]) <= r) ++k;
    blockPart_.push_back(static_cast<uint32_t>(k));
  }
}

int32_t RowTable::positives() const {
  size_t n = 0;
  for (const TrainingRows* part : parts_) n += static_cast<size_t>(std::count(part->labels.begin(), part->labels.end(), 1));
  return static_cast<int32_t>(n);
}

namespace {

// The exchanges of the classic shuffle for entries `from` to the end of
// `list`; the entries before `from` hold the outcome of the earlier draws.
void shuffleFrom(std::vector<int32_t>& list, size_t from, LibcRandom& random) {
  const size_t n = list.size();
  from = std::max<size_t>(from, 1);
  if (n > UINT32_MAX) {
    for (size_t i = from; i < n; ++i) {
      const size_t j = static_cast<size_t>(random.next()) % (i + 1);
      if (j != i) std::swap(list[i], list[j]);
    }
    return;
  }
  // The exchanges land at random places of a list that may be far larger
  // than the cache, and each waited for its miss in turn. The places are
  // drawn a window ahead (the same draws in the same order) and fetched
  // meanwhile, so that the misses overlap. The draws are below 2^31: the
  // remainder in 32 bits is the same number.
  constexpr size_t kAhead = 32;
  uint32_t ahead[kAhead];
  auto draw = [&](size_t i) {
    const uint32_t j = static_cast<uint32_t>(random.next()) % static_cast<uint32_t>(i + 1);
    ahead[i % kAhead] = j;
    __builtin_prefetch(list.data() + j, 1);
  };
  for (size_t i = from; i < n && i < from + kAhead; ++i) draw(i);
  for (size_t i = from; i < n; ++i) {
    const size_t j = ahead[i % kAhead];
    if (i + kAhead < n) draw(i + kAhead);
    if (j != i) std::swap(list[i], list[j]);
  }
}

}  // namespace

void shuffleRows(std::vector<int32_t>& list, LibcRandom& random) { shuffleFrom(list, 1, random); }

void growShuffle(std::vector<int32_t>& order, size_t n, LibcRandom& random) {
  const size_t m = order.size();
  if (n < m)
    throw RuntimeError("A shuffled order of " + std::to_string(m) + " rows cannot shrink to " + std::to_string(n));
  // Grown a shard's rows at a time while the rows come in: the room grows
  // fourfold, not twofold, so the list is moved less often, and the fresh
  // pages each move writes (faults on the one thread that merges) add up
  // to a third of the list rather than all of it. Room never written
  // costs no memory.
  if (n > order.capacity()) order.reserve(std::max(n, 4 * order.capacity()));
  order.resize(n);
  for (size_t i = m; i < n; ++i) order[i] = static_cast<int32_t>(i);
  shuffleFrom(order, m, random);
}

RowLists splitRows(int32_t n, float trainingPercentage, LibcRandom& random, std::vector<int32_t> storage) {
  std::vector<int32_t> order = std::move(storage);
  order.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  shuffleRows(order, random);
  return cutRows(std::move(order), trainingPercentage);
}

size_t trainingRowCount(size_t n, float trainingPercentage) {
  if (trainingPercentage > 1.0f) return n;
  if (trainingPercentage == 1.0f) return static_cast<size_t>(std::ceil(static_cast<double>(n) * 0.8));
  const size_t t0 = static_cast<size_t>(std::max(0.0f, std::ceil(static_cast<float>(n) * trainingPercentage)));
  return std::min(t0, n);
}

RowLists cutRows(std::vector<int32_t> order, float trainingPercentage) {
  const size_t n = order.size();
  RowLists lists;
  if (trainingPercentage > 1.0f) {
    lists.training = order;
    lists.selection = std::move(order);
    return lists;
  }
  const size_t t0 = trainingRowCount(n, trainingPercentage);
  const size_t selection = trainingPercentage == 1.0f ? n - t0 : (n - t0) / 2;
  // The longest list keeps the order's own storage (its entries moved to
  // the front); only the other two are copied into new memory.
  const size_t bounds[4] = {0, t0, t0 + selection, n};
  std::vector<int32_t>* out[3] = {&lists.training, &lists.selection, &lists.testing};
  size_t longest = 0;
  for (size_t k = 1; k < 3; ++k)
    if (bounds[k + 1] - bounds[k] > bounds[longest + 1] - bounds[longest]) longest = k;
  for (size_t k = 0; k < 3; ++k)
    if (k != longest)
      out[k]->assign(order.begin() + static_cast<ptrdiff_t>(bounds[k]),
                     order.begin() + static_cast<ptrdiff_t>(bounds[k + 1]));
  order.resize(bounds[longest + 1]);
  order.erase(order.begin(), order.begin() + static_cast<ptrdiff_t>(bounds[longest]));
  *out[longest] = std::move(order);
  return lists;
}

void orderRows(std::vector<int32_t>& list, int32_t rows) {
  if (list.size() < 2) return;
  std::vector<uint64_t> marks((static_cast<size_t>(std::max(rows, 0)) + 63) / 64, 0);
  for (const int32_t r : list) {
    if (r < 0 || r >= rows) {
      std::sort(list.begin(), list.end());
      return;
    }
    marks[static_cast<size_t>(r) >> 6] |= uint64_t{1} << (r & 63);
  }
  size_t marked = 0;
  for (const uint64_t word : marks) marked += static_cast<size_t>(__builtin_popcountll(word));
  // A row listed twice has one mark: such a list keeps its repeats.
  if (marked != list.size()) {
    std::sort(list.begin(), list.end());
    return;
  }
  size_t at = 0;
  for (size_t w = 0; w < marks.size(); ++w)
    for (uint64_t word = marks[w]; word != 0; word &= word - 1)
      list[at++] = static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word)));
}

bool needsRebalancing(float positiveFraction) {
  const double share = static_cast<double>(positiveFraction);
  return share < 0.2 || share > 0.8;
}

void rebalanceRows(std::vector<int32_t>& training, const std::vector<int32_t>& labels, LibcRandom& random) {
  rebalanceRows(training, [&](int32_t r) { return labels[static_cast<size_t>(r)]; }, random);
}

void rebalanceRows(std::vector<int32_t>& training, const std::function<int32_t(int32_t)>& labelOf,
                   LibcRandom& random) {
  std::vector<int32_t> positives, negatives;
  for (int32_t r : training) (labelOf(r) == 1 ? positives : negatives).push_back(r);
  std::vector<int32_t>& minority = positives.size() < negatives.size() ? positives : negatives;
  std::vector<int32_t>& majority = positives.size() < negatives.size() ? negatives : positives;
  const size_t keep = std::min(majority.size(), 2 * minority.size());
  shuffleRows(majority, random);
  training.assign(majority.begin(), majority.begin() + static_cast<ptrdiff_t>(keep));
  training.insert(training.end(), minority.begin(), minority.end());
}

int activeVarCount(int nactiveVars, int features) {
  if (nactiveVars >= 1) return nactiveVars;
  return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(features))));
}

std::vector<float> candidateCutoffs() {
  std::vector<float> cutoffs;
  float c = 0.02f;
  for (;;) {
    cutoffs.push_back(c);
    const float next = static_cast<float>(static_cast<double>(c) + 0.02);
    if (static_cast<double>(next) > 0.98) break;
    c = next;
  }
  return cutoffs;
}

namespace {

int cutoffClass(int32_t label) { return label == 1 ? 0 : label == 0 ? 1 : 2; }

// Appends the performance of one cutoff and writes its report block.
void reportCutoff(float c, uint32_t tp, uint32_t tn, uint32_t fp, uint32_t fn, std::vector<float>& performances,
                  std::ostream* report) {
  const float sensitivity = static_cast<float>(tp) / static_cast<float>(tp + fn);
  const float specificity = static_cast<float>(tn) / static_cast<float>(tn + fp);
  const float performance = sensitivity + specificity - 1.0f;
  performances.push_back(performance);
  if (!report) return;
  const float p1 = static_cast<float>(tp) / static_cast<float>(tp + fp);
  const float p0 = static_cast<float>(tn) / static_cast<float>(tn + fn);
  const float f1 = (2.0f * static_cast<float>(tp) / static_cast<float>(tp + fn)) * p1 / (sensitivity + p1);
  const float f0 = (2.0f * static_cast<float>(tn) / static_cast<float>(tn + fp)) * p0 / (specificity + p0);
  // Written whole and flushed with the stream, not line by line.
  std::ostream& out = *report;
  out << "============prediction: TP " << tp << ", TN " << tn << ", FP " << fp << ", FN " << fn << "\n";
  out << "============cutoff is  " << static_cast<double>(c) << "\n";
  out << "============performance is " << static_cast<double>(performance) << "\n";
  out << "1-PRECISION " << static_cast<double>(p1) << "\n";
  out << "1-RECALL " << static_cast<double>(sensitivity) << "\n";
  out << "1-Fscore " << static_cast<double>(f1) << "\n";
  out << "0-PRECISION " << static_cast<double>(p0) << "\n";
  out << "0-RECALL " << static_cast<double>(specificity) << "\n";
  out << "0-Fscore " << static_cast<double>(f0) << "\n";
}

}  // namespace

void CutoffCounts::count(const float* scores, const int32_t* labels, size_t n, const std::vector<float>& cutoffs) {
  for (auto& b : below) b.assign(cutoffs.size() + 1, 0);
  for (uint32_t& t : total) t = 0;
  for (size_t j = 0; j < n; ++j) {
    const auto at = std::lower_bound(cutoffs.begin(), cutoffs.end(), scores[j]) - cutoffs.begin();
    const int k = cutoffClass(labels[j]);
    ++below[k][static_cast<size_t>(at)];
    ++total[k];
  }
}

void CutoffCounts::add(const CutoffCounts& other) {
  for (int k = 0; k < 3; ++k) {
    if (below[k].size() < other.below[k].size()) below[k].resize(other.below[k].size(), 0);
    for (size_t c = 0; c < other.below[k].size(); ++c) below[k][c] += other.below[k][c];
    total[k] += other.total[k];
  }
}

void scoreCutoffs(const CutoffCounts& counts, const std::vector<float>& cutoffs, std::vector<float>& performances,
                  std::ostream* report) {
  // A row is predicted 1 at every cutoff strictly below its score: with the
  // cutoffs ascending, a cutoff's rows predicted 1 are a suffix sum of the
  // counts, whatever the number of cutoffs.
  const size_t nc = cutoffs.size();
  std::vector<uint32_t> above[3];
  for (int k = 0; k < 3; ++k) {
    above[k].assign(nc, 0);
    uint32_t sum = 0;
    for (size_t c = nc; c-- > 0;) above[k][c] = sum += c + 1 < counts.below[k].size() ? counts.below[k][c + 1] : 0;
  }
  const uint32_t* total = counts.total;
  for (size_t k = 0; k < nc; ++k) {
    // Per class: label 1, label 0, and any other label (never equal to a prediction).
    const uint32_t tp = above[0][k];
    const uint32_t fn = total[0] - tp + total[2] - above[2][k];
    const uint32_t fp = above[1][k] + above[2][k];
    const uint32_t tn = total[1] - above[1][k];
    reportCutoff(cutoffs[k], tp, tn, fp, fn, performances, report);
  }
}

void scoreCutoffs(const float* scores, const int32_t* labels, size_t n, const std::vector<float>& cutoffs,
                  std::vector<float>& performances, std::ostream* report) {
  if (std::is_sorted(cutoffs.begin(), cutoffs.end())) {
    CutoffCounts counts;
    counts.count(scores, labels, n, cutoffs);
    scoreCutoffs(counts, cutoffs, performances, report);
    return;
  }
  for (const float c : cutoffs) {
    uint32_t tp = 0, tn = 0, fp = 0, fn = 0;
    for (size_t j = 0; j < n; ++j) {
      const int predicted = scores[j] > c ? 1 : 0;
      if (labels[j] == predicted)
        ++(predicted ? tp : tn);
      else
        ++(predicted ? fp : fn);
    }
    reportCutoff(c, tp, tn, fp, fn, performances, report);
  }
}

float chooseCutoff(const std::vector<float>& cutoffs, const std::vector<float>& performances) {
  float best = 0, chosen = 0;
  for (size_t k = 0; k < cutoffs.size() && k < performances.size(); ++k)
    if (!std::isnan(performances[k]) && performances[k] > best) {
      best = performances[k];
      chosen = cutoffs[k];
    }
  return chosen;
}

ForestTrainer::ForestTrainer(std::string name, const ForestParams& params, std::vector<int32_t> treeSeeds,
                             thread_coop* pool, std::ostream* tuning)
    : name_(std::move(name)),
      params_(params),
      treeSeeds_(std::move(treeSeeds)),
      pool_(pool),
      tuning_(tuning),
      random_(1024) {}

namespace {

// A pool task that uses the caller's frame (its lists, this trainer) is
// waited for on every way out of the caller.
struct WaitOnExit {
  std::future<void>& task;
  ~WaitOnExit() {
    if (task.valid()) task.wait();
  }
};

}  // namespace

thread_coop* ForestTrainer::taskPool() const { return pool_ && pool_->thread_count() != 1 ? pool_ : nullptr; }

void ForestTrainer::checkClasses(const std::string& type, const RowTable& table,
                                 const std::vector<int32_t>& training) const {
  bool has[2] = {false, false};
  for (int32_t r : training) has[table.label(r) == 1 ? 1 : 0] = true;
  // A list of one class would rebalance to nothing (or grow trees that
  // vote for one class only): refuse it before any tree is grown.
  for (int label : {1, 0})
    if (!has[label])
      throw RuntimeError(name_ + ": the " + type + " training rows hold no row of label " + std::to_string(label));
}

void ForestTrainer::reportParams(int activeVars, size_t trainingRows) const {
  if (!tuning_) return;
  *tuning_ << "Params used:"
           << " max depth: " << params_.maxDepth << ", "
           << "min sample count: " << params_.minSampleCount << ", "
           << "regression accuracy: " << static_cast<double>(params_.regressionAccuracy) << ", "
           << "use surrogates: " << params_.useSurrogates << ", "
           << "max categories: " << params_.maxCategories << ", "
           << "cal var importance: " << params_.calcVarImportance << ", "
           << "nactive vars: " << activeVars << ", "
           << "max num of tree in the forest: " << params_.maxTrees << ", "
           << "forest accuracy: " << static_cast<double>(params_.forestAccuracy) << ", "
           << "training sample number: " << trainingRows << ", " << std::endl;
}

void ForestTrainer::treeDone() {
  // One mutex for the whole process: the progress lines of every forest.
  static std::mutex progressMutex;
  if (++treesTrained_ < nextThreshold_.load()) return;
  std::lock_guard<std::mutex> lock(progressMutex);
  // Checked again under the mutex against the count as it is now: another
  // tree may have written this threshold's line meanwhile, and the tree
  // that finishes last must still find the line of 100 % unwritten.
  const int32_t threshold = nextThreshold_.load();
  const int32_t now = treesTrained_.load();
  if (threshold > params_.maxTrees || now < threshold) return;
  std::fprintf(stderr, "progress %d%%\n",
               static_cast<int>(std::ceil(static_cast<double>(now) * 100.0 / params_.maxTrees)));
  // The next threshold lies above the count just written (a line may cover
  // several tenths); past the last one no line is left to write.
  const int32_t step = static_cast<int32_t>(std::ceil(params_.maxTrees * 0.1));
  int32_t next = threshold;
  while (next <= now) {
    if (next >= params_.maxTrees) {
      next = params_.maxTrees + 1;
      break;
    }
    next = std::min(params_.maxTrees, next + step);
  }
  nextThreshold_.store(next);
}

void ForestTrainer::growTrees(int modelIndex, const std::vector<float>& samples, const std::vector<float>& labels,
                              int activeVars, std::vector<std::string>& texts) {
  static TimerStat* timer = get_timer("forest_tree");
  const int n = static_cast<int>(labels.size());
  const int cols = n ? static_cast<int>(samples.size() / static_cast<size_t>(n)) : 0;
  const size_t first = static_cast<size_t>(modelIndex) * static_cast<size_t>(params_.maxTrees);
  treesTrained_.store(0);
  nextThreshold_.store(static_cast<int32_t>(std::ceil(params_.maxTrees * 0.1)));
  run_chunked(taskPool(), texts.size(), 1, [&](unsigned from, unsigned to) {
    for (unsigned i = from; i < to; ++i) {
      TimerScope scope(timer);
      texts[i] = RandomForest::trainTreeText(samples.data(), n, cols, labels.data(), params_, activeVars,
                                             static_cast<uint32_t>(treeSeeds_[first + i]));
      treeDone();
    }
  });
}

void ForestTrainer::trainModel(int modelIndex, const TrainingRows& rows, ForestModel& model) {
  trainModel(modelIndex, std::vector<const TrainingRows*>{&rows}, model);
}

void ForestTrainer::trainModel(int modelIndex, const std::vector<const TrainingRows*>& parts, ForestModel& model,
                               int32_t nextRows) {
  static TimerStat* splitTimer = get_timer("forest_split");
  const std::string& type = tnVariantTypes()[static_cast<size_t>(modelIndex)];
  if (std::all_of(parts.begin(), parts.end(), [](const TrainingRows* p) { return !p || p->empty(); }))
    throw RuntimeError(name_ + ": no " + type + " rows to train a model");
  if (params_.maxTrees < 1)
    throw RuntimeError(name_ + ": max_num_of_tree_in_the_forest must be 1 or more, not " +
                       std::to_string(params_.maxTrees));
  if (treeSeeds_.size() < static_cast<size_t>(modelIndex + 1) * static_cast<size_t>(params_.maxTrees))
    throw RuntimeError(name_ + ": too few tree seeds for the " + type + " forest");

  const RowTable table(parts);
  const int32_t n = table.rows;
  const int f = table.cols;
  const int32_t positives = table.positives();
  const float positiveFraction = static_cast<float>(static_cast<double>(positives) / n);
  const int activeVars = activeVarCount(params_.nactiveVars, f);

  RowLists lists;
  // The first model's selection and testing lists are cut and put in row
  // order on the pool while its tree grows (only the scoring needs them):
  // copying half a million row numbers into fresh memory is no work for the
  // one thread here.
  RowLists cut;
  std::future<void> cutting;
  const WaitOnExit joinCut{cutting};
  if (firstAhead_) {
    // The draws made while the rows came in, and those of the rows since.
    firstAhead_ = false;
    TimerScope splitScope(splitTimer);
    std::vector<int32_t> order = std::move(firstOrder_);
    firstOrder_ = {};
    if (order.size() > static_cast<size_t>(n))
      throw RuntimeError(name_ + ": " + std::to_string(order.size()) + " " + type +
                         " rows were shuffled ahead, but only " + std::to_string(n) + " are left to train on");
    growShuffle(order, static_cast<size_t>(n), random_);
    const float share = params_.trainingPercentage;
    if (taskPool() && share <= 1.0f) {
      const auto trainingEnd = order.begin() + static_cast<ptrdiff_t>(trainingRowCount(order.size(), share));
      lists.training.assign(order.begin(), trainingEnd);
      cutting = taskPool()->submit([&cut, share, n, order = std::move(order)]() mutable {
        cut = cutRows(std::move(order), share);
        orderRows(cut.selection, n);
        orderRows(cut.testing, n);
      });
    } else {
      lists = cutRows(std::move(order), share);
      orderRows(lists.selection, n);
      orderRows(lists.testing, n);
    }
  } else if (nextListsRows_ == n) {
    lists = std::move(nextLists_);
  } else {
    TimerScope splitScope(splitTimer);
    lists = splitRows(n, params_.trainingPercentage, random_, std::move(spareList_));
    orderRows(lists.selection, n);
    orderRows(lists.testing, n);
  }
  ++trained_;
  nextLists_ = RowLists();
  nextListsRows_ = -1;
  checkClasses(type, table, lists.training);
  if (needsRebalancing(positiveFraction)) {
    if (tuning_)
      *tuning_ << "WARNING: The input data are highly imbalanced. Positive cases percentage is: "
               << static_cast<double>(positiveFraction)
               << " This might lead to prediction failure. The software will rebalance the training sample."
               << std::endl;
    rebalanceRows(lists.training, [&](int32_t r) { return table.label(r); }, random_);
    if (tuning_) {
      const auto p = std::count_if(lists.training.begin(), lists.training.end(),
                                   [&](int32_t r) { return table.label(r) == 1; });
      *tuning_ << "REBALANCE: positive cases-" << p << " | negative cases-"
               << static_cast<long>(lists.training.size()) - p << " | total-" << lists.training.size() << std::endl;
    }
  }
  // Nothing draws from the generator after this call's rebalancing: the
  // next call's split runs from here on beside the trees and the scoring,
  // on the pool; without one, on this thread while the rows are scored.
  std::future<void> splitting;
  const WaitOnExit join{splitting};
  bool splitHere = nextRows >= 0;
  if (splitHere && taskPool()) {
    splitting = taskPool()->submit([this, nextRows] { splitNext(nextRows); });
    splitHere = false;
  }
  reportParams(activeVars, lists.training.size());
  if (tuning_) {
    *tuning_ << "Dimension of X " << n << "," << f << std::endl;
    *tuning_ << "Dimension of Y " << n << "," << 1 << std::endl;
  }

  // The training rows, missing values as the forest library takes them.
  const size_t t = lists.training.size();
  std::vector<float> samples(t * static_cast<size_t>(f));
  std::vector<float> labels(t);
  for (size_t i = 0; i < t; ++i) {
    const int32_t r = lists.training[i];
    const float* row = table.row(r);
    std::copy(row, row + f, samples.begin() + static_cast<ptrdiff_t>(i * static_cast<size_t>(f)));
    labels[i] = static_cast<float>(table.label(r));
  }
  RandomForest::replaceMissing(samples.data(), samples.size());
  if (tuning_) {
    *tuning_ << "Dimension of X_train " << t << "," << f << std::endl;
    *tuning_ << "Dimension of Y_train " << t << "," << 1 << std::endl;
  }

  std::vector<std::string> texts(static_cast<size_t>(params_.maxTrees));
  growTrees(modelIndex, samples, labels, activeVars, texts);
  model.forest.readText(mergeForestTexts(texts));
  model.modelType = "RF";

  if (cutting.valid()) {
    cutting.get();
    lists.selection = std::move(cut.selection);
    lists.testing = std::move(cut.testing);
  }
  const std::vector<float> cutoffs = candidateCutoffs();
  std::vector<float> performances;
  evaluateCutoffs(model, table, lists.selection, cutoffs, performances, [&] {
    if (splitHere) splitNext(nextRows);
  });
  const float chosen = chooseCutoff(cutoffs, performances);
  model.cutoff = chosen;
  if (!lists.testing.empty()) {
    if (tuning_) *tuning_ << "Testing data performance:-------" << std::endl;
    std::vector<float> testing;
    evaluateCutoffs(model, table, lists.testing, {chosen}, testing);
  }
  if (tuning_) *tuning_ << "*******Best cutoff chosen is " << static_cast<double>(chosen) << std::endl;
  for (std::vector<int32_t>* list : {&lists.training, &lists.selection, &lists.testing})
    if (list->capacity() > spareList_.capacity()) spareList_ = std::move(*list);
  if (splitting.valid()) splitting.get();
}

void ForestTrainer::splitNext(int32_t rows) {
  static TimerStat* splitTimer = get_timer("forest_split");
  TimerScope splitScope(splitTimer);
  nextLists_ = splitRows(rows, params_.trainingPercentage, random_);
  orderRows(nextLists_.selection, rows);
  orderRows(nextLists_.testing, rows);
  nextListsRows_ = rows;
}

void ForestTrainer::shuffleFirstRowsAhead(int32_t rows) {
  if (trained_ > 0)
    throw RuntimeError(name_ + ": the first model's rows cannot be shuffled ahead once it is trained");
  if (rows < 0) throw RuntimeError(name_ + ": a negative row count cannot be shuffled");
  static TimerStat* timer = get_timer("forest_shuffle_ahead");
  TimerScope scope(timer);
  // Fewer rows than before: those are drawn already.
  if (static_cast<size_t>(rows) > firstOrder_.size()) growShuffle(firstOrder_, static_cast<size_t>(rows), random_);
  firstAhead_ = true;
}

void ForestTrainer::evaluateCutoffs(const ForestModel& model, const RowTable& table, const std::vector<int32_t>& rows,
                                    const std::vector<float>& cutoffs, std::vector<float>& performances) {
  evaluateCutoffs(model, table, rows, cutoffs, performances, {});
}

void ForestTrainer::evaluateCutoffs(const ForestModel& model, const RowTable& table, const std::vector<int32_t>& rows,
                                    const std::vector<float>& cutoffs, std::vector<float>& performances,
                                    const std::function<void()>& meanwhile) {
  static TimerStat* timer = get_timer("forest_score");
  constexpr size_t kRowsPerTask = 64;
  if (rows.size() > scoreCapacity_) {
    scores_.reset();
    scoreLabels_.reset();
    scores_.reset(new float[rows.size()]);
    scoreLabels_.reset(new int32_t[rows.size()]);
    scoreCapacity_ = rows.size();
  }
  float* scores = scores_.get();
  int32_t* labels = scoreLabels_.get();
  // At most a few hundred tasks, whatever the rows: a task per 64 rows
  // spends more on queueing than on scoring.
  constexpr size_t kMaxTasks = 256;
  const size_t perTask = std::max(kRowsPerTask, (rows.size() / kMaxTasks + kRowsPerTask) / kRowsPerTask * kRowsPerTask);
  // With the cutoffs ascending each job also counts its rows for them, so
  // that only the jobs' counts are summed here.
  const bool ascending = std::is_sorted(cutoffs.begin(), cutoffs.end());
  std::vector<CutoffCounts> counts(ascending ? std::max<size_t>(1, (rows.size() + perTask - 1) / perTask) : 0);
  auto score = [&](unsigned from, unsigned to) {
    TimerScope scope(timer);
    // the rows of a piece side by side, scored in one call of the library
    std::vector<float> piece;
    for (unsigned j = from; j < to; ++j) labels[j] = table.label(rows[j]);
    for (unsigned begin = from; begin < to; begin += kRowsPerTask) {
      const unsigned end = std::min<unsigned>(to, begin + static_cast<unsigned>(kRowsPerTask));
      piece.clear();
      for (unsigned j = begin; j < end; ++j) {
        const float* row = table.row(rows[j]);
        piece.insert(piece.end(), row, row + table.cols);
      }
      model.forest.positiveFractions(piece.data(), static_cast<int>(end - begin), table.cols, scores + begin);
    }
    if (ascending) counts[from / perTask].count(scores + from, labels + from, to - from, cutoffs);
  };
  // The jobs read this frame: a failure of `meanwhile` is raised only once
  // every job has run.
  std::exception_ptr failed;
  bool ran = false;
  run_chunked(taskPool(), rows.size(), perTask, score, [&](size_t) {
    ran = true;
    if (!meanwhile) return;
    try {
      meanwhile();
    } catch (...) {
      failed = std::current_exception();
    }
  });
  if (failed) std::rethrow_exception(failed);
  if (!ran && meanwhile) meanwhile();
  if (!ascending) {
    scoreCutoffs(scores, labels, rows.size(), cutoffs, performances, tuning_);
    return;
  }
  CutoffCounts all;
  for (const CutoffCounts& part : counts) all.add(part);
  // No rows at all: every count is 0, as the rows' own pass would leave them.
  for (auto& b : all.below) b.resize(cutoffs.size() + 1, 0);
  scoreCutoffs(all, cutoffs, performances, tuning_);
}
