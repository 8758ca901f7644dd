// A whole small BAM file and its .bai, read as the driver's workers read
// their input: opened with BAMHandle::open, merged by a ReadCache whose clone
// walks every contig in steps (and one jump back and ahead), then the
// records without coordinates in batches. The input is
//   [1 byte k][4-byte little-endian length n][n bytes of BAM][the .bai, or nothing]
// where with k = 0 the n bytes are the BAM file itself, and otherwise the
// uncompressed BAM data, which goes into stored BGZF blocks of 256 * k bytes
// and an end-of-file block: there every change to a record reaches the
// reader instead of failing the block's checksum. Without a .bai the index
// is built from the BAM. The toolkit's exceptions are the expected end of
// damaged input; anything else (a crash, a leak, a sanitizer report,
// another exception) is a fault.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/codec/crc32.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "reads/read_cache.h"
#include "sam/bam/bam_index.h"
#include "sam/bam_handle.h"

namespace {

// Steps per contig, whatever its length: the walk stays quick on contigs a
// damaged header makes 2^31 bases long.
constexpr uint32_t kSteps = 24;
constexpr size_t kMaxContigs = 64;

// A directory of this process's own, gone when the fuzzer exits normally.
// A plain array: it must outlive the exit handler that removes it.
char g_work_dir[] = "/tmp/bam_cache_fuzz.XXXXXX";

void remove_work_dir() {
  for (const char* file : {"/in.bam", "/in.bam.bai", "/in.bai"}) (void)unlink((std::string(g_work_dir) + file).c_str());
  (void)rmdir(g_work_dir);
}

std::string work_dir() {
  static const bool made = [] {
    if (!mkdtemp(g_work_dir)) std::abort();
    std::atexit(remove_work_dir);
    return true;
  }();
  (void)made;
  return g_work_dir;
}

void put_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

// The data in stored (uncompressed) BGZF blocks of `blockData` bytes, then the
// end-of-file block.
std::vector<uint8_t> stored_bgzf(const uint8_t* data, size_t size, size_t blockData) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int n) {
    for (int k = 0; k < n; ++k) out.push_back(uint8_t(v >> (8 * k)));
  };
  for (size_t at = 0; at < size; at += blockData) {
    const size_t n = std::min(blockData, size - at);
    static const uint8_t head[] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 'B', 'C', 2, 0};
    out.insert(out.end(), head, head + sizeof head);
    put(uint32_t(18 + 5 + n + 8 - 1), 2);
    put(1, 1);  // the final stored deflate block
    put(uint32_t(n), 2);
    put(uint32_t(~n & 0xffff), 2);
    out.insert(out.end(), data + at, data + at + n);
    put(crc32_compute(0, data + at, n), 4);
    put(uint32_t(n), 4);
  }
  out.insert(out.end(), BGZFHandle::kEofMarker, BGZFHandle::kEofMarker + sizeof BGZFHandle::kEofMarker);
  return out;
}

// Every served read is looked at, so that a read pointing outside its record
// shows.
uint64_t touch(const std::list<Read*>& reads) {
  uint64_t sum = 0;
  for (const Read* r : reads) sum += r->pos + uint64_t(r->end) + r->len + std::strlen(r->name);
  return sum;
}

uint64_t walk_contig(ReadCache& cache, const Contig& contig) {
  uint64_t sum = 0;
  const uint32_t length = contig.end > contig.start ? contig.end - contig.start : 1;
  const uint32_t step = std::max<uint32_t>(1000, length / kSteps + 1);
  std::list<Read*> reads;
  auto visit = [&](uint32_t from, uint32_t to) {
    cache.advance(from, to);
    reads.clear();
    cache.getReads(from, to, 0, reads);
    sum += touch(reads);
  };
  for (uint64_t s = contig.start; s < contig.end; s += step)
    visit(uint32_t(s), uint32_t(std::min<uint64_t>(s + step, contig.end)));
  // A window that goes back, then one far ahead: both query the index anew.
  visit(contig.start, contig.start + step);
  if (contig.end > contig.start + 3 * step) visit(contig.end - step, contig.end);
  return sum;
}

uint64_t read_all(const std::string& bam, bool haveIndex) {
  std::unique_ptr<BAMHandle> input = BAMHandle::open(bam.c_str(), nullptr, haveIndex);
  if (!haveIndex) {
    // None given: built from the BAM and written beside it.
    std::unique_ptr<BamIndex> index(new BamIndex(bam, 1));
    if (index->load(bam.c_str()) != 0) return 0;
    input->setIndex(index.release());
  }
  ReadCache cache({input.get()});
  std::unique_ptr<ReadCache> worker = cache.clone(nullptr);
  uint64_t sum = 0;
  const std::vector<Contig> contigs = worker->header()->contigs;
  for (size_t c = 0; c < contigs.size() && c < kMaxContigs; ++c) {
    if (worker->setContig(contigs[c].name)) sum += walk_contig(*worker, contigs[c]);
  }
  worker->setContig(nullptr);
  std::list<Read*> reads;
  while (worker->fetchUnmapped(50) > 0) {
    reads.clear();
    worker->getAllReads(0, reads);
    sum += touch(reads);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t blockData = size_t(data[0]) * 256;
  uint32_t n;
  std::memcpy(&n, data + 1, 4);
  data += 5;
  size -= 5;
  const size_t bamSize = std::min<size_t>(n, size);
  const std::string bam = work_dir() + "/in.bam", bai = bam + ".bai";
  if (blockData == 0) {
    put_file(bam, data, bamSize);
  } else {
    const std::vector<uint8_t> file = stored_bgzf(data, bamSize, blockData);
    put_file(bam, file.data(), file.size());
  }
  const size_t baiSize = size - bamSize;
  // An index built for an earlier input (named x.bai when x.bam.bai is
  // missing) must not serve this one.
  (void)unlink((work_dir() + "/in.bai").c_str());
  if (baiSize > 0)
    put_file(bai, data + bamSize, baiSize);
  else
    (void)unlink(bai.c_str());
  try {
    volatile uint64_t sum = read_all(bam, baiSize > 0);
    (void)sum;
  } catch (const Exception& e) {
    // Refused as damaged: the expected end. BAM_CACHE_FUZZ_SHOW=1 shows why
    // (with -runs=0 on the seeds, none should be refused).
    static const bool show = std::getenv("BAM_CACHE_FUZZ_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "refused: %s", e.what());
  }
  return 0;
}
