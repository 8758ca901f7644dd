// The contamination model at the end of a ContaminationModel run, on one
// core: the kernel segmentation of one contig of 250,000 records, and the
// whole fit (segmentation, three passes, the final estimate) of 1 M records
// over ten contigs. Records are drawn from the fit's own model (population
// frequencies 0.01-0.2, depth 40, error 0.002, contamination 0.02, two
// minor allele fractions per contig). Targets: segmentation under 5 s and
// 500 MB peak RSS, fit under 30 s. peak_rss_mb is the process's peak so
// far: run one benchmark at a time (--benchmark_filter) to read it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "../tests/algo/contamination/pileup_fixtures.h"
#include "algo/contamination/contamination.h"

using namespace contamination;

namespace {

double peak_rss_mb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

std::vector<PileupRecord> contigs(int count, int sitesEach) {
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < count; ++i) names.push_back("chr" + std::to_string(i + 1));
  std::vector<PileupRecord> out;
  for (int i = 0; i < count; ++i) {
    testing::ModelSettings s;
    s.sites = sitesEach;
    s.contamination = 0.02;
    s.seed = uint32_t(11 + i);
    std::vector<PileupRecord> c = testing::simulate(s, uint32_t(100 + i), names[size_t(i)].c_str());
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// The worst case for the segmentation: every record a band point, in ten
// blocks of alternating minor allele fraction.
std::vector<PileupRecord> band_contig(int sites) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<PileupRecord> out;
  while (int(out.size()) < sites) {
    const double f = (out.size() * 10 / size_t(sites)) % 2 ? 0.35 : 0.5;
    const int alt = std::binomial_distribution<int>(40, unit(rng) < 0.5 ? f : 1 - f)(rng);
    if (alt < 4 || alt > 36) continue;
    out.push_back(testing::record("chr1", uint32_t(100 * out.size()), 40 - alt, alt, 0, 0.2));
  }
  return out;
}

void BM_SegmentOneContig(benchmark::State& state) {
  const std::vector<PileupRecord> records = band_contig(250000);
  size_t bandPoints = 0;
  for (auto _ : state) {
    ContaminationSegmentation seg;
    seg.segment(records);
    bandPoints = size_t(seg.n);
    benchmark::DoNotOptimize(seg.segmentRecords.data());
  }
  state.counters["band_points"] = double(bandPoints);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SegmentOneContig)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FitAMillionRecords(benchmark::State& state) {
  const std::vector<PileupRecord> records = contigs(10, 100000);
  double estimate = 0;
  for (auto _ : state) {
    Contamination model(records);
    model.fit();
    model.estimate(model);
    estimate = model.contamination;
  }
  state.counters["contamination"] = estimate;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_FitAMillionRecords)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
