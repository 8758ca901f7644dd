/*
 * Serves the BAMHandle interface for CRAM through one codec descriptor, fd_, which openFile or dup
 * sets and close releases. For reading, a fetch or seek places the descriptor and bam_read1 takes
 * records from it one at a time; at_end_ and detached_ carry the position's state between them.
 * Read-ahead may decode on a thread pool alongside, so a change of options, reference or header
 * stops it first and restarts it afterwards. For writing, records go to the descriptor singly, or
 * containers staged elsewhere are copied in and their index entries moved to the final offsets.
 */
#include "sam/cram/cram_handle.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "genome/fasta.h"
#include "io/stdio_wrappers.h"
#include "sam/cram/cram_sam_header.h"

namespace {

// The keys each list accepts, in the order they are applied.
const char* const kWriteKeys[] = {"verbose",  "prefix",  "reads_per_slice",     "slices_per_container",
                                  "bases_per_container", "embed_ref", "no_ref", "compressor",
                                  "version",  "multi_ref_per_slice", "compression_level"};
const char* const kReadKeys[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
// Accepted in both lists and left to the writers.
const char* const kPassedKeys[] = {"bam_compression", "async_pool_mem"};

template <size_t N>
bool listed(const char* const (&keys)[N], const std::string& key) {
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace

void CRAMImpl::FetchState::fetch(int tid_, int start_, int end_, int minStart_) {
  auto* cram = dynamic_cast<CRAMImpl*>(handle);
  if (cram && cram->fd_) {
    cram_fd_set_range(cram->fd_, tid_, start_, 0);
    // tid and end still describe the previous region here, as the base fetch runs afterwards. Only
    // a region that continues it keeps the position: after 1000-2000 on contig 3, a sequential
    // fetch on contig 3 with start and minStart both 2000. Otherwise detached_ makes tell() answer
    // INT64_MAX.
    if (!(tid_ == tid && minStart_ == end && start_ == minStart_ && sequential)) cram->detached_ = 1;
  }
  BAMHandle::FetchState::fetch(tid_, start_, end_, minStart_);
}

CRAMImpl::CRAMImpl(const char* path) : BAMHandle(path, "CRAM") {}

CRAMImpl::CRAMImpl(IOHandle* stream, const char* path) : BAMHandle(stream, path, "CRAM") {}

CRAMImpl::~CRAMImpl() {
  (void)close();  // a failed close has been reported by whoever cared
  // Freed only after close(), because a duplicate's descriptor was given this handle and must be
  // gone first.
  free_ref_handle(own_ref_handle_);
}

int CRAMImpl::openFile(const char* mode) {
  errno = 0;
  std::string why;
  if (stream_) {
    IOHandle* s = stream_;
    stream_ = nullptr;
    fd_ = cram_fd_open_handle(s, path_.c_str(), mode, &why);
    if (!fd_) delete s;
  } else {
    fd_ = cram_fd_open(path_.c_str(), mode, &why);
  }
  write_mode_ = mode[0] != 'r';
  if (!fd_) {
    if (why.empty()) why = errno ? strerror(errno) : "corrupted or truncated file";
    throw RuntimeError(ERRFMT("Failed to open cram file %s: %s\n", path_.c_str(), why.c_str()));
  }
  if (!write_mode_ && cram_check_eof(fd_) == 0) warn_missing_eof(path_, "CRAM end-of-file container");
  if (cram_fd_set_option(fd_, "slices_per_container", 1, nullptr) < 0)
    throw RuntimeError(ERRFMT("Failed to set cram option %s = %d\n", "slices_per_container", 1));
  return 0;
}

void CRAMImpl::setAsync(thread_coop* pool, IOHandle::BlockDoneFn, void*, IOHandle::BudgetFn) {
  // A pool of one worker counts as none; with pool_ null, restartAhead opens nothing.
  pool_ = pool && pool->thread_count() >= 2 ? pool : nullptr;
  restartAhead();
}

void CRAMImpl::setReadHorizon(uint64_t end) {
  // Remembered even when no read-ahead is running, because restartAhead hands it to the next one
  // it opens.
  horizon_ = end;
  if (ahead_) ahead_->setHorizon(end);
}

void CRAMImpl::stopAhead() {
  // The descriptor only borrows the object that ahead_ owns, so its pointer is cleared before the
  // object is destroyed.
  if (fd_) fd_->ahead = nullptr;
  ahead_.reset();
}

void CRAMImpl::restartAhead() {
  stopAhead();
  if (!pool_ || write_mode_ || !fd_) return;
  ahead_ = CramSliceAhead::open(fd_, pool_, pool_->thread_count());
  fd_->ahead = ahead_.get();
  if (ahead_) ahead_->setHorizon(horizon_);
}

int CRAMImpl::close() {
  pool_ = nullptr;
  stopAhead();
  ref_handle_ = nullptr;
  if (fd_) {
    cram_descriptor* fd = fd_;
    // Cleared before closing, so a second call, such as the destructor's, skips the descriptor.
    // After a failed close an owned header is still held, and that second call frees it.
    fd_ = nullptr;
    // The descriptor is gone either way; a failure is the write error.
    if (cram_fd_close(fd) < 0) {
      setWriteError();
      return -1;
    }
  }
  if (owns_header_ && header_) {
    bam_header_destroy(header_);
    header_ = nullptr;
    owns_header_ = 0;
  }
  return 0;
}

// Takes errno as the cause when it is set. That is why writeHeader, writeRecord and flush zero it
// before calling the codec: a stale value would be reported as theirs.
void CRAMImpl::setWriteError() {
  if (errno) {
    setError(errno, strerror(errno));
  } else {
    setError(32, "cram write error");
  }
}

void CRAMImpl::setReference(FAHandle* reference) {
  BAMHandle::setReference(reference);
  if (!reference || !fd_) return;
  // What is read ahead is decoded with the old reference, so that work ends before the handle is
  // swapped.
  stopAhead();
  ref_handle_ = CramRef::acquire(reference);
  cram_fd_set_ref_handle(fd_, ref_handle_);
  if (write_mode_) fd_->ref_path = reference->path();
  restartAhead();
}

void CRAMImpl::printOptionsHelp(bool write) {
  fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", write ? "write" : "read");
  if (write) {
    fputs("  compressor: gzip, bzip2, lzma, rans (default: gzip)\n", stderr);
    fputs("  version:     2.1, 3.0 (default: 3.0)\n", stderr);
  } else {
    fputs("  decode_md:   1/0 (default: 1)\n", stderr);
  }
}

void CRAMImpl::applyOption(const std::string& list, const std::string& key, const std::string& value) {
  if (key == "compressor") {
    // Pieces between '+'; an empty piece between two '+' counts, an empty
    // tail does not.
    size_t b = 0;
    // "gzip+rans" sets only use_rans, since gzip needs no flag. "rans++lzma" throws at the empty
    // middle piece, after rans has been applied. "lzma+" is accepted: b reaches the size and the
    // loop ends.
    while (b < value.size()) {
      size_t e = value.find('+', b);
      std::string piece = value.substr(b, e == std::string::npos ? std::string::npos : e - b);
      const char* flag = piece == "bzip2" ? "use_bzip2" : piece == "lzma" ? "use_lzma" : piece == "rans" ? "use_rans" : nullptr;
      if (piece != "gzip" && (!flag || cram_fd_set_option(fd_, flag, 1, nullptr) < 0))
        throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", list.c_str(), "compressor", piece.c_str()));
      if (e == std::string::npos) break;
      b = e + 1;
    }
    return;
  }
  if (key == "version" || key == "prefix") {
    if (cram_fd_set_option(fd_, key.c_str(), 0, value.c_str()) < 0)
      throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", list.c_str(), key.c_str(), value.c_str()));
    return;
  }
  const std::string text = value.empty() ? "1" : value;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  // The whole text must be a decimal that fits an int: "12x" leaves a tail and "3000000000"
  // exceeds INT_MAX, so both are refused.
  bool number = end != text.c_str() && *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX;
  if (!number || cram_fd_set_option(fd_, key.c_str(), (int)v, text.c_str()) < 0)
    throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", list.c_str(), key.c_str(), text.c_str()));
}

void CRAMImpl::checkOptions(bool write, const std::map<std::string, std::string>& options) {
  const std::string list = std::string("cram_") + (write ? "write" : "read") + "_options";
  std::string unknown;
  for (const auto& [key, value] : options) {
    bool ok = listed(kPassedKeys, key) || (write ? listed(kWriteKeys, key) : listed(kReadKeys, key));
    if (!ok) unknown += (unknown.empty() ? "" : ", ") + key;
  }
  if (!unknown.empty()) {
    printOptionsHelp(write);
    throw InvalidArgument(ERRFMT("%s: Unknown option keys: %s\n", list.c_str(), unknown.c_str()));
  }
  // Write values are left to applyOption, which checks them when a descriptor is there to take
  // them.
  if (write) return;
  for (const auto& [key, value] : options) {
    // A key without a value means 1, as applyOption takes it.
    int64_t v = 0;
    if (listed(kReadKeys, key) && !value.empty() && parse_integer(value.c_str(), 10, INT_MIN, INT_MAX, &v) != 0)
      throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", list.c_str(), key.c_str(), value.c_str()));
  }
}

bool CRAMImpl::setOptions(const std::map<std::string, std::string>& options) {
  const std::string list = std::string("cram_") + (write_mode_ ? "write" : "read") + "_options";
  checkOptions(write_mode_, options);
  if (!fd_) return true;
  stopAhead();
  auto apply_list = [&](const auto& keys) {
    for (const char* key : keys) {
      // Walking the key table rather than the map makes options take effect in the table's order,
      // however the map sorts them.
      auto it = options.find(key);
      // The writers take bases_per_container out before it gets here.
      if (it != options.end() && strcmp(key, "bases_per_container") != 0) applyOption(list, key, it->second);
    }
  };
  if (write_mode_) {
    apply_list(kWriteKeys);
  } else {
    apply_list(kReadKeys);
  }
  restartAhead();
  return true;
}

BAMHandle* CRAMImpl::dup() {
  cram_descriptor* d = fd_ ? cram_fd_dup(fd_, path_.c_str()) : nullptr;
  if (!d) {
    throw RuntimeError(ERRFMT("Failed to clone cram file %s: %s\n", path_.c_str(),
                              fd_ ? cram_error_string(fd_) : "corrupted or truncated file"));
  }
  // The copy owns its descriptor and reference reader but borrows the index, which must outlive
  // it. It is given no pool or header, so it reads without read-ahead until setAsync is called on
  // it.
  CRAMImpl* copy = new CRAMImpl(path_.c_str());
  copy->fd_ = d;
  copy->write_mode_ = write_mode_;
  copy->index_ = index_;
  copy->owns_index_ = 0;
  copy->reference_ = reference_;
  copy->shareStatsWith(this);
  if (ref_handle_) {
    copy->own_ref_handle_ = dup_ref_handle(ref_handle_);
    copy->ref_handle_ = copy->own_ref_handle_;
    cram_fd_set_ref_handle(d, copy->own_ref_handle_);
  }
  return copy;
}

BAMHandle::FetchState* CRAMImpl::newFetchState() { return new FetchState(this); }

int CRAMImpl::readHeader() {
  cram_sam_header* h = fd_ ? fd_->header : nullptr;
  if (!h) {
    setError(fd_ ? fd_->err_bits : 0, fd_ ? cram_error_string(fd_) : "cram read error");
    return -1;
  }
  bam_header* b = cram_header_to_bam(h);
  if (!b) {
    setError(CRAM_ERR_ALLOC, "out of memory");
    return -1;
  }
  // The old header goes only once the new one exists, so a failed conversion leaves header_
  // usable.
  if (owns_header_ && header_) bam_header_destroy(header_);
  header_ = b;
  owns_header_ = 1;
  return 0;
}

int CRAMImpl::writeHeader() {
  cram_sam_header* h = header_ ? cram_header_from_bam(header_) : nullptr;
  // Reset after the conversion: if h is null, errno is 0 and setWriteError falls back to its
  // general message.
  errno = 0;
  if (!h || cram_fd_write_header(fd_, h) < 0) {
    setWriteError();
    return -1;
  }
  return 0;
}

int CRAMImpl::skipHeader() {
  // Set aside because readHeader destroys an owned header_. What it builds here is temporary and
  // destroyed below, and the earlier header and its ownership flag come back unchanged, also on
  // failure.
  bam_header* kept = header_;
  int32_t kept_owned = owns_header_;
  header_ = nullptr;
  owns_header_ = 0;
  int r = readHeader();
  if (owns_header_ && header_) bam_header_destroy(header_);
  header_ = kept;
  owns_header_ = kept_owned;
  return r;
}

void CRAMImpl::setHeader(bam_header* header) {
  // From here on the header is borrowed. An owned one is destroyed first, unless it is the very
  // object passed in, which would leave header_ dangling.
  if (owns_header_ && header_ && header_ != header) bam_header_destroy(header_);
  owns_header_ = 0;
  header_ = header;
  if (header && fd_) {
    stopAhead();
    cram_sam_header* h = cram_header_from_bam(header);
    if (h && cram_fd_set_header(fd_, h) < 0) setError(CRAM_ERR_DEFINITION, "corrupted or invalid header");
    restartAhead();
  }
}

void CRAMImpl::setIndex(BamIndexBase* index) {
  BAMHandle::setIndex(index);
  if (auto* cram_index = dynamic_cast<CramIndex*>(index); cram_index && fd_) {
    fd_->own_index.reset();
    fd_->index = cram_index->crai();
  }
}

int CRAMImpl::seekUnmapped() {
  BamChunkList chunks;
  if (index_) index_->query(-1, 0, 0, chunks);
  if (chunks.empty()) {
    // With no index or no chunk for unplaced reads, bam_read1 reports the end at once.
    at_end_ = 1;
    return 0;
  }
  count(kSeeks);
  count(kFseeks);
  // Reads without coordinates run to the end of the file.
  setReadHorizon(UINT64_MAX);
  // The container's file offset sits above the low 16 bits, which name the slice: 0x12340002 gives
  // container offset 0x1234.
  if (ahead_) ahead_->seek((int64_t)(chunks[0].first >> 16));
  if (cram_fd_seek(fd_, (int64_t)chunks[0].first) < 0)
    throw RuntimeError(ERRFMT("Failed to read %s: %s\n", path_.c_str(),
                              cram_fd_error(fd_) ? cram_error_string(fd_) : "corrupted or truncated"));
  at_end_ = 0;
  detached_ = 0;
  int r = cram_fd_skip_mapped(fd_);
  return r < 0 ? r : 0;
}

// Returns a positive value for a record, 0 at the end and a negative value on error, so a codec
// result of 0 for a record is turned into 1 below.
int CRAMImpl::bam_read1(bam1_t*& record) {
  if (at_end_ || !fd_) return 0;
  int r = cram_fd_get_record(fd_, &record);
  if (r < 0) {
    if (!cram_fd_error(fd_)) {
      detached_ = 1;
      return 0;
    }
    setError(cram_fd_error(fd_), cram_error_string(fd_));
    return r;
  }
  bam1_core_t& c = record->core;
  // Aux data is what the other parts leave: with data_len 200, one cigar operation, l_qname 10 and
  // l_qseq 101 it is 200 - 4 - 10 - 101 - 51 = 34. Bases are packed two to a byte, hence the
  // rounding up.
  record->l_aux = record->data_len - 4 * (int)c.n_cigar - c.l_qname - c.l_qseq - (c.l_qseq + 1) / 2;
  return r > 0 ? r : 1;
}

int CRAMImpl::writeRecord(const bam1_t* record) {
  // l_qname counts the closing zero byte, so a length of 1 is an empty name.
  if (record->core.l_qname < 2) {
    setError(64, "output empty query name");
    return -1;
  }
  errno = 0;
  int r = cram_fd_put_record(fd_, record);
  if (r < 0) {
    setWriteError();
    return -1;
  }
  return r;
}

int64_t CRAMImpl::tell() {
  if (!fd_) return 0;
  // A region read to its end leaves nothing to read before the next seek:
  // the position is past every chunk end.
  if (detached_) return INT64_MAX;
  return cram_fd_tell(fd_);
}

int CRAMImpl::seek(int64_t voffset) {
  at_end_ = 0;
  detached_ = 0;
  if (ahead_) ahead_->seek(voffset >> 16);
  if (!fd_) return -1;
  if (cram_fd_seek(fd_, voffset) < 0) {
    // Decoding the slice sought may have found more than damage (a
    // reference that does not match); the caller's message says so.
    if (cram_fd_error(fd_)) setError(cram_fd_error(fd_), cram_error_string(fd_));
    return -1;
  }
  // Restarting a slice that ended an earlier region: reading goes on from
  // it, past its container too.
  const cram_container_rec* c = fd_->ctr.get();
  if (c && !c->slices.empty() && c->curr_rec < c->max_rec) fd_->out_of_containers = false;
  return 0;
}

int CRAMImpl::flush() {
  errno = 0;
  if (fd_ && cram_flush(fd_) < 0) {
    setWriteError();
    return -1;
  }
  return 0;
}

void CRAMImpl::collectIndexEntries(const cram_container_rec* c, std::deque<CraiRecord>& out) {
  const int64_t offset = cram_fd_io_tell(fd_);
  for (int i = 0; i < (int)c->slices.size(); ++i) {
    int32_t cursor = 0;
    // A slice can yield several entries, with cursor keeping the place between calls. Positive
    // means more follow, 0 that this was the last, negative that there is nothing to add.
    for (;;) {
      CraiRecord r;
      r.container_offset = offset;
      int more = cram_slice_index_entry(c, i, &r.ref_id, &r.start, &r.span, &r.slice_offset, &r.slice_size, &cursor);
      if (more < 0) break;
      out.push_back(r);
      if (more == 0) break;
    }
  }
}

int CRAMImpl::writeContainer(cram_container_rec* c, int64_t position, IOHandle* staging, std::deque<CraiRecord>& queue,
                             size_t* cursor) {
  const int64_t at = cram_fd_io_tell(fd_);
  int r = cram_container_write_at(fd_, c, position, staging);
  int32_t slice = 0, last_offset = -1;
  bool first = true;
  // Entries of this container still carry its staging offset, so the queue must hold containers in
  // the order they are written. Entries of one slice share a staged slice offset: 90, 90, 880 are
  // slices 0, 0, 1. With landmarks 100 and 900 and length 1500 they become offset 100, size 800
  // twice, then offset 900, size 600.
  while (*cursor < queue.size() && queue[*cursor].container_offset == position) {
    CraiRecord& rec = queue[*cursor];
    if (!first && rec.slice_offset != last_offset) ++slice;
    first = false;
    // Saved before being overwritten, because the next entry is compared with the staged offset,
    // not the final one.
    last_offset = rec.slice_offset;
    if ((size_t)slice < c->landmark.size()) {
      rec.slice_offset = c->landmark[(size_t)slice];
      rec.slice_size = (size_t)slice + 1 < c->landmark.size() ? c->landmark[(size_t)slice + 1] - rec.slice_offset
                                                               : c->length - rec.slice_offset;
    }
    rec.container_offset = at;
    ++*cursor;
  }
  return r;
}
