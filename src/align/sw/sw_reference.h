#pragma once
// The plain full-matrix engine: the definition of every alignment and the
// yardstick of the faster engines.
#include <memory>
#include <vector>

#include "align/sw/sw_engine.h"

namespace SMITHWATERMAN {

class SWEngineOrig : public SWEngine {
 public:
  std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineOrig>(); }
  void alignPair(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                 const uint8_t* alt, int32_t alt_len, const Parameters& param,
                 OVERHANG_STRATEGY strategy) override;
  void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len,
                    const Parameters& param, OVERHANG_STRATEGY strategy) override;
  void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
             int32_t split_hint) override;

  // Fill H and T ((n + 1) x (m + 1) cells, row-major by reference row).
  // T: 0 diagonal, k > 0 deletion of k, -k insertion of k.
  static void calculateMatrix(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                              std::vector<int32_t>& H, std::vector<int32_t>& T,
                              const Parameters& param, OVERHANG_STRATEGY strategy);
  // As calculateMatrix without borders, scores raised to 0 (local alignment).
  static void calculateMatrixWithCutoff(const uint8_t* ref, int32_t n, const uint8_t* alt,
                                        int32_t m, std::vector<int32_t>& H,
                                        std::vector<int32_t>& T, const Parameters& param,
                                        OVERHANG_STRATEGY strategy);

 private:
  const uint8_t* ref_ = nullptr;
  int32_t ref_len_ = 0;
  const Parameters* param_ = nullptr;
  OVERHANG_STRATEGY strategy_ = OVERHANG_CLIP;
};

// Input capture ("swcap"): alignments written to standard output.
namespace capture {
bool active();
void writeReference(const uint8_t* ref, int32_t ref_len, const Parameters& param,
                    OVERHANG_STRATEGY strategy, int32_t alt_len);
void writeAlignment(const uint8_t* alt, int32_t alt_len, const SWPairwiseAlignmentResult& result);
}  // namespace capture

}  // namespace SMITHWATERMAN
