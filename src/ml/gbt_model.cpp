/*
 * Loads a boosted-tree model from its text, predicts class probabilities with it and writes the
 * text back. load cuts the text into header, tree blocks and tail, parse_header checks the header,
 * add_tree appends each tree to flat arrays shared by all trees, and build_fast_walk then derives
 * a compact copy for batches. predict walks the general nodes for one row, while predict_rows uses
 * the compact ones where a tree allows it; both end in finish, which applies the softmax. The tree
 * blocks are kept as text, so save reproduces them instead of formatting numbers again.
 */
#include "ml/gbt_model.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/exception.h"
#include "base/parse_number.h"

namespace {

// The format's "zero" is a magnitude at most this single-precision bound.
const double kZeroBound = static_cast<double>(1e-35f);

// Flags in a node's decision_type; the missing type sits in the two bits above them. A
// decision_type of 10 is binary 1010: numeric, default left, missing type 2 (NaN).
enum : uint8_t { kCategorical = 1, kDefaultLeft = 2 };
enum MissingType : uint8_t { kMissingNone = 0, kMissingZero = 1, kMissingNan = 2 };

// Marked noreturn because callers go on as if the refused case were gone: Section::text, for
// example, dereferences its pointer right after the test.
[[noreturn]] void refuse(const std::string& why) { throw RuntimeError(why); }

// A line "key=value" split at its first '='. The keys looked up hold no
// '=', so the first line whose text before its first '=' is the key is the
// first line that starts with "key=". Bare words have no entry.
struct Entry {
  // Both views point into the text that was split, the header lines or the model's tree text, so
  // entries must not outlive it.
  std::string_view key;
  std::string_view value;
};
using Entries = std::vector<Entry>;

void add_entry(std::string_view line, Entries& out) {
  const std::size_t eq = line.find('=');
  if (eq != std::string_view::npos) out.push_back({line.substr(0, eq), line.substr(eq + 1)});
}

bool has_bare_line(const std::vector<std::string>& lines, std::string_view word) {
  for (const std::string& line : lines) {
    if (line == word) return true;
  }
  return false;
}

// Calls f on each word of text, words being split at spaces only; returns
// their number.
template <class F>
std::size_t for_words(std::string_view text, F&& f) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) {
      f(text.substr(start, i - start));
      ++count;
    }
  }
  return count;
}

