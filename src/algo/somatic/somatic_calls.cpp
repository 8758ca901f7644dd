/*
 * Turns LOD margins and read counts into the numbers written on somatic records, and stamps a
 * region's event distances and filters onto them. The functions keep no state; the last two modify
 * the records passed in.
 */
#include "algo/somatic/somatic_calls.h"

#include <algorithm>
#include <cmath>

#include "base/math/fisher_exact.h"

namespace somatic_calls {

namespace {

// log10(10^x + 10^y), exact.
double log10_add(double x, double y) {
  // Factoring out the larger exponent keeps the power at or below 1, so it cannot overflow. An
  // infinite hi returns early because two equal infinities would make lo - hi NaN.
  const double hi = std::max(x, y), lo = std::min(x, y);
  if (std::isinf(hi)) return hi;
  return hi + std::log1p(std::pow(10.0, lo - hi)) / std::log(10.0);
}

constexpr int32_t kFisherCap = 2000;

}  // namespace

double somatic_qual(double tumorMargin, double normalMargin, bool withNormal) {
  // QUAL = 10 log10(1 + 1/(a + b)) = 10 log10(1 + 10^-s), s = log10(a + b).
  const double s = withNormal ? log10_add(-tumorMargin, -normalMargin) : -tumorMargin;
  // Margins of 3 and 3 give s = log10(0.002) = -2.70 and a QUAL of about 27.0; a tumor margin of 0
  // without a normal gives 3.01.
  const double qual = 10.0 * log10_add(0.0, -s);
  // q never exceeds 1; rounding must not print a negative zero.
  return qual > 0 ? qual : 0.0;
}

double depth_fisher_pv(int32_t tumorDepth, int32_t normalDepth, int32_t tumorAlt, int32_t normalAlt) {
  int32_t table[4] = {tumorDepth, normalDepth, tumorAlt, normalAlt};
  return fisherExactTest(kFisherCap, table, false);
}

// Records must be in ascending POS on one contig, or distances turn negative. Positions 100, 110,
// 150 give maxEd 50 and MIN_ED 10, 10, 10 by FirstPair or 10, 10, 40 by Nearest.
std::vector<int32_t> add_event_counts(std::vector<VCFRecord>& records, MinEventDistance rule, int32_t& maxEd) {
  const size_t n = records.size();
  std::vector<int32_t> minEd(n, 0);
  maxEd = 0;
  if (n == 0) return minEd;
  if (n > 1) maxEd = records[n - 1].pos - records[0].pos;
  for (size_t i = 0; i < n; ++i) {
    VCFRecord& rec = records[i];
    rec.addInfoInt("ECNT", static_cast<int>(n));
    if (n == 1) {
      rec.addInfo("MIN_ED", "%s", ".");
      rec.addInfo("MAX_ED", "%s", ".");
      continue;
    }
    if (rule == MinEventDistance::FirstPair) {
      minEd[i] = records[1].pos - records[0].pos;
    } else {
      // The first record has no left neighbour and takes the right one, which exists because n is
      // at least 2 here.
      int32_t d = i > 0 ? rec.pos - records[i - 1].pos : records[i + 1].pos - rec.pos;
      if (i > 0 && i + 1 < n) d = std::min(d, records[i + 1].pos - rec.pos);
      minEd[i] = d;
    }
    rec.addInfoInt("MIN_ED", minEd[i]);
    rec.addInfoInt("MAX_ED", maxEd);
  }
  return minEd;
}

void set_filters(VCFRecord& record, const std::set<std::string>& collected) {
  record.filters.insert(collected.begin(), collected.end());
  if (record.filters.empty()) record.filters.insert("PASS");
}

}  // namespace somatic_calls
