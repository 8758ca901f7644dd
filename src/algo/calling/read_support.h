#pragma once
// What the read-based annotators ask of one read at a site: which allele
// its likelihood row supports, and which of its bases stands at the site.
#include <cstddef>
#include <vector>

#include "genome/locus.h"
#include "vcf/vcf_record.h"

class Read;

// The column of the highest value of a likelihood row (ties keep the lower
// column), with gap = best - second best. With retainedOnly, columns of
// dropped ALTs take no part; otherwise they do, and may win.
int best_allele_column(const double* row, size_t cols, const std::vector<Allele>& alts, bool retainedOnly,
                       double& gap);

// The integer median of values (reordered): the middle one of an odd
// count, the mean of the two middle ones rounded up of an even count; 0
// when empty. Long lists of small non-negative values are counted into a
// histogram instead of being sorted.
int medianOf(std::vector<int>& values);

// The read offset of the base at pos, over blocks of the given mask inside
// the read's fragment span (adapter read-through is no evidence), or -1.
// When deletions are in the mask, a site inside one takes the base after it.
int fragment_offset_at(const Read& read, Locus pos, int mask);
