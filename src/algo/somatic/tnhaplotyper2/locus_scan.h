#pragma once
// The active-locus scan of the somatic caller over one step of reference
// positions: every read's evidence of a non-reference allele per position,
// kept apart for the tumour and the normal, the tumour's log-odds of a real
// alternate allele, and the rules that mark a locus inactive (too little
// tumour evidence, the normal shows the same allele, a common germline site
// in a tumour-only run, a panel-of-normals site).
#include <cstdint>
#include <cstdio>
#include <list>
#include <vector>

#include "genome/locus.h"
#include "vcf/vcf_cache.h"

class Read;
struct DebugLocations;

// Allele codes: A, C, G, T (either case) 0..3, any other base 4, and 5 for
// insertion, deletion and soft-clip evidence.
constexpr int kIndelCode = 5;
constexpr int kNumAlleleCodes = 6;

// Why a locus is not active; it is active when the low byte is 0.
enum LocusFlag : int32_t {
  kLowTumorLod = 4,
  kNoTumorRead = 8,
  kNormalEvidence = 0x10,
  kGermlineSite = 0x20,
  kPonSite = 0x40,
  // dbgloc marks, no part of activity.
  kDebugMark = 0x100,
  kDebugPileupMark = 0x200,
};

// dbgloc levels that mark positions of a step, and the one that prints the
// reads' pileup at the first marked position.
constexpr int kDebugMarkLevel = 0x40;
constexpr int kDebugPileupLevel = 0x80;

// One position's evidence for one sample group.
struct LocusEvidence {
  int32_t depth = 0;  // reads covering it with an aligned base or a deletion
  int32_t altCount = 0;
  int32_t altQualSum = 0;
  int32_t altAllele = 0;
  // The three terms of the tumour's log-odds (natural logarithms).
  double entropySum = 0.0;
  double logBeta = 0.0;
  double oddsSum = 0.0;
};

struct LocusScanRules {
  float min_init_tumor_lod = 2.0f;
  bool tumor_normal = true;  // a normal sample is in the run
  bool call_germline_sites = false;
  bool call_pon_sites = false;
  double max_germline_af = 0.01;
};

// The pileup lines of one read at locus, a position of the step [s, t)
// whose reference bases ref holds: one "name mapq base quality mark" line
// per event the scan would see there (the adapter limit included): the base
// before an insertion or deletion that follows the locus, "D" of quality 16
// inside a deletion, or the aligned base, marked N when it borders a soft
// clip or differs from the reference and R otherwise (nothing for a base
// followed by an insertion or deletion).
void dump_pileup_for_read(FILE* out, const char* ref, Locus s, Locus t, const Read& read, Locus locus);

class LocusScan {
 public:
  // Empties the arrays for the n positions from s.
  void reset(Locus s, int n);
  // Adds the evidence of each read: tumour reads are those of the tumour's
  // read-group sample index, every other read counts for the normal. ref
  // holds the reference bases of the step.
  void addReads(const std::list<Read*>& reads, int32_t tumorIndex, const char* ref);
  // Picks each position's alternate allele and the tumour's log-odds terms.
  void summarise();
  // Sets the flags of every position. The germline cache (tumour-only runs)
  // and the panels are asked about each position that gets that far; debug
  // lines go to standard error for the positions of contig the debug
  // locations select (null: none).
  void checkActive(const LocusScanRules& rules, VCFCache* germline, const std::vector<VCFCache*>& pons,
                   const DebugLocations* debug, const char* contig);

  // Marks the positions whose dbgloc level has bit 0x40 (flag 0x100) or
  // 0x80 (flag 0x200); returns the offset of the first marked one, or -1.
  int markDebugLoci(const DebugLocations* debug, const char* contig);

  // The tumour's log10 odds of a real alternate allele at step offset i.
  double tumorLod(int i) const;
  bool active(int i) const { return (flags[i] & 0xFF) == 0; }

  Locus start = 0;
  int size = 0;
  std::vector<LocusEvidence> tumor, normal;
  std::vector<int32_t> flags;

 private:
  void addRead(const Read& read, bool isTumor, const char* ref);
  void addEntry(bool isTumor, Locus p, int code, int qual);

  // Tumour entries per position, code << 16 | quality.
  std::vector<std::vector<uint32_t>> tumorEntries_;
  // Normal counts and quality sums per position and code.
  std::vector<int32_t> normalCounts_, normalSums_;
  std::vector<const VCFCache::Event*> events_;
};
