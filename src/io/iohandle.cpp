/*
 * Supplies default results for a stream handle's optional calls, builds formatted writes and line
 * reading on the virtual write and read_until, and moves data through one buffer for readers and
 * writers. A reader's transfer copies out of the buffer and calls fill when it is empty; a
 * writer's write copies in and calls flush when it is full. cursor_, count_ and file_offset_
 * describe the buffer together, so a change to one must keep the others in step.
 */
#include "io/iohandle.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int IOHandle::setBufferSize(size_t) { return 0; }

int IOHandle::copy(IOHandle* src, int64_t begin, int64_t end, std::map<int64_t, int64_t>*) {
  // A failed seek would copy the wrong bytes; report it as a read failure.
  if (src->seek(begin, SEEK_SET) < 0) return -2;
  char buf[1024];
  while (begin < end) {
    // The last piece is cut to the range: for begin 0 and end 2500 the requests are 1024, 1024 and
    // 452 bytes.
    size_t want = static_cast<size_t>(end - begin < 1024 ? end - begin : 1024);
    ssize_t got = src->read(buf, want);
    if (got < 0) return -2;
    if (got == 0) break;  // the source is shorter than end
    if (write(buf, static_cast<size_t>(got)) < 0) return -3;
    begin += got;
  }
  return 0;
}

int64_t IOHandle::size() {
  int64_t here = seek(0, SEEK_CUR);
  int64_t result = seek(0, SEEK_END);
  // Back to where it was a moment ago: a handle that could reach its end
  // can return, and a failure is left in its error.
  (void)seek(here, SEEK_SET);
  return result;
}

int64_t IOHandle::mtime() { return -1; }

int IOHandle::setAsync(thread_coop*, BlockDoneFn, void*, BudgetFn) { return 0; }

int64_t IOHandle::virtualOffset() { return -1; }

int IOHandle::error() const { return error_; }

const char* IOHandle::errorString() const { return strerror(error_); }

int IOHandle::printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = vprintf(fmt, args);
  va_end(args);
  return r;
}

int IOHandle::vprintf(const char* fmt, va_list args) {
  char stack[1024];
  va_list copy;
  // The first vsnprintf uses up its argument list, so it measures with a copy and leaves args
  // intact for the second pass.
  va_copy(copy, args);
  int len = vsnprintf(stack, sizeof stack, fmt, copy);
  va_end(copy);
  if (len < 0) {
    error_ = EINVAL;
    return -1;
  }
  // A length of 1023 still fits beside the NUL; 1024 means the text was cut and must be formatted
  // again on the heap.
  if (len < static_cast<int>(sizeof stack)) return static_cast<int>(write(stack, static_cast<size_t>(len)));
  std::unique_ptr<char[]> heap(new (std::nothrow) char[static_cast<size_t>(len) + 1]);
  if (!heap) {
    error_ = ENOMEM;
    return -1;
  }
  vsnprintf(heap.get(), static_cast<size_t>(len) + 1, fmt, args);
  return static_cast<int>(write(heap.get(), static_cast<size_t>(len)));
}

int IOHandle::getline(char** line, size_t* capacity, int delim) {
  if (!line || !capacity) return -1;
  if (!*line) {
    *line = static_cast<char*>(malloc(4096));
    if (!*line) return -1;
    *capacity = 4096;
  }
  size_t length = 0;
  for (;;) {
    // One byte is kept for the closing NUL, so a 4096-byte buffer grows to 8192 once 4095 bytes
    // are held.
    if (length + 1 >= *capacity) {
      size_t grown = *capacity < 2048 ? 4096 : *capacity * 2;
      char* p = static_cast<char*>(realloc(*line, grown));
      if (!p) {
        // A failed realloc leaves the old block valid and still the caller's, so the partial line
        // is terminated in place when there is room.
        if (*capacity > length) (*line)[length] = '\0';
        return -1;
      }
      *line = p;
      *capacity = grown;
    }
    ssize_t got = read_until(*line + length, *capacity - length - 1, static_cast<char>(delim));
    if (got < 0) {
      // A failed read is not the end of the data: the caller must see it.
      (*line)[length] = '\0';
      return -1;
    }
    if (got == 0) break;
    length += static_cast<size_t>(got);
    if ((*line)[length - 1] == static_cast<char>(delim)) break;
  }
  (*line)[length] = '\0';
  return static_cast<int>(length);
}

