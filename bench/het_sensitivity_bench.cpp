// The het-sensitivity sampling that WgsMetricsAlgo does when it finishes:
// 10,000 simulated sites for each of 1,001 depths, with a quality
// distribution shaped like a modern short-read run (most bases near Q37).
// Arg: worker threads of the pool (0: none, the calling thread alone).
// Each iteration uses inputs not seen before, so that it samples afresh
// instead of reusing the table of an earlier one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "algo/metrics/wgs_metrics_algo.h"
#include "base/coop/thread_coop.h"

namespace {

void BM_HetSensitivity(benchmark::State& state) {
  std::vector<double> qual(41, 0.002);
  qual[2] = 0.03;
  qual[25] = 0.05;
  qual[32] = 0.1;
  qual[37] = 0.7;
  std::vector<double> depth(1001);
  double total = 0;
  for (size_t d = 0; d < depth.size(); ++d) total += depth[d] = std::exp(-std::pow((double(d) - 30) / 8, 2));
  for (double& d : depth) d /= total;
  const int workers = static_cast<int>(state.range(0));
  std::unique_ptr<thread_coop> pool;
  if (workers > 0) {
    pool = std::make_unique<thread_coop>(8);
    for (int i = 0; i < workers; ++i) pool->start_worker([] {});
  }
  double logOdds = 3.0;
  for (auto _ : state) {
    logOdds += 1e-9;
    benchmark::DoNotOptimize(compute_het_sensitivity(qual, depth, 10000, logOdds, pool.get()));
  }
  if (pool) pool->shutdown();
}
BENCHMARK(BM_HetSensitivity)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
