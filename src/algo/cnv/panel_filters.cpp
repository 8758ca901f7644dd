// The filters of panel creation: target factors from the row medians, and
// the preprocessing of the normals' coverage into centred log2 ratios.
#include <cmath>
#include <cstdio>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/panel_of_normals.h"
#include "algo/cnv/target_weight_matrix.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// Shared by both zero filters and the imputation, so what the filters count as a zero is exactly
// what the imputation fills.
bool is_zero(double v) { return std::fabs(v) < 1e-10; }

// Four significant digits below 1 (down to 1e-10), three decimals otherwise;
// halves away from zero.
double round_coverage(double x) {
  double scale = 1;
  // 0.0123456 is lifted to 1.23456 with scale 100, rounded to 1.235 and returned as 0.01235. The
  // lower bound ends the loop for 0, which no multiplication would bring up to 1.
  while (1e-10 < x && x < 1) {
    x *= 10;
    scale *= 10;
  }
  return std::round(x * 1000) / 1000 / scale;
}

[[noreturn]] void no_targets_left() {
  throw RuntimeError("All target probes are removed. Cannot perform CNV PoN creation. Exiting.");
}

[[noreturn]] void no_samples_left() {
  throw RuntimeError("All samples are removed. Cannot perform CNV PoN creation. Exiting.");
}

}  // namespace

// Changes counts in place: rounds it, drops the rows whose median lies below the p-th percentile
// of the row medians, and divides each remaining row by its median. The result holds one factor
// per remaining row, in row order. Throws when no row remains.
std::vector<double> calcTargetFactors(TargetWeightMatrix& counts, double p) {
  for (int i = 0; i < counts.nRows; ++i)
    for (int j = 0; j < counts.nCols; ++j) counts.set(i, j, round_coverage(counts.get(i, j)));
  counts.calcMedians("all");
  const double threshold = calcPercentile(counts.rowMedians, counts.nRows, p);
  if (cnvDebugLevel >= 1) {
    std::fputs("Column medians: ", stderr);
    for (double m : counts.colMedians) std::fprintf(stderr, "%g, ", m);
    std::fputc('\n', stderr);
    std::fprintf(stderr, QM_FMT("Removing targets with low medians (threshold = %g).\n"), threshold);
  }
  std::vector<int> removed;
  for (int i = 0; i < counts.nRows; ++i) {
    // Measured relative to the threshold, with some slack for rounding noise: at a threshold of
    // 0.2, a median of 0.199 (-0.005) goes and one of 0.199999 (-0.000005) stays.
    const double median = counts.rowMedians[i];
    // A zero threshold gives no number here, and removes nothing.
    if ((median - threshold) / threshold < -1e-5) {
      if (cnvDebugLevel >= 2) std::fprintf(stderr, QM_FMT("Remove target #%d with median = %g.\n"), i, median);
      removed.push_back(i);
    }
  }
  const unsigned long total = (unsigned long)counts.nRows;
  counts.removeRows(removed);
  std::fprintf(stderr, QM_FMT("Removed %lu out of %lu targets with low medians below threshold %g.\n"),
               (unsigned long)removed.size(), total, threshold);
  if (counts.nRows == 0) no_targets_left();
  // Read without another calcMedians, so this relies on removeRows keeping rowMedians in step with
  // the rows.
  const std::vector<double> factors = counts.rowMedians;
  // A row whose median is 0 becomes all zeros, as it has no factor to divide by.
  for (int i = 0; i < counts.nRows; ++i)
    for (int j = 0; j < counts.nCols; ++j) counts.set(i, j, factors[i] == 0 ? 0.0 : counts.get(i, j) / factors[i]);
  return factors;
}