BufferIOHandle::BufferIOHandle(bool write, size_t capacity)
    : buffer_(new char[capacity]), cursor_(buffer_.get()), capacity_(capacity), count_(write ? capacity : 0) {
  mode_ = write ? kWriteMode : 0;
}

// With file_offset_ 100 and 30 bytes unread, a reader stands at 70; a writer with 30 bytes pending
// stands at 130.
int64_t BufferIOHandle::tell() const {
  return isWriter() ? file_offset_ + static_cast<int64_t>(capacity_ - count_)
                    : file_offset_ - static_cast<int64_t>(count_);
}

bool BufferIOHandle::seekBuffered(int64_t target) {
  // Bytes already consumed still count as held. With file_offset_ 100, 10 bytes consumed and 30
  // left, held is 40 and targets 60 to 99 need no source access; target 75 puts the cursor 15
  // bytes in with 25 left.
  int64_t held = static_cast<int64_t>((cursor_ - buffer_.get()) + count_);
  if (target >= file_offset_ - held && target < file_offset_) {
    size_t back = static_cast<size_t>(file_offset_ - target);
    cursor_ = buffer_.get() + (held - static_cast<int64_t>(back));
    count_ = back;
    return false;
  }
  cursor_ = buffer_.get();
  count_ = 0;
  bool moved = target != file_offset_;
  file_offset_ = target;
  return moved;
}

int BufferIOHandle::setBufferSize(size_t n) {
  // Pending bytes must go out first, because replacing the buffer or resetting the cursor would
  // drop them.
  if (isWriter() && flush() != 0) return -1;
  if (n > 0) {
    buffer_.reset(new char[n]);
    capacity_ = n;
  }
  cursor_ = buffer_.get();
  count_ = isWriter() ? capacity_ : 0;
  return 0;
}

// Refills only an empty buffer: with 10 bytes left, peek(18) gives null even if the source has
// more.
const char* BufferIOHandle::peek(size_t n) {
  if (isWriter()) return nullptr;
  if (count_ == 0 && fill() < 0) return nullptr;
  return count_ >= n ? cursor_ : nullptr;
}

ssize_t BufferIOHandle::transfer(void* dst, size_t n, int delim) {
  if (isWriter()) {
    error_ = EBADF;
    return -1;
  }
  char* out = static_cast<char*>(dst);
  size_t total = 0;
  while (n > 0) {
    if (count_ == 0) {
      if (fill() < 0) return -1;
      if (count_ == 0) break;
    }
    // The search for delim covers only bytes that may be copied, so a delimiter beyond n is left
    // for the next call.
    size_t take = n < count_ ? n : count_;
    if (delim >= 0) {
      const void* hit = memchr(cursor_, delim, take);
      if (hit) {
        take = static_cast<size_t>(static_cast<const char*>(hit) - cursor_) + 1;
        n = take;  // this piece ends the call
      }
    }
    memcpy(out + total, cursor_, take);
    cursor_ += take;
    count_ -= take;
    total += take;
    n -= take;
  }
  return static_cast<ssize_t>(total);
}

ssize_t BufferIOHandle::read(void* dst, size_t n) { return transfer(dst, n, -1); }

ssize_t BufferIOHandle::read_until(void* dst, size_t n, char delim) {
  return transfer(dst, n, static_cast<unsigned char>(delim));
}

ssize_t BufferIOHandle::write(const void* src, size_t n) {
  if (!isWriter()) {
    error_ = EBADF;
    return -1;
  }
  const char* in = static_cast<const char*>(src);
  size_t left = n;
  while (left > 0) {
    // A full buffer is flushed only when another byte arrives, so the last block stays pending
    // until flush is called. A successful flush must leave count_ above zero, or this loop would
    // make no progress.
    if (count_ == 0 && flush() < 0) return -1;
    size_t take = left < count_ ? left : count_;
    memcpy(cursor_, in, take);
    cursor_ += take;
    count_ -= take;
    in += take;
    left -= take;
  }
  return static_cast<ssize_t>(n);
}
