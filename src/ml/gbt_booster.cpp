/*
 * Trains a multiclass gradient-boosted tree ensemble on binned features and writes it out as model
 * text. Each iteration turns the current scores into softmax gradients, chooses a bag of rows and
 * grows one tree per class, whose leaf values are added back to the scores. Trees are stored
 * iteration by iteration with the classes in order, so a tree's index modulo num_class is its
 * class. The growing steps share member buffers (the row order, leaf ranges, histograms and active
 * features), so trees are grown one at a time, and what a tree leaves there must be used before
 * the next one. Rolling back only marks the scores stale; training and evaluation rebuild them
 * first.
 */
#include "ml/gbt_booster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/coop/run_chunked.h"
#include "base/exception.h"
#include "ml/gbt_model.h"
#include "ml/gbt_random.h"

namespace {

// Keeps logarithms finite and gain denominators above zero. As a floor under a probability it caps
// a row's log loss at about 34.5 times its weight.
constexpr double kEpsilon = 1e-15;

// Bin b lives in word b / 64 at bit b % 64: bin 70 is bit 6 of word 1. Four words cover the 256
// values of a uint8_t bin.
bool bit(const std::array<uint64_t, 4>& mask, unsigned b) { return (mask[b >> 6] >> (b & 63)) & 1; }
void set_bit(std::array<uint64_t, 4>& mask, unsigned b) { mask[b >> 6] |= uint64_t{1} << (b & 63); }

// Soft threshold: moves g towards zero by l1 and stops there. With l1 = 2, 5 gives 3, -5 gives -3
// and 1.5 gives 0.
double shrink_l1(double g, double l1) {
  const double m = std::fabs(g) - l1;
  return m <= 0 ? 0 : (g > 0 ? m : -m);
}

// Class probabilities from one row of raw scores (softmax).
void softmax(const double* score, int k, double* p) {
  // Subtracting the largest score leaves the ratios as they are but makes every exponent at most
  // 0, so exp cannot overflow and the sum is at least 1.
  double top = score[0];
  for (int c = 1; c < k; ++c) top = std::max(top, score[c]);
  double sum = 0;
  for (int c = 0; c < k; ++c) {
    p[c] = std::exp(score[c] - top);
    sum += p[c];
  }
  for (int c = 0; c < k; ++c) p[c] /= sum;
}

std::string real_text(double v) {
  char buf[40];
  // 17 significant digits are enough for a double to read back as the same value.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// One space between items and none at the ends; an empty vector gives an empty string.
template <class T, class F>
std::string join(const std::vector<T>& values, F text) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ' ';
    out += text(values[i]);
  }
  return out;
}

std::string ints(const std::vector<int>& v) {
  return join(v, [](int x) { return std::to_string(x); });
}
std::string reals(const std::vector<double>& v) { return join(v, real_text); }

}  // namespace

// Lays out the histogram, derives the starting scores from the class weights and registers the
// training set as data_[0], the place update_one_iter and eval(0) rely on.
GbtBooster::GbtBooster(const GbtDataset& train, const GbtParams& params, thread_coop* pool)
    : train_(train), params_(params), pool_(pool) {
  params_.check();
  // With no pool, or with one thread, jobs_ is 1 and parallel runs everything on the calling
  // thread.
  jobs_ = pool && params_.num_threads > 1 ? params_.num_threads : 1;
  const std::size_t nf = train_.num_features();
  for (std::size_t f = 0; f < nf; ++f) {
    // All features share one flat histogram, each starting where the one before ends: bin counts
    // 4, 3, 5 give offsets 0, 4, 7 and a size of 12.
    hist_offset_.push_back(hist_size_);
    hist_size_ += static_cast<std::size_t>(train_.maps()[f].num_bins());
  }
  const int k = params_.num_class;
  // The first iteration starts from the classes' weighted shares.
  std::vector<double> share(static_cast<std::size_t>(k), 0);
  double total = 0;
  for (std::size_t r = 0; r < train_.num_rows(); ++r) {
    share[static_cast<std::size_t>(train_.labels()[r])] += train_.weights()[r];
    total += train_.weights()[r];
  }
  // A class without any weight gets log(1e-15), about -34.5, instead of minus infinity.
  for (double s : share) bias_.push_back(std::log(std::max(kEpsilon, s / total)));
  // Scores are stored row by row: class c of row r is at r * k + c. They start at 0 because the
  // starting bias is carried by the first iteration's leaves.
  data_.push_back(DataScores{&train_, std::vector<double>(train_.num_rows() * static_cast<std::size_t>(k), 0)});
}

// Replays the trees grown so far, so that later iterations need to add just their own. A pointer
// to valid is kept, so the set must outlive its use here.
void GbtBooster::add_valid(const GbtDataset& valid) {
  if (valid.num_features() != train_.num_features()) {
    throw RuntimeError("gradient boosting: a validation set of " + std::to_string(valid.num_features()) +
                       " features for a training set of " + std::to_string(train_.num_features()));
  }
  DataScores d{&valid, std::vector<double>(valid.num_rows() * static_cast<std::size_t>(params_.num_class), 0)};
  for (std::size_t t = 0; t < trees_.size(); ++t) add_tree_scores(trees_[t], static_cast<int>(t % params_.num_class), d, 1);
  data_.push_back(std::move(d));
}

