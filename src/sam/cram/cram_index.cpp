/*
 * Answers region queries over a CRAM from its .crai or .bai, and writes either or both indexes for
 * a CRAM output. For queries, whether bai_ is set decides which index is asked. For writing,
 * pushed records wait in a queue; draining it turns each into a gzipped text line and, when a .bai
 * is wanted, an entry under a virtual offset built from the container offset and a slice counter.
 * finish must come last, because it drains the queue, closes the .crai and saves the .bai.
 */
#include "sam/cram/cram_index.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/iohandle.h"
#include "io/stdio_wrappers.h"

namespace {

// A name that access() cannot find may still open through io_open, so the failed first test does
// not settle it.
bool file_exists(const std::string& name) {
  if (access(name.c_str(), F_OK) == 0) return true;
  IOHandle* h = io_open(name.c_str(), "r");
  if (!h) return false;
  (void)io_close(h);  // only its existence was asked
  return true;
}

// Unset and empty both give the fallback. Text that is not a number parses as 0, so
// cram_index_crai_first=yes turns that switch off.
int env_int(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? (int)strtol(v, nullptr, 10) : fallback;
}

// The variable is read at the first call and then kept for the life of the process.
bool crai_first() {
  static const bool value = env_int("cram_index_crai_first", 1) != 0;
  return value;
}

// Read at start-up, as the other index switches.
const bool g_bai_query_merge = env_int("cram_bai_query_merge", 0) != 0;

}  // namespace

// ---- CramIndex ----

CramIndex::CramIndex(const char* path, FAHandle*, const char*) : path_(path) {
  const std::string crai = path_ + ".crai";
  auto load_crai = [&] {
    const int rc = cram_index_read_crai(&crai_, path);
    // As an empty .bai: a damaged index, never a CRAM without reads.
    if (rc == kCraiEmpty) throw_damaged_index(crai, 0);
    if (rc < 0) throw InvalidArgument(ERRFMT("Failed to load index file %s.crai\n", path));
    file_ = crai;
  };
  // With the switch off the .bai is tried first, yet a lone .crai is still loaded at the end.
  if (crai_first() && file_exists(crai)) {
    load_crai();
    return;
  }
  if (file_exists(path_ + ".bai")) {
    bai_ = std::make_unique<BamIndex>(path_, 0);
    if (bai_->load(path) != 0) throw InvalidArgument(ERRFMT("Failed to load index file %s.crai\n", path));
    bai_->print(stderr);
    file_ = path_ + ".bai";
    return;
  }
  if (!file_exists(crai)) throw InvalidArgument(ERRFMT("Failed to load index file %s.crai\n", path));
  load_crai();
}

CramIndex::~CramIndex() = default;

// Writes nothing to disk; it frees the .bai, so no query that relies on it may follow.
void CramIndex::save() { bai_.reset(); }

int CramIndex::queryResult(int tid, uint32_t beg, uint32_t end, BamQueryResult& result) {
  return query(tid, beg, end, result.chunks);
}

// Both paths append, so chunks the caller already holds stay in front of the new ones.
int CramIndex::query(int tid, uint32_t beg, uint32_t end, BamChunkList& chunks) {
  if (!bai_) {
    cram_range r;
    r.ref_id = tid < 0 ? -1 : tid;
    // beg is 0-based and the range is 1-based: beg 999 becomes start 1000.
    r.start = (int32_t)beg + 1;
    const crai_entry* first = cram_index_range_entry(crai_, r);
    BamChunkList found;
    // Without the clamp an open end of UINT32_MAX would turn into -1 as an int.
    int n = cram_index_query_chunks(crai_, r.ref_id, (int)beg, (int)std::min<uint32_t>(end, INT32_MAX), first, found);
    chunks.insert(chunks.end(), found.begin(), found.end());
    return n;
  }
  if (tid < 0) {
    // Reads without a position get one open-ended chunk, from their first offset to the end of the
    // file.
    chunks.emplace_back(bai_->noCoorOffset(true).first, UINT64_MAX);
    return (int)chunks.size();
  }
  size_t before = chunks.size();
  int r = bai_->query(tid, beg, end, chunks);
  // Keeps the start of the first new chunk and opens its end: with 2 chunks before and 3 added, 3
  // remain and the third runs to UINT64_MAX.
  if (g_bai_query_merge && chunks.size() > before) {
    chunks.resize(before + 1);
    chunks.back().second = UINT64_MAX;
  }
  return r;
}

// ---- CramIndexHelper ----

