#include "algo/cnv/slice_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::vector<double> exponentialQTable;

namespace {

constexpr double kInside = 1e-10;
constexpr int kMaxDoublings = 16;
constexpr int kMaxProposals = 100;
constexpr double kLogSqrtTwoPi = 0.9189385332046727;

double clampInside(double x, double lower, double upper) {
  return std::min(upper - kInside, std::max(lower + kInside, x));
}

// The log-density at an end of the interval, -inf outside the open bounds.
double edgeValue(const std::function<double(double)>& logDensity, double x, bool isLeft, double lower,
                 double upper) {
  const bool inside = isLeft ? x > lower : x < upper;
  return inside ? logDensity(x) : -std::numeric_limits<double>::infinity();
}

}  // namespace

void initExponentialTable() {
  if (!exponentialQTable.empty()) return;
  const double ln2 = std::log(2.0);
  double sum = 0, factorial = 1;
  for (int i = 1; i <= 19; ++i) {
    factorial *= i;
    sum += std::pow(ln2, i) / factorial;
    exponentialQTable.push_back(sum);
    if (!(sum < 1)) break;
  }
}

double sampleExponential(double mean, JavaUtil::Random& rng) {
  initExponentialTable();
  const std::vector<double>& q = exponentialQTable;
  double a = 0;
  double u = rng.nextDouble();
  while (u < 0.5) {
    a += q[0];
    u *= 2;
  }
  u = 2 * u - 1;
  if (u <= q[0]) return mean * (a + u);
  double least = rng.nextDouble();
  // q's last entry is 1, which no u in [0, 1) exceeds.
  size_t i = 1;
  do {
    least = std::min(least, rng.nextDouble());
  } while (u > q[i++]);
  return mean * (a + least * q[0]);
}

double sliceSample(JavaUtil::Random& rng, const std::function<double(double)>& logDensity, double lower,
                   double upper, double x0, double width) {
  const double x = clampInside(x0, lower, upper);
  initExponentialTable();
  const double level = sampleExponential(1.0, rng);
  const double y = logDensity(x) - level;

  double L = x - rng.nextDouble() * width;
  double R = L + width;
  // The interval doubles while either end lies in the slice. An end's
  // log-density is worked out only when that test needs it: one end known
  // inside settles the test, and an end that moves drops its old value. The
  // decisions, and so the random numbers drawn, are those of evaluating
  // both ends at every step; each evaluation can cost a sum over thousands
  // of sites.
  double fL = 0, fR = 0;
  bool haveL = false, haveR = false;
  const auto inSlice = [&](bool isLeft) {
    double& f = isLeft ? fL : fR;
    bool& have = isLeft ? haveL : haveR;
    if (!have) {
      f = edgeValue(logDensity, isLeft ? L : R, isLeft, lower, upper);
      have = true;
    }
    return y < f;
  };
  const auto grows = [&] {
    if ((haveL && y < fL) || (haveR && y < fR)) return true;
    return inSlice(true) || inSlice(false);
  };
  for (int k = 0; k < kMaxDoublings && grows(); ++k) {
    if (rng.nextBoolean()) {
      L -= R - L;
      haveL = false;
    } else {
      R += R - L;
      haveR = false;
    }
  }

  double p = 0;
  for (int tried = 0;; ++tried) {
    p = rng.nextDouble() * (R - L) + L;
    if (tried == kMaxProposals) break;
    const double value = p > lower && p < upper ? logDensity(p) : -std::numeric_limits<double>::infinity();
    if (value > y) break;
    (p < x ? L : R) = p;
  }
  return clampInside(p, lower, upper);
}

double estimateSamplingWidth(const std::function<double(double)>& logDensity, double x) {
  const double h = std::min(std::fabs(x) / 2, 1e-6);
  const double above = logDensity(x + h);
  const double here = logDensity(x);
  const double below = logDensity(x - h);
  const double curvature = (above - 2 * here + below) / (h * h);
  if (curvature < 0) return std::sqrt(-1 / curvature);
  return std::fabs(x) / 10;
}

double segmentMeanLogDensity(const RatioSegment& segment, double variance, double mu) {
  double sum = 0;
  for (size_t i = 0; i < segment.count; ++i) {
    if (segment.outliers[i]) continue;
    const double d = segment.ratios[i] - mu;
    sum -= d * d / (2 * variance);
  }
  return sum;
}

double varianceLogDensity(const std::vector<RatioSegment>& segments, double variance) {
  const double halfLog = 0.5 * std::log(variance);
  double sum = 0;
  for (const RatioSegment& s : segments)
    for (size_t i = 0; i < s.count; ++i) {
      if (s.outliers[i]) continue;
      const double d = s.ratios[i] - s.mean;
      sum -= d * d / (2 * variance) + halfLog;
    }
  return sum;
}

double meanNormalDensity(const std::vector<double>& samples, double sigma, double x) {
  if (samples.empty()) return 0;
  const double logNorm = std::log(sigma) + kLogSqrtTwoPi;
  double sum = 0;
  for (double s : samples) {
    const double z = (x - s) / sigma;
    sum += std::exp(-0.5 * z * z - logNorm);
  }
  return sum / double(samples.size());
}