// Runs job over [0, n) in half-open ranges, perhaps several at once, so a job may write only what
// belongs to its own items. work is a rough operation count for the whole call and decides whether
// the pool is used.
void GbtBooster::parallel(std::size_t n, const std::function<void(std::size_t, std::size_t)>& job,
                          std::size_t work) const {
  if (n == 0) return;
  // Small work costs less on this thread than the hand-over to the pool;
  // the results are the same either way.
  constexpr std::size_t kWorthSharing = std::size_t{1} << 16;
  if (jobs_ <= 1 || work < kWorthSharing) {
    job(0, n);
    return;
  }
  // Rounded up so that the ranges number at most jobs_: 10 items for 4 jobs give a step of 3.
  const std::size_t step = (n + static_cast<std::size_t>(jobs_) - 1) / static_cast<std::size_t>(jobs_);
  run_chunked(pool_, n, step, [&](unsigned from, unsigned to) { job(from, to); });
}

// Fills bag_ with the rows to grow on and out_of_bag_ with the rest. A bag is kept for
// bagging_freq iterations: with 5, iterations 0 to 4 share round 0 and iteration 5 draws round 1.
void GbtBooster::choose_bag(int iteration) {
  const std::size_t n = train_.num_rows();
  const bool bagging = params_.bagging_freq > 0 && params_.bagging_fraction < 1;
  if (!bagging) {
    // Without bagging the list of all rows does not change, so it is built once and recognised by
    // its size.
    if (bag_.size() != n) {
      bag_.resize(n);
      for (std::size_t r = 0; r < n; ++r) bag_[r] = static_cast<uint32_t>(r);
      out_of_bag_.clear();
    }
    return;
  }
  if (iteration % params_.bagging_freq != 0 && !bag_.empty()) return;
  // Each row's draw depends on the seed, the bagging round and the row only.
  const auto round = static_cast<uint64_t>(iteration / params_.bagging_freq);
  in_bag_.assign(n, 0);
  parallel(n, [&](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) {
      // A generator for each row makes the draw independent of how the rows are divided among
      // threads.
      GbtRandom rng(static_cast<uint64_t>(params_.seed) * 0x9E3779B97F4A7C15ULL ^ (round << 40) ^ r);
      in_bag_[r] = rng.unit() < params_.bagging_fraction;
    }
  }, n * 4);
  bag_.clear();
  out_of_bag_.clear();
  // One serial pass over the flags keeps both lists in ascending row order.
  for (std::size_t r = 0; r < n; ++r) (in_bag_[r] ? bag_ : out_of_bag_).push_back(static_cast<uint32_t>(r));
  // When the draw picked no row, out_of_bag_ holds them all; the swap trains on every row and
  // leaves nothing out of the bag.
  if (bag_.empty()) {
    bag_.swap(out_of_bag_);
  }
}

// How much a leaf with gradient sum g and hessian sum h can lower the loss. With g = -6, h = 4,
// lambda_l1 = 1 and l2 = 1 the shrunk gradient is -5 and the gain 25 / 5 = 5. l2 is an argument
// because the many-category search uses a larger one.
double GbtBooster::leaf_gain(double g, double h, double l2) const {
  const double t = shrink_l1(g, params_.lambda_l1);
  return t * t / (h + l2 + kEpsilon);
}

// The step against the gradient, before the learning rate: g = -6, h = 4 with both penalties at 1
// gives 5 / 5 = 1.
double GbtBooster::leaf_output(double g, double h) const {
  return -shrink_l1(g, params_.lambda_l1) / (h + params_.lambda_l2 + kEpsilon);
}

bool GbtBooster::split_allowed(double, double h_left, uint32_t c_left, double, double h_right,
                               uint32_t c_right) const {
  // At least one row is asked of each side even when min_data_in_leaf is 0, so an empty child is
  // refused.
  const auto min_data = static_cast<uint32_t>(std::max(params_.min_data_in_leaf, 1));
  return c_left >= min_data && c_right >= min_data && h_left >= params_.min_sum_hessian_in_leaf &&
         h_right >= params_.min_sum_hessian_in_leaf;
}

// Sums gradient, hessian and row count per bin over the given rows. hist may hold an earlier
// leaf's or tree's numbers; the active features' bins are overwritten and the others keep what
// they had.
void GbtBooster::build_histogram(const uint32_t* rows, std::size_t count, std::vector<HistBin>& hist) {
  // Only the tree's splittable features are counted (and cleared): the
  // others' bins are never read while it grows.
  if (hist.size() != hist_size_) hist.assign(hist_size_, HistBin{0, 0, 0});
  // The leaf's gradients in its row order, read once instead of once a
  // feature.
  ordered_g_.resize(count);
  ordered_h_.resize(count);
  parallel(count, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      ordered_g_[i] = grad_[rows[i]];
      ordered_h_[i] = hess_[rows[i]];
    }
  }, count * 2);
  const double* g = ordered_g_.data();
  const double* h = ordered_h_.data();
  // The work is divided by feature, not by row, so no two threads add to the same bin and the sums
  // are formed in the same order for any thread count.
  parallel(active_.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t a = from; a < to; ++a) {
      const std::size_t f = active_[a];
      HistBin* out = hist.data() + hist_offset_[f];
      std::fill(out, out + train_.maps()[f].num_bins(), HistBin{0, 0, 0});
      const uint8_t* bins = train_.bins(f);
      for (std::size_t i = 0; i < count; ++i) {
        // bins is indexed by row number, while g and h are indexed by the position within the
        // leaf.
        HistBin& b = out[bins[rows[i]]];
        b.g += g[i];
        b.h += h[i];
        ++b.count;
      }
    }
  }, count * active_.size());
}

