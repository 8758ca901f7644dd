#pragma once
// Alignment front objects on top of the engines: the alternate-path
// alignment, which reports whether the chosen path used a step with an
// equally scored alternative, and the prefix alignment, which keeps the
// common prefix and suffix of a haplotype and its reference as matches and
// aligns only the differing middle.
#include "align/sw/sw_engine.h"

namespace SMITHWATERMAN {

class SWPairwiseAlignmentWithAlterPath {
 public:
  explicit SWPairwiseAlignmentWithAlterPath(OVERHANG_STRATEGY s) : strategy(s) {}
  // Sets alter_path_flag when the path takes a diagonal step that ties a gap
  // or any insertion; long_code_flag for gaps of 1000 bases or more (their
  // CIGAR elements keep their true lengths).
  void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
             const uint8_t* alt, int32_t alt_len, const Parameters& param);

  OVERHANG_STRATEGY strategy;
};

class SWPairwiseAlignmentPrefix {
 public:
  explicit SWPairwiseAlignmentPrefix(OVERHANG_STRATEGY s) : strategy(s) {}
  void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
             const uint8_t* alt, int32_t alt_len, const Parameters& param);

  OVERHANG_STRATEGY strategy;
  uint8_t alter_path_options[3] = {0, 0, 0};  // any set: middle through the alternate-path alignment
  uint8_t realign_flagged = 0;                // a flagged result is aligned again plainly
  uint8_t shorten_prefix = 0;                 // kept prefix shortened by the length difference

 private:
  void alignMiddle(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                   const uint8_t* alt, int32_t alt_len, const Parameters& param,
                   OVERHANG_STRATEGY s) const;
};

}  // namespace SMITHWATERMAN
