/*
 * Gives IOHandle a set of free functions in the style of stdio, each passing its work to the
 * handle's virtual methods. Handles returned here belong to the caller, and io_close both closes
 * and deletes them.
 */
#include "io/stdio_wrappers.h"

#include <cstdio>

#include "io/file_handle.h"
#include "io/gzip_handle.h"
#include "io/iohandle_open.h"

IOHandle* io_open(const char* name, const char* mode) { return open_iohandle(name, mode); }

IOHandle* io_fdopen(int fd, const char* mode) { return new POSIXIOHandle(fd, mode && mode[0] == 'w'); }

IOHandle* io_gzopen(const char* name, const char* mode) {
  IOHandle* h = open_iohandle(name, mode);
  if (!h) return nullptr;
  return new GzipHandle(h, bgzf_mode_level(mode));
}

int io_close(IOHandle* h) {
  // The handle is deleted even when close fails, so its error can't be read afterwards.
  int r = h->close();
  delete h;
  return r;
}

IOHandle* io_dup(IOHandle* h) { return h->dup(); }

// Returns bytes, not items as fread does: size 4 and count 10 give 40 when all is read.
ssize_t io_read(void* buf, size_t size, size_t count, IOHandle* h) { return h->read(buf, size * count); }

ssize_t io_write(const void* buf, size_t size, size_t count, IOHandle* h) { return h->write(buf, size * count); }

int io_getc(IOHandle* h) {
  // Unsigned, so that byte 0xff comes back as 255 and not as the -1 that marks end or error.
  unsigned char c;
  return h->read(&c, 1) == 1 ? c : -1;
}

int io_putc(int c, IOHandle* h) {
  unsigned char b = static_cast<unsigned char>(c);
  return h->write(&b, 1) < 1 ? -1 : c;
}

int64_t io_tell(IOHandle* h) { return h->seek(0, SEEK_CUR); }

int io_seek(IOHandle* h, int64_t offset, int whence) { return h->seek(offset, whence) < 0 ? -1 : 0; }

int io_flush(IOHandle* h) { return h->flush(); }

char* io_gets(char* buf, int size, IOHandle* h) {
  if (size < 1) return nullptr;
  // One byte is kept for the NUL; a longer line comes back in pieces over several calls.
  ssize_t got = h->read_until(buf, static_cast<size_t>(size - 1), '\n');
  if (got < 1) return nullptr;
  buf[got] = '\0';
  return buf;
}