// Tries a cut after each value bin, keeping running sums for the left side and taking the right
// side as the leaf's total less the left. best is changed only by a better cut.
void GbtBooster::best_numeric(int f, const HistBin* bins, double g, double h, uint32_t count, double parent_gain,
                              Split& best) const {
  const GbtBinMap& map = train_.maps()[static_cast<std::size_t>(f)];
  const int nb = map.num_bins();
  // The NaN bin is the last one and is no place to cut: 5 bins including it leave 4 value bins and
  // cuts after bins 0, 1 and 2.
  const int value_bins = map.has_nan_bin ? nb - 1 : nb;
  const HistBin nan = map.has_nan_bin ? bins[nb - 1] : HistBin{0, 0, 0};
  // NaN rows go to whichever side helps; without any, they go right.
  for (int default_left = 0; default_left < (nan.count > 0 ? 2 : 1); ++default_left) {
    // Starting the left sums with the NaN bin sends those rows left at every cut of this pass.
    // Starting from zero leaves them in the remainder, on the right.
    double lg = default_left ? nan.g : 0, lh = default_left ? nan.h : 0;
    uint32_t lc = default_left ? nan.count : 0;
    for (int t = 0; t + 1 < value_bins; ++t) {
      lg += bins[t].g;
      lh += bins[t].h;
      lc += bins[t].count;
      if (bins[t].count == 0) continue;  // the same split as the bin before
      const double rg = g - lg, rh = h - lh;
      const uint32_t rc = count - lc;
      if (!split_allowed(lg, lh, lc, rg, rh, rc)) continue;
      const double gain = leaf_gain(lg, lh, params_.lambda_l2) + leaf_gain(rg, rh, params_.lambda_l2) - parent_gain;
      // Written as negations so that a NaN gain is refused too. The strict comparison lets the
      // first of equal cuts win, so a tie between the passes sends NaN right.
      if (!(gain > params_.min_gain_to_split) || !(gain > best.gain)) continue;
      best.gain = gain;
      best.feature = f;
      best.categorical = false;
      best.threshold_bin = t;
      best.default_left = default_left;
      best.left_g = lg, best.left_h = lh, best.left_count = lc;
      best.right_g = rg, best.right_h = rh, best.right_count = rc;
    }
  }
  // The bins sent left, once for the winner rather than at every better cut.
  if (best.feature == f && !best.categorical) {
    // partition_leaf and leaf_of route rows by this set alone. With 6 bins, the last for NaN, a
    // threshold of 2 and default_left set bits 0, 1, 2 and 5.
    best.left_bins = {};
    for (int b = 0; b <= best.threshold_bin; ++b) set_bit(best.left_bins, static_cast<unsigned>(b));
    if (best.default_left) set_bit(best.left_bins, static_cast<unsigned>(nb - 1));
  }
}

// Finds a set of categories to send left: single ones when few are present in the leaf, otherwise
// a run from either end of an order by gradient. best is replaced only by a larger gain.
void GbtBooster::best_categorical(int f, const HistBin* bins, double g, double h, uint32_t count,
                                  double parent_gain, Split& best) const {
  const GbtBinMap& map = train_.maps()[static_cast<std::size_t>(f)];
  const int nb = map.num_bins();
  std::vector<int> used;  // bin 0 (NaN, negative, rare) always goes right
  for (int b = 1; b < nb; ++b) {
    if (bins[b].count > 0) used.push_back(b);
  }
  // Tests the gain only; the row and hessian minimums must be checked before the call.
  auto consider = [&](const std::vector<int>& left, double lg, double lh, uint32_t lc, double l2) {
    const double rg = g - lg, rh = h - lh;
    const uint32_t rc = count - lc;
    const double gain = leaf_gain(lg, lh, l2) + leaf_gain(rg, rh, l2) - parent_gain;
    if (!(gain > params_.min_gain_to_split) || !(gain > best.gain)) return;
    best.gain = gain;
    best.feature = f;
    best.categorical = true;
    // A categorical split is described by left_bins alone, so the numeric fields get neutral
    // values. Bin 0 is not among the bins offered, so its bit stays clear and its rows go right.
    best.threshold_bin = 0;
    best.default_left = false;
    best.left_bins = {};
    for (int b : left) set_bit(best.left_bins, static_cast<unsigned>(b));
    best.left_g = lg, best.left_h = lh, best.left_count = lc;
    best.right_g = rg, best.right_h = rh, best.right_count = rc;
  };
  if (static_cast<int>(used.size()) <= params_.max_cat_to_onehot) {
    // Few categories: each one against the rest.
    for (int b : used) {
      const HistBin& x = bins[b];
      if (!split_allowed(x.g, x.h, x.count, g - x.g, h - x.h, count - x.count)) continue;
      consider({b}, x.g, x.h, x.count, params_.lambda_l2);
    }
    return;
  }
  // Many: categories ordered by their smoothed mean gradient, and the best
  // cut from either end of that order, at most max_cat_threshold of them on
  // the cut-off side, in groups of at least min_data_per_group rows.
  std::vector<int> sorted;
  for (int b : used) {
    // Categories with fewer rows than cat_smooth stay out of the order, so they can't be sent left
    // and go right with bin 0.
    if (bins[b].count >= params_.cat_smooth) sorted.push_back(b);
  }
  // cat_smooth in the denominator pulls categories with little hessian towards 0: g = -6 and h = 2
  // give -3 unsmoothed, but -0.5 with cat_smooth = 10.
  auto ratio = [&](int b) { return bins[b].g / (bins[b].h + params_.cat_smooth); };
  // The stable sort leaves equal ratios in bin order, which keeps the result repeatable.
  std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) { return ratio(a) < ratio(b); });
  const double l2 = params_.lambda_l2 + params_.cat_l2;
  // Half of the order, rounded up, is enough for one direction because the other covers the rest:
  // 7 categories need at most 4 from each end.
  const int max_num = std::min(params_.max_cat_threshold, (static_cast<int>(sorted.size()) + 1) / 2);
  const auto min_group = static_cast<uint32_t>(std::max(params_.min_data_per_group, 0));
  for (int dir = 0; dir < 2; ++dir) {
    std::vector<int> left;
    double lg = 0, lh = 0;
    uint32_t lc = 0, group = 0;
    for (int i = 0; i < static_cast<int>(sorted.size()) && i < max_num; ++i) {
      const int b = sorted[static_cast<std::size_t>(dir == 0 ? i : static_cast<int>(sorted.size()) - 1 - i)];
      left.push_back(b);
      lg += bins[b].g;
      lh += bins[b].h;
      lc += bins[b].count;
      // Counts the rows since the last cut that was tried. With a minimum group of 100, categories
      // of 60, 50 and 120 rows are tried after the second (110) and again after the third (120),
      // if the other limits allow.
      group += bins[b].count;
      const auto min_data = static_cast<uint32_t>(std::max(params_.min_data_in_leaf, 1));
      // The left side grows with each category, so one that is too small may still become large
      // enough. The right side shrinks, so once it is too small the walk in this direction ends.
      if (lc < min_data || lh < params_.min_sum_hessian_in_leaf) continue;
      if (count - lc < min_data || h - lh < params_.min_sum_hessian_in_leaf || count - lc < min_group) break;
      if (group < min_group) continue;
      group = 0;
      consider(left, lg, lh, lc, l2);
    }
  }
}

