#pragma once
// Brent's derivative-free search for an extremum of a function of one
// variable inside a bracket: golden-section steps, parabolic ones where the
// three best points allow. The model fits (contamination, minor allele
// fractions, the somatic filters, the copy-number models) build one with
// their own budget and call it with a closure; nearly all maximise a
// log-likelihood.
#include <cstdint>
#include <functional>
#include <utility>

class BrentOptimizer {
 public:
  // maxIterations: evaluations after the first at which the search stops
  // (below 1: only the tolerance stops it). The tolerance at a point x is
  // relativeThreshold * |x| + absoluteThreshold.
  BrentOptimizer(int32_t maxIterations, double relativeThreshold, double absoluteThreshold)
      : maxIterations(maxIterations), relativeThreshold(relativeThreshold), absoluteThreshold(absoluteThreshold) {}
  virtual ~BrentOptimizer() = default;

  // (point, f(point)) of the best point seen, searching between lo and hi
  // (either order) from start. The value is f's own, also when maximising.
  // An empty f throws std::bad_function_call before any evaluation. The
  // object is only read, so one may serve many threads at once.
  std::pair<double, double> optimize(const std::function<double(double)>& f, bool minimize, double lo, double hi,
                                     double start) const;

  int32_t maxIterations;
  double relativeThreshold;
  double absoluteThreshold;
};

// Whether two doubles lie within one unit in the last place of each other,
// counted on their bit patterns across the sign (+0 and -0 are equal). NaN
// is not special-cased.
bool within_one_ulp(double x, double y);
