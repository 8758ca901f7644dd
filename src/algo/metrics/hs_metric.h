#pragma once
// Hybrid-selection (capture) metrics: how many reads and bases landed on or
// near the baits, how deeply and evenly the targets are covered, what was
// kept out of target coverage and why, the library size and what a deeper
// target coverage would cost.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "genome/interval_list.h"

struct HsMetricParams {
  int32_t near_distance = 250;
  int32_t min_map_qual = 20;
  int32_t min_base_qual = 20;
  bool clip_overlapping_reads = true;
  int16_t coverage_cap = 200;
};

struct BaitSetInfo {
  std::string name;
  int64_t baitTerritory = 0;
  int64_t targetTerritory = 0;
  int64_t genomeSize = 0;
  // Per contig of the target map, one GC fraction per target, in map order.
  std::map<std::string, std::vector<double>> gcFractions;
};

struct TargetCounters {
  int64_t totalReads = 0, pfReads = 0, pfBases = 0, pfUniqueReads = 0;
  int64_t selectedPairs = 0, selectedUniquePairs = 0;
  int64_t pfUqReadsAligned = 0, pfUqBasesAligned = 0;
  int64_t onBaitBases = 0, nearBaitBases = 0, offBaitBases = 0, onTargetBases = 0, onTargetFromPairs = 0;
  std::unordered_map<const NamedInterval*, std::vector<int16_t>> depth;
  std::vector<int64_t> baseQualHist;  // one entry per quality byte
  std::vector<int64_t> coverageHist;  // coverage_cap + 1 entries
  double pctPfReads = 0, pctPfUqReads = 0, pctPfUqReadsAligned = 0, pctSelectedBases = 0, pctOffBait = 0;
  double onBaitVsSelected = 0, meanBaitCoverage = 0, foldEnrichment = 0, meanTargetCoverage = 0;
  double zeroCvgTargetsPct = 0;
  int64_t pfBasesAligned = 0;
  double excDupe = 0, excMapq = 0, excBaseq = 0, excOverlap = 0, excOffTarget = 0;
  double fold80 = 0;
  double pctTargetBases[8] = {};  // 1X, 2X, 10X, 20X, 30X, 40X, 50X, 100X
  double atDropout = 0, gcDropout = 0;

  void merge(const TargetCounters& other);
};

// Everything the metrics of one run read and never change.
struct HsMetricSetup {
  HsMetricParams params;
  BaitSetInfo info;
  NamedIntervalMap targets;
  NamedIntervalMap baits;
  int64_t targetCount = 0;
  int64_t baitCount = 0;
};

class TargetMetric : public ReadMetrics {
 public:
  explicit TargetMetric(const HsMetricSetup& setup);

  void handleRead(Read& read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;

  const TargetCounters& counters() const { return c_; }

 protected:
  const HsMetricSetup& setup_;
  TargetCounters c_;

 private:
  void computeTargetCoverage();
  void computeDropout();
  void debugDump() const;

  // Forward-only positions in the intervals of the contig last seen.
  const char* cursorContig_ = nullptr;
  int32_t targetCursor_ = 0, baitCursor_ = 0;
  std::vector<const NamedInterval*> targetHits_, nearBaits_;
};

class HsMetric : public TargetMetric {
 public:
  using TargetMetric::TargetMetric;
  void finalize() override;
  int getNumTypes() const override { return 2; }
  void getTitles(std::vector<std::string>& titles) const override;
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
  long getReadCount() const override { return long(c_.totalReads); }

 private:
  double baitDesignEfficiency_ = 0, pctUsableOnBait_ = 0, pctUsableOnTarget_ = 0;
  int64_t librarySize_ = 0;
  double penalty_[6] = {};
};

// The intervals of `intervals` from `cursor` on that meet [start, end) when
// widened by pad; the cursor moves past those that end too early.
void collect_overlaps(int32_t start, int32_t end, const std::vector<NamedInterval>& intervals, int32_t& cursor,
                      int32_t pad, std::vector<const NamedInterval*>& out);
// Reference bases of the read at or after its mate's start, when the read
// is the one whose tail the mate overlaps.
int32_t count_mate_overlap(const Read& read);
// Duplicate-rate estimate of the number of distinct fragments.
int64_t estimate_library_size(int64_t pairs, int64_t uniquePairs);
// How many times more sequencing reaches `goal` mean target coverage; 0
// without a library size, -1 when it cannot be estimated.
double calculate_hs_penalty(int64_t librarySize, const BaitSetInfo& info, const TargetCounters& c, int goal);
// Share of C and G (either case) among the bases; 0.5 for none.
double gc_fraction(const std::string& bases);
// The bait file's name without its folder and its last extension.
std::string bait_set_name(const std::string& path);
