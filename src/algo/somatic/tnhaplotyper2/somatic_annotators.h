#pragma once
// TNhaplotyper2's own annotators count reads by the allele each supports,
// which genotyping decides once per site and hands over in a
// SomaticAnnotationContext. Their builders serve only TNhaplotyper2, ahead
// of the general annotators of the same IDs (DP, AD, F1R2, F2R1,
// SA_POST_PROB, SA_MAP_AF, MBQ, MPOS, MFRL, MMQ, AS_SB_TABLE, SB).
#include <cstdint>
#include <utility>
#include <vector>

#include "algo/calling/annotator.h"

class SomaticAnnotationContext : public AnnotationContext {
 public:
  int32_t tumorIndex = -1;
  int32_t normalIndex = -1;
  // Per clip: the allele it supports (-1 none, 0 REF, i the i-th ALT) and
  // the read offset of the site (negated inside a deletion of the read,
  // kNotCovered when the read does not reach it). Per allele: supporters.
  std::vector<int> supported;
  std::vector<int> readPosition;
  std::vector<int> supportCount;

  static constexpr int kNotCovered = -9999;
};

// A read supports an allele when its margin exceeds this.
constexpr double kSupportMargin = 0.2;

// The allele a likelihood row (REF first, nAlt + 1 values) favours, with
// its margin over the runner-up among REF and the ALTs of non-zero length;
// -1 for a row whose first value is NaN. An ALT not more than the margin
// above REF gives REF with a margin of REF less that ALT (zero or less).
std::pair<int, double> supportedAllele(const double* row, const std::vector<Allele>& alts);

// Nodes and weights of the n-point Gauss-Legendre rule on [-1, 1] for
// n = 1..100, computed once per order and thread.
struct GaussLegendreRule {
  std::vector<double> x, w;
};
const GaussLegendreRule& gaussLegendre(int n);
