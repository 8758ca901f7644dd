#include "reads/parallel_read_writer.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "reads/cram_writer.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/stdio_file.h"
#include "reads/read_writer.h"
#include "sam/bam/bam_file.h"
#include "sam/bam/bam_index.h"
#include "sam/bam/bam_index_builder.h"

namespace {

constexpr int kEofSize = 28;
// Buffers of the merged output in flight to its writing thread. Appending
// parts is a copy, far quicker than the disk: a few buffers keep the
// thread fed, and each one more is another buffer held for the whole run.
// A buffer of 64 kB is already a write the system takes whole.
constexpr int kBufferCount = 4;
constexpr size_t kHeaderCopyPiece = 16384;

// Removes a temporary file on every path out of a scope, and on a failure
// that ends the process before the scope does.
struct Unlinker {
  explicit Unlinker(const char* p) : path(p) { FailureCleanup::process().addFile(path); }
  ~Unlinker() {
    ::unlink(path);
    FailureCleanup::process().drop(path);
  }
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;
  const char* path;
};

}  // namespace

// ---- ParallelReadWriter ----

ParallelReadWriter::Result::Result(std::string p, std::unique_ptr<WriterDataImpl> d)
    : path(std::move(p)), data(std::move(d)) {}

ParallelReadWriter::Result::~Result() = default;

ParallelReadWriter::ParallelReadWriter(const std::string& p, const std::map<std::string, std::string>& opts)
    : path(p), options(opts) {
  auto it = options.find("bam_compression");
  if (it != options.end()) compression = int(std::strtol(it->second.c_str(), nullptr, 10));
}

ParallelReadWriter::~ParallelReadWriter() = default;

std::unique_ptr<ParallelReadWriter> ParallelReadWriter::create(const std::string& path, FAHandle* reference,
                                                               const std::map<std::string, std::string>& options,
                                                               const std::string& format) {
  if (strcasecmp(format.c_str(), "bam") == 0) return std::make_unique<ParallelBamWriter>(path, options);
  return std::make_unique<ParallelCramWriter>(path, reference, options);
}

// ---- AsyncFileWriter ----

void AsyncFileWriter::BufferQueue::push(Buffer* b) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (!b) {
    closed_ = true;
    notEmpty_.notify_all();
    return;
  }
  items_.push_back(b);
  notEmpty_.notify_one();
}

AsyncFileWriter::Buffer* AsyncFileWriter::BufferQueue::pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  notEmpty_.wait(lock, [this] { return !items_.empty() || closed_; });
  if (items_.empty()) return nullptr;
  Buffer* b = items_.front();
  items_.pop_front();
  return b;
}

AsyncFileWriter::AsyncFileWriter(FILE* file, const std::string& path) : file_(file), path_(path) {
  for (int i = 0; i < kBufferCount; ++i) {
    buffers_.push_back(std::make_unique<Buffer>());
    freeQueue_.push(buffers_.back().get());
  }
  thread_ = std::thread([this] { run(); });
}

AsyncFileWriter::~AsyncFileWriter() {
  if (finished_) return;
  try {
    finish();
  } catch (const Exception&) {
    // An abandoned writer only needs its thread stopped.
  }
}

void AsyncFileWriter::run() {
  while (Buffer* b = fullQueue_.pop()) {
    size_t n = std::fwrite(b->data.get(), 1, size_t(b->len), file_);
    b->written = int64_t(n);
    b->error = n != size_t(b->len) ? errno : 0;
    freeQueue_.push(b);
  }
}

AsyncFileWriter::Buffer* AsyncFileWriter::takeBuffer() {
  Buffer* b = freeQueue_.pop();
  if (b && b->written != b->len)
    throw RuntimeError(ERRFMT("Failed to write to file %s, %s\n", path_.c_str(), strerror(b->error)));
  return b;
}

void AsyncFileWriter::submit(Buffer* b) { fullQueue_.push(b); }

void AsyncFileWriter::giveBack(Buffer* b) { freeQueue_.push(b); }

void AsyncFileWriter::finish() {
  if (finished_) return;
  finished_ = true;
  fullQueue_.push(nullptr);
  std::this_thread::yield();
  if (thread_.joinable()) thread_.join();
  freeQueue_.push(nullptr);
  int error = -1;
  while (Buffer* b = freeQueue_.pop())
    if (b->written != b->len && error < 0) error = b->error;
  if (error >= 0) throw RuntimeError(ERRFMT("Failed to write to file %s, %s\n", path_.c_str(), strerror(error)));
}

// ---- ParallelBamWriter ----

ParallelBamWriter::ParallelBamWriter(const std::string& p, const std::map<std::string, std::string>& opts)
    : ParallelReadWriter(p, opts) {}

ParallelBamWriter::~ParallelBamWriter() {
  // Never closed: the run failed part way. The file is left without its
  // end-of-file block and no index is written, so that nobody mistakes an
  // output with missing parts for a complete one.
  if (fileWriter) fileWriter.reset();
  if (out && out != stdout) std::fclose(out);
  out = nullptr;
}

