// Writing BAM records through part files and the parallel writer, next to
// samtools re-encoding the same records (samtools view -b -@N) in the same
// run; bam_write_vs_samtools.sh prints the ratios. Our side also builds the
// .bai while writing; samtools' side writes the BAM only. The records are held in
// memory so that only writing is timed on our side; samtools reads them from
// an uncompressed BAM. Size of the record data: QM_BAM_WRITE_BENCH_MB
// (default 1024).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "reads/parallel_read_writer.h"
#include "reads/read_writer.h"
#include "sam/bam/bam_file.h"

namespace {

constexpr size_t kShardRecords = 200000;

std::string bench_dir() {
  const char* t = getenv("TMPDIR");
  std::string d = std::string(t && *t ? t : "/tmp") + "/qm_bam_write_bench";
  mkdir(d.c_str(), 0777);
  return d;
}

// An uncompressed BAM of sorted 150-base reads with varied qualities.
const std::string& input_path() {
  static const std::string path = [] {
    size_t mb = 1024;
    if (const char* s = getenv("QM_BAM_WRITE_BENCH_MB")) mb = strtoul(s, nullptr, 10);
    std::string p = bench_dir() + "/in_" + std::to_string(mb) + ".bam";
    struct stat st;
    // The record size below is an estimate: a file within 10% counts as made.
    if (stat(p.c_str(), &st) == 0 && size_t(st.st_size) >= (mb << 20) / 10 * 9) return p;
    std::string cmd = "samtools view --no-PG -u -o " + p + " -";
    FILE* sam = popen(cmd.c_str(), "w");
    if (!sam) abort();
    fprintf(sam, "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:248956422\n@RG\tID:g\tSM:s\n");
    uint64_t x = 88172645463325252ull;
    auto rnd = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    char seq[151], qual[151];
    seq[150] = qual[150] = 0;
    uint32_t pos = 10000;
    size_t bytes = 0;
    for (size_t n = 0; bytes < mb << 20; ++n) {
      pos += uint32_t(rnd() % 60);
      char q = 'F';
      for (int i = 0; i < 150; ++i) {
        seq[i] = "ACGT"[rnd() % 4];
        if (rnd() % 8 == 0) q = char(35 + rnd() % 40);
        qual[i] = q;
      }
      fprintf(sam, "SIM:1:FCX:1:%zu:%u:%u\t%d\tchr1\t%u\t60\t150M\t=\t%u\t350\t%s\t%s\tRG:Z:g\tNM:i:%d\n", n % 9999,
              unsigned(rnd() % 30000), unsigned(rnd() % 30000), n % 2 ? 99 : 163, pos, pos + 200, seq, qual,
              int(rnd() % 4));
      bytes += 330;  // the record's size in BAM
    }
    if (pclose(sam) != 0) abort();
    return p;
  }();
  return path;
}

struct Input {
  std::unique_ptr<bam_header, void (*)(bam_header*)> header{nullptr, bam_header_destroy};
  std::vector<bam1_t*> reads;
};

const Input& input() {
  static Input* in = [] {
    Input* r = new Input;
    BAMImpl bam(input_path().c_str());
    if (bam.openFile("r") != 0 || bam.readHeader() < 0) abort();
    r->header.reset(bam_header_dup(bam.currentHeader()));
    bam1_t* b = bam_record_new();
    while (bam.bam_read1(b) > 0) r->reads.push_back(bam_record_dup(b));
    bam_record_free(b);
    return r;
  }();
  return *in;
}

void BM_WriteOurs(benchmark::State& state) {
  const Input& in = input();
  int workers = int(state.range(0));
  std::string out = bench_dir() + "/ours.bam";
  thread_coop pool(8);
  for (int i = 0; i < workers; ++i) pool.start_worker([] {});
  for (auto _ : state) {
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, {}, "bam"));
    pw->open(in.header.get());
    std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, {}, "bam"));
    for (size_t b = 0, k = 0; b < in.reads.size(); b += kShardRecords, ++k) {
      std::string part = out + "_" + std::to_string(k);
      w->open(part.c_str(), in.header.get(), 0, 1);
      w->setThreadPool(&pool);
      size_t e = std::min(in.reads.size(), b + kShardRecords);
      for (size_t i = b; i < e; ++i)
        if (w->write(in.reads[i]) < 0) abort();
      if (w->doneBam() < 0) abort();
      pw->merge(std::make_unique<ParallelReadWriter::Result>(part, w->takeData()));
    }
    pw->close();
  }
  pool.shutdown();
  struct stat st;
  stat(out.c_str(), &st);
  state.counters["out_mb"] = double(st.st_size) / (1 << 20);
}

void BM_WriteSamtools(benchmark::State& state) {
  input();
  std::string out = bench_dir() + "/samtools.bam";
  std::string cmd = "samtools view --no-PG -b -@" + std::to_string(state.range(0)) + " -o " + out + " " + input_path();
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError("samtools failed");
  struct stat st;
  stat(out.c_str(), &st);
  state.counters["out_mb"] = double(st.st_size) / (1 << 20);
}

BENCHMARK(BM_WriteOurs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WriteSamtools)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
