#pragma once
// Candidate haplotypes of an active region without a k-mer graph: the
// alleles the reads show (features), linked per read (scaffolds), grouped
// into compatible colours, each colour spliced into the reference window.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "assembly/assembly_result_set.h"
#include "assembly/feature/feature_set.h"
#include "assembly/feature/scaffold.h"
#include "assembly/haplotype.h"
#include "genome/locus.h"
#include "reads/read_clip.h"

class FeatureGraphAssembler {
 public:
  using Param = FeatureGraphParam;
  // Debug flag 4: detailed diagnostics; any non-zero value: colour coverage.
  static constexpr int32_t kDebugDetail = 4;

  // Per region outcome of testRegion: all regions, without features, with
  // more than two alleles at a feature, with conflicting scaffolds, passing.
  using Counters = std::array<int64_t, 5>;
  enum Outcome { ALL = 0, NO_FEATURE = 1, MULTI_ALLELE = 2, CONFLICT = 3, PASS = 4 };

  FeatureGraphAssembler(const Param* param, int32_t debug) : param_(param), debug_(debug) {}
  virtual ~FeatureGraphAssembler() = default;

  // Adds the reference haplotype ref (bases covering exactly its location)
  // and the candidates to out, the reference first, then in haplotype_less
  // order. Keeps no state: the object can serve region after region.
  void assemble(const Haplotype& ref, const std::vector<ReadClip>& reads, AssemblyResultSet& out) const;

  // Diagnostic check whether the reads of a region fit two haplotypes: adds
  // 1, the region's length and its summed depth to the outcome's counter and
  // to ALL of regions, bases and depth; failing regions are appended.
  void testRegion(const Haplotype& ref, const std::vector<ReadClip>& reads, Counters& regions, Counters& bases,
                  Counters& depth, std::vector<Interval>& failing) const;

  // Where the diagnostics go; standard error unless a test redirects them.
  void setDiagnostics(FILE* out) { diag_ = out; }

 private:
  const Param* param_;  // the caller's
  int32_t debug_;
  FILE* diag_ = stderr;
};

// The reference window with the multi-allele features' scaffold alleles
// (-1 keeps the reference base) and every single feature spliced in; its
// CIGAR is realigned to the window when normalize is set and that succeeds.
std::unique_ptr<Haplotype> createHaplotype(const std::vector<LocusFeatureSet>& multi, const FeatureSetScaffold& s,
                                           const std::vector<LocusFeatureSet>& singles, const Interval& interval,
                                           const uint8_t* ref, bool normalize);
