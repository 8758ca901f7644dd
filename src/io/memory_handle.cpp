/*
 * Serves reads, writes and seeks directly from a pointer, a length and a position, with no buffer
 * between. Writing or seeking past the end goes through the virtual resize, which the base class
 * refuses and MallocIOHandle meets by growing its vector. MemmapIOHandle only sets up the pointer
 * and length over a mapping and inherits the rest.
 */
#include "io/memory_handle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/iohandle_open.h"

MemoryIOHandle::MemoryIOHandle(const void* data, int64_t length)
    : data_(static_cast<char*>(const_cast<void*>(data))), length_(length) {}

// The duplicate starts at position 0 and is a plain reader even when its source is a writer. It
// copies the pointer, so a mapped source must stay alive as long as the duplicate is used.
IOHandle* MemoryIOHandle::dup() {
  auto* d = new MemoryIOHandle(data_, length_);
  d->mode_ = kShared;
  return d;
}

IOHandle* MemoryIOHandle::open(const char* path, const char* mode) { return open_iohandle(path, mode); }

// Nothing is released here; vector bytes and mappings last until the handle is destroyed.
int MemoryIOHandle::close() { return 0; }

ssize_t MemoryIOHandle::transfer(void* dst, size_t n, int delim) {
  if (isWriter()) {
    error_ = EBADF;
    return -1;
  }
  if (position_ >= length_) return 0;
  size_t take = static_cast<size_t>(length_ - position_);
  if (n < take) take = n;
  const char* from = data_ + position_;
  if (delim >= 0) {
    const void* hit = memchr(from, delim, take);
    if (hit) take = static_cast<size_t>(static_cast<const char*>(hit) - from) + 1;
  }
  memcpy(dst, from, take);
  position_ += static_cast<int64_t>(take);
  return static_cast<ssize_t>(take);
}

ssize_t MemoryIOHandle::read(void* dst, size_t n) { return transfer(dst, n, -1); }

ssize_t MemoryIOHandle::read_until(void* dst, size_t n, char delim) {
  return transfer(dst, n, static_cast<unsigned char>(delim));
}

ssize_t MemoryIOHandle::write(const void* src, size_t n) {
  if (!isWriter()) {
    error_ = EBADF;
    return -1;
  }
  int64_t end = position_ + static_cast<int64_t>(n);
  // Only a write past the end changes the length: at position 8 of 10, writing 5 bytes grows it to
  // 13, while writing 1 leaves it at 10.
  if (end > length_ && resize(end) != 0) {
    if (error_ == 0) error_ = ENOMEM;
    return -1;
  }
  if (n > 0) memcpy(data_ + position_, src, n);
  position_ = end;
  return static_cast<ssize_t>(n);
}

int64_t MemoryIOHandle::seek(int64_t offset, int whence) {
  if (offset == 0 && whence == SEEK_CUR) return position_;
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = position_ + offset; break;
    case SEEK_END: target = length_ + offset; break;
    default: error_ = EINVAL; return -1;
  }
  // Seeking to length_ itself is allowed. Beyond it, a growable writer is extended with zero
  // bytes, and other handles fail.
  if (target < 0 || (target > length_ && resize(target) != 0)) {
    error_ = EINVAL;
    return -1;
  }
  position_ = target;
  return target;
}

int MemoryIOHandle::flush() { return 0; }

int64_t MemoryIOHandle::size() { return length_; }

int MemoryIOHandle::resize(int64_t) { return -1; }

MallocIOHandle::MallocIOHandle() { mode_ = kWriteMode; }

int MallocIOHandle::resize(int64_t n) {
  if (!isWriter()) {
    error_ = EBADF;
    return -1;
  }
  if (n < 0) {
    error_ = EINVAL;
    return -1;
  }
  try {
    bytes_.resize(static_cast<size_t>(n));  // vector growth is geometric; new bytes are zero
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
    return -1;
  }
  // Resizing may move the vector's storage, so the pointer is fetched again each time; pointers
  // taken earlier may be stale.
  data_ = bytes_.data();
  length_ = n;
  if (position_ > n) position_ = n;
  return 0;
}

MemmapIOHandle::MemmapIOHandle(const char* path, const char* mode) {
  bool write = mode && mode[0] == 'w';
  mode_ = write ? kWriteMode : 0;
  int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC) : (mode && mode[0] == 'q' ? O_RDONLY | O_NONBLOCK : O_RDONLY);
  fd_ = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    error_ = errno;
    ::close(fd_);
    // Resetting fd_ keeps the destructor from closing the same descriptor twice.
    fd_ = -1;
    return;
  }
  if (st.st_size <= 0) {
    // An empty file cannot be mapped.
    error_ = EINVAL;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  void* p = mmap(nullptr, static_cast<size_t>(st.st_size), write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                 fd_, 0);
  if (p == MAP_FAILED) {
    error_ = errno;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  data_ = static_cast<char*>(p);
  length_ = st.st_size;
  // A mapping stays valid after its descriptor is closed, so a reader gives the descriptor back at
  // once.
  if (!write) {
    ::close(fd_);
    fd_ = -1;
  }
}

MemmapIOHandle::~MemmapIOHandle() {
  // After a failed constructor data_ is still null, so nothing is unmapped.
  if (length_ > 0 && data_) munmap(data_, static_cast<size_t>(length_));
  if (fd_ >= 0) ::close(fd_);
}