std::size_t count_words(std::string_view text) {
  return for_words(text, [](std::string_view) {});
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for_words(text, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

// The parsers of base/parse_number take NUL-terminated text: a word is
// copied to the stack first (a longer one to the heap).
template <class F>
int with_terminated(std::string_view w, F&& f) {
  // Words of up to 63 characters fit with their terminator. The pointer passed to f is valid only
  // during the call.
  char buf[64];
  if (w.size() < sizeof buf) {
    std::memcpy(buf, w.data(), w.size());
    buf[w.size()] = '\0';
    return f(static_cast<const char*>(buf));
  }
  const std::string copy(w);
  return f(copy.c_str());
}

// parse_double on a word, with a quicker road for the plain decimals that
// fill model texts: from_chars rounds them correctly as strtod does. Any
// other spelling, and any value at the edges where strtod reports a range
// error (an overflow, a subnormal, a zero from non-zero digits), takes the
// slow road, so that what is accepted and what it reads stay the same.
int parse_word_double(std::string_view w, double* out) {
  bool plain = !w.empty();
  bool zero_digits = true;  // every digit before the exponent is 0
  bool in_exponent = false;
  for (const char c : w) {
    if (c >= '0' && c <= '9') {
      // Exponent digits do not count, so "0e5" is a true zero and may take the quick road, while a
      // zero read from something like "1e-400" may not.
      if (!in_exponent && c != '0') zero_digits = false;
    } else if (c == 'e' || c == 'E') {
      in_exponent = true;
    } else if (c != '.' && c != '-' && c != '+') {
      plain = false;
      break;
    }
  }
  if (plain) {
    double v = 0;
    const auto [stop, ec] = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::general);
    // The whole word must be used up and the value must be zero from zero digits or a normal
    // number. "0.25" passes; "+1", which from_chars refuses, and the subnormal "1e-310" go on to
    // parse_double.
    if (ec == std::errc{} && stop == w.data() + w.size() && std::isfinite(v) &&
        (v == 0 ? zero_digits : std::fabs(v) >= std::numeric_limits<double>::min())) {
      *out = v;
      return 0;
    }
  }
  return with_terminated(w, [&](const char* text) { return parse_double(text, out); });
}

// Looks keys up in one section (the header or a tree) and names the section
// in every reason.
class Section {
 public:
  // Keeps a reference to the entries, so they must stay alive and unchanged while the section is
  // used. The name is a prefix for messages, such as "tree 3: ", and is empty for the header.
  Section(const Entries& entries, std::string name) : entries_(entries), name_(std::move(name)) {}

  // Returns a pointer so that an absent key can be told from an empty value. When a key is
  // repeated, the first entry counts.
  const std::string_view* find(std::string_view key) const {
    for (const Entry& e : entries_) {
      if (e.key == key) return &e.value;
    }
    return nullptr;
  }

  bool has(std::string_view key) const { return find(key) != nullptr; }

  std::string_view text(std::string_view key) const {
    const std::string_view* v = find(key);
    if (!v) refuse(name_ + "the key " + std::string(key) + " is missing");
    return *v;
  }

  int64_t integer(std::string_view key, int64_t min, int64_t max) const {
    return to_integer(key, text(key), min, max);
  }

  template <class T>
  void integers(std::string_view key, std::size_t count, int64_t min, int64_t max, std::vector<T>& out) const {
    // The caller's bounds must fit T, since each value is narrowed right after its range check.
    // The word count is checked before the first value is read.
    out.clear();
    for_words(counted(key, count), [&](std::string_view w) { out.push_back(static_cast<T>(to_integer(key, w, min, max))); });
  }

  void reals(std::string_view key, std::size_t count, std::vector<double>& out) const {
    out.clear();
    for_words(counted(key, count), [&](std::string_view w) {
      double d = 0;
      if (parse_word_double(w, &d) != 0) {
        refuse(name_ + std::string(key) + " holds \"" + std::string(w) + "\", not a finite number");
      }
      out.push_back(d);
    });
  }

  // An optional array (statistics the prediction never reads) is absent,
  // empty, or of the count of its kind.
  void check_count(std::string_view key, std::size_t count) const {
    const std::string_view* v = find(key);
    if (v && count_words(*v) != 0) counted(key, count);
  }

  // The value of key, which must hold `count` words.
  std::string_view counted(std::string_view key, std::size_t count) const {
    const std::string_view v = text(key);
    const std::size_t n = count_words(v);
    if (n != count) {
      refuse(name_ + std::string(key) + " has " + std::to_string(n) + " values, not " + std::to_string(count));
    }
    return v;
  }

  const std::string& name() const { return name_; }

 private:
  int64_t to_integer(std::string_view key, std::string_view w, int64_t min, int64_t max) const {
    int64_t v = 0;
    // The result code separates the two messages: EINVAL means the word is no integer, any other
    // failure is reported as out of range.
    const int rc = with_terminated(w, [&](const char* text) { return parse_integer(text, 10, min, max, &v); });
    if (rc == EINVAL) refuse(name_ + std::string(key) + " holds \"" + std::string(w) + "\", not an integer");
    if (rc != 0) {
      refuse(name_ + std::string(key) + " holds " + std::string(w) + ", outside [" + std::to_string(min) + ", " +
             std::to_string(max) + "]");
    }
    return v;
  }

  const Entries& entries_;
  std::string name_;
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Buffers one load reuses from tree to tree.
struct GbtModel::Scratch {
  // Refilled for each tree. Clearing the vectors keeps their capacity, so trees of similar size
  // need few allocations.
  Entries entries;
  std::vector<double> leaf_value;
  std::vector<double> threshold;
  std::vector<int32_t> feature;
  std::vector<int32_t> decision;
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  std::vector<int64_t> boundaries;
  std::vector<int> node_seen;
  std::vector<int> leaf_seen;
};

GbtModel GbtModel::load(std::string_view text) { return load(std::string(text)); }

// Takes the string over, because a text that is already in the kept form becomes tree_text_
// without a copy.
GbtModel GbtModel::load(std::string&& owned) {
  std::string_view text(owned);
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  GbtModel model;
  // Each tree's lines, each ended by '\n', are a range of the text itself
  // while they lie there as they are kept (no '\r', no blank line inside a
  // tree); from the first tree that does not, the trees are gathered into a
  // copy instead.
  constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();
  bool in_place = true;
  std::string copy;
  std::vector<std::pair<std::size_t, std::size_t>>& ranges = model.tree_range_;
  // Switches from ranges of the input to ranges of the copy by moving over every tree gathered so
  // far. The tree being read is the last one appended, so its remaining lines can simply be added
  // at the end of the copy.
  auto to_copy = [&] {
    in_place = false;
    copy.reserve(text.size());
    for (auto& r : ranges) {
      const std::size_t first = copy.size();
      if (r.first != kUnset) copy.append(text.substr(r.first, r.second - r.first));
      r = {first, copy.size()};
    }
  };
  bool in_trees = false;
  bool ended = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    if (line == "end of trees") {
      // Everything from this line on is kept as it stands, without being parsed, for save to
      // append. It is copied out here because the input may be moved or dropped below.
      model.tail_ = std::string(text.substr(pos));
      ended = true;
      break;
    }
    const std::size_t at = pos;
    pos = end + 1;
    if (line.empty()) continue;
    // The number parsers work on NUL-terminated text and would stop at such a character, so a
    // damaged value could pass as a shorter one.
    if (line.find('\0') != std::string_view::npos) refuse("the text holds a NUL character before its end");
    if (starts_with(line, "Tree=")) {
      int64_t index = 0;
      const std::string number(line.substr(5));
      // Trees must be numbered 0, 1, 2 and so on without gaps, because a tree's position decides
      // which class it adds to.
      if (parse_integer(number.c_str(), 10, 0, INT32_MAX, &index) != 0 ||
          static_cast<std::size_t>(index) != ranges.size()) {
        refuse("the tree line \"" + std::string(line) + "\" should be Tree=" + std::to_string(ranges.size()));
      }
      ranges.emplace_back(in_place ? kUnset : copy.size(), in_place ? kUnset : copy.size());
      in_trees = true;
      continue;
    }
    if (!in_trees) {
      model.header_.emplace_back(line);
      continue;
    }
    auto& r = ranges.back();
    // A line extends the range in place only if it starts where the range ends. If the range ends
    // at 120 and a blank line follows, the next line starts at 121 and the copy is needed. Blank
    // lines after a tree's last line do no harm, as nothing is added behind them.
    if (in_place && !cr && end < text.size() && (r.first == kUnset || r.second == at)) {
      if (r.first == kUnset) r.first = at;
      r.second = end + 1;
      continue;
    }
    if (in_place) to_copy();
    copy.append(line);
    copy.push_back('\n');
    ranges.back().second = copy.size();
  }
  if (!ended) refuse("the line \"end of trees\" is missing");
  // A tree line with nothing below it gets an empty block, which add_tree then refuses for its
  // missing keys.
  for (auto& r : ranges) {
    if (r.first == kUnset) r = {0, 0};
  }
  // The ranges are offsets, so they stay good when the text moves in.
  model.tree_text_ = in_place ? std::move(owned) : std::move(copy);
  // The header comes first because add_tree checks split features against max_feature_idx_.
  // build_fast_walk has to wait until all nodes are in place.
  model.parse_header();
  Scratch scratch;
  const std::size_t count = ranges.size();
  model.trees_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    model.add_tree(i, model.tree_block(i), scratch);
    if (i == 0) {
      // Trees of one model mostly share their size: the first one sizes
      // the arrays for all, and a growth or two covers the rest.
      model.nodes_.reserve(count * model.nodes_.size());
      model.cat_ranges_.reserve(count * model.nodes_.size());
      model.leaves_.reserve(count * model.leaves_.size());
    }
  }
  model.build_fast_walk();
  return model;
}