CramIndexHelper::CramIndexHelper(const std::string& path, int n_refs, const char* name)
    : path_(path), n_refs_(n_refs) {
  const char* format = getenv("CRAM_INDEX_OUTPUT_FORMAT");
  if (!format || !strcasecmp(format, "BOTH")) {
    crai_path_ = path + ".crai";
    bai_path_ = path + ".bai";
  } else if (!strcasecmp(format, "CRAI")) {
    crai_path_ = path + ".crai";
  } else if (!strcasecmp(format, "BAI")) {
    bai_path_ = path + ".bai";
  } else if (strcasecmp(format, "NONE")) {
    throw InvalidArgument(ERRFMT("Unknown env %s val %s\n", "CRAM_INDEX_OUTPUT_FORMAT", format));
  }
  // A given name replaces the choice made by the environment, but an unknown value there has
  // already thrown by now.
  if (name) {
    crai_path_.clear();
    bai_path_.clear();
    std::string n = name;
    auto ends = [&](const char* s) { return n.size() >= strlen(s) && n.compare(n.size() - strlen(s), strlen(s), s) == 0; };
    if (ends(".bai")) {
      bai_path_ = n;
    } else if (ends(".crai")) {
      crai_path_ = n;
    } else if (!n.empty()) {
      throw InvalidArgument(ERRFMT("Invalid cram index file name %s\n", name));
    }
  }
  if (!crai_path_.empty()) {
    // gzopen can fail for lack of memory without setting errno, so a stale value must not be
    // reported.
    errno = 0;
    crai_ = gzopen(crai_path_.c_str(), "wb");
    if (!crai_)
      throw RuntimeError(ERRFMT("Failed to open file %s, %s\n", crai_path_.c_str(), errno ? strerror(errno) : " Out of memory"));
  }
  if (!bai_path_.empty()) {
    bai_ = std::make_unique<BamIndex>(bai_path_, 0);
    bai_->reset(n_refs);
    bai_->setBuilt(bai_path_);
    builder_ = std::make_unique<BamIndexHelper>(bai_.get(), 0, true);
  }
}

CramIndexHelper::~CramIndexHelper() {
  // Only finish completes the files; a builder dropped on a failed run
  // closes its stream without claiming a finished index.
  if (crai_) (void)gzclose(crai_);
  // The builder holds a raw pointer to bai_, so it goes first.
  builder_.reset();
}

void CramIndexHelper::merge_one(const BamIndexBaseHelper*, int, uint64_t, bool) {
  throw RuntimeError("CramIndexHelper::merge_one not implemented");
}

void CramIndexHelper::merge(const BamIndexBaseHelper*, uint64_t) {
  throw RuntimeError("CramIndexHelper::merge not implemented");
}

void CramIndexHelper::push(const CraiRecord& r) {
  queue_.push_back(r);
  // The 1024th queued record triggers the drain.
  if (queue_.size() > 1023) writeCrai();
}

// Gives up the .bai alone. writeCrai and finish both test builder_, so the .crai carries on and no
// .bai is saved.
void CramIndexHelper::dropBai() {
  fprintf(stderr, QM_FMT("Read alignments are out of range for bam index. Skip generating %s\n"), bai_path_.c_str());
  builder_.reset();
  bai_.reset();
}

// Records of one slice must arrive together, since each is compared with the previous one only.
// For a container at 1000 and slice offsets 200, 200, 900 the counter goes 0, 0, 1, and the last
// virtual offset is 1000 << 16 | 1 = 65536001.
void CramIndexHelper::addToBai(const CraiRecord& r) {
  if (r.container_offset != last_container_) {
    last_container_ = r.container_offset;
    last_slice_offset_ = r.slice_offset;
    slice_counter_ = 0;
  } else if (r.slice_offset != last_slice_offset_) {
    last_slice_offset_ = r.slice_offset;
    ++slice_counter_;
  }
  last_voffset_ = (uint64_t)r.container_offset << 16 | (uint32_t)slice_counter_;
  if (builder_->bi_add(r.ref_id, r.start, r.start + r.span, 0, last_voffset_, nullptr) == -2) dropBai();
}

void CramIndexHelper::writeCrai() {
  for (const CraiRecord& r : queue_) {
    if (crai_) {
      char line[160];
      // Five 32-bit fields, one 64-bit field and six separators need at most 81 characters, so the
      // line is never cut.
      int n = snprintf(line, sizeof line, "%d\t%d\t%d\t%ld\t%d\t%d\n", r.ref_id, r.start + 1, r.span,
                       (long)r.container_offset, r.slice_offset, r.slice_size);
      if (gzwrite(crai_, line, (unsigned)n) <= 0) {
        int zerr = 0;
        const char* text = gzerror(crai_, &zerr);
        throw RuntimeError(
            ERRFMT("Failed to write to file %s, %s\n", crai_path_.c_str(), zerr == Z_ERRNO ? strerror(errno) : text));
      }
    }
    if (builder_) addToBai(r);
  }
  queue_.clear();
}

void CramIndexHelper::finish() {
  writeCrai();
  if (crai_) {
    int rc = gzclose(crai_);
    // Cleared before the result is checked, so that the destructor does not close the stream again
    // after a throw.
    crai_ = nullptr;
    if (rc != Z_OK)
      throw RuntimeError(ERRFMT("Failed to write to file %s, %s\n", crai_path_.c_str(), rc == Z_ERRNO ? strerror(errno) : zError(rc)));
  }
  if (builder_) {
    // The last chunk ends one past the last virtual offset added.
    builder_->finishChunk(last_voffset_ + 1, false);
    builder_.reset();
    bai_->save();
    bai_.reset();
  }
}
