#pragma once
// What the assembling callers share around their assemblers: which of them
// a region's assembly mode and depth pick, and the debug reports of one
// region's assembly (the reads each haplotype explains, the haplotypes).
#include <cstdio>
#include <functional>
#include <vector>

#include "assembly/assembly_result_set.h"
#include "assembly/graph/kmer_dictionary.h"
#include "assembly/feature/feature_set.h"
#include "genome/locus.h"
#include "reads/read_clip.h"

class HCLocalAssembler;
class Trimmer;
class Logger;
class MultiKmerAssembler;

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

// Deletes the haplotypes of list when it goes out of scope.
struct HaplotypeListOwner {
  std::vector<const Haplotype*>& list;
  ~HaplotypeListOwner();
};

// The trimmer's cut of region (extension 100) over the result set's
// haplotypes: trimmed and extended take the region's contig, haplotypes the
// trimmed haplotypes (owned by the caller); false, all untouched, when the
// set has no reference or the trimmer finds nothing to call.
bool trim_assembled_region(const Trimmer& trimmer, const Interval& region, const AssemblyResultSet& set, FILE* dbg,
                           Interval& trimmed, Interval& extended, std::vector<const Haplotype*>& haplotypes);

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

// How a caller runs its assemblers over one region: the mode and depth pick
// them (choose_assemblers), the hooks set each k-mer assembler up, and
// afterLocal sees the result set after the k-mer assembly (given alleles
// are spliced in there).
struct RegionAssembly {
  const Logger* log = nullptr;
  int mode = 1;  // with kMultiKmerAssembly
  int resampleDepth = 0;
  const std::vector<int>* kmerSizes = nullptr;  // none: no k-mer assembly
  const FeatureGraphParam* fg = nullptr;
  int debugFlags = 0;  // bit 4: the assembly reports
  // "after local assembler" and the reads each haplotype holds.
  bool reportReadMatches = false;
  std::function<void(HCLocalAssembler&)> setUpReadThreading;
  std::function<void(MultiKmerAssembler&)> setUpMultiKmer;
  std::function<void(AssemblyResultSet&)> afterLocal;
  // Given-alleles mode: the k-mer assembly alone runs (the mode-4 fallback
  // still applies) and these haplotypes join its read list.
  const std::vector<Haplotype*>* givenAlleles = nullptr;
};

// The somatic callers' k-mer assemblers: the read-threading one keeps
// dangling branches of any length; the multi-k one takes indels of up to
// 100 bases, keeps 128 haplotypes, gives up above 500 non-path vertices,
// wants depth 10, keeps its default model and places the candidates one at
// a time, each through the placed haplotype it aligns best to.
void somatic_read_threading(HCLocalAssembler& hc, int minBaseQuality, int pruneFactor);
void somatic_multi_kmer(MultiKmerAssembler& mk, int minBaseQuality, int pruneFactor);

// The haplotypes of the padded region from its clips into out, with the
// debug reports of bit 4: "extened active region", the choice, the count
// after each assembler and the haplotypes. Mode 4 alone assembles again by
// the feature graph when the k-mer assembly gave at most one haplotype.
void assemble_region(const RegionAssembly& how, const Interval& region, const Haplotype& reference,
                     std::vector<ReadClip>& clips, int depth, AssemblyResultSet& out);
