#pragma once
// Univariate slice sampling for the copy-number models: one new value of a
// parameter from its conditional log-density, by interval doubling and
// shrinkage, every random number taken from the caller's seeded generator
// in a fixed order so that a run repeats exactly. Also the width estimate
// from the log-density's curvature, the exponential draw the slice level
// takes, and the densities the models bind as callbacks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/math/java_random.h"

// The cumulative probabilities q_1, q_2, ... of the exponential sampler:
// q_i = sum over k = 1..i of (ln 2)^k / k!, up to the first not below 1
// (16 entries, q_16 exactly 1.0). Filled on first use; main thread only.
extern std::vector<double> exponentialQTable;
void initExponentialTable();

// An exponential variate of the given mean (Ahrens and Dieter's algorithm
// SA): one draw when the first lands on the first rung, more otherwise.
double sampleExponential(double mean, JavaUtil::Random& rng);

// One new value from logDensity on the open interval (lower, upper),
// starting at x0 (moved 1e-10 inside the bounds) with interval width
// width: at most 16 doublings and 100 evaluated proposals, the 101st taken
// unevaluated. Draws, in order: the exponential level, the interval's
// offset, one coin per doubling, one double per proposal. An end of the
// interval is evaluated only when the doubling test needs its value.
double sliceSample(JavaUtil::Random& rng, const std::function<double(double)>& logDensity, double lower,
                   double upper, double x0, double width);

// A sampling width at x: the standard deviation of the Gaussian with the
// log-density's curvature there (three evaluations at x + h, x, x - h,
// h = min(|x| / 2, 1e-6)); |x| / 10 where the curvature is not negative.
double estimateSamplingWidth(const std::function<double(double)>& logDensity, double x);

// One segment's log2 ratios with their outlier flags (non-zero: an
// outlier, left out of every density) and its current mean: what the
// copy-ratio densities read of the model's state.
struct RatioSegment {
  const double* ratios = nullptr;
  const uint8_t* outliers = nullptr;
  size_t count = 0;
  double mean = 0;
};

// Sum over the segment's non-outlier ratios r of -(r - mu)^2 / (2 variance).
double segmentMeanLogDensity(const RatioSegment& segment, double variance, double mu);
// Sum over every segment's non-outlier ratios of
// -[(r - mean)^2 / (2 variance) + ln(variance) / 2].
double varianceLogDensity(const std::vector<RatioSegment>& segments, double variance);
// The Gaussian kernel density estimate of the samples at x with bandwidth
// sigma; 0 without samples.
double meanNormalDensity(const std::vector<double>& samples, double sigma, double x);
