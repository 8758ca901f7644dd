#pragma once
// Detection power of the tumor-normal callers: how likely a site of a given
// depth would pass a LOD threshold if it carried an allele at a given
// fraction, and the median/MAD of read positions. The per-depth tables make
// the per-position power a lookup; depths beyond a table are computed on
// demand with the same functions, so both give the same value.
#include <cstdint>
#include <vector>

// The smallest number k of alternate reads out of `depth` whose LOD of the
// observed fraction against `base_fraction` reaches `lod_threshold`, or -1
// when none does (always at depth 0). On success *frac_weight gets the share
// of the count just below k that still counts towards the power; it is left
// unchanged when the result is -1.
int32_t calc_min_alt_count(uint64_t depth, double error_rate, double base_fraction, double lod_threshold,
                           double* frac_weight);

// Power of a normal of `depth` reads to reject a heterozygous germline
// variant at `lod_threshold`.
double calc_normal_power(uint64_t depth, double error_rate, double lod_threshold);

// Probability that a binomial count of alternate reads (success log10
// probability log10_p) reaches min_alt_count, with frac_weight of the count
// just below it; 0 when min_alt_count is -1.
double detection_power(uint64_t depth, int32_t min_alt_count, double frac_weight, double log10_p);

// Power for any allele fraction: the per-depth counts are tabulated, the
// fraction is chosen per call.
class PowerCalculator {
 public:
  void init(int n, double e, double f0, double t, double error_scale);
  double calcPower(int depth, double x) const;

  double error_rate = 0;
  double base_fraction = 0;
  double lod_threshold = 0;
  double error_scale = 0;  // weight of the error term in an alternate read's probability
  std::vector<int32_t> min_alt_count;
  std::vector<double> frac_weight;
};

// Power at one fixed allele fraction, tabulated per depth.
class FixedFractionPower {
 public:
  void init(int n, double e, double f0, double t, double x, double error_term);
  double getPower(int depth) const;

  double error_rate = 0;
  double base_fraction = 0;
  double lod_threshold = 0;
  double allele_fraction = 0;
  bool error_term = false;  // whether sequencing errors also make alternate reads
  std::vector<double> power;

 private:
  double compute(uint64_t depth) const;
};

// calc_normal_power tabulated per depth.
class NormalPowerTable {
 public:
  void init(int n, double e, double t);
  double get(int depth) const;

  std::vector<double> power;
  double error_rate = 0;
  double lod_threshold = 0;
};

// Sorts `values` ascending in place and writes their median and median
// absolute deviation; both are -1 for an empty list.
void get_median_mad(std::vector<uint64_t>& values, double* median, double* mad);
