// The construction-time tables of the pileup somatic caller ("algo_cache_init"):
// four per-depth power tables and two cached diploid models at the default
// max_depth of 1024, single-threaded. Target: under 0.2 s per build.
// BM_PowerTables and BM_CachedModels split the figure into its two halves.
#include <benchmark/benchmark.h>

#include "algo/somatic/tnsnv_cache.h"

namespace {

void BM_AlgoCacheInit(benchmark::State& state) {
  TNsnvCacheSettings settings;
  settings.max_depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TNsnvCache cache(settings);
    benchmark::DoNotOptimize(cache.tumor_power_table.power.data());
    benchmark::DoNotOptimize(cache.germline_model.cache.data());
  }
}
BENCHMARK(BM_AlgoCacheInit)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_PowerTables(benchmark::State& state) {
  TNsnvCacheSettings s;
  double frac = germline_frac(s.contamination_frac, s.min_cell_mutation_frac);
  for (auto _ : state) {
    FixedFractionPower tumor;
    tumor.init(s.max_depth, s.error_rate, frac, s.min_tumor_lod, s.power_allele_frac, 1);
    PowerCalculator strand;
    strand.init(s.max_depth, s.error_rate, 0, s.min_strand_bias_lod, 1);
    NormalPowerTable normal, dbsnp;
    normal.init(s.max_depth, s.error_rate, s.min_normal_lod);
    dbsnp.init(s.max_depth, s.error_rate, s.min_dbsnp_normal_lod);
    benchmark::DoNotOptimize(tumor.power.data());
    benchmark::DoNotOptimize(strand.min_alt_count.data());
    benchmark::DoNotOptimize(normal.power.data());
    benchmark::DoNotOptimize(dbsnp.power.data());
  }
}
BENCHMARK(BM_PowerTables)->Unit(benchmark::kMillisecond);

void BM_CachedModels(benchmark::State& state) {
  for (auto _ : state) {
    VarAlleleDiploidModelWithCache het, germline;
    het.init(0.5, 0);
    germline.init(static_cast<double>(0.02f), 0);
    benchmark::DoNotOptimize(het.cache.data());
    benchmark::DoNotOptimize(germline.cache.data());
  }
}
BENCHMARK(BM_CachedModels)->Unit(benchmark::kMillisecond);

}  // namespace
