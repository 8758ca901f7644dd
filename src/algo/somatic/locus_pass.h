#pragma once
// The active-locus screen the assembling somatic callers run over each
// window before they cut regions: the tumour must show non-reference bases
// at a fraction and with a likelihood ratio above thresholds, and the normal
// must not explain them. Every counted base is scored as if its quality were
// 30: the screen decides where to assemble, not what to call. Tumour
// likelihoods are computed only at candidates, normal evidence only where
// the tumour passed, and a read that covers no such locus is skipped by the
// prefix counts without walking its CIGAR.
#include <cstdint>
#include <cstdio>
#include <list>
#include <vector>

#include "genome/locus.h"

class Read;
struct DebugLocations;

// One row of the screen's quality table for base quality q,
// e = 10^(-q/10): log10(1 - e); the heterozygous log10 likelihood of one
// base; log10(e / 3); 1 - e; (1 - e) / 3; e / 3; log10(2 (1 - e) / 3).
// The heterozygous term sums its two halves through the correction table, or
// exactly with exactSum.
void locus_qual_row(int q, double row[7], bool exactSum = false);

struct LocusPassSettings {
  // The quality row every observation is scored with (locus_qual_row of 30).
  const double* row = nullptr;
  int32_t tumor_index = -1;
  int32_t min_base_qual = 0;
  int32_t min_map_qual = 0;  // tumour reads below it are not counted
  double min_tumor_allele_frac = 0;
  double min_init_tumor_lod = 0;
  double min_normal_lod = 0;
  int32_t max_normal_alt = 0;
  // Strictly between 0 and 1: a normal with max_normal_alt alternates
  // rejects the locus only when the tumour-normal Fisher p-value reaches it.
  double max_fisher_pv = 0;
  // Without a normal sample no locus is rejected by the normal.
  bool with_normal = false;
};

class SomaticLocusPass {
 public:
  // Bits of locus_status; 0 is active.
  enum LocusStatus : int32_t {
    kRefNotAcgt = 1,
    kLowTumorFraction = 2,
    kLowTumorLod = 4,
    kNoTumorEvidence = 8,
    kNormalEvidence = 0x10,
  };
  // The screen's per-locus record.
  struct LocusStats {
    int32_t tumorRefCnt = 0, tumorAltCnt = 0;
    double tumorf = 0, tumorRefLik = 0, tumorAltLik = 0, tumorLOD = 0;
    double normalRefLik = 0, normalHetLik = 0, normalLOD = 0;
    int32_t normalRefCnt = 0, normalAltCnt = 0;
    int32_t depth = 0;
    uint32_t flags = 0;  // bit 0: a normal read covers the locus; bits 1-16: its debug level
  };
  using LocusStat = LocusStats;
  static constexpr uint32_t kNormalCovered = 1;
  static constexpr int kLocusDebug = 0x40;
  static constexpr int kReadDebug = 0x80;

  // Zeroed records and flags for n loci, empty candidate lists.
  void resetLoci(size_t n);
  // The debug level into the records of the loci of [start, stop) that a
  // debug interval on contig (or "*") covers, when the level asks for the
  // screen's lines.
  void markDebugLoci(const DebugLocations& debug, const char* contig, Locus start, Locus stop);
  // Every step over [start, end) with ref its reference bases; the normal
  // steps only when normalPass.
  void screen(Locus start, Locus end, const char* ref, const std::list<Read*>& reads, const LocusPassSettings& s,
              bool normalPass);

  // Tumour counts and depths.
  void lociCalcSingleRead1(Locus start, Locus end, const char* ref, const std::list<Read*>& reads,
                           const LocusPassSettings& s);
  // Flags N references, loci without tumour evidence and low fractions;
  // the rest become the tumour candidates.
  void selectTumorCandidates(Locus start, Locus end, const char* ref, const LocusPassSettings& s);
  // Tumour likelihoods at the candidates.
  void lociCalcSingleRead2(Locus start, Locus end, const char* ref, const std::list<Read*>& reads,
                           const LocusPassSettings& s);
  void testTumorLOD(Locus start, Locus end, const LocusPassSettings& s);
  // Normal counts and likelihoods where the tumour passed.
  void lociCalcSingleRead3(Locus start, Locus end, const char* ref, const std::list<Read*>& reads,
                           const LocusPassSettings& s);
  void testNormal(Locus start, const LocusPassSettings& s);

  // The profile's inputs of the screened loci from start: mask marks those
  // inside pieces (the run's regions met), probs is 1.0 for an active
  // marked locus and 0.0 for every other, depths every locus's depth.
  void activity(Locus start, const std::vector<Interval>& pieces, std::vector<uint8_t>& mask,
                std::vector<double>& probs, std::vector<int32_t>& depths) const;
  // The "At locus" lines of the loci of [start, start + n) marked in mask
  // whose debug level has the locus bit (levelBit), or is at least that bit.
  void printLocusLines(FILE* f, const char* contig, Locus start, const std::vector<uint8_t>& mask,
                       bool levelBit) const;

  std::vector<LocusStats> locus_stats;
  std::vector<int32_t> locus_status;
  std::vector<Locus> af_candidates, lod_candidates;  // each closed by the window's end
  std::vector<int32_t> af_prefix, lod_prefix;
};
