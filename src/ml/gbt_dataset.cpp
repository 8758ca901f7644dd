/*
 * Turns a text table, or rows already in memory, into one byte per value for histogram-based tree
 * training. read_file parses the text in two passes over line-aligned pieces. from_rows checks
 * labels and weights, then either derives a bin map per feature or copies the maps of a reference
 * set, and fill_bins writes each value's bin number through bin_of. Rows are dropped before bins
 * are chosen, and the maps must exist before fill_bins, because these steps take their dimensions
 * from labels_ and maps_. Jobs on the pool write to disjoint rows or features.
 */
#include "ml/gbt_dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "base/coop/run_chunked.h"
#include "base/exception.h"
#include "ml/gbt_random.h"

namespace {

// A bound strictly between two neighbouring values that reads back as the
// same double: the midpoint, or the lower value when the two are adjacent.
double bound_between(double a, double b) {
  // For 1 and 2 this gives 1.5. Between adjacent doubles the midpoint can round up to b, and with
  // an infinite end or an overflowing difference it can be infinite or NaN. The test then fails
  // and a itself becomes the bound, which still separates the pair because bounds are inclusive.
  const double mid = a + (b - a) / 2;
  return (mid >= a && mid < b) ? mid : a;
}

bool category_of(double value, int& out) {
  // The range test is negated so that NaN fails it too. 2147483648 is the first value an int
  // cannot hold, so the cast below stays defined. Fractions are cut: 3.7 is category 3, while -0.5
  // is refused rather than read as 0.
  if (!(value >= 0 && value < 2147483648.0)) return false;
  out = static_cast<int>(value);
  return true;
}

double parse_field(const char* begin, const char* end, const std::string& path, std::size_t line) {
  while (begin < end && (*begin == ' ' || *begin == '\r')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\r')) --end;
  // An empty field is a missing value, not an error: "1,,3" has NaN in the middle.
  if (begin == end) return std::numeric_limits<double>::quiet_NaN();
  // from_chars accepts no leading plus sign. A lone "+" leaves nothing to parse and is refused
  // below.
  if (*begin == '+') ++begin;
  double v = 0;
  const auto [at, ec] = std::from_chars(begin, end, v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the doubles: an infinity of its sign, as strtod gives.
    return *begin == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // The whole field must be used up: on "12abc" from_chars succeeds with 12, and only the test of
  // `at` refuses the rest.
  if (ec != std::errc() || at != end) {
    throw RuntimeError(path + ": line " + std::to_string(line) + ": \"" + std::string(begin, end) +
                       "\" is not a number");
  }
  return v;
}

}  // namespace

uint8_t GbtBinMap::bin_of(double value) const {
  if (categorical) {
    int c = 0;
    if (!category_of(value, c)) return 0;
    // categories are few (at most 255); a linear look is as quick as any.
    for (std::size_t i = 0; i < categories.size(); ++i) {
      // Kept categories start at bin 1: with categories {7, 3}, 7 is bin 1, 3 is bin 2, and 5
      // falls through to bin 0.
      if (categories[i] == c) return static_cast<uint8_t>(i + 1);
    }
    return 0;
  }
  if (std::isnan(value)) {
    if (has_nan_bin) return static_cast<uint8_t>(upper.size());
    value = 0;  // a model without a missing side reads NaN as 0
  }
  // Finds the first bound that is not below the value, which needs rising bounds and makes them
  // inclusive: with upper {1.5, 3.5, inf}, 1.5 is in bin 0, 2 in bin 1 and 9 in bin 2.
  const auto it = std::lower_bound(upper.begin(), upper.end(), value);
  return static_cast<uint8_t>(it == upper.end() ? upper.size() - 1 : it - upper.begin());
}

std::unique_ptr<GbtDataset> GbtDataset::from_file(const std::string& path, const GbtParams& params,
                                                  const GbtDataset* reference, const std::vector<float>* weights) {
  GbtRows rows = read_file(path, params);
  return from_rows(std::move(rows.values), std::move(rows.labels), rows.num_features, params, reference, weights);
}

// Pieces may run at the same time, so a job may write only to places that belong to its own
// indexes, and its result must not depend on where the range is cut.
void GbtDataset::share(thread_coop* pool, int jobs, std::size_t n,
                       const std::function<void(std::size_t, std::size_t)>& job) {
  if (!pool || jobs <= 1 || n < 2) {
    job(0, n);
    return;
  }
  // Rounded up so that `jobs` steps cover the range: 10 items for 4 jobs give a step of 3.
  const std::size_t step = (n + static_cast<std::size_t>(jobs) - 1) / static_cast<std::size_t>(jobs);
  run_chunked(pool, n, step, [&](unsigned from, unsigned to) { job(from, to); });
}

GbtRows GbtDataset::read_file(const std::string& path, const GbtParams& params, thread_coop* pool, int jobs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError(path + ": cannot be opened: " + std::strerror(errno));
  std::string text;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), size);
  }
  if (in.bad() || (size > 0 && in.gcount() != size)) throw RuntimeError(path + ": read failed");
  // The file is cut into pieces of whole lines; a first pass counts each
  // piece's lines and rows, a second parses every piece into its place.
  // Errors name the file's line and the first one in the file wins, as when
  // read line by line.
  const std::size_t pieces = pool && jobs > 1 ? static_cast<std::size_t>(jobs) * 4 : 1;
  std::vector<std::size_t> cut{0};
  for (std::size_t i = 1; i < pieces; ++i) {
    // Moves each even cut forward to the start of a line, and never behind the previous cut. For
    // "1,2\n3,4\n" in 4 pieces the cuts are 0, 4, 4, 8, 8, so pieces can be empty when lines are
    // long.
    std::size_t at = std::max(cut.back(), text.size() * i / pieces);
    if (at > 0 && at < text.size() && text[at - 1] != '\n') {
      const std::size_t nl = text.find('\n', at);
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    cut.push_back(std::min(at, text.size()));
  }
  cut.push_back(text.size());
  // The header and blank lines are not rows, but each_line still numbers them, so that messages
  // give the file's real line.
  auto is_row = [&](const char* b, const char* e, std::size_t line_no) {
    return !(line_no == 1 && params.header) && b != e && !(e - b == 1 && *b == '\r');
  };
  // Calls visit(line_no, begin, end) for each line of piece p, its first
  // line being first_line.
  auto each_line = [&](std::size_t p, std::size_t first_line, auto&& visit) {
    std::size_t pos = cut[p], line_no = first_line;
    while (pos < cut[p + 1]) {
      std::size_t end = text.find('\n', pos);
      // Takes effect only for a last line without a newline, since an inner cut lies just past
      // one.
      if (end == std::string::npos || end > cut[p + 1]) end = cut[p + 1];
      visit(line_no++, text.data() + pos, text.data() + end);
      pos = end + 1;
    }
    return line_no - first_line;
  };
  std::vector<std::size_t> lines(pieces, 0), rows(pieces, 0);
  share(pool, static_cast<int>(pieces), pieces, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      // Only the file's first line can be a header; other numbers do not
      // matter in this pass.
      lines[p] = each_line(p, cut[p] == 0 ? 1 : 2, [&](std::size_t line_no, const char* b, const char* e) {
        rows[p] += is_row(b, e, line_no);
      });
    }
  });
  std::size_t total = 0;
  for (std::size_t n : rows) total += n;
  if (total == 0) throw RuntimeError(path + ": the file holds no rows");
  // The first row sets the separator and the width.
  char sep = 0;
  std::size_t width = 0;  // fields a row, label included
  each_line(0, 1, [&](std::size_t line_no, const char* b, const char* e) {
    if (width || !is_row(b, e, line_no)) return;
    sep = std::find(b, e, '\t') != e ? '\t' : ',';
    width = static_cast<std::size_t>(std::count(b, e, sep)) + 1;
    if (width <= static_cast<std::size_t>(params.label_column) || width < 2) {
      for (const char* f = b;;) {  // a field that is not a number is reported first
        const char* stop = std::find(f, e, sep);
        parse_field(f, stop, path, line_no);
        if (stop == e) break;
        f = stop + 1;
      }
      throw RuntimeError(path + ": line " + std::to_string(line_no) + " has no feature beside the label column");
    }
  });
  for (std::size_t p = 1; width == 0 && p < pieces; ++p) {
    // The test is on the offset, not on p, because in a tiny file several cuts can be 0 and the
    // first line then belongs to a later piece.
    each_line(p, cut[p] == 0 ? 1 : 2, [&](std::size_t line_no, const char* b, const char* e) {
      if (width || !is_row(b, e, line_no)) return;
      sep = std::find(b, e, '\t') != e ? '\t' : ',';
      width = static_cast<std::size_t>(std::count(b, e, sep)) + 1;
    });
  }
  const auto label = static_cast<std::size_t>(params.label_column);
  // In the second reading the whole file is piece 0, where a bad first row throws, so the call
  // goes no deeper than once.
  if (width <= label || width < 2) {
    // The first row lies past piece 0 (only blank lines before it): read
    // the file line by line for the message.
    return read_file(path, params, nullptr, 1);
  }
  GbtRows out;
  out.num_features = width - 1;
  out.values.resize(total * out.num_features);
  out.labels.resize(total);
  share(pool, static_cast<int>(pieces), pieces, [&](std::size_t first, std::size_t last) {
    std::vector<double> fields;
    for (std::size_t p = first; p < last; ++p) {
      std::size_t first_line = 1, row = 0;
      // Sums the counts of the earlier pieces to get this piece's first line and first output row.
      // With row counts {3, 0, 4}, piece 2 fills rows 3 to 6, which no other piece touches.
      for (std::size_t q = 0; q < p; ++q) first_line += lines[q], row += rows[q];
      each_line(p, first_line, [&](std::size_t line_no, const char* b, const char* e) {
        if (!is_row(b, e, line_no)) return;
        fields.clear();
        for (const char* f = b;;) {
          const char* stop = std::find(f, e, sep);
          fields.push_back(parse_field(f, stop, path, line_no));
          if (stop == e) break;
          f = stop + 1;
        }
        // This has to come before the copy: a longer row would write past its own place in
        // out.values.
        if (fields.size() != width) {
          throw RuntimeError(path + ": line " + std::to_string(line_no) + " has " + std::to_string(fields.size()) +
                             " fields, not " + std::to_string(width));
        }
        // Taking the label out moves the later columns down by one: with label_column 1, file
        // columns 0, 2 and 3 become features 0, 1 and 2.
        double* values = out.values.data() + row * out.num_features;
        for (std::size_t i = 0; i < width; ++i) {
          if (i == label) {
            out.labels[row] = fields[i];
          } else {
            *values++ = fields[i];
          }
        }
        ++row;
      });
    }
  });
  return out;
}

