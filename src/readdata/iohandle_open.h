#pragma once
// Opening a handle by name.
//
// Names: "s3://", "oss://", "http://", "https://" are remote objects (not
// available in this build: nullptr with errno EPROTONOSUPPORT);
// "mmap://" + path maps a local file for reading; anything else is a local
// path. Mode: 'w' writer, 'q' non-blocking reader (to get a size), else reader.
#include <cstdint>

#include "readdata/iohandle.h"

// nullptr on failure, with errno describing it for the caller's message.
IOHandle* open_iohandle(const char* name, const char* mode);
// As open_iohandle, then a BGZF layer (default level) when the last path
// component ends in exactly ".gz".
IOHandle* open_iohandle_gz(const char* name, const char* mode);
// Size of a file; -1 when it cannot be opened or has no size (a pipe).
int64_t iohandle_file_size(const char* name);
