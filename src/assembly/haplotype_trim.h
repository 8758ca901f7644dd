#pragma once
// Cutting haplotypes down to a reference window: the CIGAR cut and the
// haplotype cut that the active-region trimmer ends with.
#include <memory>
#include <vector>

#include "assembly/haplotype.h"

// The elements of cigar over reference positions [start, end), counted from
// the haplotype's first aligned reference base, into out; alnStart and
// alnEnd receive the haplotype positions where that part begins and ends.
// An insertion right at start is kept, one right at end is not.
void trimCigar(const Cigar& cigar, int start, int end, Cigar& out, int& alnStart, int& alnEnd);

// Appends to out every haplotype cut to region, in length-then-bases order,
// the first of equal results kept. A haplotype outside region, or whose cut
// would begin or end with an indel, is left out.
void trimHaplotypes(const GenomeLoc& region, const std::vector<Haplotype*>& haplotypes,
                    std::vector<std::unique_ptr<Haplotype>>& out);
