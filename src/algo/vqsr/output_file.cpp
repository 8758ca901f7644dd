/*
 * Writes formatted text to a stdio stream and defers failures: printf reports nothing to its
 * caller, and close is where a stored write error, the stream's error flag or a failing fclose
 * becomes an exception.
 */
#include "algo/vqsr/output_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"

OutputFile::OutputFile(std::string algo, std::string path) : algo_(std::move(algo)), path_(std::move(path)) {
  f_ = std::fopen(path_.c_str(), "w");
  if (!f_) throw InvalidArgument("cannot open file " + path_ + ", " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (f_) std::fclose(f_);
}

void OutputFile::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vfprintf(f_, fmt, ap);
  va_end(ap);
  if (n < 0 && !err_) err_ = errno ? errno : EIO;
}

void OutputFile::close() {
  if (!f_) return;
  // Read before fclose, after which the stream may not be touched.
  const bool failed = std::ferror(f_) != 0;
  // Zeroed so that a stale value is not blamed on fclose.
  errno = 0;
  const int closed = std::fclose(f_);
  f_ = nullptr;
  int err = err_;
  if (!err && closed != 0) err = errno ? errno : EIO;
  if (!err && failed) err = EIO;
  if (err)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", algo_.c_str(), path_.c_str(), std::strerror(err)));
}