void ParallelBamWriter::open(bam_header* header) {
  char partPath[1024];
  std::snprintf(partPath, sizeof partPath, "%s_%d", path.c_str(), -1);
  const std::string indexPath = bam_output_index_path(path, options);

  Unlinker removeHeaderPart(partPath);
  {
    BamOutput o = open_bam_output(partPath, compression, header, &indexPath);
    if (o.bam->close() < 0)
      throw RuntimeError(ERRFMT("Failed to write to %s: %s\n", partPath, o.bam->errorString()));
    index = std::move(o.index);
    helper = std::move(o.helper);
  }
  FilePtr part(std::fopen(partPath, "r"));
  if (!part) throw InvalidArgument(ERRFMT("Failed to open file %s, %s\n", partPath, strerror(errno)));
  auto seekFailed = [&]() { throw RuntimeError(ERRFMT("Failed to seek in file %s: %s\n", partPath, strerror(errno))); };
  if (fseeko(part.get(), -kEofSize, SEEK_END) != 0) seekFailed();
  offset = ftello(part.get());
  if (std::fread(eofBlock, 1, kEofSize, part.get()) != size_t(kEofSize))
    throw RuntimeError(ERRFMT("Failed to read file %s, corrupted/truncated file at offset %ld\n", partPath,
                              long(ftello(part.get()))));
  if (fseeko(part.get(), 0, SEEK_SET) != 0) seekFailed();

  // From here the output no longer matches any index of its name: an old
  // one, or one cut short, must not outlive a failure beside a partial file.
  FailureCleanup::process().addFile(indexPath);
  out = path == "-" ? stdout : std::fopen(path.c_str(), "w");
  if (!out) throw InvalidArgument(ERRFMT("Failed to open file %s, %s\n", path.c_str(), strerror(errno)));
  uint8_t piece[kHeaderCopyPiece];
  for (int64_t left = offset; left > 0;) {
    size_t want = size_t(std::min<int64_t>(left, int64_t(sizeof piece)));
    size_t got = std::fread(piece, 1, want, part.get());
    // The header part is ours and was just written: a short read means it
    // changed under us.
    if (got == 0) throw RuntimeError(ERRFMT("Corrupted file %s\n", partPath));
    if (std::fwrite(piece, 1, got, out) != got)
      throw InvalidArgument(ERRFMT("Failed to write to file %s, %s\n", path.c_str(), strerror(errno)));
    left -= int64_t(got);
  }
  part.reset();
  fileWriter = std::make_unique<AsyncFileWriter>(out, path);
}

void ParallelBamWriter::merge(std::unique_ptr<Result> result) {
  const char* partPath = result->path.c_str();
  if (helper)
    add_index_data(helper.get(), dynamic_cast<const BamIndexData*>(result->data.get()), uint64_t(offset) << 16);

  FilePtr part(std::fopen(partPath, "r"));
  if (!part) throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", partPath, strerror(errno)));
  struct stat st;
  if (fstat(fileno(part.get()), &st) != 0)
    throw RuntimeError(ERRFMT("Failed to get stat for file %s: %s\n", partPath, strerror(errno)));
  if (st.st_size < kEofSize) throw RuntimeError(ERRFMT("Corrupted file %s\n", partPath));
  // A part that does not end with the end-of-file block was cut short; its
  // last 28 bytes would be data, dropped silently.
  uint8_t tail[kEofSize];
  if (fseeko(part.get(), st.st_size - kEofSize, SEEK_SET) != 0 ||
      std::fread(tail, 1, kEofSize, part.get()) != size_t(kEofSize) ||
      std::memcmp(tail, BGZFHandle::kEofMarker, kEofSize) != 0 || fseeko(part.get(), 0, SEEK_SET) != 0)
    throw RuntimeError(ERRFMT("Corrupted file %s\n", partPath));

  int64_t n = int64_t(st.st_size) - kEofSize;
  offset += n;
  while (n > 0) {
    AsyncFileWriter::Buffer* b = fileWriter->takeBuffer();
    size_t want = size_t(std::min<int64_t>(n, b->capacity));
    size_t got = std::fread(b->data.get(), 1, want, part.get());
    if (got == 0) {
      // The part yields fewer bytes than its size announced: fail rather
      // than retry a read that will never deliver them.
      fileWriter->giveBack(b);
      if (std::ferror(part.get()))
        throw RuntimeError(ERRFMT("Failed to read file %s: %s\n", partPath, strerror(errno)));
      throw RuntimeError(ERRFMT("Corrupted file %s\n", partPath));
    }
    b->len = int32_t(got);
    b->written = 0;
    n -= int64_t(got);
    fileWriter->submit(b);
  }
  part.reset();
  ::unlink(partPath);
  FailureCleanup::process().drop(result->path);
}

void ParallelBamWriter::close() {
  if (fileWriter) {
    std::unique_ptr<AsyncFileWriter> w = std::move(fileWriter);
    w->finish();
  }
  if (out) {
    FILE* f = out;
    out = nullptr;
    if (helper) helper->finishChunk(uint64_t(offset) << 16, false);
    if (std::fwrite(eofBlock, 1, kEofSize, f) != size_t(kEofSize)) {
      int e = errno;
      if (f != stdout) std::fclose(f);
      throw InvalidArgument(ERRFMT("Failed to write to file %s, %s\n", path.c_str(), strerror(e)));
    }
    if ((f == stdout ? std::fflush(f) : std::fclose(f)) != 0)
      throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), strerror(errno)));
  }
  if (helper) {
    helper->finish();
    helper.reset();
  }
  if (index) {
    index->save();
    FailureCleanup::process().drop(index->path_);
    index.reset();
  }
}
