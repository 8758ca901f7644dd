// A panel-of-normals file through the panel loader, as a calling run of CNV
// reads one: the input is the whole file. The loader checks what the file
// says of its data sets against the file and against each other; the
// toolkit's exceptions are the expected end of a damaged panel, anything
// else (a crash, a leak, a sanitizer report, another exception, a huge
// allocation) is a fault. Seeds: fuzz/pon_seeds.sh.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/cnv/panel_of_normals.h"
#include "base/exception.h"

namespace {

// The file the loader opens: a file in memory of this process's own, named
// through /proc so that the library and the loader open it as any file.
const std::string& panel_path() {
  static const std::string path = [] {
    const int fd = memfd_create("pon_file_fuzz", 0);
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = panel_path();
  const int fd = std::stoi(path.substr(path.rfind('/') + 1));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
  try {
    PanelOfNormals panel(path);
    // What a calling run reads of a loaded panel.
    volatile double sink = 0;
    for (double v : panel.reducedPon->data) sink = sink + v;
    for (const NamedInterval* t : panel.rawTargets) sink = sink + t->end - t->start;
  } catch (const Exception&) {
  }
  return 0;
}
