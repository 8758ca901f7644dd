#pragma once
// A file descriptor read or written through the buffered handle. Duplicates
// read the same descriptor by absolute position (pread), so every worker
// thread gets its own view of a file without locks.
#include "io/iohandle.h"

class POSIXIOHandle : public BufferIOHandle {
 public:
  // Mode 'w' creates or truncates, 'q' opens a reader without blocking (to
  // obtain a size), anything else opens a reader. On failure error() is the
  // errno of open.
  POSIXIOHandle(const char* path, const char* mode);
  // Adopts an open descriptor (0 and 1 for standard input and output).
  POSIXIOHandle(int fd, bool write);
  ~POSIXIOHandle() override;

  [[nodiscard]] IOHandle* dup() override;
  [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
  [[nodiscard]] int close() override;
  [[nodiscard]] ssize_t read(void* dst, size_t n) override;
  [[nodiscard]] ssize_t read_until(void* dst, size_t n, char delim) override;
  [[nodiscard]] ssize_t write(const void* src, size_t n) override;
  [[nodiscard]] int64_t seek(int64_t offset, int whence) override;
  [[nodiscard]] int flush() override;
  int64_t size() override;
  int64_t mtime() override;
  [[nodiscard]] int fill() override;

 private:
  struct SharedTag {};
  POSIXIOHandle(SharedTag, int fd, int64_t size);
  void measureSize();
  // Writes n bytes at the descriptor, advancing the file offset; 0 or -1.
  [[nodiscard]] int writeOut(const char* p, size_t n);

  int32_t fd_ = -1;
  int64_t size_ = -1;  // measured when the handle was made; -1 when not seekable
};
