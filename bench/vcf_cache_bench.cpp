// Reading a whole bgzipped, tabix-indexed VCF through VCFCache window by
// window, next to `bcftools view -H` of the same file to /dev/null in the
// same run; BM_ReadRatio reports ours / bcftools as the counter "ratio"
// (target: at most 1). Records: QM_VCF_BENCH_RECORDS (default 5000000).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vcf/vcf_cache.h"

namespace {

// The writer and readAll() both derive the names chr1 to chr4 from this count, so the two stay in
// step.
constexpr int kContigs = 4;

// The file is built on the first call and its path kept for the life of the process. The
// benchmarks call this before their loops so that generating the data is never timed.
const std::string& vcf_path() {
  static const std::string path = [] {
    size_t n = 5000000;
    if (const char* s = getenv("QM_VCF_BENCH_RECORDS")) n = strtoul(s, nullptr, 10);
    const char* t = getenv("TMPDIR");
    std::string dir = std::string(t && *t ? t : "/tmp") + "/qm_vcf_cache_bench";
    mkdir(dir.c_str(), 0777);
    std::string gz = dir + "/calls_" + std::to_string(n) + ".vcf.gz";
    struct stat st;
    // tabix runs last, after bgzip has succeeded, so an existing index stands for a finished pair.
    // The name holds only the record count: after changing the generated content, delete the old
    // files or they are reused.
    if (stat((gz + ".tbi").c_str(), &st) == 0) return gz;
    std::string plain = gz.substr(0, gz.size() - 3);
    FILE* f = fopen(plain.c_str(), "w");
    if (!f) abort();
    fprintf(f, "##fileformat=VCFv4.2\n");
    for (int c = 0; c < kContigs; ++c) fprintf(f, "##contig=<ID=chr%d,length=250000000>\n", c + 1);
    fprintf(f, "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
               "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
               "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"GQ\">\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n");
    // A fixed nonzero seed gives the same records on every run; the xorshift steps below would
    // stay at zero forever if started there.
    uint64_t x = 88172645463325252ull;
    for (int c = 0; c < kContigs; ++c) {
      uint32_t pos = 1;
      // The division rounds down: a count of 10 writes 2 records to each contig, 8 in all.
      for (size_t i = 0; i < n / kContigs; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Steps of 1 to 80 keep positions strictly rising, the order tabix needs. At the default
        // count a contig ends by 1 + 1250000 * 80 = 100000001, well inside its 250000000 bases.
        pos += 1 + x % 80;
        if (x % 97 == 0)
          fprintf(f, "chr%d\t%u\t.\tA\t<DEL>\t30\tPASS\tDP=%u;END=%u\tGT:GQ\t0/1:%u\n", c + 1, pos,
                  static_cast<unsigned>(x % 60), pos + 300, static_cast<unsigned>(x % 99));
        else
          fprintf(f, "chr%d\t%u\trs%u\t%c\t%c\t%u.5\tPASS\tDP=%u\tGT:GQ\t0/1:%u\n", c + 1, pos,
                  static_cast<unsigned>(x % 1000000), "ACGT"[x & 3], "ACGT"[(x >> 2) & 3],
                  static_cast<unsigned>(x % 90), static_cast<unsigned>(x % 60), static_cast<unsigned>(x % 99));
      }
    }
    fclose(f);
    std::string cmd = "bgzip -f " + plain + " && tabix -f -p vcf " + gz;
    if (system(cmd.c_str()) != 0) abort();
    return gz;
  }();
  return path;
}

// Every record once, read in 100 kb windows along each contig.
size_t readAll() {
  VCFCache cache(vcf_path().c_str(), GenomeIndex::Param{"vcf", false, false, false});
  std::vector<const VCFCache::Event*> out;
  size_t n = 0;
  for (int c = 0; c < kContigs; ++c) {
    std::string name = "chr" + std::to_string(c + 1);
    cache.setContig(name.c_str());
    // 250000000 is exactly 2500 windows, so the last one ends at the contig length given in the
    // header.
    for (uint32_t s = 0; s < 250000000; s += 100000) {
      cache.advance(s, s + 100000);
      out.clear();
      cache.fetch(s, s + 100000, out);
      // A deletion with start 99900 that reaches past 100000 may be fetched for two windows: it
      // passes at s = 0 and fails at s = 100000.
      for (const VCFCache::Event* e : out) n += e->start >= s;  // count each record in its start window
    }
  }
  return n;
}

// Wall time of the whole command, shell and process start included.
double bcftoolsSeconds() {
  auto t0 = std::chrono::steady_clock::now();
  std::string cmd = "bcftools view -H " + vcf_path() + " > /dev/null";
  if (system(cmd.c_str()) != 0) abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_VCFCacheRead(benchmark::State& state) {
  vcf_path();
  for (auto _ : state) benchmark::DoNotOptimize(readAll());
}
BENCHMARK(BM_VCFCacheRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BcftoolsView(benchmark::State& state) {
  vcf_path();
  for (auto _ : state) {
    double s = bcftoolsSeconds();
    // The work happens in a child process, so the measured time is handed over by hand, as
    // UseManualTime() requires.
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_BcftoolsView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ReadRatio(benchmark::State& state) {
  vcf_path();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(readAll());
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    theirs += bcftoolsSeconds();
  }
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ReadRatio)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
