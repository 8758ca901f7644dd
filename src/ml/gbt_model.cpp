#include "ml/gbt_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/exception.h"
#include "base/parse_number.h"

namespace {

// The format's "zero" is a magnitude at most this single-precision bound.
const double kZeroBound = static_cast<double>(1e-35f);

enum : uint8_t { kCategorical = 1, kDefaultLeft = 2 };
enum MissingType : uint8_t { kMissingNone = 0, kMissingZero = 1, kMissingNan = 2 };

[[noreturn]] void refuse(const std::string& why) { throw RuntimeError(why); }

// The value of "key=value" among lines, or nullptr when no line has the key.
const std::string* find_value(const std::vector<std::string>& lines, std::string_view key, std::string& value) {
  for (const std::string& line : lines) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
      value = line.substr(key.size() + 1);
      return &value;
    }
  }
  return nullptr;
}

bool has_bare_line(const std::vector<std::string>& lines, std::string_view word) {
  for (const std::string& line : lines) {
    if (line == word) return true;
  }
  return false;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Looks keys up in one section (the header or a tree) and names the section
// in every reason.
class Section {
 public:
  Section(const std::vector<std::string>& lines, std::string name) : lines_(lines), name_(std::move(name)) {}

  bool has(std::string_view key) const {
    std::string v;
    return find_value(lines_, key, v) != nullptr;
  }

  std::string text(std::string_view key) const {
    std::string v;
    if (!find_value(lines_, key, v)) refuse(name_ + "the key " + std::string(key) + " is missing");
    return v;
  }

  int64_t integer(std::string_view key, int64_t min, int64_t max) const {
    return to_integer(key, text(key), min, max);
  }

  std::vector<int64_t> integers(std::string_view key, std::size_t count, int64_t min, int64_t max) const {
    std::vector<int64_t> out;
    for (const std::string& w : counted(key, count)) out.push_back(to_integer(key, w, min, max));
    return out;
  }

  std::vector<double> reals(std::string_view key, std::size_t count) const {
    std::vector<double> out;
    for (const std::string& w : counted(key, count)) {
      double d = 0;
      if (parse_double(w.c_str(), &d) != 0) {
        refuse(name_ + std::string(key) + " holds \"" + w + "\", not a finite number");
      }
      out.push_back(d);
    }
    return out;
  }

  // An optional array (statistics the prediction never reads) is absent,
  // empty, or of the count of its kind.
  void check_count(std::string_view key, std::size_t count) const {
    if (has(key) && !words(text(key)).empty()) counted(key, count);
  }

  std::vector<std::string> counted(std::string_view key, std::size_t count) const {
    std::vector<std::string> w = words(text(key));
    if (w.size() != count) {
      refuse(name_ + std::string(key) + " has " + std::to_string(w.size()) + " values, not " +
             std::to_string(count));
    }
    return w;
  }

  const std::string& name() const { return name_; }

 private:
  int64_t to_integer(std::string_view key, const std::string& w, int64_t min, int64_t max) const {
    int64_t v = 0;
    const int rc = parse_integer(w.c_str(), 10, min, max, &v);
    if (rc == EINVAL) refuse(name_ + std::string(key) + " holds \"" + w + "\", not an integer");
    if (rc != 0) {
      refuse(name_ + std::string(key) + " holds " + w + ", outside [" + std::to_string(min) + ", " +
             std::to_string(max) + "]");
    }
    return v;
  }

  const std::vector<std::string>& lines_;
  std::string name_;
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

GbtModel GbtModel::load(std::string_view text) {
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  GbtModel model;
  std::vector<std::size_t> tree_index;
  bool in_trees = false;
  bool ended = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "end of trees") {
      model.tail_ = std::string(text.substr(pos));
      ended = true;
      break;
    }
    pos = end + 1;
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos) refuse("the text holds a NUL character before its end");
    if (starts_with(line, "Tree=")) {
      int64_t index = 0;
      const std::string number(line.substr(5));
      if (parse_integer(number.c_str(), 10, 0, INT32_MAX, &index) != 0 ||
          static_cast<std::size_t>(index) != model.tree_lines_.size()) {
        refuse("the tree line \"" + std::string(line) + "\" should be Tree=" +
               std::to_string(model.tree_lines_.size()));
      }
      model.tree_lines_.emplace_back();
      in_trees = true;
      continue;
    }
    (in_trees ? model.tree_lines_.back() : model.header_).emplace_back(line);
  }
  if (!ended) refuse("the line \"end of trees\" is missing");
  model.parse_header();
  for (std::size_t i = 0; i < model.tree_lines_.size(); ++i) model.add_tree(i, model.tree_lines_[i]);
  model.build_fast_walk();
  return model;
}

