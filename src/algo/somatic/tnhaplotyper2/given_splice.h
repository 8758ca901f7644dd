#pragma once
// Given alleles spliced into the first haplotypes a region's k-mer assembly
// found, so that an allele no read supports well enough to be assembled is
// still genotyped.
#include <memory>
#include <vector>

#include "algo/haplotyper/haplotyper_types.h"
#include "assembly/assembly_result_set.h"

// The haplotype h would become with ref.len bases from n replaced by alt:
// its bases, its CIGAR with the indel split into the element that holds
// base n, h's location, score 0. Null when the length changes and base n
// lies inside an insertion of h, when the element holding n ends too soon
// for the indel (nothing of it would follow), or when no element holds n.
std::unique_ptr<Haplotype> splice_allele(const Haplotype& h, int n, const Allele& ref, const Allele& alt);

// Splices every given allele (ascending position, stored order) that no
// haplotype of set already carries into each of the set's first five
// haplotypes that spans it with no event of its own overlapping it, then
// adds the new haplotypes to set. reference is the region's reference
// haplotype, mnpDistance joins mismatches into one event as in the calling.
void splice_given_alleles(AssemblyResultSet& set, const Haplotype& reference, const qm::VarMap& given,
                          int mnpDistance);
