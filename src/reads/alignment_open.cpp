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
#include "sam/cram/cram_entry.h"
#include "sam/cram/cram_handle.h"
#include "sam/cram/cram_index.h"
#include "sam/cram/cram_ref.h"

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

// A CRAM reader with its reference cache and, when asked, its index.
std::unique_ptr<BAMHandle> open_cram(std::unique_ptr<CRAMImpl> h, const char* path, FAHandle* reference,
                                     bool loadIndex) {
  if (loadIndex && !reference) throw InvalidArgument(ERRTXT("cram input needs reference"));
  if (h->openFile("r") != 0) throw RuntimeError(ERRFMT("Failed to open %s: %s\n", path, h->errorString()));
  h->setReference(reference);
  if (loadIndex) h->setIndex(new CramIndex(path, nullptr, "0"));
  return h;
}

// True for a file named .cram that does not start as a BAM (BGZF, gzip's
// magic) either: it is opened as the CRAM its name claims, so that an empty
// or damaged one is reported as such rather than as a BAM without its index.
bool named_cram_without_bam(const char* path) {
  const size_t n = strlen(path);
  if (n < 5 || strcasecmp(path + n - 5, ".cram") != 0) return false;
  IOHandle* h = io_open(path, "r");
  if (!h) return false;  // the BAM opener reports a missing file
  unsigned char magic[2] = {};
  const ssize_t got = io_read(magic, 1, sizeof magic, h);
  (void)io_close(h);  // a probe: only the first bytes matter
  return got < 2 || magic[0] != 0x1f || magic[1] != 0x8b;
}

}  // namespace

std::unique_ptr<BAMHandle> BAMHandle::open(const char* path, FAHandle* reference, bool loadIndex) {
  if (is_cram_file(path) || named_cram_without_bam(path))
    return open_cram(std::make_unique<CRAMImpl>(path), path, reference, loadIndex);
  std::unique_ptr<BAMImpl> h(new BAMImpl(path));
  return openWithIndex(std::move(h), path, loadIndex);
}

std::unique_ptr<BAMHandle> BAMHandle::open(IOHandle* stream, const char* path, const std::string& format,
                                           FAHandle* reference, bool loadIndex) {
  if (strcasecmp(format.c_str(), "CRAM") == 0)
    return open_cram(std::make_unique<CRAMImpl>(stream, path), path, reference, loadIndex);
  std::unique_ptr<BAMImpl> h(new BAMImpl(stream, path));
  return openWithIndex(std::move(h), path, loadIndex);
}

std::string input_index_path(const BAMHandle& handle) {
  if (const auto* cram = dynamic_cast<const CramIndex*>(handle.index())) return cram->fileName();
  const BamIndex* index = dynamic_cast<const BamIndex*>(handle.index());
  return index ? index->path_ : std::string();
}

void release_cram_ref(FAHandle* reference) { CramRef::release(reference); }

void ReleaseReference::operator()(FAHandle* reference) const {
  release_cram_ref(reference);
  delete reference;
}
