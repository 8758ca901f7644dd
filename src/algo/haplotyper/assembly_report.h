#pragma once
// What the assembling callers share around their assemblers: which of them
// a region's assembly mode and depth pick, and the debug reports of one
// region's assembly (the reads each haplotype explains, the haplotypes).
#include <cstdio>
#include <vector>

#include "assembly/assembly_result_set.h"
#include "assembly/graph/kmer_dictionary.h"
#include "genome/locus.h"

// Bit of an assembly mode: the multi-k assembler does the local assembly.
constexpr int kMultiKmerAssembly = 8;

struct AssemblerChoice {
  bool local = false;    // k-mer assembly (read-threading or multi-k)
  bool feature = false;  // feature-graph assembly
};

// Mode 0 local, 2 feature graph, 3 both; 1 and 4 local below resampleDepth,
// else the feature graph; any other mode none. mode has kMultiKmerAssembly
// cleared.
AssemblerChoice choose_assemblers(int mode, int depth, int resampleDepth);

// ref becomes the reference haplotype of extended over bases (not copied):
// one M operation over its length, flagged as the reference.
void set_reference_haplotype(Haplotype& ref, const char* bases, const Interval& extended);

// Sequences of the read list found in no haplotype; with verbose, one line
// per sequence with the haplotypes (index, offset) holding it.
int count_unmatched(const GRAPH::ReadSequenceList& list, const std::vector<Haplotype*>& haps, FILE* verbose);

// "extened active region" and the reference haplotype's events.
void report_extended_region(const Interval& extended, const Haplotype& ref);
// The read sequences each haplotype holds, the unmatched count and the
// haplotypes' read cover.
void report_read_matches(const GRAPH::ReadSequenceList& list, const std::vector<Haplotype*>& haps,
                         const Haplotype& ref);
// "haplotype after assembleReads" and each haplotype's events, reference
// first, then by score.
void report_assembled_haplotypes(const std::vector<Haplotype*>& haps, const Haplotype& ref);