std::unique_ptr<GbtDataset> GbtDataset::from_rows(std::vector<double> values, std::vector<double> labels,
                                                  std::size_t num_features, const GbtParams& params,
                                                  const GbtDataset* reference, const std::vector<float>* weights,
                                                  thread_coop* pool, int jobs) {
  if (labels.empty()) throw RuntimeError("gradient boosting: a data set without rows");
  if (num_features == 0 || values.size() != labels.size() * num_features) {
    throw RuntimeError("gradient boosting: " + std::to_string(values.size()) + " values are not " +
                       std::to_string(labels.size()) + " rows of " + std::to_string(num_features) + " features");
  }
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<GbtDataset> d(new GbtDataset());
  d->labels_.reserve(labels.size());
  for (std::size_t r = 0; r < labels.size(); ++r) {
    const double y = labels[r];
    // NaN fails the range test and fractions such as 1.5 fail the comparison with floor. With 3
    // classes only 0, 1 and 2 pass.
    if (!(y >= 0 && y < params.num_class) || y != std::floor(y)) {
      throw RuntimeError("gradient boosting: row " + std::to_string(r + 1) + " has the label " +
                         std::to_string(y) + ", not a class in [0, " + std::to_string(params.num_class) + ")");
    }
    d->labels_.push_back(static_cast<int>(y));
  }
  d->weights_.assign(labels.size(), 1.0f);
  if (weights) {
    check_weights(*weights, labels.size());
    d->weights_ = *weights;
  }
  // Moves the rows of nonzero weight to the front in their order: weights {1, 0, 2} copy row 2 to
  // place 1 and leave two rows. A set with a reference keeps all its rows, so its row numbers
  // still match the input.
  if (!reference && weights) {
    std::size_t kept = 0;
    for (std::size_t r = 0; r < labels.size(); ++r) {
      if (d->weights_[r] == 0) continue;
      if (kept != r) {
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(r * num_features), num_features,
                    values.begin() + static_cast<std::ptrdiff_t>(kept * num_features));
        d->labels_[kept] = d->labels_[r];
        d->weights_[kept] = d->weights_[r];
      }
      ++kept;
    }
    if (kept == 0) throw RuntimeError("gradient boosting: every training row has the weight 0");
    // All three arrays must shrink together, because choose_bins gets the feature count by
    // dividing values.size() by the row count.
    values.resize(kept * num_features);
    d->labels_.resize(kept);
    d->weights_.resize(kept);
  }
  if (reference) {
    if (reference->num_features() != num_features) {
      throw RuntimeError("gradient boosting: rows of " + std::to_string(num_features) +
                         " features for a training set of " + std::to_string(reference->num_features()));
    }
    // With the same maps, a bin number means the same range or category in both sets, which is
    // what lets a tree grown on one score the other.
    d->maps_ = reference->maps_;
  } else {
    for (int c : params.categorical_feature) {
      if (static_cast<std::size_t>(c) >= num_features) {
        throw InvalidArgument("gradient boosting: categorical_feature names column " + std::to_string(c) +
                              " of rows with " + std::to_string(num_features) + " features");
      }
    }
    d->choose_bins(values, params, pool, jobs);
  }
  d->fill_bins(values, pool, jobs);
  return d;
}

