#pragma once
// Strand-bias arithmetic of a 2x2 table {ref-fwd, ref-rev, alt-fwd, alt-rev}:
// Fisher's exact test and the symmetric odds ratio. The callers' annotations
// and the genotype-model features both read these numbers, so they share one
// implementation to keep every FS and SOR bit-identical.
#include <cstdint>

// Fisher's exact test of the table; a table of more than 2 x cap reads is
// first scaled to cap (cells truncated). Tables whose probability is at most
// p0 * (1 + 1e-10) count as extreme. The table is changed in place. The
// result is at most 1.
double fisherExactTest(int32_t cap, int32_t* table, bool oneSided);
// Natural-log symmetric odds ratio of the same table, with pseudocounts.
double symmetricOddsRatio(const int32_t* table);
