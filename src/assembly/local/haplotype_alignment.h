#pragma once
// Placement of the multi-k-mer assembler's candidates on the reference:
// complete candidates span the reference window, dangling ones start or
// end inside it and are completed, realigned with soft clips, or aligned
// through a haplotype already placed.
#include <vector>

#include "assembly/assembly_result_set.h"
#include "assembly/local/kmer_path_graph.h"

// Completes the dangling candidates from the reference (or, with
// realignDanglingEnds, adds them with soft clips) and aligns the rest to
// the reference in one batch.
void computeCigar(std::vector<HaplotypeInfo>& candidates, AssemblyResultSet& resultSet, const Haplotype& refHaplotype,
                  int debugFlags, bool realignDanglingEnds, int kmerSize);
// Places the candidates one at a time, each through the placed haplotype
// (or the reference) it aligns best to. The set must hold only the
// reference on entry.
void computeCigarIterative(std::vector<HaplotypeInfo>& candidates, AssemblyResultSet& resultSet,
                           const Haplotype& refHaplotype, int debugFlags);
// Rewrites hap's CIGAR and location from a base-by-base comparison with the
// reference: differences between exact matches become the smallest M/I/D
// form, leading ones a soft clip (the start moves to the first match) and
// trailing ones a soft clip.
void normalizeHapCigar(const Haplotype& refHaplotype, Haplotype& hap);
