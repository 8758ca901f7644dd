#include "base/tempfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"

std::string make_tempfile(const std::string& dir, const std::string& file, int slen) {
  if (dir.empty()) return file;
  const size_t slash = file.rfind('/');
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (slen < 0 || base.size() <= static_cast<size_t>(slen))
    throw InvalidArgument(ERRFMT("Assertion failed: %s\n", "base.size() > (size_t)slen"));
  std::string name = dir + "/" + base;
  name.insert(name.size() - static_cast<size_t>(slen), "_XXXXXX");
  const std::string pattern = name;  // mkstemps rewrites the X even when it fails
  const int fd = mkstemps(name.data(), slen);
  if (fd < 0) {
    const int e = errno;
    throw RuntimeError(ERRFMT("Failed to create temporary file %s: %s\n", pattern.c_str(), std::strerror(e)));
  }
  close(fd);
  return name;
}