void GbtDataset::choose_bins(const std::vector<double>& values, const GbtParams& params, thread_coop* pool,
                             int jobs) {
  const std::size_t n = num_rows(), nf = values.size() / n;
  // The rows the bins are chosen from: all of them, or a seeded sample.
  std::vector<std::size_t> sample(n);
  for (std::size_t i = 0; i < n; ++i) sample[i] = i;
  const auto want = static_cast<std::size_t>(params.subsample_for_bin);
  if (n > want) {
    GbtRandom rng(static_cast<uint64_t>(params.seed) ^ 0x62696e73ULL);
    // The first `want` steps of a shuffle: step i swaps in one of the places i to n - 1, so no row
    // is drawn twice. The sort afterwards puts the drawn rows back in file order.
    for (std::size_t i = 0; i < want; ++i) std::swap(sample[i], sample[i + rng.below(n - i)]);
    sample.resize(want);
    std::sort(sample.begin(), sample.end());
  }
  // Sized before the jobs start, so that each one fills its own element and the vector never moves
  // under them.
  maps_.assign(nf, GbtBinMap{});
  // Each feature's bins depend on its own values only.
  share(pool, jobs, nf, [&](std::size_t first, std::size_t last) {
    for (std::size_t f = first; f < last; ++f) choose_feature_bins(values, params, sample, f);
  });
}

