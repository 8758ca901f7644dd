// Indexing a bgzipped VCF in place, the whole-file pass that
// bench/vcf_index_vs_tabix.sh sets beside `tabix -p vcf`. The file comes
// from QM_BENCH_VCF; its ".tbi" is rewritten.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "vcf/vcf_indexer.h"

namespace {

void BM_IndexInPlace(benchmark::State& state) {
  const char* path = getenv("QM_BENCH_VCF");
  if (!path) {
    state.SkipWithError("set QM_BENCH_VCF to a bgzipped VCF");
    return;
  }
  for (auto _ : state) VCFIndexer("bench").indexFile(path, nullptr);
}
BENCHMARK(BM_IndexInPlace)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
