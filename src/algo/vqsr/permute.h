#pragma once
// Reordering helpers of the training driver, with draws from the run's
// seeded generator so that a seed fixes every order.
#include <iterator>
#include <utility>
#include <vector>

#include "base/math/java_random.h"

// Shuffles [first, last): element i (from 1 on) changes places with a
// random j in [0, i].
template <class It>
void randomShuffle(It first, It last, JavaUtil::Random& rng) {
  const long n = static_cast<long>(std::distance(first, last));
  for (long i = 1; i < n; ++i) {
    const long j = static_cast<int>(rng.nextDouble() * static_cast<double>(i + 1)) % static_cast<int>(i + 1);
    if (j != i) std::iter_swap(first + i, first + j);
  }
}

// The new element i is the old element order[i].
template <class T>
void permute(std::vector<T>& v, const std::vector<int>& order) {
  std::vector<T> out;
  out.reserve(order.size());
  for (int k : order) out.push_back(v[static_cast<size_t>(k)]);
  v.swap(out);
}
