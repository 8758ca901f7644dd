// Learning of the orientation priors at the end of an OrientationBias run:
// pooled histograms of max_depth 200 filled over every bin, and 2 M alt-site
// records spread over the 32 canonical contexts. Targets: under 10 s and
// under 1 GB peak RSS on one core (run with /usr/bin/time -v for the RSS).
// Arg 0: record depths drawn around 30x coverage; arg 1: depths uniform over
// 2 .. 400 (few records share their counts, the worst case).
#include <benchmark/benchmark.h>

#include <random>

#include "algo/orientation/alt_table.h"
#include "algo/orientation/depth_histogram.h"
#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/orientation_model.h"

using namespace orientation;

namespace {

constexpr int kMaxDepth = 200;
constexpr int kRecords = 2000000;

struct Inputs {
  Inputs() : bins(kMaxDepth) {}
  DepthBins bins;
  DepthHistogramSet ref;
  DepthHistogramSet alt;
  AltSiteMap sites;
};

Inputs& inputs(bool uniformDepths) {
  static Inputs cached[2];
  Inputs& in = cached[uniformDepths ? 1 : 0];
  if (!in.sites.empty()) return in;
  std::mt19937_64 rng(97);
  in.ref.init(canonical_contexts(), &in.bins);
  in.alt.init(canonical_alt_keys(), &in.bins);
  for (const std::string& c : canonical_contexts())
    for (int d = 1; d <= kMaxDepth; ++d) in.ref.add(c, d, 1000 + d);
  for (const std::string& k : canonical_alt_keys())
    for (int d = 1; d <= kMaxDepth; ++d) in.alt.add(k, d, 10 + d % 7);
  std::poisson_distribution<int> coverage(30);
  std::uniform_int_distribution<int> wide(2, 400);
  std::uniform_real_distribution<double> fraction(0.05, 1.0);
  std::uniform_int_distribution<int> contextOf(0, 31), baseOf(0, 2);
  for (const std::string& c : canonical_contexts()) in.sites[c].reserve(kRecords / 28);
  for (int i = 0; i < kRecords; ++i) {
    const std::string& c = canonical_contexts()[contextOf(rng)];
    SiteCounts s;
    s.context = c;
    s.depth = std::max(2, uniformDepths ? wide(rng) : coverage(rng));
    s.altCount = std::max(2, std::binomial_distribution<int>(s.depth, fraction(rng))(rng));
    if (s.altCount > s.depth) s.altCount = s.depth;
    s.altF1R2Count = std::binomial_distribution<int>(s.altCount, 0.5)(rng);
    s.refCount = s.depth - s.altCount;
    std::string others;
    for (char b : std::string("ACGT"))
      if (b != c[1]) others += b;
    s.altBase = others[baseOf(rng)];
    in.sites[c].push_back(std::move(s));
  }
  return in;
}

void BM_Learn(benchmark::State& state) {
  Inputs& in = inputs(state.range(0) != 0);
  for (auto _ : state) {
    OrientationModel m;
    m.initLearning();
    m.learn(in.ref, in.alt, in.sites);
    benchmark::DoNotOptimize(m.priors.size());
  }
}
BENCHMARK(BM_Learn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
