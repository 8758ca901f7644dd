/*
 * Turns VCF text into line records ordered by contig index, POS and bytes, and streams them from a
 * file in blocks. A cursor's fill() reads lines through its handle, copies the accepted ones into
 * one text chunk and queues records that point into it; next() hands them out and calls fill()
 * again when the queue is empty. Cursors of one handle share its file position, so independent
 * reading needs a clone. The line-length limit sizes both the read buffer and the chunk.
 */
#include "vcf/vcf_line_record.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"

// Contigs compare by index, so the order follows the contig list, not the names. strcmp needs the
// NUL that parseLine keeps behind each line.
bool operator<(const VcfLineRecord& a, const VcfLineRecord& b) {
  if (a.contig != b.contig) return a.contig < b.contig;
  if (a.pos != b.pos) return a.pos < b.pos;
  return strcmp(a.line, b.line) < 0;
}

int32_t parseVcfMaxLen(const char* value) {
  constexpr int32_t kDefault = 1048576;
  if (!value) return kDefault;
  char* end;
  errno = 0;
  long v = strtol(value, &end, 10);
  // Text without leading digits converts to 0 and a value too large for long sets errno, so both
  // end in the default.
  if (v <= 0 || errno) return kDefault;
  long scale = 1;
  switch (*end) {
    case '\0':
      break;
    case 'K':
    case 'k':
      scale = 1024;
      break;
    case 'M':
    case 'm':
      scale = 1048576;
      break;
    case 'G':
    case 'g':
      scale = 1073741824;
      break;
    default:
      return kDefault;
  }
  // A limit that does not fit a positive 32-bit value is not usable.
  if (v > INT32_MAX / scale) return kDefault;
  return static_cast<int32_t>(v * scale);
}

int32_t vcfMaxLineLength() {
  // A function-local static is initialised once even when threads race.
  static const int32_t limit = parseVcfMaxLen(getenv("VCF_MAX_LEN"));
  return limit;
}

// With POS 100 and REF "ACG" the end is 99 + 3 = 102; END=150 makes it 150. END=99 is not past the
// start and END=. has no digits, so both fall back to REF.
int64_t vcfRecordEnd(int64_t pos1, int64_t refLen, std::string_view info) {
  int64_t start = pos1 - 1;
  // INFO keys are separated by ';'; only the key END itself counts (not
  // SVEND= or a value that contains "END=").
  while (!info.empty()) {
    size_t semi = info.find(';');
    std::string_view entry = info.substr(0, semi);
    if (entry.size() > 4 && entry.substr(0, 4) == "END=") {
      int64_t end = 0;
      size_t i = 4;
      for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && end <= INT32_MAX; ++i)
        end = end * 10 + (entry[i] - '0');
      // The digit loop stops early once the value passes INT32_MAX, so the upper bound is tested
      // again here.
      if (i == entry.size() && end > start && end <= INT32_MAX) return end;
      break;
    }
    if (semi == std::string_view::npos) break;
    info.remove_prefix(semi + 1);
  }
  return start + refLen;
}

bool decodeVcfLineKeys(std::string_view line, VcfLineKeys& keys) {
  // Cuts the next field off the line; false when no tab ends it.
  auto field = [&line](std::string_view& out) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    out = line.substr(0, tab);
    line.remove_prefix(tab + 1);
    return true;
  };
  std::string_view pos, id;
  if (!field(keys.chrom) || !field(pos) || !field(id)) return false;
  // The view has no NUL of its own; the tab that field() found behind POS stops the conversion.
  keys.pos = static_cast<int32_t>(strtol(pos.data(), nullptr, 10));

  // REF, ALT, QUAL and FILTER, then INFO; the line's end (newline, carriage
  // return) closes the last field present.
  std::string_view cols[5];
  size_t n = 0;
  while (n < 5) {
    size_t cut = line.find_first_of("\t\r\n");
    cols[n++] = line.substr(0, cut);
    if (cut == std::string_view::npos || line[cut] != '\t') break;
    line.remove_prefix(cut + 1);
  }
  int64_t refLen = static_cast<int64_t>(cols[0].size());
  // INFO counts only when all five columns were cut; a shorter line takes its extent from REF.
  std::string_view info = n == 5 ? cols[4] : std::string_view();
  keys.refLen = static_cast<int32_t>(vcfRecordEnd(keys.pos, refLen, info) - (keys.pos - 1));
  return true;
}

// ---------------------------------------------------------------- handles

VcfHandle::VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const char* path)
    : name_(name), contigs_(contigs), io_(nullptr), path_(path) {
  for (size_t i = 0; i < contigs->size(); ++i)
    contigIndex_[(*contigs)[i].name] = static_cast<int32_t>(i);  // a repeated name keeps the later
  io_ = open_iohandle_gz(path, "r");
  if (!io_) throw RuntimeError(ERRFMT("%s: Cannot not open file %s, %s", name.c_str(), path, strerror(errno)));
}

// The range and the count of unknown contig lines are not taken over: a clone starts with the
// whole file and a count of zero.
VcfHandle::VcfHandle(const VcfHandle& model, IOHandle* io)
    : name_(model.name_),
      contigs_(model.contigs_),
      contigIndex_(model.contigIndex_),
      io_(io),
      path_(model.path_) {}

VcfHandle::~VcfHandle() { delete io_; }

std::unique_ptr<VcfHandle> VcfHandle::clone() {
  IOHandle* io = io_->dup();
  if (!io)
    throw RuntimeError(
        ERRFMT("%s: Cannot not open file %s, %s", name_.c_str(), path_.c_str(), strerror(errno)));
  return std::unique_ptr<VcfHandle>(new VcfHandle(*this, io));
}

