#pragma once
// WgsMetricsAlgo: how deeply and how evenly the reads cover every reference
// position that is not N, counting a base only when its read passes the
// mapping-quality, duplicate and pairing tests, the base passes the quality
// test, and a template's overlapping mates count once; with the fractions of
// bases excluded per reason and the theoretical sensitivity for
// heterozygous SNPs that the base-quality and depth distributions allow.
#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/metrics_file.h"

class thread_coop;

class WgsMetricsAlgo : public MetricsFileAlgo {
 public:
  struct Param {
    int32_t min_map_qual = 20;
    int32_t min_base_qual = 20;
    int32_t coverage_cap = 250;
    bool include_unpaired = false;
    bool base_qual_histogram = false;
    int32_t sample_size = 10000;
  };

  static constexpr int kDepthLevels = 14;  // PCT_1X .. PCT_100X

  // Per-shard counts, shard results and the run's totals alike.
  struct Metrics {
    int64_t territory = 0;
    double mean = 0, sd = 0, median = 0, mad = 0;
    double excMapq = 0, excDupe = 0, excUnpaired = 0, excBaseq = 0, excOverlap = 0, excCapped = 0;
    double pctExcTotal = 0;
    double atLeast[kDepthLevels] = {};
    double hetSnpSensitivity = 0, hetSnpQ = 0;
    std::vector<int64_t> baseQualHist;
    std::vector<int64_t> unfilteredDepthHist;
    std::vector<int64_t> depthHist;

    // Sums the counters and histograms of `other` (not the statistics).
    void add(const Metrics& other);
    // Turns the counters into the statistics and fractions of the file.
    void finalize(int32_t sampleSize, thread_coop* pool = nullptr);
  };

  class Engine;
  class Result;

  WgsMetricsAlgo(AlgoContext* ctx, int argc, char** argv);

  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  const Param& param() const { return param_; }

 protected:
  void checkOptions() override;
  std::string openFailure(const std::string& path, int err) const override;

 private:
  Param param_;
  Metrics totals_;
};

// Depth thresholds of the fourteen PCT_nX columns.
extern const int kWgsDepthLevels[WgsMetricsAlgo::kDepthLevels];

// The probability, over the depth distribution, that a heterozygous site
// shows enough alternate-base quality to pass `logOdds`, sampling qualities
// from `qualDist` with `sampleSize` simulated sites per depth (seeded, so the
// same inputs always give the same value). The sampling runs on the pool when
// one is given, with the same result; tables of sampled rates are kept per
// distinct (qualities, samples, depths, log odds), so a second caller with
// the same ones does not sample again.
double compute_het_sensitivity(const std::vector<double>& qualDist, const std::vector<double>& depthDist,
                               int32_t sampleSize, double logOdds, thread_coop* pool = nullptr);

// The median of a histogram given as (value, count) pairs in ascending value
// order: the mean of the values at ranks ceil(n/2) and floor(n/2)+1.
double histogram_median(const std::vector<std::pair<double, int64_t>>& bins);
