// Every record of one BAM through the read cache on one thread, walked as the
// driver's workers walk it (1000-base steps per contig, then the records
// without coordinates in batches), next to `samtools view -c -@0` on the same
// file. The BAM and its .bai come from QM_READ_CACHE_BENCH_BAM;
// bench/read_cache_vs_samtools.sh makes one and prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "reads/alignment_open.h"
#include "reads/read_cache.h"
#include "sam/bam_handle.h"

namespace {

const char* bench_bam() { return std::getenv("QM_READ_CACHE_BENCH_BAM"); }

int64_t walk_all(ReadCache& cache) {
  int64_t served = 0;
  std::vector<Contig> contigs = cache.header()->contigs;
  std::list<Read*> reads;
  for (const Contig& c : contigs) {
    cache.setContig(c.name);
    for (uint32_t s = 0; s < c.end; s += 1000) {
      uint32_t e = c.end - s < 1000 ? c.end : s + 1000;
      cache.advance(s, e);
      reads.clear();
      cache.getReads(s, e, 0, reads);
      for (Read* r : reads) served += r->pos >= s;
    }
  }
  cache.setContig("NO_COOR");
  for (int n; (n = cache.fetchUnmapped(100000)) > 0;) served += n;
  return served;
}

void BM_ReadCacheWalk(benchmark::State& state) {
  if (!bench_bam()) {
    state.SkipWithError("set QM_READ_CACHE_BENCH_BAM to an indexed BAM");
    return;
  }
  int64_t served = 0;
  for (auto _ : state) {
    std::unique_ptr<BAMHandle> input(BAMHandle::open(bench_bam(), nullptr, true));
    ReadCache cache({input.get()});
    std::unique_ptr<ReadCache> worker(cache.clone(nullptr));
    served = walk_all(*worker);
    benchmark::DoNotOptimize(served);
  }
  state.counters["records"] = double(served);
}
BENCHMARK(BM_ReadCacheWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SamtoolsViewCount(benchmark::State& state) {
  if (!bench_bam()) {
    state.SkipWithError("set QM_READ_CACHE_BENCH_BAM to an indexed BAM");
    return;
  }
  std::string cmd = std::string("samtools view -c -@0 '") + bench_bam() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("samtools view failed");
  }
}
BENCHMARK(BM_SamtoolsViewCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