std::string_view GbtModel::tree_block(std::size_t i) const {
  const auto& r = tree_range_[i];
  return std::string_view(tree_text_).substr(r.first, r.second - r.first);
}

void GbtModel::parse_header() {
  Entries entries;
  for (const std::string& line : header_) add_entry(line, entries);
  const Section h(entries, "");
  h.text("version");
  num_class_ = static_cast<int>(h.integer("num_class", 1, 1 << 20));
  num_tree_per_iteration_ = static_cast<int>(h.integer("num_tree_per_iteration", 1, 1 << 20));
  h.integer("label_index", -1, INT32_MAX);
  // The limit leaves room to add one to the index without overflowing an int.
  max_feature_idx_ = static_cast<int>(h.integer("max_feature_idx", 0, INT32_MAX - 1));
  const std::vector<std::string> objective = words(h.text("objective"));
  // Only softmax over the classes is a prediction this library makes; any
  // other objective would need another link function.
  if (objective.empty() || objective[0] != "multiclass") {
    refuse("the objective is \"" + std::string(h.text("objective")) + "\", not multiclass");
  }
  if (num_tree_per_iteration_ != num_class_) {
    refuse("num_tree_per_iteration is " + std::to_string(num_tree_per_iteration_) + ", not num_class " +
           std::to_string(num_class_));
  }
  const std::size_t features = num_features();
  h.counted("feature_names", features);
  h.counted("feature_infos", features);
  const std::size_t trees = tree_range_.size();
  // Only the number of sizes is checked. The sizes themselves are not used for cutting the text,
  // and save computes new ones.
  const std::size_t sizes = count_words(h.text("tree_sizes"));
  if (sizes != trees) {
    refuse("tree_sizes has " + std::to_string(sizes) + " values for " + std::to_string(trees) + " trees");
  }
  // Tree i belongs to class i % num_class_, so 6 trees for 3 classes are two iterations, while 7
  // would leave one class with an extra tree. Refusing zero trees also keeps the averaging in
  // finish from dividing by zero.
  if (trees == 0 || trees % static_cast<std::size_t>(num_class_) != 0) {
    refuse(std::to_string(trees) + " trees are not whole iterations of " + std::to_string(num_class_) + " classes");
  }
  average_output_ = has_bare_line(header_, "average_output");
}