// Searches the active features of one leaf. An early return hands back an untouched Split, which
// grow_tree passes over because it asks for a feature of 0 or more.
GbtBooster::Split GbtBooster::best_split(const std::vector<HistBin>& hist, double g, double h, uint32_t count,
                                         int depth) {
  Split best;
  // A max_depth of 0 or less sets no limit.
  if (params_.max_depth > 0 && depth >= params_.max_depth) return best;
  const auto min_data = static_cast<uint32_t>(std::max(params_.min_data_in_leaf, 1));
  // Both children need the minimum, so the leaf needs twice that: with min_data_in_leaf = 20, a
  // leaf of 39 rows cannot be split.
  if (count < 2 * min_data || h < 2 * params_.min_sum_hessian_in_leaf) return best;
  const double parent_gain = leaf_gain(g, h, params_.lambda_l2);
  const std::size_t nf = train_.num_features();
  // Each feature writes to its own slot, so the threads share no result; the winner is picked
  // afterwards in feature order.
  std::vector<Split> per_feature(nf);
  parallel(active_.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t a = from; a < to; ++a) {
      const std::size_t f = active_[a];
      const GbtBinMap& map = train_.maps()[f];
      const HistBin* bins = hist.data() + hist_offset_[f];
      if (map.categorical) {
        best_categorical(static_cast<int>(f), bins, g, h, count, parent_gain, per_feature[f]);
      } else {
        best_numeric(static_cast<int>(f), bins, g, h, count, parent_gain, per_feature[f]);
      }
    }
  }, hist_size_ * 4);
  // The lowest feature wins a tie, whatever the jobs were.
  for (const Split& s : per_feature) {
    if (s.feature >= 0 && s.gain > best.gain) best = s;
  }
  return best;
}

