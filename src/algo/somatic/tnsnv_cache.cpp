/*
 * Fills the caller's tables from one set of thresholds. The germline fraction is worked out first,
 * because the tumour power table and the germline model both start from it.
 */
#include "algo/somatic/tnsnv_cache.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "base/parse_number.h"

double germline_frac(float contamination_frac, float min_cell_mutation_frac) {
  return static_cast<double>(std::max(contamination_frac, min_cell_mutation_frac));
}

int parse_threshold(const char* text, bool single_precision, double* out) {
  double value = 0;
  int status = parse_double(text, &value);
  if (status != 0) return status;
  if (single_precision) {
    // Tested before the cast, since converting a double beyond float's range is undefined; 1e39
    // gives ERANGE and leaves *out as it was.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return ERANGE;
    // 0.3 becomes about 0.30000001, the value a float threshold has in a comparison.
    value = static_cast<double>(static_cast<float>(value));
  }
  *out = value;
  return 0;
}

TNsnvCache::TNsnvCache(const TNsnvCacheSettings& s)
    : germline_fraction(germline_frac(s.contamination_frac, s.min_cell_mutation_frac)),
      tables(std::make_unique<LikelihoodTables>()) {
  tables->init(s.min_base_qual);
  tumor_power_table.init(s.max_depth, s.error_rate, germline_fraction, s.min_tumor_lod, s.power_allele_frac, 1);
  strand_power.init(s.max_depth, s.error_rate, 0, s.min_strand_bias_lod, 1);
  normal_power_table.init(s.max_depth, s.error_rate, s.min_normal_lod);
  dbsnp_normal_power_table.init(s.max_depth, s.error_rate, s.min_dbsnp_normal_lod);
  het_model.init(0.5, 0);
  germline_model.init(germline_fraction, 0);
}
