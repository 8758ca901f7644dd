#pragma once
// Gradient-boosted training of a multiclass classifier: one tree per class
// an iteration, each grown leaf-wise on histograms of binned features (the
// leaf of the largest gain splits next), with numeric and categorical
// splits, L1/L2 regularised leaf values, bagging and per-tree feature
// sampling. The model text is the format GbtModel loads.
//
// Results do not depend on the thread count: work is split by features
// (histograms, split search) or by rows (gradients, scores), never summed
// in an order that the split decides, and every random choice comes from
// the seed alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ml/gbt_dataset.h"
#include "ml/gbt_params.h"

class thread_coop;

class GbtBooster {
 public:
  // Trains on `train`, which must outlive the booster, on `pool` with
  // params.num_threads jobs at a time (no pool: the calling thread).
  GbtBooster(const GbtDataset& train, const GbtParams& params, thread_coop* pool);

  // A validation set, binned like the training set; it is data index 1 for
  // the first call, 2 for the second and so on (0 is the training set).
  void add_valid(const GbtDataset& valid);

  int num_classes() const { return params_.num_class; }
  const std::vector<std::string>& eval_names() const { return params_.metric; }
  int current_iteration() const { return static_cast<int>(trees_.size()) / params_.num_class; }

  // One boosting iteration. True ("finished") when no tree of the iteration
  // could split: the iteration is then not kept (the first one is, as the
  // constant prior of the classes).
  bool update_one_iter();
  // The metrics in eval_names() order on data set `index`, weighted.
  std::vector<double> eval(int index);
  // Removes the last iteration; throws RuntimeError when none is left.
  void rollback_one_iter();

  // The model text of every kept iteration.
  std::string save_model() const;
  // The class probabilities of data set `index`, row after row.
  std::vector<double> probabilities(int index);

  // A tree as grown. Internal nodes in creation order; children >= 0 are
  // nodes, negative ones ~leaf. A node sends a row left when the bit of its
  // bin is set in left_bins.
  struct Tree {
    int num_leaves = 1;
    std::vector<int> feature, left, right, threshold_bin;
    std::vector<uint8_t> categorical, default_left;
    std::vector<std::array<uint64_t, 4>> left_bins;
    std::vector<double> gain;
    std::vector<double> internal_value, internal_weight;
    std::vector<int> internal_count;
    std::vector<double> leaf_value, leaf_weight;
    std::vector<int> leaf_count, leaf_depth, leaf_parent;
  };

 private:
  struct DataScores {
    const GbtDataset* data;
    std::vector<double> score;  // row-major, num_class a row
  };
  struct HistBin {
    double g, h;
    uint32_t count;
  };
  struct Split {
    double gain = -1;  // the gain over the parent; below 0: none
    int feature = -1;
    int threshold_bin = 0;
    bool categorical = false, default_left = false;
    std::array<uint64_t, 4> left_bins{};
    double left_g = 0, left_h = 0, right_g = 0, right_h = 0;
    uint32_t left_count = 0, right_count = 0;
  };

  Tree grow_tree(int iteration, int cls);
  void build_histogram(const uint32_t* rows, std::size_t count, std::vector<HistBin>& hist);
  Split best_split(const std::vector<HistBin>& hist, double g, double h, uint32_t count, int depth);
  void best_numeric(int f, const HistBin* bins, double g, double h, uint32_t count, double parent_gain,
                    Split& best) const;
  void best_categorical(int f, const HistBin* bins, double g, double h, uint32_t count, double parent_gain,
                        Split& best) const;
  double leaf_gain(double g, double h, double l2) const;
  double leaf_output(double g, double h) const;
  bool split_allowed(double g_left, double h_left, uint32_t c_left, double g_right, double h_right,
                     uint32_t c_right) const;
  // Orders a leaf's `count` rows at `first` by the split, left ones first;
  // returns their number.
  std::size_t partition_leaf(const Split& s, uint32_t* first, std::size_t count);
  static int leaf_of(const Tree& tree, const GbtDataset& data, std::size_t row);
  void add_tree_scores(const Tree& tree, int cls, DataScores& d, double sign);
  void refresh_scores();
  void choose_bag(int iteration);
  // job over [0, n) in pieces on the pool, or whole on this thread when
  // `work` (a rough count of operations) is too small to share.
  void parallel(std::size_t n, const std::function<void(std::size_t, std::size_t)>& job, std::size_t work) const;
  std::string tree_text(const Tree& tree, std::vector<int>& split_counts) const;

  const GbtDataset& train_;
  GbtParams params_;
  thread_coop* pool_;
  int jobs_;
  std::vector<std::size_t> hist_offset_;  // per feature, into a histogram
  std::size_t hist_size_ = 0;
  std::vector<double> bias_;              // per class, in the first iteration's trees
  std::vector<Tree> trees_;               // iteration after iteration, num_class each
  std::vector<DataScores> data_;          // 0 training, then the validation sets
  bool scores_stale_ = false;             // a rollback left the scores to be recomputed
  std::vector<double> grad_all_, hess_all_;  // every class's, class after class
  const double* grad_ = nullptr;          // of the class being grown, in grad_all_
  const double* hess_ = nullptr;
  std::vector<double> ordered_g_, ordered_h_;  // a leaf's, in its row order
  std::vector<std::vector<HistBin>> hists_;    // per leaf of the tree being grown
  std::vector<HistBin> spare_hist_;
  std::vector<uint32_t> bag_;             // the rows of this iteration's trees
  std::vector<uint32_t> rows_;            // bag_ partitioned by leaf
  std::vector<uint32_t> part_left_, part_right_;  // partition_leaf's buffers
  std::vector<uint32_t> leaf_at_;         // per place in rows_, its leaf
  std::vector<uint8_t> in_bag_;
  std::vector<uint8_t> feature_on_;        // the features of the tree being grown
  std::vector<std::size_t> active_;       // of those, the ones that can split
  std::vector<uint32_t> out_of_bag_;
  std::vector<std::size_t> leaf_begin_, leaf_rows_;  // the last tree's leaves in rows_
};
