// CRC-32 of fresh 1 MiB buffers: zlib's crc32 against the folding kernel.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "base/codec/crc32.h"

namespace {

// Feeds one shared buffer of pseudo-random bytes, filled on first use from a fixed seed, to two
// CRC-32 routines, so their speeds are directly comparable. The checksums go through
// DoNotOptimize, as unused results could otherwise be dropped.
const std::vector<unsigned char>& buffer() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v(1 << 20);
    std::mt19937 rng(1);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
  }();
  return data;
}

void BM_Crc32Zlib(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Crc32Folding(benchmark::State& state) {
  const auto& data = buffer();
  // SkipWithError does not return from here; it makes the loop below run zero times, so the kernel
  // is not called.
  if (!crc32_folding_supported()) state.SkipWithError("processor lacks PCLMULQDQ/SSE4.1");
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32_folding(0, data.data(), data.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_Crc32Folding);

}  // namespace