void GbtModel::parse_header() {
  const Section h(header_, "");
  h.text("version");
  num_class_ = static_cast<int>(h.integer("num_class", 1, 1 << 20));
  num_tree_per_iteration_ = static_cast<int>(h.integer("num_tree_per_iteration", 1, 1 << 20));
  h.integer("label_index", -1, INT32_MAX);
  max_feature_idx_ = static_cast<int>(h.integer("max_feature_idx", 0, INT32_MAX - 1));
  const std::vector<std::string> objective = words(h.text("objective"));
  // Only softmax over the classes is a prediction this library makes; any
  // other objective would need another link function.
  if (objective.empty() || objective[0] != "multiclass") {
    refuse("the objective is \"" + h.text("objective") + "\", not multiclass");
  }
  if (num_tree_per_iteration_ != num_class_) {
    refuse("num_tree_per_iteration is " + std::to_string(num_tree_per_iteration_) + ", not num_class " +
           std::to_string(num_class_));
  }
  const std::size_t features = num_features();
  h.counted("feature_names", features);
  h.counted("feature_infos", features);
  const std::size_t sizes = words(h.text("tree_sizes")).size();
  if (sizes != tree_lines_.size()) {
    refuse("tree_sizes has " + std::to_string(sizes) + " values for " + std::to_string(tree_lines_.size()) +
           " trees");
  }
  if (tree_lines_.empty() || tree_lines_.size() % static_cast<std::size_t>(num_class_) != 0) {
    refuse(std::to_string(tree_lines_.size()) + " trees are not whole iterations of " + std::to_string(num_class_) +
           " classes");
  }
  average_output_ = has_bare_line(header_, "average_output");
}

