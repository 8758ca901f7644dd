#include "io/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>

#include "io/iohandle_open.h"

namespace {

int open_flags(const char* mode) {
  switch (mode ? mode[0] : 'r') {
    case 'w': return O_WRONLY | O_CREAT | O_TRUNC;
    case 'q': return O_RDONLY | O_NONBLOCK;
    default: return O_RDONLY;
  }
}

}  // namespace

POSIXIOHandle::POSIXIOHandle(const char* path, const char* mode)
    : BufferIOHandle(mode && mode[0] == 'w', kDefaultCapacity) {
  fd_ = ::open(path, open_flags(mode) | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  measureSize();
}

POSIXIOHandle::POSIXIOHandle(int fd, bool write) : BufferIOHandle(write, kDefaultCapacity) {
  fd_ = fd < 0 ? -1 : fd;
  if (fd_ >= 0) measureSize();
}

POSIXIOHandle::POSIXIOHandle(SharedTag, int fd, int64_t size) : BufferIOHandle(false, kDefaultCapacity) {
  mode_ |= kShared;
  fd_ = fd;
  size_ = size;
}

void POSIXIOHandle::measureSize() {
  // An adopted descriptor (standard output redirected to a file that already
  // holds output) is continued where it stands, never rewound over its data.
  int64_t here = lseek(fd_, 0, SEEK_CUR);
  size_ = here < 0 ? -1 : lseek(fd_, 0, SEEK_END);
  if (size_ < 0) {
    size_ = -1;
    return;
  }
  lseek(fd_, here, SEEK_SET);
  file_offset_ = here;
}

POSIXIOHandle::~POSIXIOHandle() {
  if (fd_ < 0) return;
  // A destructor has no one to tell; callers that care close first.
  if (isWriter()) (void)flush();
  if (!isShared()) ::close(fd_);
}

IOHandle* POSIXIOHandle::dup() {
  if (isWriter() || fd_ < 0) {
    error_ = EBADF;
    return nullptr;
  }
  return new POSIXIOHandle(SharedTag{}, fd_, size_);
}

IOHandle* POSIXIOHandle::open(const char* path, const char* mode) { return open_iohandle(path, mode); }

int POSIXIOHandle::close() {
  if (fd_ >= 0) {
    // A failed flush leaves error_ set, which the result reports.
    if (isWriter()) (void)flush();
    if (!isShared() && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  return error_ != 0 ? -1 : 0;
}

ssize_t POSIXIOHandle::read(void* dst, size_t n) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::read(dst, n);
}

ssize_t POSIXIOHandle::read_until(void* dst, size_t n, char delim) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::read_until(dst, n, delim);
}

ssize_t POSIXIOHandle::write(const void* src, size_t n) {
  if (fd_ < 0 || !isWriter()) {
    error_ = EBADF;
    return -1;
  }
  if (count_ == capacity_ && n >= capacity_) {
    // Nothing buffered and at least a buffer's worth: skip the copy.
    if (writeOut(static_cast<const char*>(src), n) < 0) return -1;
    return static_cast<ssize_t>(n);
  }
  return BufferIOHandle::write(src, n);
}

int POSIXIOHandle::writeOut(const char* p, size_t n) {
  const char* end = p + n;
  while (p < end) {
    size_t left = static_cast<size_t>(end - p);
    ssize_t put = isShared() ? pwrite(fd_, p, left, file_offset_) : ::write(fd_, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    p += put;
    file_offset_ += put;
  }
  return 0;
}

int POSIXIOHandle::fill() {
  assert(!isWriter() && "!rw_mode");
  ssize_t got;
  do {
    got = isShared() ? pread(fd_, buffer_.get(), capacity_, file_offset_) : ::read(fd_, buffer_.get(), capacity_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = errno;
    return -1;
  }
  cursor_ = buffer_.get();
  count_ = static_cast<size_t>(got);
  file_offset_ += got;
  return 0;
}

int POSIXIOHandle::flush() {
  if (!isWriter()) {
    error_ = EBADF;
    return -1;
  }
  if (count_ == capacity_) {
    cursor_ = buffer_.get();
    return 0;
  }
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  if (writeOut(buffer_.get(), static_cast<size_t>(cursor_ - buffer_.get())) < 0) return -1;
  cursor_ = buffer_.get();
  count_ = capacity_;
  return 0;
}

int64_t POSIXIOHandle::seek(int64_t offset, int whence) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  if (offset == 0 && whence == SEEK_CUR) return tell();
  if (isWriter() || size_ < 0) {
    error_ = EBADF;
    return -1;
  }
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = tell() + offset; break;
    case SEEK_END: target = size_ + offset; break;
    default: error_ = EINVAL; return -1;
  }
  if (target < 0 || target > size_) {
    error_ = EINVAL;
    return -1;
  }
  if (seekBuffered(target) && !isShared() && lseek(fd_, target, SEEK_SET) < 0) {
    error_ = errno;
    return -1;
  }
  return target;
}

int64_t POSIXIOHandle::size() { return size_; }

int64_t POSIXIOHandle::mtime() {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_mtime;
}
