#include "sam/bam/bam_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"
#include "sam/bam/bam_index.h"
#include "sam/bam/bam_record_ahead.h"

namespace {

// Large blocks (header text, long records) are read in pieces so that a
// damaged length never allocates more than twice the data actually present.
constexpr size_t kReadPiece = size_t(1) << 20;

inline int32_t load_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_i32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

BAMImpl::BAMImpl(const char* path) : BAMHandle(path, "BAM") {}

BAMImpl::BAMImpl(IOHandle* stream, const char* path) : BAMHandle(stream, path, "BAM") {}

BAMImpl::~BAMImpl() {
  // Before the stream that a task reading ahead may be using.
  ahead_.reset();
  if (owns_header_ && header_) bam_header_destroy(header_);
  if (bgzf_) {
    (void)bgzf_->close();  // a destructor has no one to tell; callers that care close first
    delete bgzf_;
  }
  // A stream handed to the constructor and never opened is still ours.
  if (stream_) delete stream_;
}

void BAMImpl::copyStreamError() {
  int code = bgzf_ ? bgzf_->error() : 0;
  setError(code ? code : EIO, bgzf_ ? bgzf_->errorString() : "I/O error");
}

int BAMImpl::openFile(const char* mode) {
  IOHandle* inner = stream_;
  stream_ = nullptr;  // the BGZF layer owns it from here
  if (!inner) {
    inner = open_iohandle(path_.c_str(), mode);
    if (!inner) throw RuntimeError(ERRFMT("Failed to open %s: %s\n", path_.c_str(), strerror(errno)));
  }
  bgzf_ = new BGZFHandle(inner, bgzf_mode_level(mode));
  if (bgzf_->error()) {
    std::string text = bgzf_->errorString();
    delete bgzf_;
    bgzf_ = nullptr;
    throw RuntimeError(ERRFMT("Failed to open %s: %s\n", path_.c_str(), text.c_str()));
  }
  if (!bgzf_->isWriter() && bgzf_->size() > 0 && !bgzf_->checkEOF()) warn_missing_eof(path_, "BGZF end-of-file block");
  return 0;
}

int BAMImpl::close() {
  if (!bgzf_) return 0;
  ahead_.reset();
  if (bgzf_->close() < 0) {
    copyStreamError();
    return -1;
  }
  delete bgzf_;
  bgzf_ = nullptr;
  return 0;
}

BAMHandle* BAMImpl::dup() {
  if (!bgzf_) return nullptr;
  IOHandle* d = bgzf_->dup();
  if (!d || d->error()) {
    std::string text = d ? d->errorString() : bgzf_->errorString();
    delete d;
    throw RuntimeError(ERRFMT("Failed to re-open %s: %s\n", path_.c_str(), text.c_str()));
  }
  BAMImpl* copy = new BAMImpl(path_.c_str());
  copy->bgzf_ = static_cast<BGZFHandle*>(d);
  copy->index_ = index_;  // shared, not owned
  copy->shareStatsWith(this);
  return copy;
}

void BAMImpl::setAsync(thread_coop* pool, IOHandle::BlockDoneFn block_done, void* user,
                       IOHandle::BudgetFn budget) {
  // A failure sets the stream's error bits, which its next write and its
  // close report.
  if (!bgzf_) return;
  settleAhead();
  ahead_.reset();
  const bool reading = !bgzf_->isWriter();
  if (bgzf_->setAsync(pool, block_done, user, budget) > 0 && reading && recordsAhead_)
    ahead_ = std::make_unique<RecordAhead>(this, pool);
}

void BAMImpl::settleAhead() {
  if (ahead_ && !ahead_->settle()) setError(bgzf_->error() ? bgzf_->error() : EIO, bgzf_->errorString());
}

void BAMImpl::setReadLimit(uint64_t end) {
  if (ahead_) ahead_->setLimit(end);
}

BAMHandle::FetchState* BAMImpl::newFetchState() { return new FetchState(this); }

bool BAMImpl::readFully(void* dst, size_t n) {
  if (n == 0) return true;
  ssize_t got = bgzf_->readFast(dst, n);
  return got >= 0 && static_cast<size_t>(got) == n;
}

int BAMImpl::readHeader() {
  if (!bgzf_) {
    setError(EBADF, "file not open");
    return -1;
  }
  settleAhead();
  // Every short read or impossible length ends here: the stream's own error
  // when it has one (truncated file, inflate error), else "Invalid BAM header".
  auto fail = [this](bam_header* h) {
    if (h) bam_header_destroy(h);
    if (bgzf_->error())
      copyStreamError();
    else
      setError(BAM_ERR_HEADER, bam_error_text(BAM_ERR_HEADER));
    return -1;
  };
  if (bgzf_->seek(0, SEEK_SET) < 0) {
    copyStreamError();
    return -1;
  }
  uint8_t word[4];
  if (!readFully(word, 4) || std::memcmp(word, "BAM\1", 4) != 0) return fail(nullptr);
  bam_header* h = static_cast<bam_header*>(std::calloc(1, sizeof(bam_header)));
  if (!readFully(word, 4) || load_i32(word) < 0) return fail(h);
  int32_t l_text = load_i32(word);
  size_t have = 0;
  while (have < size_t(l_text)) {
    size_t piece = std::min(size_t(l_text) - have, std::max(have, kReadPiece));
    char* grown = static_cast<char*>(std::realloc(h->text, have + piece + 1));
    if (!grown) return fail(h);
    h->text = grown;
    if (!readFully(h->text + have, piece)) return fail(h);
    have += piece;
  }
  if (!h->text) h->text = static_cast<char*>(std::calloc(1, 1));
  h->text[l_text] = 0;
  h->l_text = l_text;
  if (!readFully(word, 4) || load_i32(word) < 0) return fail(h);
  int32_t n_ref = load_i32(word);
  int32_t cap = 0;
  for (int32_t i = 0; i < n_ref; ++i) {
    if (i == cap) {
      cap = cap ? (cap > n_ref / 2 ? n_ref : cap * 2) : std::min(n_ref, 1024);
      char** names = static_cast<char**>(std::realloc(h->target_name, sizeof(char*) * size_t(cap)));
      if (names) h->target_name = names;
      uint32_t* lens = static_cast<uint32_t*>(std::realloc(h->target_len, sizeof(uint32_t) * size_t(cap)));
      if (lens) h->target_len = lens;
      if (!names || !lens) return fail(h);
    }
    if (!readFully(word, 4)) return fail(h);
    int32_t l_name = load_i32(word);
    // Names are short; a length beyond any real one is damage.
    if (l_name < 1 || l_name > (1 << 16)) return fail(h);
    char* name = static_cast<char*>(std::calloc(size_t(l_name), 1));
    if (!readFully(name, size_t(l_name)) || name[l_name - 1] != 0) {
      std::free(name);
      return fail(h);
    }
    h->target_name[i] = name;
    h->n_targets = i + 1;
    if (!readFully(word, 4)) return fail(h);
    std::memcpy(&h->target_len[i], word, 4);
  }
  h->n_targets = n_ref;
  header_ = h;
  owns_header_ = 1;
  return 0;
}

int BAMImpl::writeHeader() {
  if (!bgzf_ || !header_) {
    setError(EINVAL, "no header to write");
    return -1;
  }
  uint8_t word[4];
  bool ok = bgzf_->write("BAM\1", 4) == 4;
  store_i32(word, uint32_t(header_->l_text));
  ok = ok && bgzf_->write(word, 4) == 4;
  if (ok && header_->l_text > 0) ok = bgzf_->write(header_->text, size_t(header_->l_text)) == header_->l_text;
  store_i32(word, uint32_t(header_->n_targets));
  ok = ok && bgzf_->write(word, 4) == 4;
  for (int32_t i = 0; ok && i < header_->n_targets; ++i) {
    size_t l_name = std::strlen(header_->target_name[i]) + 1;
    store_i32(word, uint32_t(l_name));
    ok = bgzf_->write(word, 4) == 4 && bgzf_->write(header_->target_name[i], l_name) == ssize_t(l_name);
    store_i32(word, header_->target_len[i]);
    ok = ok && bgzf_->write(word, 4) == 4;
  }
  if (!ok || bgzf_->flush() < 0) {
    copyStreamError();
    return -1;
  }
  return 0;
}

int BAMImpl::skipHeader() {
  // Records read ahead are checked against the header: none may be read
  // while it is set aside.
  settleAhead();
  bam_header* kept = header_;
  int32_t kept_owns = owns_header_;
  header_ = nullptr;
  int r = readHeader();
  if (r == 0) bam_header_destroy(header_);
  header_ = kept;
  owns_header_ = kept_owns;
  return r;
}

int BAMImpl::bam_read1(bam1_t*& b) {
  if (!bgzf_) {
    setError(EBADF, "file not open");
    return -1;
  }
  if (ahead_) return ahead_->take(b);
  Outcome o;
  readRecord(b, o);
  return apply(b, o);
}

void BAMImpl::streamError(Outcome& o) const {
  const int code = bgzf_->error();
  o.code = code ? code : EIO;
  o.text = bgzf_->errorString();
}

int BAMImpl::apply(const bam1_t* b, const Outcome& o) {
  noteReadGroup(nullptr, nullptr);
  if (o.ret > 0) {
    noteReadGroup(b, o.readGroup);
  } else if (o.ret < 0) {
    if (o.tidWarning)
      std::fprintf(stderr, QM_FMT("Corrupt bam: read %s has out of bound tid %d in bam file %s\n"),
                   bam_get_qname(b), b->core.tid, path_.c_str());
    setError(o.code, o.text.c_str());
  }
  return o.ret;
}

void BAMImpl::readRecord(bam1_t*& b, Outcome& o) const {
  if (!b) b = bam_record_new();
  o.ret = -1;
  o.readGroup = nullptr;
  o.tidWarning = false;
  // The length and the fixed fields in one go: nothing at all is the end of
  // the file, anything short of 36 bytes a truncated record. Mostly they are
  // read where the block holds them (a copy, reloaded at another offset,
  // would stall the loads); they are used before the data is read, which
  // may move to the next block.
  uint8_t copy[36];
  const uint8_t* fixed = bgzf_->readInPlace(36);
  ssize_t got = 36;
  if (!fixed) {
    got = bgzf_->read(copy, 36);
    if (got == 0) {
      o.ret = 0;
      return;
    }
    fixed = copy;
  }
  auto corrupt = [this, &o](int code) {
    // Reading fails in use only at a virtual offset past the end of its
    // block, which an index that does not match the file leads to.
    if (bgzf_->error() && bgzf_->error() != BGZFHandle::kUsageError) {
      streamError(o);
    } else {
      o.code = code;
      o.text = bam_error_text(code);
    }
  };
  if (got != 36) return corrupt(BAM_ERR_CORRUPT);
  int32_t block_size = load_i32(fixed);
  if (block_size <= 32) return corrupt(BAM_ERR_CORRUPT);
  bam_record_unpack_core(b, fixed + 4);
  if (b->core.l_qname < 2) return corrupt(b->core.l_qname == 1 ? BAM_ERR_EMPTY_NAME : BAM_ERR_CORRUPT);
  size_t data_len = size_t(block_size) - 32;
  size_t have = 0;
  b->data_len = 0;
  while (have < data_len) {
    size_t target = std::min(data_len, std::max(have * 2, kReadPiece));
    if (bam_record_reserve(b, int64_t(target)) < 0) return corrupt(BAM_ERR_CORRUPT);
    ssize_t n = bgzf_->readFast(b->data + have, target - have);
    if (n < 0 || size_t(n) != target - have) return corrupt(BAM_ERR_CORRUPT);
    have = target;
  }
  b->data_len = int32_t(data_len);
  // Every length inside the block, a well-formed name and aux block; the
  // contig range is checked below with its own message, the mate's contig by
  // the read cache.
  int err = bam_record_validate(b, -1, &o.readGroup);
  if (err == BAM_ERR_CIGAR_SEQ) {
    // The name is sound by now: say which record it is.
    o.code = BAM_ERR_CORRUPT;
    o.text = std::string("corrupted record ") + bam_get_qname(b) + ": " + bam_error_text(err);
    return;
  }
  if (err) return corrupt(err);
  if (header_ && b->core.tid >= header_->n_targets) {
    o.tidWarning = true;
    o.code = BAM_ERR_TID;
    o.text = bam_error_text(BAM_ERR_TID);
    return;
  }
  o.ret = block_size + 4;
}

int BAMImpl::writeRaw(const bam1_t* b, int32_t dataLength, const uint8_t* data) {
  const bam1_core_t& c = b->core;
  if (c.l_qname < 2) {
    setError(BAM_ERR_EMPTY_NAME, "output empty query name");
    return -1;
  }
  if (!bgzf_ || dataLength < 0) {
    setError(EINVAL, "invalid record");
    return -1;
  }
  uint8_t fixed[36];
  store_i32(fixed, uint32_t(dataLength + 32));
  store_i32(fixed + 4, uint32_t(c.tid));
  store_i32(fixed + 8, uint32_t(c.pos));
  store_i32(fixed + 12, uint32_t(c.bin) << 16 | uint32_t(c.qual) << 8 | c.l_qname);
  store_i32(fixed + 16, uint32_t(c.flag) << 16 | c.n_cigar);
  store_i32(fixed + 20, uint32_t(c.l_qseq));
  store_i32(fixed + 24, uint32_t(c.mtid));
  store_i32(fixed + 28, uint32_t(c.mpos));
  store_i32(fixed + 32, uint32_t(c.isize));
  if (bgzf_->reserve(size_t(dataLength) + 36) < 0 || bgzf_->write(fixed, 36) != 36 ||
      (dataLength > 0 && bgzf_->write(data, size_t(dataLength)) != dataLength) || bgzf_->error()) {
    copyStreamError();
    return -1;
  }
  return dataLength + 36;
}

int BAMImpl::writeRecord(const bam1_t* b) { return writeRaw(b, b->data_len, b->data); }

void BAMImpl::reserve(int64_t n) {
  if (!bgzf_ || bgzf_->reserve(size_t(n)) < 0) {
    throw RuntimeError(
        ERRFMT("Failed to write to %s: %s\n", path_.c_str(), bgzf_ ? bgzf_->errorString() : "file not open"));
  }
}

int64_t BAMImpl::tell() {
  if (!bgzf_) return 0;
  if (ahead_ && ahead_->active()) return ahead_->tell();
  return bgzf_->isWriter() ? bgzf_->seek(0, SEEK_CUR) : bgzf_->tellRead();
}

int BAMImpl::seek(int64_t voffset) {
  if (!bgzf_) return -1;
  if (ahead_ && ahead_->seek(voffset)) return 0;
  if (bgzf_->seek(voffset, SEEK_SET) < 0) return -1;
  return 0;
}

int BAMImpl::flush() {
  if (bgzf_ && bgzf_->flush() < 0) {
    copyStreamError();
    return -1;
  }
  return 0;
}

void BAMImpl::setIndex(BamIndexBase* index) {
  BAMHandle::setIndex(index);
  if (!BamIndex::checkContigLength(header_))
    throw RuntimeError(
        ERRFMT("Failed to create bam index for BAM file %s, contig length out of range\n", path_.c_str()));
}

int64_t BAMImpl::indexedReadCount() {
  BamIndex* bai = dynamic_cast<BamIndex*>(index_);
  return bai ? bai->countReads() : 0;
}

int BAMImpl::seekUnmapped() {
  BamIndex* bai = dynamic_cast<BamIndex*>(index_);
  if (!bai || !bgzf_) return -1;
  std::pair<uint64_t, bool> where = bai->noCoorOffset(false);
  if (where.second && where.first == UINT64_MAX) return skipHeader();
  if (seek(int64_t(where.first)) < 0) {
    copyStreamError();
    return -1;
  }
  if (where.second) return 0;
  // The last contig with records has no pseudo-bin: scan from the end of
  // its last chunk to the first record without coordinates.
  int64_t resume = int64_t(where.first);
  bam1_t* b = nullptr;
  int r;
  while ((r = bam_read1(b)) > 0 && b->core.tid >= 0) resume = tell();
  bam_record_free(b);
  if (r < 0) return -1;
  if (seek(resume) < 0) {
    copyStreamError();
    return -1;
  }
  return 0;
}

bool bam_record_valid(const BAMHandle* handle, const bam1_t* b) {
  const bam1_core_t& c = b->core;
  if (c.tid < -1 || c.mtid < -1) return false;
  const bam_header* h = handle ? handle->currentHeader() : nullptr;
  if (h && std::max(c.tid, c.mtid) >= h->n_targets) return false;
  if (b->data_len < c.l_qname || c.l_qname < 1) return false;
  const void* nul = std::memchr(b->data, 0, c.l_qname);
  return nul == b->data + c.l_qname - 1;
}
