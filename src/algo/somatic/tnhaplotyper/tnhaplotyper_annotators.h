#pragma once
// TNhaplotyper's own annotators: allele depths, base-quality sums,
// pair-orientation counts, read positions, per-sample rank sums and tandem
// repeats, computed from a region's read clips and their read x allele
// likelihoods. Their builders serve only TNhaplotyper; four of them hand
// values back to the caller's site filters through the context.
#include <cstdint>
#include <string>
#include <vector>

#include "algo/calling/annotator.h"

class AnnotationContextTNnovo : public AnnotationContext {
 public:
  // The event an alternate allele came from, extended to the common span.
  struct AlleleEvent {
    Allele ref;
    Allele alt;
    int32_t count = 0;
  };

  int32_t normalIndex = -1;  // -1 without a normal
  int32_t tumorIndex = 0;
  Allele longestRef;  // the position's longest reference allele
  std::vector<AlleleEvent> events;  // one per alternate allele
  const std::vector<int32_t>* clipstatus = nullptr;
  int32_t usableMask = 128;  // a clip is usable when its status has these bits
  int32_t calledAllele = 0;  // its likelihood column is calledAllele + 1

  // Handed back by the annotators.
  mutable int32_t normalAltQualSum = 0;
  mutable int32_t normalAltCount = 0;
  mutable double medianLeftOffset = 0, medianRightOffset = 0, madLeftOffset = 0, madRightOffset = 0;
  mutable int32_t repeatUnitLength = 0;
  mutable std::string repeatUnit;
  mutable int32_t refRepeatCount = 0, altRepeatCount = 0;
};

// The header tables of the six annotators, in registration order. The
// tumor-normal callers that annotate with annotators of these names share
// them, so their lines read the same.
extern const AnnotationHeaderLine kTNPositionInReadLines[];
extern const AnnotationHeaderLine kTNOxoGReadCountsLines[];
extern const AnnotationHeaderLine kTNRankSumPerSampleLines[];
extern const AnnotationHeaderLine kTNBaseQualSumLines[];
extern const AnnotationHeaderLine kTNDepthPerAlleleLines[];
extern const AnnotationHeaderLine kTNTandemRepeatLines[];

// Process-wide debug switches; once on they stay on.
void tn_annotator_debug_on(bool ad, bool qss, bool position);

// The unit of a tandem repeat in s: the shortest k dividing n = |s| with
// s[i] == s[i + k] throughout, n itself when there is none.
size_t tandem_unit_length(const char* s, size_t n);
