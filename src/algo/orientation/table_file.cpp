/*
 * Opens and closes text tables so that a failed open, write or close ends in an exception.
 */
#include "algo/orientation/table_file.h"

#include <cerrno>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"

namespace orientation {

FilePtr open_table_for_writing(const std::string& path, const std::string& algo) {
  FilePtr out(std::fopen(path.c_str(), "w"));
  if (!out) throw InvalidArgument(algo + ": cannot open file " + path + ", " + std::strerror(errno));
  return out;
}

void close_written_table(FilePtr file, const std::string& path) {
  // Released first, so that the holder does not close the file a second time.
  FILE* f = file.release();
  // Cleared so an old errno is not reported; EIO stands in when none is set.
  errno = 0;
  const bool writeFailed = std::fflush(f) != 0 || std::ferror(f) != 0;
  const int writeErrno = errno;
  const int closed = std::fclose(f);
  if (closed != 0 || writeFailed) {
    const int e = closed != 0 ? errno : (writeErrno != 0 ? writeErrno : EIO);
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(e)));
  }
}

}  // namespace orientation
