// Decoding every record of a BAM: straight through the reader, and window by
// window through the region fetch state as the read cache walks a genome;
// beside `samtools view -c -@0` on the same file in the same run.
// The file comes from QM_BAM_BENCH_FILE (indexed); see
// bench/bam_decode_vs_samtools.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sam/bam/bam_file.h"

#include "reads/alignment_open.h"

namespace {

const char* bench_file(benchmark::State& state) {
  const char* path = std::getenv("QM_BAM_BENCH_FILE");
  if (!path) state.SkipWithError("QM_BAM_BENCH_FILE is not set");
  return path;
}

void BM_ReadAll(benchmark::State& state) {
  const char* path = bench_file(state);
  if (!path) return;
  int64_t n = 0;
  for (auto _ : state) {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, false));
    if (!h->header()) {
      state.SkipWithError("unreadable header");
      return;
    }
    bam1_t* b = nullptr;
    n = 0;
    while (h->bam_read1(b) > 0) ++n;
    bam_record_free(b);
  }
  state.counters["records"] = double(n);
}
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchWindows(benchmark::State& state) {
  const char* path = bench_file(state);
  if (!path) return;
  int64_t n = 0;
  for (auto _ : state) {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, true));
    bam_header* hdr = h->header();
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    n = 0;
    for (int tid = 0; tid < hdr->n_targets; ++tid) {
      int len = int(hdr->target_len[tid]);
      for (int s = 0; s < len; s += 1000) {
        fs->fetch(tid, s, s + 1000, s);
        for (; fs->cur; fs->next()) ++n;
      }
    }
    fs->fetch(-1, 0, 0, 0);
    for (; fs->cur; fs->next()) ++n;
  }
  state.counters["records"] = double(n);
}
BENCHMARK(BM_FetchWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SamtoolsCount(benchmark::State& state) {
  const char* path = bench_file(state);
  if (!path) return;
  std::string cmd = std::string("samtools view -c -@0 '") + path + "'";
  double n = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p || std::fscanf(p, "%lf", &n) != 1) state.SkipWithError("samtools failed");
    if (p) pclose(p);
  }
  state.counters["records"] = n;
}
BENCHMARK(BM_SamtoolsCount)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
