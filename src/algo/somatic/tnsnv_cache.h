#pragma once
// The tables the pileup somatic caller fills once at construction (timed
// as "algo_cache_init"): the lookup tables, four per-depth power tables and
// the two cached diploid models. Thresholds that the option table keeps in
// single precision are held here as their float values widened to double,
// so that comparisons see exactly what the user's run always compared.
#include <memory>

#include "algo/somatic/likelihood_tables.h"
#include "algo/somatic/power.h"

// The settings the tables depend on, with the option table's defaults.
struct TNsnvCacheSettings {
  double error_rate = static_cast<double>(0.001f);
  int max_depth = 1024;  // depths 0..max_depth-1 are tabulated
  float contamination_frac = 0.02f;
  float min_cell_mutation_frac = 0.0f;
  float min_tumor_lod = 6.3f;
  float min_strand_bias_lod = 2.0f;
  double min_normal_lod = static_cast<double>(2.2f);  // double, but float-widened until set
  float min_dbsnp_normal_lod = 5.5f;
  double power_allele_frac = static_cast<double>(0.3f);
  int min_base_qual = 5;
};

// The larger of the two fractions, chosen in single precision and widened:
// the base fraction of the tumor power and the germline model's fraction.
double germline_frac(float contamination_frac, float min_cell_mutation_frac);

// Reads a threshold option's text by the whole-text number rules into *out:
// as a double, or (single_precision) rounded to float and widened. Returns
// 0, or EINVAL/ERANGE with *out unchanged.
[[nodiscard]] int parse_threshold(const char* text, bool single_precision, double* out);

struct TNsnvCache {
  explicit TNsnvCache(const TNsnvCacheSettings& settings);

  double germline_fraction;
  std::unique_ptr<LikelihoodTables> tables;
  FixedFractionPower tumor_power_table;
  PowerCalculator strand_power;
  NormalPowerTable normal_power_table;
  NormalPowerTable dbsnp_normal_power_table;
  VarAlleleDiploidModelWithCache het_model;
  VarAlleleDiploidModelWithCache germline_model;
};