// Call it before the first fill(): lines a cursor has already queued are not dropped.
void VcfHandle::setRange(int64_t start, int64_t end) {
  start_ = start;
  end_ = end;
  if (io_->seek(start, SEEK_SET) < 0)
    throw RuntimeError(ERRFMT("Failed to read file %s: %s", path_.c_str(), io_->errorString()));
}

// Tested between lines, so a line that starts before the end is read whole even if it runs past
// it. Ranges that meet at a line start therefore share no line.
bool VcfHandle::atEnd() { return end_ > 0 && io_->seek(0, SEEK_CUR) >= end_; }

// ---------------------------------------------------------------- cursors

VcfHandle::FetchState::~FetchState() { free(readBuffer_); }

// The caller must have checked that k bytes still fit. textUsed_ moves only for an accepted line,
// so the next line overwrites a rejected one.
bool VcfHandle::FetchState::parseLine(const char* line, int k, VcfLineRecord& rec) {
  char* copy = text_.get() + textUsed_;
  memcpy(copy, line, k);
  const char* tab = strchr(copy, '\t');
  if (!tab)
    throw RuntimeError(ERRFMT("%s: %s is corrupted", handle->name_.c_str(), handle->path_.c_str()));
  auto it = handle->contigIndex_.find(std::string_view(copy, tab - copy));
  if (it == handle->contigIndex_.end()) {
    ++handle->unknownContigLines_;
    return false;
  }
  VcfLineKeys keys;
  if (!decodeVcfLineKeys(std::string_view(copy, k - 1), keys))
    throw RuntimeError(ERRFMT("%s: %s is corrupted", handle->name_.c_str(), handle->path_.c_str()));
  rec.contig = it->second;
  rec.pos = keys.pos;
  rec.len = k - 1;
  rec.refLen = keys.refLen;
  rec.line = copy;
  textUsed_ += k;
  return true;
}

bool VcfHandle::FetchState::fill() {
  if (!handle) return false;
  const int32_t limit = vcfMaxLineLength();
  if (!text_) text_.reset(new char[limit]);
  records_.clear();
  textUsed_ = 0;
  nextIndex_ = 0;
  current = nullptr;
  VcfLineRecord rec;
  // The pending line still lies in the read buffer, so it must be parsed before the next read
  // overwrites it. It fits, as the chunk is empty again.
  if (pending_) {
    if (parseLine(pending_, readLength_, rec)) records_.push_back(rec);
    pending_ = nullptr;
  }
  if (!readBuffer_) {
    readBuffer_ = static_cast<char*>(malloc(limit));
    if (!readBuffer_) throw std::bad_alloc();
    readBufferSize_ = limit;
  }
  IOHandle* io = handle->io_;
  bool skipping = false;  // inside the tail of an over-long header line
  for (;;) {
    if (handle->atEnd()) break;
    ssize_t n = io->read_until(readBuffer_, readBufferSize_ - 1, '\n');
    if (n <= 0) break;
    // A read that stops short of the requested size without a newline is the unterminated last
    // line of the file, which counts as whole.
    bool whole = readBuffer_[n - 1] == '\n' || n < readBufferSize_ - 1;
    if (skipping || readBuffer_[0] == '#') {
      skipping = !whole;
      continue;
    }
    // A data line must never be cut into two records.
    if (!whole)
      throw RuntimeError(ERRFMT("%s: Line longer than %d bytes in file %s\n", handle->name_.c_str(),
                                limit - 2, handle->path_.c_str()));
    readBuffer_[n] = '\0';
    readLength_ = static_cast<int32_t>(n + 1);
    // A single line takes at most `limit` bytes with its NUL, so this happens only when the chunk
    // already holds a record. An empty queue after the loop thus means the end of input.
    if (textUsed_ + n + 1 > limit) {
      pending_ = readBuffer_;
      break;
    }
    if (parseLine(readBuffer_, readLength_, rec)) records_.push_back(rec);
  }
  // The loop ends alike on end of file and on a read error; only this check tells them apart.
  if (io->error())
    throw RuntimeError(ERRFMT("%s: %s", handle->name_.c_str(), io->errorString()));
  if (records_.empty()) return false;
  return next();
}

bool VcfHandle::FetchState::next() {
  if (!handle) return false;
  if (static_cast<size_t>(nextIndex_) < records_.size()) {
    current = &records_[nextIndex_++];
    return true;
  }
  return fill();
}

// At the end of input this sets `handle` to null, whereas fill() and next() only return false and
// leave it set.
void VcfHandle::FetchState::advance() {
  if (!handle) return;
  if (next()) return;
  release();
}

// Frees the buffers of an exhausted cursor at once, while other cursors may still be running. The
// handle is only forgotten, not deleted, since the cursor does not own it.
void VcfHandle::FetchState::release() {
  free(readBuffer_);
  readBuffer_ = nullptr;
  pending_ = nullptr;
  readBufferSize_ = 0;
  text_.reset();
  textUsed_ = 0;
  nextIndex_ = 0;
  records_.clear();
  current = nullptr;
  handle = nullptr;
}

void readVcfHeaderFile(const char* path, VCFHeader& header) {
  std::unique_ptr<IOHandle> io(open_iohandle_gz(path, "r"));
  if (!io) throw RuntimeError(ERRFMT("Failed to open file %s: %s", path, strerror(errno)));
  // The result is not examined, so only an I/O error throws; an incomplete header is returned as
  // read.
  header.read(io.get());
  if (io->error())
    throw RuntimeError(ERRFMT("Failed to read file %s: %s", path, io->errorString()));
}
