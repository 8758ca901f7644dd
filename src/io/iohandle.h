#pragma once
// The byte-stream abstraction under every file, memory buffer, compressed
// stream and remote object the toolkit reads or writes, and the buffered
// middle class for handles that move data through one byte buffer.
//
// Calling convention: every call reports failure by its result (-1; 0 means
// end of data for reads) and leaves an errno-style code on the handle
// (`error`, `errorString`); the layer that knows the file builds the message.
// Handles are owned through raw pointers, deleted through the virtual
// destructor, and a stacked handle owns the handle beneath it.
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

class thread_coop;

class IOHandle {
 public:
  // Mode flags.
  static constexpr uint8_t kWriteMode = 1;  // opened for writing
  static constexpr uint8_t kShared = 2;     // duplicate borrowing its source's resource

  // Reports, on the writer's thread and in block order, which real virtual
  // offset a pseudo virtual offset became.
  using BlockDoneFn = void (*)(void* user, uint64_t pseudo_offset, uint64_t real_offset);
  // Memory budget in bytes for in-flight compression blocks.
  using BudgetFn = int64_t (*)(void* user, int);

  IOHandle() = default;
  IOHandle(const IOHandle&) = delete;
  IOHandle& operator=(const IOHandle&) = delete;
  virtual ~IOHandle() = default;

  // A new reader on the same data with its own position; nullptr on failure.
  [[nodiscard]] virtual IOHandle* dup() = 0;
  // Opens another name with a handle of the same family; nullptr on failure.
  [[nodiscard]] virtual IOHandle* open(const char* path, const char* mode) = 0;
  // Finishes the stream (writers flush first) and releases the resource.
  [[nodiscard]] virtual int close() = 0;
  [[nodiscard]] virtual int setBufferSize(size_t n);
  // Bytes copied (fewer than n only at end of data), 0 at end, -1 on error.
  [[nodiscard]] virtual ssize_t read(void* dst, size_t n) = 0;
  // n, or -1 on error.
  [[nodiscard]] virtual ssize_t write(const void* src, size_t n) = 0;
  // New position or -1; seek(0, SEEK_CUR) is tell and never moves anything.
  [[nodiscard]] virtual int64_t seek(int64_t offset, int whence) = 0;
  // Like read, but stops right after the first byte equal to delim (copied
  // and counted). The result is not NUL-terminated.
  [[nodiscard]] virtual ssize_t read_until(void* dst, size_t n, char delim) = 0;
  [[nodiscard]] virtual int flush() = 0;
  // Appends bytes [begin, end) of src: 0, -1 (unsupported source), -2 (read
  // failure, including a failed seek of src), -3 (write failure).
  [[nodiscard]] virtual int copy(IOHandle* src, int64_t begin, int64_t end, std::map<int64_t, int64_t>* offsets);
  // Length of the data, -1 when unknown.
  virtual int64_t size();
  // Modification time in seconds since the epoch, -1 when unknown.
  virtual int64_t mtime();
  // Hands compression work to a thread pool; 0 when not supported.
  [[nodiscard]] virtual int setAsync(thread_coop* pool, BlockDoneFn block_done, void* user, BudgetFn budget);
  // Position of the next byte written in compressed-block terms; -1 when not applicable.
  virtual int64_t virtualOffset();
  virtual int error() const;
  virtual const char* errorString() const;

  // Formatted write through `write`: the byte count or -1. No NUL is written.
  [[nodiscard]] int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  [[nodiscard]] int vprintf(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
  // Reads one line (through delim) into *line, growing it as needed; returns
  // its length, 0 at end of data, -1 on bad arguments, failed allocation or
  // a read error (the handle's error tells which).
  [[nodiscard]] int getline(char** line, size_t* capacity, int delim = '\n');

  bool isWriter() const { return (mode_ & kWriteMode) != 0; }
  bool isShared() const { return (mode_ & kShared) != 0; }
  // The raw errno-style field (error() may be overridden to report other codes).
  int errorCode() const { return error_; }

 protected:
  uint8_t mode_ = 0;
  int32_t error_ = 0;
};

// A handle that moves data through one owned byte buffer which a subclass
// fills (reader) or drains in `flush` (writer).
class BufferIOHandle : public IOHandle {
 public:
  static constexpr size_t kDefaultCapacity = 16384;

  BufferIOHandle(bool write, size_t capacity);

  [[nodiscard]] int setBufferSize(size_t n) override;
  [[nodiscard]] ssize_t read(void* dst, size_t n) override;
  [[nodiscard]] ssize_t write(const void* src, size_t n) override;
  [[nodiscard]] ssize_t read_until(void* dst, size_t n, char delim) override;

  // Reader only: refills the buffer from the source at the file offset; sets
  // count to the bytes obtained (0 at end) and advances the file offset.
  [[nodiscard]] virtual int fill() = 0;

  // Reader: the next n bytes in place, when the buffer holds them whole
  // (it is refilled first when empty); null otherwise, and on a read error
  // (which the next read reports). Nothing is consumed; the pointer stays
  // valid until the next call on the handle.
  [[nodiscard]] const char* peek(size_t n);
  // Reader: moves past n bytes that peek presented.
  void consume(size_t n) {
    cursor_ += n;
    count_ -= n;
  }

 protected:
  // The logical position.
  int64_t tell() const;
  // Reader: moves within the buffered range when target lies there (false);
  // otherwise empties the buffer and sets the file offset to target,
  // returning true when the source must be repositioned.
  [[nodiscard]] bool seekBuffered(int64_t target);
  // Shared body of read and read_until; delim < 0 means none.
  [[nodiscard]] ssize_t transfer(void* dst, size_t n, int delim);

  std::unique_ptr<char[]> buffer_;
  char* cursor_;
  size_t capacity_;
  // Reader: bytes still available after the cursor; writer: free bytes after it.
  size_t count_;
  // Reader: source position just after the last buffered byte; writer:
  // position of the buffer's first byte.
  int64_t file_offset_ = 0;
};
