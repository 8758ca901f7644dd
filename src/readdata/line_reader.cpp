/*
 * Reads text line by line through getline for plain files or zlib for names ending in .gz, chosen
 * once in open. Both readers own their file and close it on destruction, and both keep the last
 * error for errorString. A last line without a newline still counts as a line.
 */
#include "readdata/line_reader.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

class PlainLineReader : public LineReader {
 public:
  explicit PlainLineReader(FILE* f) : file_(f) {}
  ~PlainLineReader() override {
    fclose(file_);
    free(buf_);
  }

  int next(std::string& line) override {
    // Cleared so that a stale value from an earlier call is not reported as this read's error.
    errno = 0;
    // getline grows buf_ as needed and reuses it across calls; the destructor frees it.
    ssize_t n = getline(&buf_, &cap_, file_);
    if (n < 0) {
      if (ferror(file_)) {
        error_ = errno != 0 ? errno : EIO;
        return -1;
      }
      return 0;
    }
    line.assign(buf_, static_cast<size_t>(n));
    return 1;
  }

  bool rewind() override {
    // A seek resets the end-of-file flag but not the error flag, which would make a later end of
    // data look like a failure.
    clearerr(file_);
    return fseeko(file_, 0, SEEK_SET) == 0;
  }

  const char* errorString() const override { return strerror(error_); }

 private:
  FILE* file_;
  char* buf_ = nullptr;
  size_t cap_ = 0;
  int error_ = 0;
};

class GzLineReader : public LineReader {
 public:
  explicit GzLineReader(gzFile f) : file_(f) {}
  ~GzLineReader() override { gzclose(file_); }

  int next(std::string& line) override {
    line.clear();
    char chunk[16384];
    for (;;) {
      // Each call yields at most 16383 bytes, so a line of 20000 bytes is joined from pieces of
      // 16383 and 3617.
      if (gzgets(file_, chunk, sizeof chunk) == nullptr) {
        int err = 0;
        const char* text = gzerror(file_, &err);
        if (err != Z_OK && err != Z_BUF_ERROR) {
          // For Z_ERRNO the cause is in errno, not in zlib's own text.
          error_ = err == Z_ERRNO ? strerror(errno) : text;
          return -1;
        }
        // Z_BUF_ERROR: the data ended inside a compressed member.
        if (err == Z_BUF_ERROR) {
          error_ = "truncated file";
          return -1;
        }
        return line.empty() ? 0 : 1;
      }
      line += chunk;
      if (!line.empty() && line.back() == '\n') return 1;
    }
  }

  bool rewind() override { return gzrewind(file_) == 0; }

  const char* errorString() const override { return error_.c_str(); }

 private:
  gzFile file_;
  std::string error_;
};

}  // namespace

bool has_gz_suffix(const char* name) {
  const char* base = strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  const char* dot = strrchr(base, '.');
  return dot != nullptr && strcmp(dot, ".gz") == 0;
}

std::unique_ptr<LineReader> LineReader::open(const char* path) {
  if (has_gz_suffix(path)) {
    gzFile f = gzopen(path, "rb");
    if (f == nullptr) {
      // gzopen can run out of memory without setting errno, and callers need a nonzero reason.
      if (errno == 0) errno = ENOMEM;
      return nullptr;
    }
    // The buffer size can only be changed before the first read.
    gzbuffer(f, 65536);
    return std::make_unique<GzLineReader>(f);
  }
  FILE* f = fopen(path, "r");
  if (f == nullptr) return nullptr;
  return std::make_unique<PlainLineReader>(f);
}
