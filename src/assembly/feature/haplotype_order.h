#pragma once
// The order in which the germline callers rank candidate haplotypes: the
// reference first, then better supported, then shorter, then by bases.
#include <cstdint>

#include "assembly/haplotype.h"

// A score in millionths, truncated toward zero. Held in 64 bits so that read
// counts above 2147 (high-depth regions) still rank by their support; values
// beyond the 64-bit range saturate and NaN ranks lowest.
int64_t haplotype_scaled_score(double score);

// True when a goes before b. A strict weak order, usable with stable_sort.
bool haplotype_less(const Haplotype* a, const Haplotype* b);