void GbtModel::add_tree(std::size_t index, const Lines& lines) {
  const Section t(lines, "tree " + std::to_string(index) + ": ");
  const auto n = static_cast<std::size_t>(t.integer("num_leaves", 1, INT32_MAX));
  const auto num_cat = static_cast<std::size_t>(t.integer("num_cat", 0, INT32_MAX));
  if (t.has("is_linear") && t.integer("is_linear", 0, 1) == 1) refuse(t.name() + "linear trees are not supported");
  const std::vector<double> leaf_value = t.reals("leaf_value", n);
  for (const char* key : {"leaf_weight", "leaf_count"}) t.check_count(key, n);
  Tree tree{static_cast<uint32_t>(nodes_.size()), static_cast<uint32_t>(leaves_.size()), static_cast<uint32_t>(n)};
  leaves_.insert(leaves_.end(), leaf_value.begin(), leaf_value.end());
  trees_.push_back(tree);
  if (n == 1) {
    if (num_cat != 0) refuse(t.name() + "a tree of one leaf has no categorical split");
    return;
  }
  const std::size_t m = n - 1;
  const auto leaf_bound = static_cast<int64_t>(n);
  const std::vector<int64_t> feature = t.integers("split_feature", m, 0, max_feature_idx_);
  const std::vector<double> threshold = t.reals("threshold", m);
  const std::vector<int64_t> decision = t.integers("decision_type", m, 0, 255);
  const std::vector<int64_t> left = t.integers("left_child", m, -leaf_bound, static_cast<int64_t>(m) - 1);
  const std::vector<int64_t> right = t.integers("right_child", m, -leaf_bound, static_cast<int64_t>(m) - 1);
  for (const char* key : {"split_gain", "internal_value", "internal_weight", "internal_count"}) t.check_count(key, m);
  std::vector<int64_t> boundaries;
  std::vector<int64_t> words_of_cats;
  if (num_cat > 0) {
    boundaries = t.integers("cat_boundaries", num_cat + 1, 0, INT32_MAX);
    words_of_cats = t.integers("cat_threshold", static_cast<std::size_t>(boundaries.back()), 0, UINT32_MAX);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
      if (boundaries[0] != 0 || boundaries[i] > boundaries[i + 1]) {
        refuse(t.name() + "cat_boundaries do not rise from 0");
      }
    }
  }
  const auto cat_base = static_cast<uint32_t>(cat_words_.size());
  for (int64_t w : words_of_cats) cat_words_.push_back(static_cast<uint32_t>(w));

  // Each node and each leaf must be reached exactly once from the root, so
  // that every walk ends at a leaf.
  std::vector<int> node_seen(m, 0);
  std::vector<int> leaf_seen(n, 0);
  node_seen[0] = 1;
  for (std::size_t i = 0; i < m; ++i) {
    for (int64_t child : {left[i], right[i]}) {
      if (child >= 0) {
        if (static_cast<std::size_t>(child) <= i) refuse(t.name() + "node " + std::to_string(i) + " points back to node " + std::to_string(child));
        ++node_seen[static_cast<std::size_t>(child)];
      } else {
        ++leaf_seen[static_cast<std::size_t>(~child)];
      }
    }
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (node_seen[i] != 1) refuse(t.name() + "node " + std::to_string(i) + " is reached " + std::to_string(node_seen[i]) + " times, not once");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (leaf_seen[i] != 1) refuse(t.name() + "leaf " + std::to_string(i) + " is reached " + std::to_string(leaf_seen[i]) + " times, not once");
  }

  for (std::size_t i = 0; i < m; ++i) {
    Node node{threshold[i], static_cast<int32_t>(feature[i]), static_cast<int32_t>(left[i]),
              static_cast<int32_t>(right[i]), static_cast<uint8_t>(decision[i])};
    CatRange range{0, 0};
    if (((node.kind >> 2) & 3) == 3) refuse(t.name() + "decision_type " + std::to_string(decision[i]) + " has no missing type");
    if (node.kind & kCategorical) {
      const double c = threshold[i];
      if (!(c >= 0 && c < static_cast<double>(num_cat)) || c != std::floor(c)) {
        refuse(t.name() + "the categorical split of node " + std::to_string(i) + " names no category set");
      }
      const auto set = static_cast<std::size_t>(c);
      range = {cat_base + static_cast<uint32_t>(boundaries[set]), cat_base + static_cast<uint32_t>(boundaries[set + 1])};
    }
    nodes_.push_back(node);
    cat_ranges_.push_back(range);
  }
}

void GbtModel::require_shape(int num_classes, std::size_t num_features_wanted) const {
  if (num_class_ != num_classes) {
    refuse("the model has " + std::to_string(num_class_) + " classes, not " + std::to_string(num_classes));
  }
  if (num_features() != num_features_wanted) {
    refuse("the model has " + std::to_string(num_features()) + " features, not " +
           std::to_string(num_features_wanted));
  }
}

bool GbtModel::in_category(const Node& node, double value) const {
  // NaN, a negative value and one beyond every int go right; a value is
  // read as its integer part.
  if (!(value >= 0 && value < 2147483648.0)) return false;
  const CatRange& range = cat_ranges_[static_cast<std::size_t>(&node - nodes_.data())];
  const auto category = static_cast<uint32_t>(static_cast<int32_t>(value));
  const uint32_t word = range.first + category / 32;
  return word < range.second && ((cat_words_[word] >> (category % 32)) & 1);
}

inline int GbtModel::decide(const Node& node, double value) const {
  if (node.kind & kCategorical) return in_category(node, value) ? node.left : node.right;
  const auto missing = static_cast<MissingType>((node.kind >> 2) & 3);
  if (std::isnan(value)) {
    if (missing == kMissingNone) {
      value = 0;
    } else {
      // Zero takes NaN as 0, which takes the default side, as does NaN.
      return (node.kind & kDefaultLeft) ? node.left : node.right;
    }
  }
  if (missing == kMissingZero && std::fabs(value) <= kZeroBound) {
    return (node.kind & kDefaultLeft) ? node.left : node.right;
  }
  return value <= node.threshold ? node.left : node.right;
}

