#include "io/gzip_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/iohandle_open.h"

GzipHandle::GzipHandle(IOHandle* inner, int level, Input input)
    : BufferIOHandle(inner && inner->isWriter(), kDefaultCapacity),
      inner_(inner),
      input_(input),
      sniffed_(input == Input::kGzip),
      compressed_(new unsigned char[kCompressedSize]) {
  int r = isWriter() ? deflateInit2(&zs_, level < -1 || level > 9 ? -1 : level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY)
                     : inflateInit2(&zs_, 31);
  if (r != Z_OK) {
    error_ = errno = ENOMEM;
    return;
  }
  ready_ = true;
}

GzipHandle::~GzipHandle() {
  // A destructor has no one to tell; callers that care close first.
  if (!closed_) (void)close();
  delete inner_;
}

IOHandle* GzipHandle::dup() {
  error_ = EINVAL;
  return nullptr;
}

IOHandle* GzipHandle::open(const char* path, const char* mode) {
  if (!inner_) {
    error_ = EBADF;
    return nullptr;
  }
  IOHandle* h = inner_->open(path, mode);
  if (!h) return nullptr;
  return new GzipHandle(h, bgzf_mode_level(mode));
}

int64_t GzipHandle::seek(int64_t, int) {
  error_ = EINVAL;
  return -1;
}

int64_t GzipHandle::size() { return inner_ ? inner_->size() : -1; }

int64_t GzipHandle::mtime() { return inner_ ? inner_->mtime() : -1; }

const char* GzipHandle::errorString() const {
  if (truncated_) return "truncated file";
  if (after_padding_) return "data after the zero padding that ends the gzip data";
  return IOHandle::errorString();
}

int GzipHandle::readCompressed() {
  const ssize_t got = inner_->read(compressed_.get(), kCompressedSize);
  if (got < 0) {
    error_ = inner_->error() ? inner_->error() : EIO;
    return -1;
  }
  if (got == 0) eof_ = true;
  zs_.next_in = compressed_.get();
  zs_.avail_in = static_cast<uInt>(got);
  return 0;
}

int GzipHandle::fillPlain() {
  cursor_ = buffer_.get();
  if (zs_.avail_in > 0) {
    count_ = zs_.avail_in < capacity_ ? zs_.avail_in : capacity_;
    memcpy(buffer_.get(), zs_.next_in, count_);
    zs_.next_in += count_;
    zs_.avail_in -= static_cast<uInt>(count_);
  } else {
    const ssize_t got = eof_ ? 0 : inner_->read(buffer_.get(), capacity_);
    if (got < 0) {
      count_ = 0;
      error_ = inner_->error() ? inner_->error() : EIO;
      return -1;
    }
    if (got == 0) eof_ = true;
    count_ = static_cast<size_t>(got);
  }
  file_offset_ += static_cast<int64_t>(count_);
  return 0;
}

bool GzipHandle::skipPadding() {
  while (zs_.avail_in > 0 && *zs_.next_in == 0) {
    ++zs_.next_in;
    --zs_.avail_in;
  }
  return zs_.avail_in > 0;
}

int GzipHandle::fill() {
  if (isWriter() || !inner_ || !ready_) {
    error_ = EBADF;
    return -1;
  }
  if (!sniffed_) {
    // The form, from the first bytes: gzip data opens with its magic.
    sniffed_ = true;
    if (readCompressed() < 0) return -1;
    plain_ = !(zs_.avail_in >= 2 && compressed_[0] == 0x1f && compressed_[1] == 0x8b);
  }
  if (plain_) return fillPlain();
  zs_.next_out = reinterpret_cast<Bytef*>(buffer_.get());
  zs_.avail_out = static_cast<uInt>(capacity_);
  while (zs_.avail_out > 0) {
    if (zs_.avail_in == 0 && !eof_ && readCompressed() < 0) return -1;
    if (zs_.avail_in == 0 && eof_) {
      // Hand out what this call produced; the damage is reported next time.
      if (in_member_ && zs_.avail_out == capacity_) {
        truncated_ = true;
        error_ = EIO;
        return -1;
      }
      break;
    }
    if (padding_ || (input_ == Input::kGzipOrPlain && after_member_ && !in_member_ && *zs_.next_in == 0)) {
      padding_ = true;
      if (!skipPadding()) continue;
      // As above: what this call produced first, the damage next time.
      if (zs_.avail_out != capacity_) break;
      after_padding_ = true;
      error_ = EIO;
      return -1;
    }
    in_member_ = true;
    int r = inflate(&zs_, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // The next member, if any, continues the same data.
      in_member_ = false;
      after_member_ = true;
      if (inflateReset(&zs_) != Z_OK) {
        error_ = EIO;
        return -1;
      }
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && zs_.avail_in == 0)) {
      error_ = EIO;
      return -1;
    }
  }
  cursor_ = buffer_.get();
  count_ = capacity_ - zs_.avail_out;
  file_offset_ += static_cast<int64_t>(count_);
  return 0;
}

int GzipHandle::deflateBuffered(int mode) {
  zs_.next_in = reinterpret_cast<Bytef*>(buffer_.get());
  zs_.avail_in = static_cast<uInt>(cursor_ - buffer_.get());
  for (;;) {
    zs_.next_out = compressed_.get();
    zs_.avail_out = static_cast<uInt>(kCompressedSize);
    int r = deflate(&zs_, mode);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      error_ = EIO;
      return -1;
    }
    size_t produced = kCompressedSize - zs_.avail_out;
    if (produced > 0 && inner_->write(compressed_.get(), produced) != static_cast<ssize_t>(produced)) {
      error_ = inner_->error() ? inner_->error() : EIO;
      return -1;
    }
    bool done = mode == Z_FINISH ? r == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out > 0);
    if (done) break;
  }
  cursor_ = buffer_.get();
  count_ = capacity_;
  return 0;
}

int GzipHandle::flush() {
  if (!isWriter() || !inner_ || !ready_) {
    error_ = EBADF;
    return -1;
  }
  file_offset_ += static_cast<int64_t>(cursor_ - buffer_.get());
  return deflateBuffered(Z_NO_FLUSH);
}

int GzipHandle::close() {
  if (closed_) return error_ ? -1 : 0;
  closed_ = true;
  if (ready_) {
    if (isWriter()) {
      // A failure is left in error_, which the result below reports.
      if (inner_ && error_ == 0) (void)deflateBuffered(Z_FINISH);
      deflateEnd(&zs_);
    } else {
      inflateEnd(&zs_);
    }
    ready_ = false;
  }
  if (inner_ && inner_->close() != 0 && error_ == 0) error_ = inner_->error() ? inner_->error() : EIO;
  return error_ ? -1 : 0;
}