namespace {

// Columns with more than maxZeros zeros.
int drop_zero_samples(TargetWeightMatrix& m, double percentile) {
  // Rounded up: 250 rows at 5 percent allow 13 zeros, and a sample is dropped from 14 on.
  const int maxZeros = int(std::ceil(m.nRows * percentile / 100));
  if (cnvDebugLevel >= 1) std::fprintf(stderr, QM_FMT("Remove samples with too many zeros. Max # of zeros = %d.\n"), maxZeros);
  const int before = m.nCols;
  int removed = 0;
  // A removal moves the next column into place j, so j advances only past a kept column, while
  // original goes on counting the input columns for the messages.
  for (int j = 0, original = 0; j < m.nCols; ++original) {
    int zeros = 0;
    for (int i = 0; i < m.nRows; ++i) zeros += is_zero(m.get(i, j));
    if (zeros > maxZeros) {
      if (cnvDebugLevel >= 2) std::fprintf(stderr, QM_FMT("Remove sample #%d with # of zeros = %d.\n"), original, zeros);
      m.removeColumn(j);
      ++removed;
    } else {
      ++j;
    }
  }
  std::fprintf(stderr, QM_FMT("Removed %d out of %d samples with too many zeros (>%d).\n"), removed, before, maxZeros);
  return m.nCols;
}

// Rows with more than maxZeros zeros, and rows of nothing but zeros: they
// have no value to impute from and would be minus infinity after the log.
int drop_zero_targets(TargetWeightMatrix& m, double percentile) {
  const int maxZeros = int(std::ceil(m.nCols * percentile / 100));
  if (cnvDebugLevel >= 1) std::fprintf(stderr, QM_FMT("Remove targets with too many zeros. Max # of zeros = %d.\n"), maxZeros);
  std::vector<int> removed;
  for (int i = 0; i < m.nRows; ++i) {
    int zeros = 0;
    for (int j = 0; j < m.nCols; ++j) zeros += is_zero(m.get(i, j));
    // The second test matters when the limit reaches the column count: with one sample left, 5
    // percent rounds up to a limit of 1, which a row holding a single zero does not exceed.
    if (zeros > maxZeros || zeros == m.nCols) {
      if (cnvDebugLevel >= 2) std::fprintf(stderr, QM_FMT("Remove target #%d with # of zeros = %d.\n"), i, zeros);
      removed.push_back(i);
    }
  }
  const int before = m.nRows;
  m.removeRows(removed);
  std::fprintf(stderr, QM_FMT("Removed %d out of %d targets with too many zeros (>%d).\n"), int(removed.size()), before,
               maxZeros);
  return m.nRows;
}

int drop_extreme_samples(TargetWeightMatrix& m, double percentile) {
  // Taken once before any removal, so the bounds do not move as samples go. The list stays indexed
  // by original, while j follows the shrinking matrix.
  const std::vector<double> medians = m.getColumnMedians();
  const double hi = calcPercentile(medians, m.nCols, 100 - percentile);
  const double lo = calcPercentile(medians, m.nCols, percentile);
  if (cnvDebugLevel >= 1) std::fprintf(stderr, QM_FMT("Remove samples with extreme median (%g - %g).\n"), lo, hi);
  const int before = m.nCols;
  int removed = 0;
  for (int original = 0, j = 0; original < before; ++original) {
    const double median = medians[original];
    // A median equal to a bound stays.
    if (median < lo || median > hi) {
      if (cnvDebugLevel >= 2)
        std::fprintf(stderr, QM_FMT("Remove sample #%d (%s) with median = %g.\n"), original,
                     m.sampleNames.empty() ? "" : m.sampleNames[j], median);
      m.removeColumn(j);
      ++removed;
    } else {
      ++j;
    }
  }
  std::fprintf(stderr, QM_FMT("Removed %d out of %d samples with extreme medians (>%g or <%g).\n"), removed, before, hi,
               lo);
  return m.nCols;
}

void impute_zeros(TargetWeightMatrix& m) {
  if (cnvDebugLevel >= 1) std::fputs("Impute the elements of zero values with non-zero sample median.\n", stderr);
  int imputed = 0;
  std::vector<double> nonZero;
  for (int i = 0; i < m.nRows; ++i) {
    nonZero.clear();
    for (int j = 0; j < m.nCols; ++j)
      if (!is_zero(m.get(i, j))) nonZero.push_back(m.get(i, j));
    // Skips rows with nothing to fill and rows with nothing to fill from; the latter keep their
    // zeros.
    if (int(nonZero.size()) == m.nCols || nonZero.empty()) continue;
    // The median runs over the samples of this one target, zeros left out: a row of 0, 2, 3, 4
    // becomes 3, 2, 3, 4.
    const double median = calcMedian(nonZero.data(), int(nonZero.size()), true);
    for (int j = 0; j < m.nCols; ++j) {
      const double old = m.get(i, j);
      if (!is_zero(old)) continue;
      if (cnvDebugLevel >= 2) std::fprintf(stderr, QM_FMT("Set element (%d, %d) %g -> %g.\n"), i, j, old, median);
      m.set(i, j, median);
      ++imputed;
    }
  }
  std::fprintf(stderr, QM_FMT("Imputed %d elements with row medians.\n"), imputed);
}

void truncate_outliers(TargetWeightMatrix& m, double percentile) {
  // The bounds come from a copy of the whole matrix made before the first change, so clipped
  // values do not shift them.
  std::vector<double> all = m.toRowMajor();
  const double lo = calcPercentile(all, int(all.size()), percentile);
  const double hi = calcPercentile(all, int(all.size()), 100 - percentile);
  if (cnvDebugLevel >= 1) std::fprintf(stderr, QM_FMT("Truncate outlier elements (%g - %g).\n"), lo, hi);
  int truncated = 0;
  for (int i = 0; i < m.nRows; ++i)
    for (int j = 0; j < m.nCols; ++j) {
      const double old = m.get(i, j);
      const double v = old > hi ? hi : old < lo ? lo : old;
      if (v == old) continue;
      if (cnvDebugLevel >= 2) std::fprintf(stderr, QM_FMT("Truncate element (%d, %d) %g -> %g\n"), i, j, old, v);
      m.set(i, j, v);
      ++truncated;
    }
  std::fprintf(stderr, QM_FMT("Truncated %d elements outside the bound [%g, %g].\n"), truncated, lo, hi);
}

}  // namespace

