#pragma once
// A gradient-boosted tree ensemble in LightGBM's text model format: loaded
// from the text, saved back to it, and applied to rows of doubles exactly as
// the format defines a prediction. Loading checks the whole structure (every
// key, every count, every child index), so that a model that loads cannot
// read outside its arrays when it predicts; a refused text throws
// RuntimeError with the reason. A loaded model is immutable: any number of
// threads may predict with one model at once, each on its own thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GbtModel {
 public:
  // The text as the format writes it; one NUL character at its end (as the
  // trainer's C interface hands texts out) is tolerated.
  static GbtModel load(std::string_view text);
  // The same from a text the model may keep: trees are then read in place
  // rather than copied.
  static GbtModel load(std::string&& text);

  // The text of the model: header, trees and the rest in the order read,
  // with tree_sizes made to match the trees as written. Loading the saved
  // text gives the same text again and the same predictions.
  std::string save() const;

  // Refuses a model of another shape than the caller's: `num_classes`
  // classes over `num_features` features.
  void require_shape(int num_classes, std::size_t num_features) const;

  int num_classes() const { return num_class_; }
  std::size_t num_features() const { return static_cast<std::size_t>(max_feature_idx_) + 1; }
  std::size_t num_trees() const { return trees_.size(); }

  // The class probabilities of one row of num_features() values (NaN for a
  // missing value) into out[0 .. num_classes()).
  void predict(const double* row, double* out) const;
  std::vector<double> predict(const std::vector<double>& row) const;
  // The probabilities of `count` rows stored one after another into
  // out[r * num_classes() ...]; the same values as predict() row by row,
  // faster: each tree serves a block of rows while it is in cache, and
  // trees without categorical splits walk four rows side by side with one
  // comparison a node (see FastNode).
  void predict_rows(const double* rows, std::size_t count, double* out) const;

 private:
  // One internal node, laid out for the walk: the kind packs the format's
  // decision type (bit 0 categorical, bit 1 default left, bits 2-3 the
  // missing type). Children >= 0 are nodes, negative ones are ~leaf.
  struct Node {
    double threshold;
    int32_t feature;
    int32_t left;
    int32_t right;
    uint8_t kind;
  };
  // A categorical node's words [first, second) of cat_words_, beside
  // nodes_ so that the nodes stay small for the walk.
  using CatRange = std::pair<uint32_t, uint32_t>;
  struct Tree {
    uint32_t first_node;  // into nodes_
    uint32_t first_leaf;  // into leaves_
    uint32_t num_leaves;
  };
  using Lines = std::vector<std::string>;  // non-blank lines as read, "key=value" or a bare word

  // The block walk of trees without categorical splits: each row is read
  // through views in which a missing value (and, for the Zero missing type,
  // a value at zero) is already replaced by 0, -inf or +inf, whichever lands
  // on the side the format sends it to. Every decision is then one
  // comparison, `value <= threshold`, and the next node is picked without a
  // branch. A node's column names the view and the feature.
  struct FastNode {
    double threshold;
    uint32_t column;   // view * num_features() + feature
    int16_t child[2];  // left, right; negative: ~leaf
  };
  enum View : uint8_t { kViewNanZero, kViewNanLow, kViewNanHigh, kViewZeroLow, kViewZeroHigh, kViews };
  static constexpr uint8_t kNoView = 0xFF;
  static int32_t fast_step(const FastNode* nodes, int32_t at, const double* x);
  void build_fast_walk();
  void fill_views(const double* rows, std::size_t count, double* views) const;
  void fast_tree_outputs(std::size_t tree, const double* views, std::size_t count, std::size_t stride, double* raw,
                         std::size_t k) const;

  GbtModel() = default;
  struct Scratch;
  void parse_header();
  void add_tree(std::size_t index, std::string_view block, Scratch& scratch);
  // Tree i's lines, each ended by '\n'.
  std::string_view tree_block(std::size_t i) const;
  int decide(const Node& node, double value) const;
  bool in_category(const Node& node, double value) const;
  double tree_output(const Tree& tree, const double* row) const;
  static std::string write_lines(const Lines& lines);
  void finish(double* raw) const;

  Lines header_;             // in order; tree_sizes rewritten on save
  // The trees' non-blank lines as read, each ended by '\n': tree i's are
  // tree_text_[tree_range_[i].first, tree_range_[i].second).
  std::string tree_text_;
  std::vector<std::pair<std::size_t, std::size_t>> tree_range_;
  std::string tail_;         // "end of trees" and everything after it, as read
  int num_class_ = 0;
  int num_tree_per_iteration_ = 0;
  int max_feature_idx_ = -1;
  bool average_output_ = false;
  std::vector<Tree> trees_;
  std::vector<Node> nodes_;
  std::vector<CatRange> cat_ranges_;  // one per node
  std::vector<double> leaves_;
  std::vector<uint32_t> cat_words_;
  std::vector<FastNode> fast_nodes_;  // as nodes_, for the trees that walk fast
  std::vector<uint8_t> fast_tree_;    // per tree: 1 when it walks fast
  uint8_t view_slot_[kViews] = {};    // a view's place among the views used
  std::size_t views_used_ = 0;
};
