#pragma once
// What every evaluator does with its counters: create them in an empty slot
// on first use, read them back from a slot, and divide without dividing by 0.
#include <memory>

#include "algo/vcmetrics/variant_evaluator.h"

namespace vceval {

// x / y with a zero y counted as 1.
inline double ratio(double x, double y) { return x / (y == 0 ? 1 : y); }

template <class C>
C& counters(std::unique_ptr<VariantEvaluator::Evaluation>& slot) {
  if (!slot) slot = std::make_unique<C>();
  return static_cast<C&>(*slot);
}

template <class C>
const C& as(const VariantEvaluator::Evaluation& e) {
  return static_cast<const C&>(e);
}

}  // namespace vceval
