#pragma once
// Opening and closing of the orientation tables written as text: the open
// failure names the algo, and the close reports any earlier write failure
// too, so a full disk never leaves a truncated table behind a good run.
#include <cstdio>
#include <string>

#include "io/stdio_file.h"

namespace orientation {

// Opens `path` for writing; InvalidArgument "ALGO: cannot open file PATH,
// REASON" on failure.
FilePtr open_table_for_writing(const std::string& path, const std::string& algo);
// Closes the file; RuntimeError "Failed to close file PATH: REASON" when a
// write or the close failed.
void close_written_table(FilePtr file, const std::string& path);

}  // namespace orientation
