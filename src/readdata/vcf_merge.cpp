#include "readdata/vcf_merge.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>

#include "base/errfmt.h"
#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/vcf_line_record.h"
#include "readdata/vcf_writer.h"

namespace {

bool skipWrite() {
  static bool on = false;
  static std::once_flag once;
  std::call_once(once, [] { on = getenv("VcfMergeSkipWrite") != nullptr; });
  return on;
}

}  // namespace

void mergeSortedVcfSet(const std::string& name, const std::vector<Contig>& contigs, const VcfRunMap& inputs,
                       const char* output, VCFHeader* header, int /*threads*/, thread_coop* pool) {
  std::vector<std::unique_ptr<VcfHandle>> models, readers;
  for (const auto& [path, ranges] : inputs) {
    models.push_back(std::make_unique<VcfHandle>(name, &contigs, path.c_str()));
    for (const auto& [start, end] : ranges) {
      readers.push_back(models.back()->clone());
      readers.back()->setRange(start, end);
    }
  }
  VCFWriter w(name, GenomeIndex::Param{"vcf", false, false, false});
  w.open(output);
  if (pool) w.setAsync(pool);
  w.setContigs(contigs);
  if (header) {
    w.writeHeader(*header);
  } else if (!inputs.empty()) {
    VCFHeader first;
    readVcfHeaderFile(inputs.begin()->first.c_str(), first);
    w.writeHeader(first);
  }
  std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>, VcfHandleIteratorLess> queue;
  for (auto& r : readers) {
    auto it = std::make_shared<VcfHandle::FetchState>(r.get());
    if (it->fill() && it->current) queue.push(it);
  }
  const bool skip = skipWrite();
  int32_t contig = -1;
  IOHandle* out = w.handle();
  while (!queue.empty()) {
    VcfHandle::iterator top = queue.top();
    queue.pop();
    const VcfLineRecord& r = *top->current;
    if (r.contig != contig) {
      if (contig >= 0) w.closeContig();
      w.beginContig(contigs[r.contig].name);
      contig = r.contig;
    }
    if (!skip) {
      if (out->write(r.line, static_cast<size_t>(r.len)) != r.len)
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), output,
                                  strerror(out->errorCode() ? out->errorCode() : EIO)));
      // One extent rule for every index: INFO END when present.
      Locus start = r.pos > 0 ? static_cast<Locus>(r.pos - 1) : 0;
      w.asyncCache.add(start, start + static_cast<Locus>(r.refLen));
    }
    top->advance();
    if (top->handle && top->current) queue.push(top);
  }
  if (contig >= 0) w.closeContig();
  w.close();
  size_t unknown = 0;
  for (auto& r : readers) unknown += r->unknownContigLines();
  if (unknown)
    fprintf(stderr, QM_FMT("%s: skipped %zu lines of unknown contigs and %zu lines without a tab\n"),
            name.c_str(), unknown, static_cast<size_t>(0));
}

void mergeSortedVcf(const std::string& name, const std::vector<Contig>& contigs,
                    const std::vector<const char*>& inputs, const char* output, VCFHeader* header, int threads,
                    thread_coop* pool) {
  VcfRunMap map;
  for (const char* p : inputs) map[p].push_back({0, -1});
  mergeSortedVcfSet(name, contigs, map, output, header, threads, pool);
}