// Grows leaf by leaf, each time splitting the leaf with the largest gain, until num_leaves is
// reached or no split is left. A leaf's rows are a contiguous range of rows_. The left child keeps
// the leaf's index and the right child takes the next one. grad_ and hess_ must already point at
// this class.
GbtBooster::Tree GbtBooster::grow_tree(int iteration, int cls) {
  const std::size_t nf = train_.num_features();
  // This tree's features.
  feature_on_.assign(nf, 1);
  if (params_.feature_fraction < 1) {
    // Rounded to the nearest count and at least one: 10 features at a fraction of 0.25 give 3.
    const auto want = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(nf) * params_.feature_fraction + 0.5));
    std::vector<std::size_t> order(nf);
    for (std::size_t f = 0; f < nf; ++f) order[f] = f;
    // The multiplier numbers the trees from 1, so each class of each iteration mixes a different
    // value into the seed and draws its own features.
    GbtRandom rng(static_cast<uint64_t>(params_.seed) ^
                  (static_cast<uint64_t>(iteration) * static_cast<uint64_t>(params_.num_class) +
                   static_cast<uint64_t>(cls) + 1) * 0xD1B54A32D192ED03ULL);
    // The first want steps of a shuffle pick that many different features without shuffling the
    // rest.
    for (std::size_t i = 0; i < want; ++i) std::swap(order[i], order[i + rng.below(nf - i)]);
    feature_on_.assign(nf, 0);
    for (std::size_t i = 0; i < want; ++i) feature_on_[order[i]] = 1;
  }
  active_.clear();
  for (std::size_t f = 0; f < nf; ++f) {
    if (feature_on_[f] && !train_.maps()[f].trivial()) active_.push_back(f);
  }

  Tree tree;
  // A copy, because splitting reorders rows_ in place while bag_ is needed again for the other
  // classes and the later iterations of the round.
  rows_ = bag_;
  double g = 0, h = 0;
  for (uint32_t r : rows_) {
    g += grad_[r];
    h += hess_[r];
  }
  const std::size_t max_leaves = static_cast<std::size_t>(params_.num_leaves);
  leaf_begin_.assign(1, 0);
  leaf_rows_.assign(1, rows_.size());
  std::vector<double> leaf_g{g}, leaf_h{h};
  tree.leaf_depth = {0};
  tree.leaf_parent = {-1};
  // Histogram buffers live as long as the booster: fresh ones each split
  // would cost a page fault per page.
  if (hists_.size() < max_leaves) hists_.resize(max_leaves);
  std::vector<std::vector<HistBin>>& hists = hists_;
  build_histogram(rows_.data(), rows_.size(), hists[0]);
  // splits[i] keeps the best split found for leaf i. A split changes two leaves, so only those two
  // are searched again.
  std::vector<Split> splits{best_split(hists[0], g, h, static_cast<uint32_t>(rows_.size()), 0)};

  while (static_cast<std::size_t>(tree.num_leaves) < max_leaves) {
    int leaf = -1;
    for (int i = 0; i < tree.num_leaves; ++i) {
      // On equal gain the leaf with the lowest index wins.
      if (splits[static_cast<std::size_t>(i)].feature >= 0 &&
          (leaf < 0 || splits[static_cast<std::size_t>(i)].gain > splits[static_cast<std::size_t>(leaf)].gain)) {
        leaf = i;
      }
    }
    if (leaf < 0) break;
    const auto l = static_cast<std::size_t>(leaf);
    // Copied because splits[l] is replaced below, while the children's sums are still taken from
    // s.
    const Split s = splits[l];
    // A tree of L leaves has L - 1 inner nodes, so the next node's index is L - 1 and the new
    // leaf's is L.
    const int node = tree.num_leaves - 1;
    const int right_leaf = tree.num_leaves;

    const std::size_t kept = partition_leaf(s, rows_.data() + leaf_begin_[l], leaf_rows_[l]);

    // The parent still points at this leaf and must now point at the new node. Children of 0 or
    // more are nodes and negative ones are ~leaf: leaf 0 is -1, leaf 3 is -4. The root has no
    // parent to mend.
    if (tree.leaf_parent[l] >= 0) {
      const auto p = static_cast<std::size_t>(tree.leaf_parent[l]);
      (tree.left[p] == ~leaf ? tree.left[p] : tree.right[p]) = node;
    }
    tree.feature.push_back(s.feature);
    tree.threshold_bin.push_back(s.threshold_bin);
    tree.categorical.push_back(s.categorical);
    tree.default_left.push_back(s.default_left);
    tree.left_bins.push_back(s.left_bins);
    tree.gain.push_back(s.gain);
    tree.left.push_back(~leaf);
    tree.right.push_back(~right_leaf);
    // The node's value, weight and count describe the leaf before the split, so they are recorded
    // before its sums and row count are overwritten below.
    tree.internal_value.push_back(leaf_output(leaf_g[l], leaf_h[l]) * params_.learning_rate);
    tree.internal_weight.push_back(leaf_h[l]);
    tree.internal_count.push_back(static_cast<int>(leaf_rows_[l]));
    const int depth = tree.leaf_depth[l] + 1;
    tree.leaf_depth[l] = depth;
    tree.leaf_depth.push_back(depth);
    tree.leaf_parent[l] = node;
    tree.leaf_parent.push_back(node);
    // A leaf at 100 with 50 rows of which 30 are kept becomes 100 to 129, and the new leaf starts
    // at 130 with 20. The new leaf's count must be taken before leaf_rows_[l] is changed.
    leaf_begin_.push_back(leaf_begin_[l] + kept);
    leaf_rows_.push_back(leaf_rows_[l] - kept);
    leaf_rows_[l] = kept;
    leaf_g[l] = s.left_g, leaf_h[l] = s.left_h;
    leaf_g.push_back(s.right_g), leaf_h.push_back(s.right_h);
    ++tree.num_leaves;

    // The smaller child's histogram is built, the larger one's is the
    // parent's less it.
    const bool left_small = kept <= leaf_rows_.back();
    const std::size_t small_leaf = left_small ? l : static_cast<std::size_t>(right_leaf);
    std::vector<HistBin>& small = spare_hist_;
    build_histogram(rows_.data() + leaf_begin_[small_leaf], leaf_rows_[small_leaf], small);
    std::vector<HistBin>& large = hists[l];  // the parent's, until the subtraction
    // Every row of the parent is in exactly one child, so parent less small gives the larger child
    // without reading its rows: a bin of 50 rows less 20 leaves 30.
    parallel(active_.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t a = from; a < to; ++a) {
        const std::size_t f = active_[a];
        for (std::size_t i = hist_offset_[f], e = i + static_cast<std::size_t>(train_.maps()[f].num_bins()); i < e; ++i) {
          large[i].g -= small[i].g;
          large[i].h -= small[i].h;
          large[i].count -= small[i].count;
        }
      }
    }, hist_size_);
    const auto r = static_cast<std::size_t>(right_leaf);
    if (left_small) {
      hists[r].swap(large);  // right: the larger; l: the spare buffer
      hists[l].swap(small);  // l: the smaller; the spare buffer back
    } else {
      // hists[l] already holds the larger left child after the subtraction; the spare takes over
      // the buffer r had.
      hists[r].swap(small);
    }
    // At the leaf limit no further split can be used, so the search is skipped.
    const bool more = static_cast<std::size_t>(tree.num_leaves) < max_leaves;
    splits[l] = more ? best_split(hists[l], leaf_g[l], leaf_h[l], static_cast<uint32_t>(leaf_rows_[l]), depth)
                     : Split{};
    splits.push_back(more ? best_split(hists[r], leaf_g.back(), leaf_h.back(),
                                       static_cast<uint32_t>(leaf_rows_.back()), depth)
                          : Split{});
  }
  for (int i = 0; i < tree.num_leaves; ++i) {
    const auto li = static_cast<std::size_t>(i);
    // A tree that was not split gives 0, so it leaves the scores as they were.
    tree.leaf_value.push_back(tree.num_leaves > 1 ? leaf_output(leaf_g[li], leaf_h[li]) * params_.learning_rate : 0.0);
    tree.leaf_weight.push_back(leaf_h[li]);
    tree.leaf_count.push_back(static_cast<int>(leaf_rows_[li]));
  }
  return tree;
}