void GbtModel::add_tree(std::size_t index, std::string_view block, Scratch& s) {
  s.entries.clear();
  for (std::size_t pos = 0; pos < block.size();) {
    // The search cannot fail, since load keeps only lines that end in a newline.
    const std::size_t end = block.find('\n', pos);
    add_entry(block.substr(pos, end - pos), s.entries);
    pos = end + 1;
  }
  const Section t(s.entries, "tree " + std::to_string(index) + ": ");
  const auto n = static_cast<std::size_t>(t.integer("num_leaves", 1, INT32_MAX));
  const auto num_cat = static_cast<std::size_t>(t.integer("num_cat", 0, INT32_MAX));
  if (t.has("is_linear") && t.integer("is_linear", 0, 1) == 1) refuse(t.name() + "linear trees are not supported");
  // Reading the values first ties num_leaves to words really present, so an invented huge count is
  // refused before the arrays below are sized by it.
  t.reals("leaf_value", n, s.leaf_value);
  for (const char* key : {"leaf_weight", "leaf_count"}) t.check_count(key, n);
  // The offsets are taken before this tree's nodes and leaves are appended. Node and leaf numbers
  // in the text are relative to them.
  Tree tree{static_cast<uint32_t>(nodes_.size()), static_cast<uint32_t>(leaves_.size()), static_cast<uint32_t>(n)};
  leaves_.insert(leaves_.end(), s.leaf_value.begin(), s.leaf_value.end());
  trees_.push_back(tree);
  if (n == 1) {
    if (num_cat != 0) refuse(t.name() + "a tree of one leaf has no categorical split");
    return;
  }
  const std::size_t m = n - 1;
  const auto leaf_bound = static_cast<int64_t>(n);
  // Every bound below fits in 32 bits, so the values are kept in 32.
  t.integers("split_feature", m, 0, max_feature_idx_, s.feature);
  t.reals("threshold", m, s.threshold);
  t.integers("decision_type", m, 0, 255, s.decision);
  // Leaf i is stored as ~i, so n leaves take the values -1 to -n. With 3 leaves and 2 nodes a
  // child lies in [-3, 1].
  t.integers("left_child", m, -leaf_bound, static_cast<int64_t>(m) - 1, s.left);
  t.integers("right_child", m, -leaf_bound, static_cast<int64_t>(m) - 1, s.right);
  for (const char* key : {"split_gain", "internal_value", "internal_weight", "internal_count"}) t.check_count(key, m);
  // The boundaries count from the tree's own first word, while the words of all trees share one
  // array; this is the offset between the two.
  const auto cat_base = static_cast<uint32_t>(cat_words_.size());
  s.boundaries.clear();
  if (num_cat > 0) {
    t.integers("cat_boundaries", num_cat + 1, 0, INT32_MAX, s.boundaries);
    std::vector<int64_t> words_of_cats;
    t.integers("cat_threshold", static_cast<std::size_t>(s.boundaries.back()), 0, UINT32_MAX, words_of_cats);
    // Rising from 0 to the number of words read, every boundary is a valid index. Boundaries 0 1 3
    // describe two sets, words [0, 1) and [1, 3).
    for (std::size_t i = 0; i + 1 < s.boundaries.size(); ++i) {
      if (s.boundaries[0] != 0 || s.boundaries[i] > s.boundaries[i + 1]) {
        refuse(t.name() + "cat_boundaries do not rise from 0");
      }
    }
    for (int64_t w : words_of_cats) cat_words_.push_back(static_cast<uint32_t>(w));
  }
  const std::vector<int32_t>& left = s.left;
  const std::vector<int32_t>& right = s.right;

  // Each node and each leaf must be reached exactly once from the root, so
  // that every walk ends at a leaf.
  std::vector<int>& node_seen = s.node_seen;
  std::vector<int>& leaf_seen = s.leaf_seen;
  node_seen.assign(m, 0);
  leaf_seen.assign(n, 0);
  // The root has no parent, so it is counted by hand.
  node_seen[0] = 1;
  for (std::size_t i = 0; i < m; ++i) {
    for (int32_t child : {left[i], right[i]}) {
      if (child >= 0) {
        // Children must come after their parent, which rules out cycles. Left {1, -1} and right
        // {-3, -2} is a valid tree of 3 leaves: node 0 leads to node 1 and leaf 2, node 1 to
        // leaves 0 and 1.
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
    Node node{s.threshold[i], s.feature[i], left[i], right[i], static_cast<uint8_t>(s.decision[i])};
    CatRange range{0, 0};
    if (((node.kind >> 2) & 3) == 3) refuse(t.name() + "decision_type " + std::to_string(s.decision[i]) + " has no missing type");
    if (node.kind & kCategorical) {
      const double c = s.threshold[i];
      // A categorical threshold is the number of a category set, so it must be whole and below
      // num_cat. With num_cat 0 nothing passes, and the empty boundaries are never indexed.
      if (!(c >= 0 && c < static_cast<double>(num_cat)) || c != std::floor(c)) {
        refuse(t.name() + "the categorical split of node " + std::to_string(i) + " names no category set");
      }
      const auto set = static_cast<std::size_t>(c);
      range = {cat_base + static_cast<uint32_t>(s.boundaries[set]), cat_base + static_cast<uint32_t>(s.boundaries[set + 1])};
    }
    // Nodes and ranges are appended together, numeric nodes with an empty range, because
    // in_category finds a node's range by the node's own index.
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
  // The node's address gives its index, so the reference must be to an element of nodes_, not to a
  // copy.
  const CatRange& range = cat_ranges_[static_cast<std::size_t>(&node - nodes_.data())];
  const auto category = static_cast<uint32_t>(static_cast<int32_t>(value));
  // The set is a bitmap of 32 categories a word: 37.9 is read as category 37, which is word 1, bit
  // 5. A category past the last word of the set is not in it and goes right.
  const uint32_t word = range.first + category / 32;
  return word < range.second && ((cat_words_[word] >> (category % 32)) & 1);
}

inline int GbtModel::decide(const Node& node, double value) const {
  if (node.kind & kCategorical) return in_category(node, value) ? node.left : node.right;
  const auto missing = static_cast<MissingType>((node.kind >> 2) & 3);
  if (std::isnan(value)) {
    // Without a missing type NaN is compared like any 0, so the threshold decides and the default
    // side is ignored.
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
  // A tree of one leaf has no nodes; starting at -1 skips the loop and gives ~(-1) = 0, its only
  // leaf.
  int32_t at = tree.num_leaves > 1 ? 0 : -1;
  const Node* nodes = nodes_.data() + tree.first_node;
  while (at >= 0) {
    const Node& node = nodes[at];
    at = decide(node, row[node.feature]);
  }
  return leaves_[tree.first_leaf + static_cast<uint32_t>(~at)];
}

// Does not check lengths: row must hold one value per feature and out one per class. The overload
// that takes a vector checks the row's size first.
void GbtModel::predict(const double* row, double* out) const {
  const auto k = static_cast<std::size_t>(num_class_);
  for (std::size_t c = 0; c < k; ++c) out[c] = 0;
  for (std::size_t i = 0; i < trees_.size(); ++i) out[i % k] += tree_output(trees_[i], row);
  finish(out);
}

// Moves the handling of missing values out of the walk. Each rule becomes a view, a copy of the
// row in which the special values are replaced so that a plain "x <= threshold" goes the right
// way. Thresholds are finite, so -inf goes left at any node and +inf goes right.
void GbtModel::build_fast_walk() {
  fast_tree_.assign(trees_.size(), 0);
  fast_nodes_.assign(nodes_.size(), FastNode{});
  std::vector<uint8_t> view_of(nodes_.size(), 0);
  bool used[kViews] = {};
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    // With 32768 leaves the lowest child is ~32767 = -32768, which is just the smallest 16-bit
    // value.
    const Tree& tree = trees_[t];
    // Children are kept in 16 bits; a bigger tree walks the general way.
    if (tree.num_leaves > 32768) continue;
    const std::size_t first = tree.first_node, end = first + tree.num_leaves - 1;
    bool fast = true;
    // A single categorical split sends the whole tree the general way, since a threshold
    // comparison cannot test a set.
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
  // Numbers only the views in use, without gaps, so that no space or time goes to the others. The
  // columns need these numbers, which is why the nodes are filled in a second pass over the trees.
  for (int v = 0; v < kViews; ++v) view_slot_[v] = used[v] ? static_cast<uint8_t>(views_used_++) : kNoView;
  const std::size_t width = num_features();
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    if (!fast_tree_[t]) continue;
    const Tree& tree = trees_[t];
    for (std::size_t i = tree.first_node; i < tree.first_node + tree.num_leaves - 1; ++i) {
      const Node& node = nodes_[i];
      // The column already combines view and feature: with 10 features, feature 3 in slot 1 is
      // column 13.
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
      // All views of one row lie side by side, so a walk needs a single pointer per row and finds
      // its view through the node's column.
      double* out = views + (r * views_used_ + view_slot_[v]) * width;
      for (std::size_t f = 0; f < width; ++f) {
        const double x = row[f];
        const bool nan = std::isnan(x);
        // NaN counts as zero here, matching decide, where both take the default side under the
        // zero rule.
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
  // A finished row reads node 0 just to have a valid index; what it selects there is thrown away
  // below.
  const FastNode& n = nodes[at < 0 ? 0 : at];
  const int32_t next = n.child[x[n.column] <= n.threshold ? 0 : 1];
  return at < 0 ? at : next;
}

void GbtModel::fast_tree_outputs(std::size_t t, const double* views, std::size_t count, std::size_t stride,
                                 double* raw, std::size_t k) const {
  const Tree& tree = trees_[t];
  const double* leaves = leaves_.data() + tree.first_leaf;
  const std::size_t c = t % k;
  // Must be handled apart: such a tree has no node of its own, and the walks below start by
  // reading one.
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
    // The AND of the four is negative only when all are. With -1, -1, 5 and -2 it is 4, so the
    // loop goes on for the third row while the others stay at their leaves.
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
  // The last one to three rows, walked singly.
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
  // Zero when no tree of the fast kind has a split. The buffer is then empty and is never read,
  // because trees of one leaf need no row values.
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
      // The general walk applies the missing rules itself, so it gets the original rows and not
      // the views.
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
  // Subtracting the largest score makes the largest exponential exactly 1, so finite scores cannot
  // overflow and the sum is at least 1. Scores 1000 and 999 become 1 and about 0.368, hence about
  // 0.731 and 0.269.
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
  for (std::size_t i = 0; i < tree_range_.size(); ++i) {
    // The kept lines end in a newline already, so two blank lines follow each tree. The size
    // counts the whole block in bytes, with its "Tree=" line and those blank lines.
    blocks.push_back("Tree=" + std::to_string(i) + "\n" + std::string(tree_block(i)) + "\n\n");
    sizes += (i ? " " : "") + std::to_string(blocks.back().size());
  }
  // Works on a copy, so the model stays unchanged. The sizes are replaced because the blocks may
  // have lost carriage returns or blank lines while loading.
  Lines header = header_;
  for (std::string& line : header) {
    if (starts_with(line, "tree_sizes=")) line = "tree_sizes=" + sizes;
  }
  std::string out = write_lines(header) + "\n";
  for (const std::string& b : blocks) out += b;
  return out + tail_;
}
