/*
 * Chooses the handle class from the prefix of the name, with a plain local file as the fallback.
 * Constructors leave their failure in error(), which open_iohandle turns into a null result and
 * errno.
 */
#include "io/iohandle_open.h"

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "io/file_handle.h"
#include "io/http_file.h"
#include "io/memory_handle.h"
#include "io/object_store_file.h"

namespace {

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

}  // namespace

IOHandle* open_iohandle(const char* name, const char* mode) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  IOHandle* h;
  if (starts_with(name, "http://") || starts_with(name, "https://")) h = new HTTPFile(name, mode);
  else if (starts_with(name, "s3://")) h = new S3File(name, mode);
  else if (starts_with(name, "oss://")) h = new OSSFile(name, mode);
  else if (starts_with(name, "mmap://")) h = new MemmapIOHandle(name + 7, mode);
  else h = new POSIXIOHandle(name, mode);
  // The code is saved before the delete, which destroys the handle and may itself change errno.
  if (int e = h->error()) {
    delete h;
    errno = e;
    return nullptr;
  }
  return h;
}

int bgzf_mode_level(const char* mode) {
  if (!mode) return -1;
  // 'u' wins over a digit, so "wu5" gives 0, while "wb9" gives 9 and "w12" gives 12.
  if (strchr(mode, 'u')) return 0;
  for (const char* p = mode; *p; ++p)
    if (isdigit(static_cast<unsigned char>(*p))) return atoi(p);
  return -1;
}

int64_t iohandle_file_size(const char* name) {
  IOHandle* h = open_iohandle(name, "q");
  if (!h) return -1;
  int64_t n = h->size();
  delete h;
  return n;
}