// Reorders one leaf's rows in place and returns how many go left. The order within each side is
// kept, so the result is the same for any number of pieces.
std::size_t GbtBooster::partition_leaf(const Split& s, uint32_t* first, std::size_t count) {
  // Rows of the leaf: the left ones first, each side in its order. Pieces
  // sort their rows apart, then each piece's go to their place.
  const uint8_t* bins = train_.bins(static_cast<std::size_t>(s.feature));
  const std::size_t pieces = static_cast<std::size_t>(jobs_);
  const std::size_t step = (count + pieces - 1) / pieces;
  part_left_.resize(count);
  part_right_.resize(count);
  std::vector<std::size_t> lefts(pieces, 0), rights(pieces, 0);
  parallel(pieces, [&](std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to; ++p) {
      // Clamped to count, since rounding the step up can leave the last pieces with nothing: 2
      // rows in 4 pieces give a step of 1 and two empty pieces.
      const std::size_t a = std::min(count, p * step), b = std::min(count, a + step);
      std::size_t nl = 0, nr = 0;
      for (std::size_t i = a; i < b; ++i) {
        const uint32_t r = first[i];
        if (bit(s.left_bins, bins[r])) {
          // Each piece writes from its own start a, so the pieces' stretches of the scratch arrays
          // do not overlap.
          part_left_[a + nl++] = r;
        } else {
          part_right_[a + nr++] = r;
        }
      }
      lefts[p] = nl;
      rights[p] = nr;
    }
  }, count);
  std::size_t kept = 0;
  for (std::size_t n : lefts) kept += n;
  // Must follow the first pass, which still reads the rows overwritten here. A piece's place comes
  // from the counts before it: with lefts 2, 1 and rights 1, 2, kept is 3 and piece 1 writes its
  // left row at 2 and its right rows from 4.
  parallel(pieces, [&](std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to; ++p) {
      std::size_t left_at = 0, right_at = kept;
      for (std::size_t q = 0; q < p; ++q) left_at += lefts[q], right_at += rights[q];
      const std::size_t a = std::min(count, p * step);
      std::copy_n(part_left_.data() + a, lefts[p], first + left_at);
      std::copy_n(part_right_.data() + a, rights[p], first + right_at);
    }
  }, count);
  return kept;
}

// Walks from node 0 until the child is negative and returns the leaf it encodes. An unsplit tree
// starts at -1, which is ~0, so it gives leaf 0. data must be binned the same way as the training
// set, because its bin numbers are looked up in the tree's sets.
int GbtBooster::leaf_of(const Tree& tree, const GbtDataset& data, std::size_t row) {
  int at = tree.num_leaves > 1 ? 0 : -1;
  while (at >= 0) {
    const auto n = static_cast<std::size_t>(at);
    const uint8_t b = data.bins(static_cast<std::size_t>(tree.feature[n]))[row];
    at = bit(tree.left_bins[n], b) ? tree.left[n] : tree.right[n];
  }
  return ~at;
}

// Adds sign times each row's leaf value to column cls. Each row changes only its own cell, so the
// rows can be shared out among threads.
void GbtBooster::add_tree_scores(const Tree& tree, int cls, DataScores& d, double sign) {
  const auto k = static_cast<std::size_t>(params_.num_class);
  parallel(d.data->num_rows(), [&](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) {
      d.score[r * k + static_cast<std::size_t>(cls)] += sign * tree.leaf_value[static_cast<std::size_t>(leaf_of(tree, *d.data, r))];
    }
  }, d.data->num_rows() * 8);
}

// Rebuilds every data set's scores from zero by replaying the remaining trees. Zero is the right
// start because the first iteration's leaves already include the bias.
void GbtBooster::refresh_scores() {
  if (!scores_stale_) return;
  for (DataScores& d : data_) {
    std::fill(d.score.begin(), d.score.end(), 0.0);
    for (std::size_t t = 0; t < trees_.size(); ++t) add_tree_scores(trees_[t], static_cast<int>(t % params_.num_class), d, 1);
  }
  scores_stale_ = false;
}

