#pragma once
// Handles over bytes in memory: a borrowed byte range, a growable in-memory
// file, and a read-only mapping of a local file ("mmap://" names).
#include <vector>

#include "io/iohandle.h"

// Serves a byte range it does not own.
class MemoryIOHandle : public IOHandle {
 public:
  // A reader over [data, data + length); the bytes must outlive the handle.
  MemoryIOHandle(const void* data, int64_t length);

  [[nodiscard]] IOHandle* dup() override;
  [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
  [[nodiscard]] int close() override;
  [[nodiscard]] ssize_t read(void* dst, size_t n) override;
  [[nodiscard]] ssize_t write(const void* src, size_t n) override;
  [[nodiscard]] int64_t seek(int64_t offset, int whence) override;
  [[nodiscard]] ssize_t read_until(void* dst, size_t n, char delim) override;
  [[nodiscard]] int flush() override;
  int64_t size() override;
  // Changes the length; a plain memory handle refuses (-1).
  [[nodiscard]] virtual int resize(int64_t n);

  const char* data() const { return data_; }
  int64_t length() const { return length_; }

 protected:
  MemoryIOHandle() = default;
  [[nodiscard]] ssize_t transfer(void* dst, size_t n, int delim);

  char* data_ = nullptr;
  int64_t length_ = 0;
  int64_t position_ = 0;
};

// An in-memory file: created empty as a writer, filled, then read back
// through dup(). The handle owns the bytes; duplicates borrow them and must
// be deleted first (and not outlive further growth).
class MallocIOHandle : public MemoryIOHandle {
 public:
  MallocIOHandle();
  [[nodiscard]] int resize(int64_t n) override;

 private:
  std::vector<char> bytes_;
};

// A local file mapped into memory; read-only in practice (a writer's
// truncated file is empty and cannot be mapped).
class MemmapIOHandle : public MemoryIOHandle {
 public:
  MemmapIOHandle(const char* path, const char* mode);
  ~MemmapIOHandle() override;

 private:
  int32_t fd_ = -1;
};
