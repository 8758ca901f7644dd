#include "reads/alignment_open.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "io/stdio_wrappers.h"
#include "sam/bam/bam_file.h"
#include "sam/bam/bam_index.h"

namespace {

// Opens a new handle for reading and, when asked, loads and prints the
// index beside `path`.
std::unique_ptr<BAMHandle> openWithIndex(std::unique_ptr<BAMImpl> h, const char* path, bool loadIndex) {
  if (h->openFile("r") != 0) throw RuntimeError(ERRFMT("Failed to open %s: %s\n", path, h->errorString()));
  if (!loadIndex) return h;
  std::unique_ptr<BamIndex> index(new BamIndex(path, BamIndex::parseBuildMode("0")));
  if (index->load(path) != 0) throw RuntimeError(ERRFMT("Failed to load index for %s\n", path));
  index->print(stderr);
  h->setIndex(index.release());
  return h;
}

}  // namespace

std::unique_ptr<BAMHandle> BAMHandle::open(const char* path, FAHandle* reference, bool loadIndex) {
  if (is_cram_file(path)) {
    (void)reference;
    throw InvalidArgument(ERRFMT("CRAM input is not supported yet: %s\n", path));
  }
  std::unique_ptr<BAMImpl> h(new BAMImpl(path));
  return openWithIndex(std::move(h), path, loadIndex);
}

std::unique_ptr<BAMHandle> BAMHandle::open(IOHandle* stream, const char* path, const std::string& format,
                                           FAHandle*, bool loadIndex) {
  if (strcasecmp(format.c_str(), "CRAM") == 0) {
    delete stream;
    throw InvalidArgument(ERRFMT("CRAM input is not supported yet: %s\n", path));
  }
  std::unique_ptr<BAMImpl> h(new BAMImpl(stream, path));
  return openWithIndex(std::move(h), path, loadIndex);
}

std::string input_index_path(const BAMHandle& handle) {
  const BamIndex* index = dynamic_cast<const BamIndex*>(handle.index());
  return index ? index->path_ : std::string();
}

int is_cram_file(const char* path) {
  IOHandle* h = io_open(path, "r");
  if (!h) return 0;
  char magic[26] = {};
  ssize_t n = io_read(magic, 1, sizeof magic, h);
  (void)io_close(h);  // a probe: only the magic matters
  return n >= 4 && std::memcmp(magic, "CRAM", 4) == 0;
}

void release_cram_ref(FAHandle*) {}

void ReleaseReference::operator()(FAHandle* reference) const {
  release_cram_ref(reference);
  delete reference;
}
