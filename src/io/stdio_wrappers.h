#pragma once
// A small stdio-like function set over IOHandle for code written against
// FILE-style calls (the CRAM codec). Handles are opaque IOHandle pointers.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "io/iohandle.h"

// open_iohandle(name, mode); nullptr on failure.
[[nodiscard]] IOHandle* io_open(const char* name, const char* mode);
// Adopts a descriptor (writer when mode starts with 'w').
[[nodiscard]] IOHandle* io_fdopen(int fd, const char* mode);
// A gzip stream over open_iohandle(name, mode) at bgzf_mode_level(mode).
[[nodiscard]] IOHandle* io_gzopen(const char* name, const char* mode);
// Closes and deletes h; the close result.
[[nodiscard]] int io_close(IOHandle* h);
[[nodiscard]] IOHandle* io_dup(IOHandle* h);
// Byte counts (not item counts), 0 at end, -1 on error.
[[nodiscard]] ssize_t io_read(void* buf, size_t size, size_t count, IOHandle* h);
[[nodiscard]] ssize_t io_write(const void* buf, size_t size, size_t count, IOHandle* h);
// One byte as 0..255, or -1 at end or on error (error() tells which).
[[nodiscard]] int io_getc(IOHandle* h);
// c, or -1 when the byte was not written.
[[nodiscard]] int io_putc(int c, IOHandle* h);
[[nodiscard]] int64_t io_tell(IOHandle* h);
// 0 on success (not the new position), -1 on failure.
[[nodiscard]] int io_seek(IOHandle* h, int64_t offset, int whence);
[[nodiscard]] int io_flush(IOHandle* h);
// Reads up to size - 1 bytes through '\n' and NUL-terminates; nullptr when
// nothing was read (end or error).
[[nodiscard]] char* io_gets(char* buf, int size, IOHandle* h);
