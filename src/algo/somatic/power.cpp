#include "algo/somatic/power.h"

#include <algorithm>
#include <cmath>

#include "base/math/log_math.h"

namespace {

// Probability of a reference (or an alternate) read when a share `phi` of
// the reads carries the alternate allele and errors flip a base with
// probability e.
double p_ref(double phi, double e) { return phi * e + (1 - phi) * (1 - e); }
double p_alt(double phi, double e) { return phi * (1 - e) + (1 - phi) * e; }

// LOD of i alternate reads out of n: the observed fraction against the
// base fraction (or the observed one when it is the smaller).
double alt_count_lod(uint64_t n, uint64_t i, double e, double f0) {
  double g = static_cast<double>(i) / static_cast<double>(n);  // NaN at n = 0: no count passes
  double phi0 = f0 < g ? f0 : g;
  double refs = static_cast<double>(n - i);
  double alts = static_cast<double>(i);
  return refs * std::log10(p_ref(g, e)) + alts * std::log10(p_alt(g, e)) -
         (refs * std::log10(p_ref(phi0, e)) + alts * std::log10(p_alt(phi0, e)));
}

double binomial_term(uint64_t n, uint64_t k, double log10_p) {
  return std::pow(10.0, log10_binomial_prob(static_cast<int>(n), static_cast<int>(k), log10_p));
}

}  // namespace

int32_t calc_min_alt_count(uint64_t depth, double error_rate, double base_fraction, double lod_threshold,
                           double* frac_weight) {
  double previous = 0;  // L(-1)
  for (uint64_t i = 0; i <= depth; ++i) {
    double lod = alt_count_lod(depth, i, error_rate, base_fraction);
    if (lod >= lod_threshold) {
      *frac_weight = 1 - (lod_threshold - previous) / (lod - previous);
      return static_cast<int32_t>(i);
    }
    previous = lod;
  }
  return -1;
}

double detection_power(uint64_t depth, int32_t min_alt_count, double frac_weight, double log10_p) {
  if (min_alt_count < 0) return 0;
  uint64_t k = static_cast<uint64_t>(min_alt_count);
  double power = 0;
  double previous_term = 0;
  for (uint64_t j = k; j <= depth; ++j) {
    double term = binomial_term(depth, j, log10_p);
    // Past the mode the terms only shrink: once one no longer changes the
    // sum, none after it does, and stopping gives the same bits.
    if (term < previous_term && power + term == power) break;
    power += term;
    previous_term = term;
  }
  if (k > 0) power += frac_weight * binomial_term(depth, k - 1, log10_p);
  return power;
}

double calc_normal_power(uint64_t n, double e, double t) {
  // Homozygous reference against heterozygous, for i reference reads.
  double log_ref_hom = std::log10(1 - e);
  double log_alt_hom = std::log10(e);
  double het_total = static_cast<double>(n) * std::log10(0.5 * e + 0.5 * (1 - e));
  auto lod = [&](uint64_t i) {
    return static_cast<double>(i) * log_ref_hom + static_cast<double>(n - i) * log_alt_hom - het_total;
  };
  double previous = 0;  // L(-1)
  for (uint64_t m = 0; m <= n; ++m) {
    double current = lod(m);
    if (current < t) {
      previous = current;
      continue;
    }
    // At most n - m error reads, plus a share of exactly n - m + 1.
    double power = 0;
    for (uint64_t j = m; j <= n; ++j) power += binomial_term(n, n - j, log_alt_hom);
    if (m > 0) power += (1 - (t - previous) / (current - previous)) * binomial_term(n, n - m + 1, log_alt_hom);
    return power;
  }
  return 0;
}

void PowerCalculator::init(int n, double e, double f0, double t, double scale) {
  error_rate = e;
  base_fraction = f0;
  lod_threshold = t;
  error_scale = scale;
  size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  min_alt_count.assign(size, -1);
  frac_weight.assign(size, 0.0);
  for (size_t d = 0; d < size; ++d) min_alt_count[d] = calc_min_alt_count(d, e, f0, t, &frac_weight[d]);
}

double PowerCalculator::calcPower(int depth, double x) const {
  if (depth < 0) return 0;  // no reads, no power
  int32_t k;
  double w = 0;
  if (static_cast<size_t>(depth) < min_alt_count.size()) {
    k = min_alt_count[depth];
    w = frac_weight[depth];
  } else {
    k = calc_min_alt_count(static_cast<uint64_t>(depth), error_rate, base_fraction, lod_threshold, &w);
  }
  if (k < 0) return 0;
  double p = (1 - error_rate) * x + (1 - x) * error_rate * error_scale;
  return detection_power(static_cast<uint64_t>(depth), k, w, std::log10(p));
}

void FixedFractionPower::init(int n, double e, double f0, double t, double x, double with_error_term) {
  error_rate = e;
  base_fraction = f0;
  lod_threshold = t;
  allele_fraction = x;
  error_term = with_error_term != 0;
  size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  power.assign(size, 0.0);
  for (size_t d = 0; d < size; ++d) power[d] = compute(d);
}

double FixedFractionPower::compute(uint64_t depth) const {
  double w = 0;
  int32_t k = calc_min_alt_count(depth, error_rate, base_fraction, lod_threshold, &w);
  if (k < 0) return 0;
  double x = allele_fraction;
  double p = (1 - error_rate) * x + (error_term ? 1.0 : 0.0) * (1 - x) * error_rate;
  return detection_power(depth, k, w, std::log10(p));
}

double FixedFractionPower::getPower(int depth) const {
  if (depth < 0) return 0;
  if (static_cast<size_t>(depth) < power.size()) return power[depth];
  return compute(static_cast<uint64_t>(depth));
}

void NormalPowerTable::init(int n, double e, double t) {
  error_rate = e;
  lod_threshold = t;
  size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  power.assign(size, 0.0);
  for (size_t d = 0; d < size; ++d) power[d] = calc_normal_power(d, e, t);
}

double NormalPowerTable::get(int depth) const {
  if (depth < 0) return 0;
  if (static_cast<size_t>(depth) < power.size()) return power[depth];
  return calc_normal_power(static_cast<uint64_t>(depth), error_rate, lod_threshold);
}

void get_median_mad(std::vector<uint64_t>& values, double* median, double* mad) {
  if (values.empty()) {
    *median = -1;
    *mad = -1;
    return;
  }
  std::sort(values.begin(), values.end());
  size_t s = values.size();
  double mid;
  if (s % 2 == 1) {
    mid = static_cast<double>(values[s / 2]);
  } else {
    // The mean of the middle pair is kept in single precision, as the
    // position statistics have always been reported.
    float sum = static_cast<float>(values[s / 2 - 1] + values[s / 2]);
    mid = static_cast<double>(sum * 0.5f);
  }
  std::vector<double> deviations(s);
  for (size_t i = 0; i < s; ++i) deviations[i] = std::fabs(mid - static_cast<double>(values[i]));
  std::sort(deviations.begin(), deviations.end());
  *median = mid;
  *mad = s % 2 == 1 ? deviations[s / 2] : (deviations[s / 2 - 1] + deviations[s / 2]) / 2;
}
