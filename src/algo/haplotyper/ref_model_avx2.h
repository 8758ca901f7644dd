#pragma once
// The shifted-sums lanes of the indel marks in one AVX2 register: sixteen
// 16-bit running sums for the read shifted by 0..15 bases and sixteen for
// the reference, as ref_model.cpp's SSE2 lanes keep them in two registers
// each. Called only where the CPU has AVX2.
#include <cstdint>

// The loop from position L - 1 down, as far as the positions are settled:
// writes the marks of the positions [t, n) it passes, and returns t, the
// position where every shifted lane of both exceeds whole, with *unshifted
// the unshifted lane's sum there; -1 when none is. The quality sum of the
// read fits in 16 bits. Arguments as ShiftSums::run takes them.
int shift_marks16_avx2(const uint8_t* B, const uint8_t* Q, const uint8_t* R, int L, int refLen, int maxIndel, int n,
                       int whole, int* out, int* unshifted);

// Adds to each of sixteen positions' three diploid sums, from to on, the row
// at rows + off[k]: four doubles, the last one padding that is read but not
// added.
void add_rows16_avx2(const uint16_t* off, const double* rows, double* to);
