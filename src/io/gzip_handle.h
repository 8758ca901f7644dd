#pragma once
// An ordinary gzip stream (no random access) over another handle it owns.
// Concatenated members read as one stream; data that ends inside a member
// is an error ("truncated file"). BGZF data with positions uses BGZFHandle.
// A reader of input whose form no name tells (kGzipOrPlain) reads it by its
// first bytes, once, from start to end, so a pipe reads as a file does.
#include <zlib.h>

#include "io/iohandle.h"

class GzipHandle : public BufferIOHandle {
 public:
  static constexpr size_t kCompressedSize = 65536;

  // What a reader takes. kGzip: gzip data only. kGzipOrPlain: gzip data
  // when it opens with the gzip magic (1f 8b), else the bytes as they stand;
  // zero bytes where a further member would start are padding that ends the
  // data (copies of a file are left padded so; gzip -d reads it with a
  // warning), and other bytes after them are an error.
  enum class Input { kGzip, kGzipOrPlain };

  // A writer exactly when inner is one; level -1 (default) or 0..9 for a
  // writer. A failed initialisation leaves error 12 (ENOMEM).
  GzipHandle(IOHandle* inner, int level, Input input = Input::kGzip);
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
  // Refills the compressed bytes from the inner handle; -1 on a read error.
  [[nodiscard]] int readCompressed();
  // Hands out plain data: what the first read took, then the inner handle's.
  [[nodiscard]] int fillPlain();
  // Passes the zero padding at next_in; false (the rest is consumed) or
  // true when a byte other than zero follows it.
  bool skipPadding();

  IOHandle* inner_;
  z_stream zs_{};
  bool ready_ = false;      // the zlib stream is initialised
  bool closed_ = false;
  bool eof_ = false;        // the inner handle has no more bytes
  bool in_member_ = false;  // inflating a member that has not ended yet
  bool truncated_ = false;
  Input input_;
  bool sniffed_ = false;        // the form is known (always, for kGzip)
  bool plain_ = false;          // no gzip data: the bytes are handed out as they stand
  bool after_member_ = false;   // a member has ended: padding may follow
  bool padding_ = false;        // in the zero padding after the last member
  bool after_padding_ = false;  // other bytes followed the padding
  std::unique_ptr<unsigned char[]> compressed_;
};
