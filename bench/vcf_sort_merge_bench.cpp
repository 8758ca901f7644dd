// The VCF k-way merge and the VCF sorter, the whole-file passes that
// bench/vcf_sort_merge_vs_bcftools.sh sets beside `bcftools concat -a` and
// `bcftools sort`. Inputs and outputs come from the environment:
//   QM_BENCH_MERGE_LIST  file listing the sorted inputs, one path a line
//   QM_BENCH_SORT_IN     one unsorted VCF
//   QM_BENCH_OUT         the output (".gz": bgzipped with a tabix index)
//   QM_BENCH_THREADS     threads (default 8)
// The contig list is the first input's contig lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_merge.h"
#include "vcf/vcf_sorter.h"

namespace {

int threads() {
  const char* t = getenv("QM_BENCH_THREADS");
  return t ? atoi(t) : 8;
}

std::vector<Contig> contigsOf(const VCFHeader& h) {
  auto groups = h.getContigMap();
  return groups.empty() ? std::vector<Contig>() : groups.begin()->second;
}

void BM_MergeSorted(benchmark::State& state) {
  const char* list = getenv("QM_BENCH_MERGE_LIST");
  const char* out = getenv("QM_BENCH_OUT");
  if (!list || !out) {
    state.SkipWithError("set QM_BENCH_MERGE_LIST and QM_BENCH_OUT");
    return;
  }
  std::vector<std::string> inputs;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) inputs.push_back(line);
  VCFHeader h;
  readVcfHeaderFile(inputs.at(0).c_str(), h);
  std::vector<Contig> contigs = contigsOf(h);
  thread_coop pool(8);
  for (int i = 0; i < threads(); ++i) pool.start_worker([] {});
  for (auto _ : state) mergeSortedVcf("bench", contigs, inputs, out, nullptr, threads(), &pool);
  pool.shutdown();
}
BENCHMARK(BM_MergeSorted)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sort(benchmark::State& state) {
  const char* input = getenv("QM_BENCH_SORT_IN");
  const char* out = getenv("QM_BENCH_OUT");
  if (!input || !out) {
    state.SkipWithError("set QM_BENCH_SORT_IN and QM_BENCH_OUT");
    return;
  }
  VCFHeader h;
  readVcfHeaderFile(input, h);
  std::vector<Contig> contigs = contigsOf(h);
  thread_coop pool(8);
  for (int i = 0; i < threads(); ++i) pool.start_worker([] {});
  for (auto _ : state) sortVcfFiles("bench", contigs, {input}, out, "", nullptr, &pool);
  pool.shutdown();
}
BENCHMARK(BM_Sort)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