double GbtModel::tree_output(const Tree& tree, const double* row) const {
  int32_t at = tree.num_leaves > 1 ? 0 : -1;
  const Node* nodes = nodes_.data() + tree.first_node;
  while (at >= 0) {
    const Node& node = nodes[at];
    at = decide(node, row[node.feature]);
  }
  return leaves_[tree.first_leaf + static_cast<uint32_t>(~at)];
}

void GbtModel::predict(const double* row, double* out) const {
  const auto k = static_cast<std::size_t>(num_class_);
  for (std::size_t c = 0; c < k; ++c) out[c] = 0;
  for (std::size_t i = 0; i < trees_.size(); ++i) out[i % k] += tree_output(trees_[i], row);
  finish(out);
}

void GbtModel::build_fast_walk() {
  fast_tree_.assign(trees_.size(), 0);
  fast_nodes_.assign(nodes_.size(), FastNode{});
  std::vector<uint8_t> view_of(nodes_.size(), 0);
  bool used[kViews] = {};
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    const Tree& tree = trees_[t];
    // Children are kept in 16 bits; a bigger tree walks the general way.
    if (tree.num_leaves > 32768) continue;
    const std::size_t first = tree.first_node, end = first + tree.num_leaves - 1;
    bool fast = true;
    for (std::size_t i = first; i < end && fast; ++i) fast = !(nodes_[i].kind & kCategorical);
    if (!fast) continue;
    fast_tree_[t] = 1;
    for (std::size_t i = first; i < end; ++i) {
      const uint8_t kind = nodes_[i].kind;
      const bool left = kind & kDefaultLeft;
      uint8_t view = kViewNanZero;
      switch (static_cast<MissingType>((kind >> 2) & 3)) {
        case kMissingNone: view = kViewNanZero; break;
        case kMissingNan: view = left ? kViewNanLow : kViewNanHigh; break;
        case kMissingZero: view = left ? kViewZeroLow : kViewZeroHigh; break;
      }
      view_of[i] = view;
      used[view] = true;
    }
  }
  views_used_ = 0;
  for (int v = 0; v < kViews; ++v) view_slot_[v] = used[v] ? static_cast<uint8_t>(views_used_++) : kNoView;
  const std::size_t width = num_features();
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    if (!fast_tree_[t]) continue;
    const Tree& tree = trees_[t];
    for (std::size_t i = tree.first_node; i < tree.first_node + tree.num_leaves - 1; ++i) {
      const Node& node = nodes_[i];
      fast_nodes_[i] = FastNode{node.threshold,
                                static_cast<uint32_t>(view_slot_[view_of[i]] * width + static_cast<std::size_t>(node.feature)),
                                {static_cast<int16_t>(node.left), static_cast<int16_t>(node.right)}};
    }
  }
}

void GbtModel::fill_views(const double* rows, std::size_t count, double* views) const {
  const std::size_t width = num_features();
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < count; ++r) {
    const double* row = rows + r * width;
    for (int v = 0; v < kViews; ++v) {
      if (view_slot_[v] == kNoView) continue;
      double* out = views + (r * views_used_ + view_slot_[v]) * width;
      for (std::size_t f = 0; f < width; ++f) {
        const double x = row[f];
        const bool nan = std::isnan(x);
        const bool zero = nan || std::fabs(x) <= kZeroBound;
        switch (v) {
          case kViewNanZero: out[f] = nan ? 0.0 : x; break;
          case kViewNanLow: out[f] = nan ? -inf : x; break;
          case kViewNanHigh: out[f] = nan ? inf : x; break;
          case kViewZeroLow: out[f] = zero ? -inf : x; break;
          default: out[f] = zero ? inf : x; break;
        }
      }
    }
  }
}

// One step down for a row still inside the tree; a finished row (a leaf,
// negative) stays where it is. Selects rather than branches, so that
// several rows walk side by side.
inline int32_t GbtModel::fast_step(const FastNode* nodes, int32_t at, const double* x) {
  const FastNode& n = nodes[at < 0 ? 0 : at];
  const int32_t next = n.child[x[n.column] <= n.threshold ? 0 : 1];
  return at < 0 ? at : next;
}

