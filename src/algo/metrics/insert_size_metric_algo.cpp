// InsertSizeMetricAlgo: the distribution of insert sizes of read pairs, one
// histogram per pair orientation (FR, TANDEM, RF), and for every orientation
// holding enough of the pairs its median, median absolute deviation,
// extremes, trimmed mean and deviation, and the widths of the windows around
// the median that hold 10% to 99% of its pairs.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/parse_range.h"
#include "reads/read.h"

namespace {

// The values index kOrientationNames, kCountColumns and the per-orientation arrays of the metric,
// so they must stay 0 to 2 in this order.
enum Orientation { kFR = 0, kTandem = 1, kRF = 2 };
const char* const kOrientationNames[] = {"FR", "TANDEM", "RF"};
const char* const kCountColumns[] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};
constexpr double kWidthFractions[10] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99};

// Figures of one orientation. The pair count, extremes, median, deviation from it and widths
// describe all its pairs; mean and stddev describe the histogram after its long tail is cut.
struct InsertSizeStats {
  int64_t pairs = 0;
  int32_t max = 0;
  int32_t min = 0;
  double median = 0;
  double mad = 0;
  double mean = 0;
  double stddev = 0;
  int64_t width[10] = {};
};

// A histWidth of 0 means the cut-off is derived from the median and the median absolute deviation;
// another value is used as the cut-off itself, and deviation then has no effect.
struct InsertSizeOptions {
  double deviation = 10;
  double minReadRatio = 0.05;
  int32_t histWidth = 0;
};

// Compares the 5' ends of the two mates. A forward read at 100 with insert size 300 puts the
// reverse end at 400, past 100, so the pair is FR; with insert size -50 the reverse end is 50 and
// the pair is RF.
Orientation getPairOrientation(const Read& read) {
  const bool reverse = read.flag & 0x10;
  // Equal strand bits for read and mate mean both point the same way, whatever their positions.
  if (reverse == bool(read.flag & 0x20)) return kTandem;
  Locus positive, negative;
  // The reverse read knows its own 5' end, which is its alignment end, and the mate's start; the
  // forward read has to reach the mate's end through the insert size.
  if (reverse) {
    positive = Locus(read.mpos);
    negative = read.end;
  } else {
    positive = read.pos;
    negative = Locus(int64_t(read.pos) + read.isize);
  }
  return negative > positive ? kFR : kRF;
}

// The median of a histogram by the two middle ranks, as `Key` values added.
template <class Key>
double histogram_median(const std::map<Key, int64_t>& h) {
  int64_t n = 0;
  for (const auto& [k, c] : h) n += c;
  if (n == 0) return 0;
  if (n == 1) return double(h.begin()->first);
  // Ranks count from 1. Four entries give ranks 2 and 3, five give rank 3 twice, so an odd count
  // yields the middle key itself.
  const int64_t lo = n / 2 + n % 2, hi = n / 2 + 1;
  int64_t sum = 0;
  bool haveLo = false;
  Key kLo{}, kHi{};
  for (const auto& [k, c] : h) {
    sum += c;
    if (!haveLo && sum >= lo) {
      kLo = k;
      haveLo = true;
    }
    if (sum >= hi) {
      kHi = k;
      break;
    }
  }
  return double(Key(kLo + kHi)) * 0.5;
}

// Sample standard deviation, dividing by n - 1. An empty histogram gives 0 for both results and a
// single entry gives deviation 0, which avoids dividing by zero.
void mean_and_stddev(const std::map<int32_t, int64_t>& h, double& mean, double& stddev) {
  int64_t n = 0;
  double sum = 0;
  for (const auto& [k, c] : h) {
    n += c;
    sum += double(int64_t(k) * c);
  }
  mean = n ? sum / double(n) : 0;
  if (n <= 1) {
    stddev = 0;
    return;
  }
  double var = 0;
  for (const auto& [k, c] : h) var += double(c) * (k - mean) * (k - mean);
  stddev = std::sqrt(var / double(n - 1));
}

// Reads are counted per orientation in handleRead, shards are joined by merge, and finalize must
// run before the titles, rows or read count are asked for, since these depend on the totals it
// computes.
class InsertSizeMetric : public ReadMetrics {
 public:
  explicit InsertSizeMetric(const InsertSizeOptions& options) : options_(options) {}

  bool wantsRef() const override { return false; }
  void handleRead(Read& read, const std::string& ref, Locus refStart) override {
    (void)ref;
    (void)refStart;
    // Counts each pair through its second read only, by dropping the first (0x40). Unpaired reads,
    // unmapped reads or mates, secondary and supplementary alignments and duplicates are dropped
    // too.
    if (!(read.flag & 0x1) || (read.flag & (0x4 | 0x8 | 0x40 | 0x100 | 0x400 | 0x800))) return;
    // A zero insert size means that no template length is recorded, as for mates on different
    // contigs.
    if (read.isize == 0) return;
    // The sign only tells which mate lies leftmost; the histogram holds lengths.
    const int32_t key = read.isize < 0 ? -read.isize : read.isize;
    const int t = getPairOrientation(read);
    if (key < kDense) {
      std::vector<int64_t>& d = dense_[t];
      // The vector grows just to the largest size seen, so its length differs between shards and
      // orientations.
      if (d.size() <= size_t(key)) d.resize(size_t(key) + 1, 0);
      d[size_t(key)]++;
    } else {
      hist_[t][key]++;
    }
  }

