#pragma once
// Helpers shared by the engines (not part of the callers' interface).
#include <cstdint>
#include <vector>

#include "algo/sw/sw_engine.h"

namespace SMITHWATERMAN {

// Base codes: A/a 0, C/c 1, G/g 2, T/t 3, any other byte 4.
const uint8_t* baseCodeTable();

// Emits an element while building a CIGAR backwards: nothing for length 0,
// merged into the last element when that has the same operation.
void cigarPush(Cigar& cigar, uint32_t op, uint32_t len);
void cigarReverse(Cigar& cigar);

// Refuses an empty reference or alternate (InvalidArgument).
void requireSequences(int32_t ref_len, int32_t alt_len);

// Initial value of a gap that has not been opened yet.
constexpr int32_t kGapNone = -(1 << 30);

// Full-matrix fill of the reference engine (H and T row-major by reference
// row). With alter_marks, every cell whose step has an equally scored
// alternative (a diagonal step that ties the best gap) or is an insertion is
// marked there; the marks live apart from T so that gap lengths of any size
// stay exact.
void fillMatrix(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                std::vector<int32_t>& H, std::vector<int32_t>& T, const Parameters& p,
                bool borders, bool cutoff, std::vector<uint8_t>* alter_marks);

// Gap steps of at least this length set long_code_flag.
constexpr int32_t kLongGap = 1000;

struct MatrixEnd {
  int32_t score, i, j;
};
// The end cell of a filled matrix for a strategy.
MatrixEnd chooseMatrixEnd(const std::vector<int32_t>& H, int32_t n, int32_t m,
                          OVERHANG_STRATEGY s);

}  // namespace SMITHWATERMAN
