#pragma once
// Helpers shared by the engines (not part of the callers' interface).
#include <cstdint>

#include "algo/sw/sw_engine.h"

namespace SMITHWATERMAN {

// Base codes: A/a 0, C/c 1, G/g 2, T/t 3, any other byte 4.
const uint8_t* baseCodeTable();

// Emits an element while building a CIGAR backwards: nothing for length 0,
// merged into the last element when that has the same operation.
void cigarPush(Cigar& cigar, uint32_t op, uint32_t len);
void cigarReverse(Cigar& cigar);

// Initial value of a gap that has not been opened yet.
constexpr int32_t kGapNone = -(1 << 30);

}  // namespace SMITHWATERMAN
