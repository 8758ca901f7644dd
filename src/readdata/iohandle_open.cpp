/*
 * Picks a handle class by the name's prefix and returns a handle the caller must delete, or
 * nullptr with errno set. The gz and size functions open through open_iohandle, so they refuse
 * remote names in the same way.
 */
#include "readdata/iohandle_open.h"

#include <cerrno>
#include <cstring>

#include "readdata/bgzf_handle.h"
#include "readdata/file_handle.h"
#include "readdata/memory_handle.h"

namespace {

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

}  // namespace

IOHandle* open_iohandle(const char* name, const char* mode) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  if (starts_with(name, "s3://") || starts_with(name, "oss://") || starts_with(name, "http://") ||
      starts_with(name, "https://")) {
    // Remote objects need the remote-storage layer, which this build lacks.
    errno = EPROTONOSUPPORT;
    return nullptr;
  }
  IOHandle* h;
  if (starts_with(name, "mmap://")) h = new MemmapIOHandle(name + 7, mode);
  else h = new POSIXIOHandle(name, mode);
  // The code is read before the delete, and errno is set after it because the destructor may
  // change errno.
  if (int e = h->error()) {
    delete h;
    errno = e;
    return nullptr;
  }
  return h;
}

IOHandle* open_iohandle_gz(const char* name, const char* mode) {
  IOHandle* h = open_iohandle(name, mode);
  if (!h) return nullptr;
  // Only the last component counts: "a.gz/b" stays plain, while "a/b.gz" gets the layer.
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  const char* dot = strrchr(base, '.');
  if (dot && strcmp(dot, ".gz") == 0) return new BGZFHandle(h, -1);
  return h;
}

int64_t iohandle_file_size(const char* name) {
  IOHandle* h = open_iohandle(name, "q");
  if (!h) return -1;
  int64_t n = h->size();
  delete h;
  return n;
}
