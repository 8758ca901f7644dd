// rANS order 0 and order 1 over 1 MiB of quality-like bytes: encode and
// decode throughput, with zlib's gzip at level 5 on the same data as the
// yardstick measured in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "sam/cram/cram_compress.h"
#include "sam/cram/rans.h"

namespace {

// Qualities of a typical short-read run: a few dominant values, drifting.
const std::vector<uint8_t>& qualities() {
  // One buffer made from a fixed seed serves all four benchmarks, so their speeds and ratios
  // compare directly.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(1 << 20);
    std::mt19937 rng(1);
    // The weights add up to 100 and so read as percentages: 32 makes up half the bytes, 25 another
    // 30%. Each byte is drawn independently, which leaves about 1.87 bits per byte and caps the
    // ratio near 8 / 1.87 = 4.3, with nothing for order 1 to gain from the previous byte.
    std::discrete_distribution<int> pick({1, 2, 4, 30, 50, 10, 3});
    static const uint8_t kQ[] = {2, 11, 20, 25, 32, 37, 41};
    for (auto& b : v) b = kQ[pick(rng)];
    return v;
  }();
  return data;
}

void BM_RansEncode(benchmark::State& state) {
  const auto& in = qualities();
  ByteBuffer out;
  for (auto _ : state) {
    if (!rans_encode_order(in.data(), in.size(), &out, state.range(0) == 1)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  // Input size over output size, so higher is better; it uses the output left by the last
  // iteration.
  state.counters["ratio"] = double(in.size()) / double(out.size());
}

// Packing happens once, outside the timed loop. The decoder is not told the order, only the
// unpacked size.
void BM_RansDecode(benchmark::State& state) {
  const auto& in = qualities();
  ByteBuffer packed, out;
  if (!rans_encode_order(in.data(), in.size(), &packed, state.range(0) == 1)) state.SkipWithError("encode failed");
  for (auto _ : state) {
    if (!rans_decode_any(packed.data(), packed.size(), (int64_t)in.size(), &out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts unpacked bytes, as the encoders do, so the speeds of both directions compare.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_GzipEncode(benchmark::State& state) {
  const auto& in = qualities();
  ByteBuffer out;
  for (auto _ : state) {
    // Z_FILTERED makes zlib lean more on Huffman coding and less on string matches.
    if (!zlib_deflate_buffer(in.data(), in.size(), 5, Z_FILTERED, &out)) state.SkipWithError("deflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["ratio"] = double(in.size()) / double(out.size());
}

void BM_GzipDecode(benchmark::State& state) {
  const auto& in = qualities();
  ByteBuffer packed, out;
  if (!zlib_deflate_buffer(in.data(), in.size(), 5, Z_FILTERED, &packed)) state.SkipWithError("deflate failed");
  for (auto _ : state) {
    if (!zlib_inflate_buffer(packed.data(), packed.size(), (int64_t)in.size(), &out)) state.SkipWithError("inflate");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The argument is the rANS order.
BENCHMARK(BM_RansEncode)->Arg(0)->Arg(1);
BENCHMARK(BM_RansDecode)->Arg(0)->Arg(1);
BENCHMARK(BM_GzipEncode);
BENCHMARK(BM_GzipDecode);

}  // namespace
