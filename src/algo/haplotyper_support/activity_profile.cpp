#include "algo/haplotyper_support/activity_profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

ActivityProfile::ActivityProfile(int maxFilterSize, double sigma, double minKernelValue) {
  if (maxFilterSize <= 0) return;
  std::vector<double> full = buildKernel(maxFilterSize, sigma);
  int size = maxFilterSize;
  for (int i = maxFilterSize; i >= 0; --i) {
    if (full[i] >= minKernelValue) {
      size = i;
      break;
    }
  }
  kernel = buildKernel(size, sigma);
}

std::vector<double> ActivityProfile::buildKernel(int size, double sigma) {
  std::vector<double> k(size + 1);
  for (int j = 0; j <= size; ++j)
    k[j] = std::exp(-double(j) * j / (2 * sigma * sigma)) / (sigma * 2.5066282746310002);
  double sum = k[0];
  for (int j = 1; j <= size; ++j) sum += 2 * k[j];
  for (double& v : k) v /= sum;
  return k;
}

unsigned ActivityProfile::maxPropagationDistance() const {
  return static_cast<unsigned>(limit) + (kernel.empty() ? 0u : static_cast<unsigned>(kernel.size() - 1));
}

unsigned ActivityProfile::maxReach() const {
  const unsigned taps = kernel.empty() ? 0u : static_cast<unsigned>(kernel.size() - 1);
  return (spread ? maxPropagationDistance() : static_cast<unsigned>(limit)) + taps;
}

uint64_t ActivityProfile::shardLookback(unsigned maxRegionSize, unsigned padding, unsigned depthWindow) const {
  // Each cut needs the activity of the positions within the profile's reach.
  constexpr uint64_t kChainRegions = 3;
  return kChainRegions * maxRegionSize + std::max({maxReach(), padding, depthWindow / 2 + 1});
}

void ActivityProfile::reset(unsigned s) {
  profile.clear();
  start = s;
  last = 0;
  stable = 0;
}

void ActivityProfile::add(unsigned pos, double p) {
  // Only evidence counts: nothing at or below zero is ever stored.
  if (!(p > 0)) return;
  // Settled positions may already be in a region handed out: probability
  // that would still reach them (the kernel's tail on a spread extent
  // reaches past the propagation distance) is lost, as below the start,
  // rather than opening a region over one already cut.
  const int64_t floor = std::max(start, stable);
  if (kernel.empty()) {
    if (pos >= floor) profile[pos] += p;
    return;
  }
  const int64_t k = static_cast<int64_t>(kernel.size()) - 1;
  // Taps that would land below the start are lost, not folded back.
  int64_t from = std::max<int64_t>(-k, floor - int64_t(pos));
  for (int64_t i = from; i <= k; ++i) {
    int64_t at = int64_t(pos) + i;
    if (at > int64_t(UINT32_MAX)) break;
    profile[static_cast<uint32_t>(at)] += p * kernel[static_cast<size_t>(i < 0 ? -i : i)];
  }
}

void ActivityProfile::settle(unsigned end) {
  last = end;
  unsigned d = maxPropagationDistance();
  stable = end < d ? 0 : end - d;
}

void ActivityProfile::addRange(unsigned first, unsigned end, const double* p) {
  for (unsigned q = first; q < end; ++q)
    if (p[q - first] > 0) add(q, p[q - first]);
  settle(end);
}

void ActivityProfile::addRangeWithExtents(unsigned first, unsigned end, const double* p, const int* extents) {
  const unsigned d = maxPropagationDistance();
  for (unsigned q = first; q < end; ++q) {
    double v = p[q - first];
    if (!(v > 0)) continue;
    int e = extents ? extents[q - first] : 0;
    if (e <= 0) {
      add(q, v);
      continue;
    }
    unsigned s = std::min<unsigned>(static_cast<unsigned>(e), spread ? d : static_cast<unsigned>(limit));
    for (uint64_t r = q - std::min(s, q); r <= uint64_t(q) + s; ++r) add(static_cast<unsigned>(r), v);
  }
  settle(end);
}

bool ActivityProfile::popRegion(unsigned& regionStart, unsigned& regionEnd, unsigned minSize, unsigned maxSize) {
  const uint32_t s = stable;
  if (s <= maxSize) {
    regionStart = regionEnd = 0;
    return false;
  }
  regionStart = regionEnd = s;
  auto it = profile.begin();
  while (it != profile.end() && it->first < s) {
    if (it->second > threshold) {
      regionStart = it->first;
      break;
    }
    it = profile.erase(it);
  }
  if (regionStart == s) return false;
  const uint64_t full = uint64_t(regionStart) + maxSize;
  if (full > s) {
    // The run could still grow into positions that are not settled.
    regionEnd = regionStart;
    return false;
  }

  auto prob = [&](uint64_t x) {
    if (x < regionStart) return 0.0;
    auto f = profile.find(static_cast<uint32_t>(x));
    return f == profile.end() ? 0.0 : f->second;
  };
  uint64_t cut = 0;
  double lowest = DBL_MAX;
  auto consider = [&](uint64_t x, double px) {
    if (x < uint64_t(regionStart) + minSize) return;
    double m = prob(x - 1);
    if (prob(x - 2) > m && m <= px && m <= lowest) {
      cut = x;
      lowest = m;
    }
  };
  // it is at regionStart; walk the consecutive entries after it.
  uint64_t x = uint64_t(regionStart) + 1;
  ++it;
  for (; x < full; ++x, ++it) {
    if (it == profile.end() || it->first != x || !(it->second > threshold)) {
      regionEnd = static_cast<unsigned>(x);
      break;
    }
    consider(x, it->second);
  }
  if (x == full) {
    if (cut != 0 && it != profile.end() && it->first == x) consider(x, it->second);
    regionEnd = static_cast<unsigned>(cut != 0 ? cut : full);
  }
  profile.erase(profile.begin(), profile.lower_bound(regionEnd));
  return true;
}

void ActivityProfile::finalize(unsigned end) {
  last = std::min(end, last);
  profile.erase(profile.lower_bound(last), profile.end());
  stable = UINT32_MAX;
}