void GbtModel::fast_tree_outputs(std::size_t t, const double* views, std::size_t count, std::size_t stride,
                                 double* raw, std::size_t k) const {
  const Tree& tree = trees_[t];
  const double* leaves = leaves_.data() + tree.first_leaf;
  const std::size_t c = t % k;
  if (tree.num_leaves == 1) {
    for (std::size_t r = 0; r < count; ++r) raw[r * k + c] += leaves[0];
    return;
  }
  const FastNode* nodes = fast_nodes_.data() + tree.first_node;
  std::size_t r = 0;
  for (; r + 4 <= count; r += 4) {
    const double* x0 = views + r * stride;
    const double* x1 = x0 + stride;
    const double* x2 = x1 + stride;
    const double* x3 = x2 + stride;
    int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    // Until all four rows have reached a leaf (all four negative).
    while ((a0 & a1 & a2 & a3) >= 0) {
      a0 = fast_step(nodes, a0, x0);
      a1 = fast_step(nodes, a1, x1);
      a2 = fast_step(nodes, a2, x2);
      a3 = fast_step(nodes, a3, x3);
    }
    raw[r * k + c] += leaves[~a0];
    raw[(r + 1) * k + c] += leaves[~a1];
    raw[(r + 2) * k + c] += leaves[~a2];
    raw[(r + 3) * k + c] += leaves[~a3];
  }
  for (; r < count; ++r) {
    const double* x = views + r * stride;
    int32_t a = 0;
    while (a >= 0) a = fast_step(nodes, a, x);
    raw[r * k + c] += leaves[~a];
  }
}

void GbtModel::predict_rows(const double* rows, std::size_t count, double* out) const {
  const auto k = static_cast<std::size_t>(num_class_);
  const std::size_t width = num_features();
  // Rows per block: their views stay in cache while every tree walks them.
  constexpr std::size_t kBlock = 32;
  const std::size_t stride = views_used_ * width;
  std::vector<double> views(std::min(kBlock, count) * stride);
  for (std::size_t first = 0; first < count; first += kBlock) {
    const std::size_t n = std::min(kBlock, count - first);
    const double* block = rows + first * width;
    double* raw = out + first * k;
    for (std::size_t i = 0; i < n * k; ++i) raw[i] = 0;
    if (stride) fill_views(block, n, views.data());
    // Trees in the same order for every row, so each class sums as predict() does.
    for (std::size_t t = 0; t < trees_.size(); ++t) {
      if (fast_tree_[t]) {
        fast_tree_outputs(t, views.data(), n, stride, raw, k);
        continue;
      }
      const Tree& tree = trees_[t];
      for (std::size_t r = 0; r < n; ++r) raw[r * k + t % k] += tree_output(tree, block + r * width);
    }
    for (std::size_t r = 0; r < n; ++r) finish(raw + r * k);
  }
}

void GbtModel::finish(double* out) const {
  const auto k = static_cast<std::size_t>(num_class_);
  if (average_output_) {
    const auto iterations = static_cast<double>(trees_.size() / k);
    for (std::size_t c = 0; c < k; ++c) out[c] /= iterations;
  }
  double top = out[0];
  for (std::size_t c = 1; c < k; ++c) top = std::max(top, out[c]);
  double sum = 0;
  for (std::size_t c = 0; c < k; ++c) {
    out[c] = std::exp(out[c] - top);
    sum += out[c];
  }
  for (std::size_t c = 0; c < k; ++c) out[c] /= sum;
}

std::vector<double> GbtModel::predict(const std::vector<double>& row) const {
  if (row.size() != num_features()) {
    refuse("a row of " + std::to_string(row.size()) + " values for a model of " + std::to_string(num_features()) +
           " features");
  }
  std::vector<double> out(static_cast<std::size_t>(num_class_));
  predict(row.data(), out.data());
  return out;
}

std::string GbtModel::write_lines(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string GbtModel::save() const {
  std::vector<std::string> blocks;
  std::string sizes;
  for (std::size_t i = 0; i < tree_lines_.size(); ++i) {
    blocks.push_back("Tree=" + std::to_string(i) + "\n" + write_lines(tree_lines_[i]) + "\n\n");
    sizes += (i ? " " : "") + std::to_string(blocks.back().size());
  }
  Lines header = header_;
  for (std::string& line : header) {
    if (starts_with(line, "tree_sizes=")) line = "tree_sizes=" + sizes;
  }
  std::string out = write_lines(header) + "\n";
  for (const std::string& b : blocks) out += b;
  return out + tail_;
}
