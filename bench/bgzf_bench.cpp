// BGZF compression and decompression of a BAM-like payload, each next to
// htslib's bgzip on the same bytes in the same run (bgzf_vs_bgzip.sh prints
// the ratios). Payload size: QM_BGZF_BENCH_MB (default 200).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/coop/thread_coop.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"

namespace {

// Generates a payload file once and times BGZF work in this process and through the bgzip command.
// Both decompression benchmarks read the same bgzip_ref.gz, so they differ in the decoder and not
// in the input. Speeds are given in payload bytes, not compressed ones, in both directions. The
// payload and the reference file stay on disk and are picked up again by later runs, and the
// helpers abort on a failed step.
std::string bench_dir() {
  const char* t = getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/qm_bgzf_bench";
}

// Binary records shaped like BAM alignments: fixed fields with slowly
// increasing positions, a read name, packed bases and quality runs.
const std::string& payload_path() {
  static const std::string path = [] {
    size_t mb = 200;
    if (const char* s = getenv("QM_BGZF_BENCH_MB")) mb = strtoul(s, nullptr, 10);
    std::string dir = bench_dir();
    mkdir(dir.c_str(), 0777);
    std::string p = dir + "/payload_" + std::to_string(mb) + ".bin";
    struct stat st;
    // Generation stops only once the size is reached, so a finished file passes this test. The
    // size is part of the name, so payloads of different sizes do not replace each other.
    if (stat(p.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= mb << 20) return p;
    FILE* f = fopen(p.c_str(), "wb");
    if (!f) abort();
    // The fixed seed makes the payload the same on each generation. It must not be zero, because
    // the shifts and xors below would then yield only zeros.
    uint64_t x = 88172645463325252ull;
    auto rnd = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    std::string rec;
    uint32_t pos = 10000;
    size_t written = 0, n = 0;
    while (written < mb << 20) {
      rec.clear();
      pos += static_cast<uint32_t>(rnd() % 20);
      uint32_t fixed[8] = {0, pos, 0x4a00 | 60u, (150u << 16) | 4, 0, 150, 0, pos + 200};
      rec.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
      char name[48];
      int len = snprintf(name, sizeof name, "SIM:1:FCX:1:%zu:%u:%u", n++ % 9999, (unsigned)(rnd() % 30000),
                         (unsigned)(rnd() % 30000));
      // The extra byte is the terminating NUL, which BAM stores with the name. The longest name
      // has 28 characters, so the buffer does not truncate it.
      rec.append(name, static_cast<size_t>(len) + 1);
      uint32_t cigar = 150u << 4;
      rec.append(reinterpret_cast<const char*>(&cigar), 4);
      // 75 bytes hold 150 bases at four bits each.
      for (int i = 0; i < 75; ++i) rec.push_back(static_cast<char>("\x12\x14\x18\x21\x41\x42\x44\x48\x81\x82\x84\x88\x11\x22\x44\x88"[rnd() % 16]));
      char q = 37;
      for (int i = 0; i < 150; ++i) {
        // The quality changes about once in eight bases, to a value from 2 to 41, which leaves
        // runs that can be compressed.
        if (rnd() % 8 == 0) q = static_cast<char>(2 + rnd() % 40);
        rec.push_back(q);
      }
      // The length is given explicitly because the text contains a NUL, where a plain append would
      // stop.
      rec.append("RGZSIM1\0NMC\x01", 12);
      uint32_t block = static_cast<uint32_t>(rec.size());
      fwrite(&block, 4, 1, f);
      fwrite(rec.data(), 1, rec.size(), f);
      // The 4 counts the length prefix, which is not included in block itself.
      written += rec.size() + 4;
    }
    fclose(f);
    return p;
  }();
  return path;
}

// Returns -1 when stat fails; the decompression benchmarks use that to tell that the reference
// file has yet to be made.
int64_t file_size(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

struct Pool {
  explicit Pool(int workers) : pool(8) {
    for (int i = 0; i < workers; ++i) pool.start_worker([] {});
  }
  ~Pool() { pool.shutdown(); }
  thread_coop pool;
};

// Ours: read the payload file, write a BGZF file with `workers` pool threads (0 = on this thread).
void compress_ours(const std::string& in, const std::string& out, int workers, int level) {
  // Declared before the writer and so destroyed after it, which keeps the pool alive for as long
  // as the writer may use it.
  std::unique_ptr<Pool> pool(workers > 0 ? new Pool(workers) : nullptr);
  std::unique_ptr<IOHandle> src(open_iohandle(in.c_str(), "r"));
  BGZFHandle w(open_iohandle(out.c_str(), "w"), level);
  if (!src || w.error()) abort();
  if (pool && w.setAsync(&pool->pool, nullptr, nullptr, nullptr) < 0) abort();
  if (src->setBufferSize(1 << 20) != 0) abort();
  static char buf[1 << 20];
  ssize_t n;
  while ((n = src->read(buf, sizeof buf)) > 0)
    if (w.write(buf, static_cast<size_t>(n)) != n) abort();
  // The loop ends on 0 at end of input and on a negative value for a read error. The result of
  // close counts as well, since output may still be pending until then.
  if (n < 0 || w.close() != 0) abort();
}

void decompress_ours(const std::string& in) {
  BGZFHandle r(open_iohandle(in.c_str(), "r"), -1);
  std::unique_ptr<IOHandle> sink(open_iohandle("/dev/null", "w"));
  static char buf[1 << 16];
  ssize_t n;
  while ((n = r.read(buf, sizeof buf)) > 0)
    if (sink->write(buf, static_cast<size_t>(n)) != n) abort();
  if (n < 0) abort();
}

void shell(const std::string& cmd) {
  if (system(cmd.c_str()) != 0) abort();
}

void BM_CompressOurs(benchmark::State& state) {
  const std::string& in = payload_path();
  std::string out = bench_dir() + "/ours.gz";
  for (auto _ : state) compress_ours(in, out, static_cast<int>(state.range(0)), 6);
  state.SetBytesProcessed(state.iterations() * file_size(in));
  // Output size as a percentage of the input: 50 MB from 200 MB gives 25, and lower is better.
  state.counters["ratio_pct"] = 100.0 * static_cast<double>(file_size(out)) / static_cast<double>(file_size(in));
}

void BM_CompressBgzip(benchmark::State& state) {
  const std::string& in = payload_path();
  std::string out = bench_dir() + "/bgzip.gz";
  std::string cmd = "bgzip -l 6 -@" + std::to_string(state.range(0)) + " -c " + in + " > " + out;
  for (auto _ : state) shell(cmd);
  state.SetBytesProcessed(state.iterations() * file_size(in));
  state.counters["ratio_pct"] = 100.0 * static_cast<double>(file_size(out)) / static_cast<double>(file_size(in));
}

void BM_DecompressOurs(benchmark::State& state) {
  const std::string& in = payload_path();
  std::string gz = bench_dir() + "/bgzip_ref.gz";
  // Made before the timed loop, so its cost is not measured.
  if (file_size(gz) < 0) shell("bgzip -l 6 -@8 -c " + in + " > " + gz);
  for (auto _ : state) decompress_ours(gz);
  state.SetBytesProcessed(state.iterations() * file_size(in));
}

void BM_DecompressBgzip(benchmark::State& state) {
  const std::string& in = payload_path();
  std::string gz = bench_dir() + "/bgzip_ref.gz";
  if (file_size(gz) < 0) shell("bgzip -l 6 -@8 -c " + in + " > " + gz);
  std::string cmd = "bgzip -dc -@1 " + gz + " > /dev/null";
  for (auto _ : state) shell(cmd);
  state.SetBytesProcessed(state.iterations() * file_size(in));
}

}  // namespace

// Workers 0 = compression on the writer's own thread.
BENCHMARK(BM_CompressOurs)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Real time is used because the work runs in a child process, whose CPU time is not charged to the
// benchmark thread.
BENCHMARK(BM_CompressBgzip)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecompressOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecompressBgzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