  // The other shard's counts, dense ones included, go straight into the maps. This shard's own
  // dense counts stay apart until finalize, so neither set is counted twice.
  void merge(const ReadMetrics& other) override {
    const auto& o = dynamic_cast<const InsertSizeMetric&>(other);
    for (int t = 0; t < 3; ++t)
      for (const auto& [k, c] : o.hist_[t]) hist_[t][k] += c;
    for (int t = 0; t < 3; ++t) addDense(t, o.dense_[t]);
  }

  void reset() override {
    for (auto& h : hist_) h.clear();
    for (auto& d : dense_) d.clear();
  }

  void finalize() override {
    for (int t = 0; t < 3; ++t) {
      // Moves the dense counts into the map and clears them, so that they cannot be added again.
      // The totals below read only the maps.
      addDense(t, dense_[t]);
      dense_[t].clear();
    }
    total_ = 0;
    for (int t = 0; t < 3; ++t) {
      counts_[t] = 0;
      for (const auto& [k, c] : hist_[t]) counts_[t] += c;
      total_ += counts_[t];
    }
    // All three counts have to be summed first, because reported compares each with the total. An
    // orientation without pairs is never reported, so computeStats can rely on a non-empty
    // histogram.
    for (int t = 0; t < 3; ++t)
      if (reported(t)) computeStats(t);
  }

  int getNumTypes() const override { return 2; }

  void getTitles(std::vector<std::string>& titles) const override {
    titles.emplace_back(
        "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
        "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
        "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\t"
        "WIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT");
    std::string hist = "insert_size";
    // Columns appear for reported orientations only, in index order; getTextOutputs walks them the
    // same way, which keeps values under their headings.
    for (int t = 0; t < 3; ++t)
      if (reported(t)) hist += kCountColumns[t];
    titles.push_back(hist);
  }

  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    lines.resize(2);
    // Collects the sizes found in any reported orientation, sorted. A size that one of them lacks
    // is printed as 0 in its column.
    std::map<int32_t, bool> keys;
    for (int t = 0; t < 3; ++t) {
      if (!reported(t)) continue;
      lines[0].push_back(formatStatsRow(t, stats_[t]));
      for (const auto& [k, c] : hist_[t]) keys[k] = true;
    }
    char buf[64];
    for (const auto& [k, unused] : keys) {
      (void)unused;
      std::snprintf(buf, sizeof buf, "%d", k);
      std::string row = buf;
      for (int t = 0; t < 3; ++t) {
        if (!reported(t)) continue;
        auto it = hist_[t].find(k);
        std::snprintf(buf, sizeof buf, "\t%ld", long(it == hist_[t].end() ? 0 : it->second));
        row += buf;
      }
      lines[1].push_back(row);
    }
  }

  long getReadCount() const override { return long(total_); }

 private:
  // An orientation is reported when it holds more than the share of pairs
  // the options ask for (more, not as many).
  bool reported(int t) const {
    // The threshold is truncated: 1000 pairs at 0.05 give 50, so 51 are needed, while 19 pairs
    // give 0 and a single one is enough.
    const int64_t threshold = int64_t(double(total_) * options_.minReadRatio);
    return counts_[t] > threshold;
  }

  // Order matters: everything up to the widths is taken from the full histogram, then the tail is
  // erased for good, and the mean, deviation and printed histogram use what is left. counts_ is
  // not lowered, so reported gives the same answer afterwards.
  void computeStats(int t) {
    std::map<int32_t, int64_t>& h = hist_[t];
    InsertSizeStats& s = stats_[t];
    s.pairs = counts_[t];
    s.max = h.rbegin()->first;
    s.min = h.begin()->first;
    s.median = histogram_median(h);
    // Distances from the median are weighted by pair count. With 1, 2 and 1 pairs at 100, 101 and
    // 102 the median is 101, two pairs lie at distance 0 and two at 1, and the result is 0.5.
    std::map<double, int64_t> deviations;
    for (const auto& [k, c] : h) deviations[std::fabs(k - s.median)] += c;
    s.mad = histogram_median(deviations);
    // Widths of the windows centred on the median (truncated) that hold
    // each fraction of the pairs.
    int64_t lo = int64_t(s.median), hi = lo, w = 1, covered = 0;
    // The window grows by one size on each side per step, so w is 1, 3, 5 and so on. In the
    // example of 100 to 102, width 1 holds half the pairs and sets the 10% to 50% entries; width 3
    // holds all and sets the rest.
    while (lo >= s.min || hi <= s.max) {
      // Sizes without pairs count as 0, including those below zero that lo can reach when the
      // longest insert is far from the median.
      auto at = [&](int64_t key) -> int64_t {
        auto it = h.find(int32_t(key));
        return key >= INT32_MIN && key <= INT32_MAX && it != h.end() ? it->second : 0;
      };
      covered += at(lo);
      // The first window is a single size, which must not be counted twice.
      if (hi != lo) covered += at(hi);
      const double fraction = double(covered) / double(s.pairs);
      // Zero marks a width not yet found, as w is at least 1; the first window that is wide enough
      // therefore keeps its place.
      for (int i = 0; i < 10; ++i)
        if (s.width[i] == 0 && fraction >= kWidthFractions[i]) s.width[i] = w;
      if (s.width[9] != 0) break;
      lo -= 1;
      hi += 1;
      w += 2;
    }
    // With median 101, deviation 10 and a median absolute deviation of 0.5 the limit is 106. A
    // size equal to the limit stays.
    const double limit =
        options_.histWidth != 0 ? double(options_.histWidth) : double(int32_t(s.median + options_.deviation * s.mad));
    for (auto it = h.begin(); it != h.end();) it = it->first > limit ? h.erase(it) : std::next(it);
    mean_and_stddev(h, s.mean, s.stddev);
  }

  static std::string formatStatsRow(int t, const InsertSizeStats& s) {
    char buf[4096];
    std::snprintf(buf, sizeof buf,
                  "%lf\t%lf\t%d\t%d\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", s.median,
                  s.mad, s.min, s.max, s.mean, s.stddev, long(s.pairs), kOrientationNames[t], long(s.width[0]),
                  long(s.width[1]), long(s.width[2]), long(s.width[3]), long(s.width[4]), long(s.width[5]),
                  long(s.width[6]), long(s.width[7]), long(s.width[8]), long(s.width[9]));
    return buf;
  }

  InsertSizeOptions options_;
  // Counts of the common short sizes by index, added into the histograms
  // when shards merge or the totals are finalized: a map update per read
  // would cost more than the rest of the read's accounting.
  static constexpr int32_t kDense = 1 << 13;
  // Zero entries are skipped, so sizes that never occurred get no key in the map and no row in the
  // output.
  void addDense(int t, const std::vector<int64_t>& dense) {
    for (size_t k = 0; k < dense.size(); ++k)
      if (dense[k]) hist_[t][int32_t(k)] += dense[k];
  }
  std::vector<int64_t> dense_[3];
  std::map<int32_t, int64_t> hist_[3];
  int64_t counts_[3] = {};
  int64_t total_ = 0;
  InsertSizeStats stats_[3];
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
 public:
  // Each metric copies the options, so unlike a shared setup they need not outlive its creation.
  std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<InsertSizeMetric>(options); }
  InsertSizeOptions options;
};

