// The SV detection's hot loops: the word-parallel match count on 150-base
// pairs beside a byte-by-byte comparison of the same texts (target: at
// least 8x its pairs per second), and the duplicate merging of 20,000
// breakends (target: within 10 s on one thread). The breakends come from
// the data file named by QM_SV_DATA (the SV harness's TNsv data file),
// cycled to 20,000 with one substitution in each copy's clip and anchor so
// that copies stay near-duplicates; without it they are generated.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/breakend_load.h"
#include "algo/sv/packed_seq.h"
#include "vcf/vcf_cache.h"

namespace {

constexpr int kPairs = 4096;
constexpr int kLen = 150;

std::string randomText(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Pairs equal over the first 100-150 bases, at every in-word offset.
struct MatchPairs {
  MatchPairs() {
    std::mt19937 rng(150);
    for (int i = 0; i < kPairs; ++i) {
      std::string a = randomText(rng, kLen), b = a;
      const size_t m = 100 + rng() % 51;
      if (m < kLen) b[m] = b[m] == 'A' ? 'C' : 'A';
      const int aSlot = rng() % 32, bSlot = rng() % 32;
      std::vector<BASE_BIN_TYPE> pa((aSlot + kLen + 31) / 32 + 1), pb((bSlot + kLen + 31) / 32 + 1);
      packText(a, pa.data(), aSlot);
      packText(b, pb.data(), bSlot);
      texts.emplace_back(a, b);
      packed.emplace_back(std::move(pa), std::move(pb));
      slots.emplace_back(aSlot, bSlot);
    }
  }
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::pair<std::vector<BASE_BIN_TYPE>, std::vector<BASE_BIN_TYPE>>> packed;
  std::vector<std::pair<int, int>> slots;
};

const MatchPairs& pairs() {
  static const MatchPairs p;
  return p;
}

void BM_CountForwardMatches(benchmark::State& state) {
  const MatchPairs& p = pairs();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kPairs; ++i)
      sum += countForwardMatches(p.packed[i].first.data(), p.slots[i].first, 0, p.packed[i].second.data(),
                                 p.slots[i].second, kLen);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_CountForwardMatches);

__attribute__((noinline)) int byteMatches(const char* a, const char* b, int n) {
  int k = 0;
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

void BM_ByteCompare(benchmark::State& state) {
  const MatchPairs& p = pairs();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kPairs; ++i) sum += byteMatches(p.texts[i].first.data(), p.texts[i].second.data(), kLen);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_ByteCompare);

struct Source {
  std::string alt, ref;
  char side;
};

std::vector<Source> harnessBreakends(const char* path) {
  std::vector<Source> out;
  VCFCache cache(path, GenomeIndex::Param());
  WordPool pool;
  BreakendTable table;
  loadBreakends(cache, cache.getContigs(), 1, 0.0f, pool, table);
  for (const auto& entry : table)
    for (const PointMtStruct& b : entry.second) out.push_back({altSequence(b), refSequence(b), b.side});
  return out;
}

void BM_MergeDuplicates(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Source> sources;
  if (const char* path = std::getenv("QM_SV_DATA")) sources = harnessBreakends(path);
  std::mt19937 rng(20000);
  if (sources.empty())
    for (int i = 0; i < 500; ++i)
      sources.push_back({randomText(rng, 20 + rng() % 100), randomText(rng, 40 + rng() % 110), "LR"[i % 2]});
  state.SetLabel(std::getenv("QM_SV_DATA") ? "harness breakends" : "generated breakends");
  for (auto _ : state) {
    state.PauseTiming();
    WordPool pool;
    BreakendTable table;
    std::mt19937 copies(7);
    for (int i = 0; i < n; ++i) {
      Source s = sources[i % sources.size()];
      if (i >= static_cast<int>(sources.size())) {
        s.alt[copies() % s.alt.size()] = "ACGT"[copies() % 4];
        s.ref[copies() % s.ref.size()] = "ACGT"[copies() % 4];
      }
      PointMtStruct b;
      b.side = s.side;
      b.pos = 1000 + 37 * i;
      packRecordSequence(b, s.alt, s.ref, pool);
      table["c" + std::to_string(i % 4)].push_back(b);
    }
    GroupTable groups;
    state.ResumeTiming();
    mergeDuplicateBreakends(table, groups, pool, false);
    state.counters["groups"] = static_cast<double>(groups.size());
  }
}
BENCHMARK(BM_MergeDuplicates)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
