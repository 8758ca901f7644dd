// Sorting a shuffled VCF with VcfSorter next to `bcftools sort`, and merging
// 16 sorted VCFs with mergeSortedVcf next to `bcftools concat` of the
// same files (they hold consecutive stretches, so a concatenation is
// valid), in the same run; the "ratio" counters are ours / bcftools.
// Sizes: QM_VCF_SORT_BENCH_RECORDS (default 5000000) and
// QM_VCF_MERGE_BENCH_RECORDS per input (default 1000000).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/vcf_merge.h"
#include "readdata/vcf_sorter.h"

namespace {

// The contig names, order and lengths here must agree with contigs(), which is what the sorter and
// merger are given.
const char* kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000000000>\n##contig=<ID=chr2,length=2000000000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

std::vector<Contig> contigs() { return {{"chr1", 0, 2000000000u}, {"chr2", 0, 2000000000u}}; }

// An unset variable gives the default, while text that does not start with a number gives 0.
size_t envCount(const char* name, size_t dflt) {
  const char* s = getenv(name);
  return s ? strtoul(s, nullptr, 10) : dflt;
}

// An unset or empty TMPDIR falls back to /tmp. The result of mkdir is ignored because the
// directory normally exists from an earlier call.
std::string benchDir() {
  const char* t = getenv("TMPDIR");
  std::string dir = std::string(t && *t ? t : "/tmp") + "/qm_vcf_sort_bench";
  mkdir(dir.c_str(), 0777);
  return dir;
}

std::string line(int contig, uint32_t pos, uint64_t x) {
  char buf[128];
  // With a one-digit contig and a ten-digit position the line stays under 50 characters, so the
  // buffer never cuts it short.
  snprintf(buf, sizeof(buf), "chr%d\t%u\t.\t%c\t%c\t%u\tPASS\tDP=%u\n", contig, pos, "ACGT"[x & 3],
           "ACGT"[(x >> 2) & 3], static_cast<unsigned>(x % 90), static_cast<unsigned>(x % 60));
  return buf;
}

const std::string& shuffledPath() {
  static const std::string path = [] {
    size_t n = envCount("QM_VCF_SORT_BENCH_RECORDS", 5000000);
    std::string p = benchDir() + "/shuffled_" + std::to_string(n) + ".vcf";
    struct stat st;
    // A file of this name is reused as it is. Only the record count is part of the name, so delete
    // the file after changing what line() or the generator writes.
    if (stat(p.c_str(), &st) == 0) return p;
    std::vector<std::string> lines;
    // The lines are all held in memory for the shuffle, so the record count is bounded by RAM
    // here.
    lines.reserve(n);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The low bit picks the contig and the remainder the position, from 1 to 1000000000: x = 6
      // gives chr1 at 7, x = 7 gives chr2 at 8.
      lines.push_back(line(1 + static_cast<int>(x & 1), static_cast<uint32_t>(1 + x % 1000000000), x));
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937(5));
    FILE* f = fopen(p.c_str(), "w");
    fputs(kHeader, f);
    for (const std::string& l : lines) fputs(l.c_str(), f);
    fclose(f);
    return p;
  }();
  return path;
}

const std::vector<std::string>& sortedInputs() {
  static const std::vector<std::string> paths = [] {
    size_t n = envCount("QM_VCF_MERGE_BENCH_RECORDS", 1000000);
    std::vector<std::string> out;
    uint64_t x = 2463534242ull;
    uint32_t pos = 1;
    for (int k = 0; k < 16; ++k) {
      std::string p = benchDir() + "/part" + std::to_string(k) + "_" + std::to_string(n) + ".vcf";
      // The path is listed before the existence check, so reused files are returned too and the
      // list stays in order of k.
      out.push_back(p);
      struct stat st;
      if (stat(p.c_str(), &st) == 0) continue;
      FILE* f = fopen(p.c_str(), "w");
      fputs(kHeader, f);
      for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Steps of 1 to 50 keep each file strictly sorted. At the default count the last position
        // is at most 1 + 16 * 1000000 * 50 = 800000001, within the contig length and uint32_t.
        pos += 1 + x % 50;
        fputs(line(1, pos, x).c_str(), f);
      }
      fclose(f);
    }
    return out;
  }();
  return paths;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SortVsBcftools(benchmark::State& state) {
  // Fetched before the clock starts, so writing the input is not part of either time.
  const std::string& in = shuffledPath();
  std::string out = benchDir() + "/sorted.vcf.gz";
  std::vector<Contig> c = contigs();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    sortVcfFiles("bench", c, {in.c_str()}, out.c_str(), benchDir(), nullptr, nullptr);
    ours += seconds(t0);
    // The clock is restarted so that the second time leaves out our own sort.
    t0 = std::chrono::steady_clock::now();
    // Both sides write compressed output, and -T puts the temporary files of bcftools in the
    // benchmark directory.
    std::string cmd = "bcftools sort -Oz -T " + benchDir() + " -o " + benchDir() + "/bcf_sorted.vcf.gz " + in +
                      " 2>/dev/null";
    if (system(cmd.c_str()) != 0) state.SkipWithError("bcftools sort failed");
    theirs += seconds(t0);
  }
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_SortVsBcftools)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MergeVsBcftools(benchmark::State& state) {
  const std::vector<std::string>& ins = sortedInputs();
  std::vector<const char*> paths;
  std::string list;
  for (const std::string& p : ins) {
    // These pointers stay valid because the strings belong to the static vector in sortedInputs(),
    // which is not changed after it is built.
    paths.push_back(p.c_str());
    // Each path brings its own leading space, so the list can follow the output name directly in
    // the command.
    list += " " + p;
  }
  std::string out = benchDir() + "/merged.vcf.gz";
  std::vector<Contig> c = contigs();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    mergeSortedVcf("bench", c, paths, out.c_str(), nullptr, 8, nullptr);
    ours += seconds(t0);
    t0 = std::chrono::steady_clock::now();
    // Without -a, concat takes the files in the order given, so the list must run in genomic
    // order.
    std::string cmd = "bcftools concat -Oz -o " + benchDir() + "/bcf_merged.vcf.gz" + list + " 2>/dev/null";
    if (system(cmd.c_str()) != 0) state.SkipWithError("bcftools concat failed");
    theirs += seconds(t0);
  }
  // This is a ratio of summed times, so with more iterations the longer ones would weigh more.
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_MergeVsBcftools)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