const OptionDef kOptions[] = {
    {"deviation", required_argument, 0, "Maximum multiples of standard deviation before it is cut (Default: 10)"},
    {"hist_width", required_argument, 0, "Histogram width (Default: 0 for automatically determined)"},
    {"min_read_ratio", required_argument, 0,
     "Minimum ratio of reads for a read category to be included in the output histogram (Default 0.05)"},
    {nullptr, 0, 0, nullptr},
};

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
 public:
  InsertSizeMetricAlgo(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    auto factory = std::make_unique<InsertSizeMetricBuilder>();
    InsertSizeOptions& o = factory->options;
    auto handler = [&](const OptionDef& row, const char* value) {
      if (!std::strcmp(row.name, "deviation")) {
        const double lo = 0, hi = DBL_MAX;
        readReal(row.name, value, &lo, &hi, &o.deviation, QM_FMT("not a double >= %f"));
      } else if (!std::strcmp(row.name, "min_read_ratio")) {
        // At 0.5 at most one orientation can be reported, and an even split between two leaves
        // none.
        const double lo = 0, hi = 0.5;
        readReal(row.name, value, &lo, &hi, &o.minReadRatio, QM_FMT("out of range [%f, %f]"));
      } else if (!std::strcmp(row.name, "hist_width")) {
        int v = 0;
        const int r = parse_int_range(value, 0, INT_MAX, &v);
        if (r == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), row.name, value));
        if (r == ERANGE)
          throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), row.name, value,
                                       range_error_text<int>(0, INT_MAX).c_str()));
        o.histWidth = int32_t(v);
      } else {
        return false;
      }
      return true;
    };
    if (!setUp(argc, argv, kOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n\t\t  --algo %s is_metrics\n\n"),
               handler))
      return;
    addFactory(std::move(factory));
  }

 private:
  // Reads a number for one option and turns both failures into InvalidArgument: text that is not a
  // number, and a value outside the bounds.
  void readReal(const char* option, const char* value, const double* lo, const double* hi, double* out,
                const char* rangeText) {
    const int r = parse_double_clamped(value, lo, hi, out);
    if (r == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, value));
    if (r == ERANGE) {
      char bound[128];
      // The text for deviation has one placeholder and the one for min_read_ratio two. Both bounds
      // are passed either way, since printf ignores surplus arguments.
      std::snprintf(bound, sizeof bound, rangeText, *lo, *hi);
      throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, value, bound));
    }
  }
};

TemplateAlgoBuilder<InsertSizeMetricAlgo> g_insertSizeMetricAlgoBuilder("InsertSizeMetricAlgo");

}  // namespace
