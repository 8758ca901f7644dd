#pragma once
// Opening a handle by name.
//
// Names: "http://", "https://", "s3://" and "oss://" are remote objects read
// through ranged GETs ("s3://" and "oss://" throw RuntimeError when no
// credentials can be found);
// "mmap://" + path maps a local file for reading; anything else is a local
// path. Mode: 'w' writer, 'q' non-blocking reader (to get a size), else reader.
#include <cstdint>

#include "io/iohandle.h"

// nullptr on failure, with errno describing it for the caller's message.
[[nodiscard]] IOHandle* open_iohandle(const char* name, const char* mode);
// Level from a mode string: the number at its first digit; 0 when it holds
// 'u'; -1 when neither.
int bgzf_mode_level(const char* mode);
// Size of a file; -1 when it cannot be opened or has no size (a pipe).
int64_t iohandle_file_size(const char* name);