void GbtDataset::choose_feature_bins(const std::vector<double>& values, const GbtParams& params,
                                     const std::vector<std::size_t>& sample, std::size_t f) {
  const std::size_t n = num_rows(), nf = values.size() / n;
  std::vector<double> column;
  {
    GbtBinMap& map = maps_[f];
    map.categorical = std::find(params.categorical_feature.begin(), params.categorical_feature.end(),
                                static_cast<int>(f)) != params.categorical_feature.end();
    if (map.categorical) {
      std::vector<std::pair<int, std::size_t>> counts;  // category, rows
      for (std::size_t r : sample) {
        int c = 0;
        if (!category_of(values[r * nf + f], c)) continue;
        counts.emplace_back(c, 1);
      }
      std::sort(counts.begin(), counts.end());
      std::vector<std::pair<int, std::size_t>> merged;
      for (const auto& [c, one] : counts) {
        if (!merged.empty() && merged.back().first == c) {
          merged.back().second += one;
        } else {
          merged.emplace_back(c, one);
        }
      }
      // Ties keep the ascending order of the earlier sort, so the choice is reproducible. Values
      // 7, 3, 7, 5 give the order 7, 3, 5; with max_bin 3 the categories 7 and 3 are kept, as bin
      // 0 takes one of the three.
      std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      const std::size_t keep = std::min<std::size_t>(merged.size(), static_cast<std::size_t>(params.max_bin) - 1);
      for (std::size_t i = 0; i < keep; ++i) map.categories.push_back(merged[i].first);
      return;
    }
    column.clear();
    bool nan = false;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // Goes over all rows, not the sample, so that a NaN outside the sample still gets its bin and
    // the range covers every value.
    for (std::size_t r = 0; r < n; ++r) {
      const double v = values[r * nf + f];
      if (std::isnan(v)) {
        nan = true;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    // With nothing but NaN, lo and hi are still +inf and -inf; 0 is stored for both instead.
    map.min_value = nan && lo > hi ? 0 : lo;
    map.max_value = nan && lo > hi ? 0 : hi;
    for (std::size_t r : sample) {
      const double v = values[r * nf + f];
      if (!std::isnan(v)) column.push_back(v);
    }
    std::sort(column.begin(), column.end());
    std::vector<std::pair<double, std::size_t>> distinct;
    for (double v : column) {
      if (!distinct.empty() && distinct.back().first == v) {
        ++distinct.back().second;
      } else {
        distinct.emplace_back(v, 1);
      }
    }
    map.has_nan_bin = nan;
    const std::size_t max_bins = static_cast<std::size_t>(params.max_bin) - (nan ? 1 : 0);
    const auto min_in_bin = static_cast<std::size_t>(params.min_data_in_bin);
    std::size_t remaining = column.size(), acc = 0;
    for (std::size_t i = 0; i + 1 < distinct.size(); ++i) {
      acc += distinct[i].second;
      remaining -= distinct[i].second;
      // One bin is held back for the final +inf bound, so upper never grows beyond max_bins.
      const std::size_t bins_left = max_bins - map.upper.size();
      if (bins_left <= 1) break;
      // Few distinct values keep a bin each (once it holds min_data_in_bin);
      // many share bins of about equal counts.
      std::size_t target = min_in_bin;
      // The share is worked out anew for the rows and bins still left. With 1000 rows and 4 bins
      // it starts at 250; if one frequent value fills the first bin with 700 rows, the other 300
      // are spread at 100 a bin.
      if (distinct.size() > max_bins) target = std::max(target, (acc + remaining) / bins_left);
      // A bin also stays open when too few rows would remain for the last one. With 1 twice, 2
      // twice, 3 five times and a minimum of 3, the only cut is at 2.5.
      if (acc >= target && remaining >= min_in_bin) {
        map.upper.push_back(bound_between(distinct[i].first, distinct[i + 1].first));
        acc = 0;
      }
    }
    map.upper.push_back(std::numeric_limits<double>::infinity());
  }
}

void GbtDataset::fill_bins(const std::vector<double>& values, thread_coop* pool, int jobs) {
  const std::size_t n = num_rows(), nf = maps_.size();
  bins_.assign(n * nf, 0);
  // Blocks of rows, each read once for all its features.
  constexpr std::size_t kBlock = 4096;
  // Blocks split the rows, so jobs write different bytes of each feature's column. 10000 rows make
  // blocks of 4096, 4096 and 1808.
  share(pool, jobs, (n + kBlock - 1) / kBlock, [&](std::size_t first, std::size_t last) {
    for (std::size_t block = first; block < last; ++block) {
      const std::size_t begin = block * kBlock, end = std::min(n, begin + kBlock);
      for (std::size_t f = 0; f < nf; ++f) {
        const GbtBinMap& map = maps_[f];
        uint8_t* out = bins_.data() + f * n;
        for (std::size_t r = begin; r < end; ++r) out[r] = map.bin_of(values[r * nf + f]);
      }
    }
  });
}

void GbtDataset::check_weights(const std::vector<float>& weights, std::size_t rows) {
  if (weights.size() != rows) {
    throw GbtWeightError("gradient boosting: " + std::to_string(weights.size()) + " weights for " +
                       std::to_string(rows) + " rows");
  }
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // The negated comparison refuses NaN as well as negative weights; only infinity needs a test
    // of its own.
    if (!(weights[i] >= 0) || std::isinf(weights[i])) {
      throw GbtWeightError("gradient boosting: weight " + std::to_string(i + 1) + " is " + std::to_string(weights[i]) +
                         ", not a finite number of at least 0");
    }
  }
}
