#pragma once
// An ordinary gzip stream (no random access) over another handle it owns.
// Concatenated members read as one stream; data that ends inside a member
// is an error ("truncated file"). BGZF data with positions uses BGZFHandle.
#include <zlib.h>

#include "io/iohandle.h"

class GzipHandle : public BufferIOHandle {
 public:
  static constexpr size_t kCompressedSize = 65536;

  // A writer exactly when inner is one; level -1 (default) or 0..9 for a
  // writer. A failed initialisation leaves error 12 (ENOMEM).
  GzipHandle(IOHandle* inner, int level);
  ~GzipHandle() override;

  [[nodiscard]] IOHandle* dup() override;  // not supported: error 22
  [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
  [[nodiscard]] int close() override;
  [[nodiscard]] int64_t seek(int64_t offset, int whence) override;  // not supported: error 22
  [[nodiscard]] int flush() override;
  int64_t size() override;
  int64_t mtime() override;
  const char* errorString() const override;
  [[nodiscard]] int fill() override;

 private:
  // Deflates the buffered bytes with the given flush mode and writes the output.
  [[nodiscard]] int deflateBuffered(int mode);

  IOHandle* inner_;
  z_stream zs_{};
  bool ready_ = false;      // the zlib stream is initialised
  bool closed_ = false;
  bool eof_ = false;        // the inner handle has no more bytes
  bool in_member_ = false;  // inflating a member that has not ended yet
  bool truncated_ = false;
  std::unique_ptr<unsigned char[]> compressed_;
};