// Works in place, and the order matters. Samples full of zeros go first, so that their zeros do
// not count against the targets; the percentile for extreme samples is then taken over the samples
// still left. Zeros are filled before the outlier bounds are computed and before the logarithm,
// which would turn them into minus infinity. The four arguments are percentages from 0 to 100, one
// for each filter and one for the truncation. Throws as soon as a filter leaves no sample or no
// target.
void TargetWeightMatrix::preprocess(double zs, double zt, double om, double tp) {
  if (drop_zero_samples(*this, zs) == 0) no_samples_left();
  if (drop_zero_targets(*this, zt) == 0) no_targets_left();
  if (drop_extreme_samples(*this, om) == 0) no_samples_left();
  impute_zeros(*this);
  truncate_outliers(*this, tp);

  if (cnvDebugLevel >= 1) std::fputs("Normalize by column median and apply log_2.\n", stderr);
  // Held in a list because the loop overwrites the columns they describe. A value of 3 in a column
  // with median 1.5 becomes log2(2) = 1.
  const std::vector<double> medians = getColumnMedians();
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) set(i, j, std::log2(get(i, j) / medians[j]));
  // Computed again from the log values, since the centre has to be on the scale it is subtracted
  // from.
  std::vector<double> logMedians = getColumnMedians();
  const double center = calcMedian(logMedians.data(), nCols, true);
  if (cnvDebugLevel >= 1) std::fprintf(stderr, QM_FMT("subtract all matrix values with median of colMedians %g.\n"), center);
  // One constant for the whole matrix, so differences between samples and between targets stay as
  // they are.
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) set(i, j, get(i, j) - center);
}