// Adds one iteration, a tree for each class, and returns true when no tree could be split, which
// tells the caller that training has nothing more to gain.
bool GbtBooster::update_one_iter() {
  refresh_scores();
  const int iteration = current_iteration();
  const int k = params_.num_class;
  const auto ku = static_cast<std::size_t>(k);
  const std::size_t n = train_.num_rows();
  DataScores& t = data_[0];
  if (iteration == 0) {
    // The bias stands in as the score just long enough to compute the first gradients.
    for (std::size_t r = 0; r < n; ++r) std::copy(bias_.begin(), bias_.end(), t.score.begin() + static_cast<std::ptrdiff_t>(r * ku));
  }
  choose_bag(iteration);
  // Softmax gradients of every class from the scores before this iteration.
  std::vector<double>& grad_all = grad_all_;
  std::vector<double>& hess_all = hess_all_;
  grad_all.resize(n * ku);
  hess_all.resize(n * ku);
  // Scales the hessian for k classes: 1.5 for three, 2 for two.
  const double factor = static_cast<double>(k) / (k - 1);
  parallel(n, [&](std::size_t from, std::size_t to) {
    std::vector<double> p(ku);
    for (std::size_t r = from; r < to; ++r) {
      softmax(t.score.data() + r * ku, k, p.data());
      const double w = train_.weights()[r];
      for (std::size_t c = 0; c < ku; ++c) {
        const double y = static_cast<std::size_t>(train_.labels()[r]) == c ? 1.0 : 0.0;
        // Gradients are stored class by class, unlike the scores, so that grow_tree gets one class
        // as a plain array indexed by row. For the true class at p = 0.2 and weight 1 the gradient
        // is -0.8.
        grad_all[c * n + r] = (p[c] - y) * w;
        hess_all[c * n + r] = factor * p[c] * (1 - p[c]) * w;
      }
    }
  }, n * ku * 8);
  // The bias is added to this iteration's leaf values below; leaving it in the scores would count
  // it twice.
  if (iteration == 0) std::fill(t.score.begin(), t.score.end(), 0.0);
  std::vector<Tree> grown;
  bool any_split = false;
  for (int c = 0; c < k; ++c) {
    const auto cu = static_cast<std::size_t>(c);
    grad_ = grad_all.data() + cu * n;
    hess_ = hess_all.data() + cu * n;
    Tree tree = grow_tree(iteration, c);
    any_split = any_split || tree.num_leaves > 1;
    if (iteration == 0) {
      for (double& v : tree.leaf_value) v += bias_[cu];
    }
    // The bagged rows' leaves are known from the growing (the others walk
    // below). The scores are not read again this iteration, and a finished
    // iteration's leaves all hold 0, so they are added now.
    std::vector<uint32_t>& leaf_at = leaf_at_;
    // Indexed by position in rows_, not by row number. rows_ and the leaf ranges describe the tree
    // just grown, so this must be done before the next class is grown.
    leaf_at.resize(rows_.size());
    for (int leaf = 0; leaf < tree.num_leaves; ++leaf) {
      const auto li = static_cast<std::size_t>(leaf);
      std::fill_n(leaf_at.begin() + static_cast<std::ptrdiff_t>(leaf_begin_[li]), leaf_rows_[li],
                  static_cast<uint32_t>(leaf));
    }
    parallel(rows_.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) t.score[rows_[i] * ku + cu] += tree.leaf_value[leaf_at[i]];
    }, rows_.size() * 2);
    grown.push_back(std::move(tree));
  }
  // The grown trees are dropped and trees_ stays as it was. The first iteration is kept even
  // without a split, since its leaves carry the bias.
  if (!any_split && iteration > 0) return true;
  for (int c = 0; c < k; ++c) {
    const auto cu = static_cast<std::size_t>(c);
    const Tree& tree = grown[cu];
    parallel(out_of_bag_.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        const uint32_t r = out_of_bag_[i];
        t.score[r * ku + cu] += tree.leaf_value[static_cast<std::size_t>(leaf_of(tree, train_, r))];
      }
    }, out_of_bag_.size() * 8);
    // Starts at 1 because the training scores are already complete: bagged rows were added after
    // growing and the others just above.
    for (std::size_t v = 1; v < data_.size(); ++v) add_tree_scores(tree, c, data_[v], 1);
    // Moved last, since tree refers to this element and is read until here.
    trees_.push_back(std::move(grown[cu]));
  }
  return !any_split;
}

// Drops the last tree of every class. The scores are rebuilt at the next use, so several rollbacks
// in a row cost one rebuild.
void GbtBooster::rollback_one_iter() {
  if (trees_.empty()) throw RuntimeError("gradient boosting: no iteration to roll back");
  trees_.resize(trees_.size() - static_cast<std::size_t>(params_.num_class));
  scores_stale_ = true;
}

// Index 0 is the training set, and validation sets follow in the order they were added. The result
// has num_class values for each row; before the first iteration they are all equal.
std::vector<double> GbtBooster::probabilities(int index) {
  refresh_scores();
  if (index < 0 || static_cast<std::size_t>(index) >= data_.size()) {
    throw RuntimeError("gradient boosting: no data set " + std::to_string(index));
  }
  const DataScores& d = data_[static_cast<std::size_t>(index)];
  const int k = params_.num_class;
  std::vector<double> out(d.score.size());
  parallel(d.data->num_rows(), [&](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) {
      softmax(d.score.data() + r * static_cast<std::size_t>(k), k, out.data() + r * static_cast<std::size_t>(k));
    }
  }, d.score.size() * 8);
  return out;
}

// Returns one weighted average for each configured metric, in the order of params_.metric. The
// index is checked by probabilities before data_ is read here.
std::vector<double> GbtBooster::eval(int index) {
  const std::vector<double> p = probabilities(index);
  const GbtDataset& d = *data_[static_cast<std::size_t>(index)].data;
  const auto k = static_cast<std::size_t>(params_.num_class);
  // Each row's share in parallel, the sums in row order.
  std::vector<double> row_loss(d.num_rows());
  std::vector<uint8_t> row_wrong(d.num_rows());
  parallel(d.num_rows(), [&](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) {
      const auto y = static_cast<std::size_t>(d.labels()[r]);
      const double* pr = p.data() + r * k;
      row_loss[r] = d.weights()[r] * -std::log(std::max(pr[y], kEpsilon));
      bool wrong = false;
      // A tie with the true class counts as an error: 0.4, 0.4, 0.2 with true class 0 is wrong.
      for (std::size_t c = 0; c < k; ++c) wrong = wrong || (c != y && pr[c] >= pr[y]);
      row_wrong[r] = wrong;
    }
  }, d.num_rows() * 8);
  double loss = 0, error = 0, weight = 0;
  // Adding in row order on one thread gives the same rounding for any thread count.
  for (std::size_t r = 0; r < d.num_rows(); ++r) {
    const double w = d.weights()[r];
    loss += row_loss[r];
    error += row_wrong[r] ? w : 0;
    weight += w;
  }
  std::vector<double> out;
  for (const std::string& m : params_.metric) {
    // Every metric name other than multi_error gets the log loss.
    const double sum = m == "multi_error" ? error : loss;
    out.push_back(weight > 0 ? sum / weight : std::numeric_limits<double>::quiet_NaN());
  }
  return out;
}

