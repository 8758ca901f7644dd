/*
 * Ranks haplotypes by comparing scores as whole millionths, so doubles that differ by less than
 * that can tie and fall through to length and bases.
 */
#include "assembly/feature/haplotype_order.h"

#include <cmath>
#include <cstring>
#include <limits>

int64_t haplotype_scaled_score(double score) {
  if (std::isnan(score)) return std::numeric_limits<int64_t>::min();
  // Scores 12 and 12.0000004 both become 12000000.
  const double scaled = std::trunc(score * 1000000.0);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (scaled <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(scaled);
}

bool haplotype_less(const Haplotype* a, const Haplotype* b) {
  if (a->isRef != b->isRef) return a->isRef;
  const int64_t sa = haplotype_scaled_score(a->score), sb = haplotype_scaled_score(b->score);
  if (sa != sb) return sa > sb;
  if (a == b) return false;
  if (a->len != b->len) return a->len < b->len;
  if (a->bases == b->bases || a->len == 0) return false;
  // Lengths are equal and non-zero by now, so one length bounds both buffers.
  return std::memcmp(a->bases, b->bases, a->len) < 0;
}