// Writes one tree from the bin-based form as real thresholds and category values. split_counts is
// added to, not reset, so over all trees it becomes the feature importance.
std::string GbtBooster::tree_text(const Tree& tree, std::vector<int>& split_counts) const {
  std::vector<double> threshold;
  std::vector<int> decision, cat_boundaries{0};
  std::vector<uint32_t> cat_words;
  for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(tree.num_leaves); ++i) {
    const GbtBinMap& map = train_.maps()[static_cast<std::size_t>(tree.feature[i])];
    ++split_counts[static_cast<std::size_t>(tree.feature[i])];
    if (tree.categorical[i]) {
      // The categories of the bins sent left, as a bit set over category values.
      std::vector<uint32_t> words;
      for (int b = 1; b < map.num_bins(); ++b) {
        if (!bit(tree.left_bins[i], static_cast<unsigned>(b))) continue;
        // Bin 0 stands for no category, so bin b belongs to categories[b - 1]. Category 37 becomes
        // bit 5 of word 1.
        const auto c = static_cast<uint32_t>(map.categories[static_cast<std::size_t>(b - 1)]);
        if (words.size() <= c / 32) words.resize(c / 32 + 1, 0);
        words[c / 32] |= uint32_t{1} << (c % 32);
      }
      // For a categorical node the threshold is its number among the tree's categorical splits.
      // The third one writes 2, and its words run from cat_boundaries[2] up to cat_boundaries[3].
      threshold.push_back(static_cast<double>(cat_boundaries.size() - 1));
      decision.push_back(1);
      cat_words.insert(cat_words.end(), words.begin(), words.end());
      cat_boundaries.push_back(static_cast<int>(cat_words.size()));
    } else {
      threshold.push_back(map.upper[static_cast<std::size_t>(tree.threshold_bin[i])]);
      // Bit 1 marks a categorical node, 2 sends missing values left and 8 says the feature has a
      // NaN bin, so a numeric node with both of the latter is 10.
      decision.push_back((tree.default_left[i] ? 2 : 0) | ((map.has_nan_bin ? 2 : 0) << 2));
    }
  }
  const std::size_t num_cat = cat_boundaries.size() - 1;
  std::string out;
  out += "num_leaves=" + std::to_string(tree.num_leaves) + "\n";
  out += "num_cat=" + std::to_string(num_cat) + "\n";
  out += "split_feature=" + ints(tree.feature) + "\n";
  out += "split_gain=" + reals(tree.gain) + "\n";
  out += "threshold=" + reals(threshold) + "\n";
  out += "decision_type=" + ints(decision) + "\n";
  out += "left_child=" + ints(tree.left) + "\n";
  out += "right_child=" + ints(tree.right) + "\n";
  out += "leaf_value=" + reals(tree.leaf_value) + "\n";
  out += "leaf_weight=" + reals(tree.leaf_weight) + "\n";
  out += "leaf_count=" + ints(tree.leaf_count) + "\n";
  out += "internal_value=" + reals(tree.internal_value) + "\n";
  out += "internal_weight=" + reals(tree.internal_weight) + "\n";
  out += "internal_count=" + ints(tree.internal_count) + "\n";
  if (num_cat > 0) {
    out += "cat_boundaries=" + ints(cat_boundaries) + "\n";
    out += "cat_threshold=" + join(cat_words, [](uint32_t w) { return std::to_string(w); }) + "\n";
  }
  out += "is_linear=0\n";
  out += "shrinkage=" + real_text(params_.learning_rate) + "\n";
  return out;
}

// Builds the header, the trees, the importances and the parameters as text, then passes it through
// GbtModel and returns what that saves. It throws when there are no trees.
std::string GbtBooster::save_model() const {
  if (trees_.empty()) throw RuntimeError("gradient boosting: the model holds no iteration");
  const std::size_t nf = train_.num_features();
  const std::string k = std::to_string(params_.num_class);
  std::string names, infos;
  for (std::size_t f = 0; f < nf; ++f) {
    const GbtBinMap& map = train_.maps()[f];
    names += (f ? " Column_" : "Column_") + std::to_string(f);
    std::string info;
    if (map.categorical) {
      // A categorical feature lists its categories joined by colons and a numeric one its range; a
      // feature with neither is written as none.
      for (int c : map.categories) info += (info.empty() ? "" : ":") + std::to_string(c);
    } else if (!map.trivial()) {
      info = "[" + real_text(map.min_value) + ":" + real_text(map.max_value) + "]";
    }
    infos += (f ? " " : "") + (info.empty() ? std::string("none") : info);
  }
  std::string text = "tree\nversion=v4\nnum_class=" + k + "\nnum_tree_per_iteration=" + k +
                     "\nlabel_index=" + std::to_string(params_.label_column) +
                     "\nmax_feature_idx=" + std::to_string(nf - 1) + "\nobjective=multiclass num_class:" + k +
                     "\nfeature_names=" + names + "\nfeature_infos=" + infos + "\ntree_sizes=";
  for (std::size_t t = 0; t < trees_.size(); ++t) text += t ? " 0" : "0";
  text += "\n\n";
  // Filled by tree_text, so the importances can be written only after all the trees.
  std::vector<int> split_counts(nf, 0);
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    text += "Tree=" + std::to_string(t) + "\n" + tree_text(trees_[t], split_counts) + "\n\n";
  }
  text += "end of trees\n\nfeature_importances:\n";
  std::vector<std::size_t> order;
  for (std::size_t f = 0; f < nf; ++f) {
    if (split_counts[f] > 0) order.push_back(f);
  }
  // Most used features come first; the stable sort leaves equal counts in feature order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return split_counts[a] > split_counts[b]; });
  for (std::size_t f : order) text += "Column_" + std::to_string(f) + "=" + std::to_string(split_counts[f]) + "\n";
  text += "\nparameters:\n" + params_.describe() + "end of parameters\n\npandas_categorical:null\n";
  // The loader checks the text and writes tree_sizes to match the trees.
  return GbtModel::load(text).save();
}
