// A panel-of-normals file through the panel loader, as a calling run of CNV
// reads one: the input is the whole file. The loader checks what the file
// says of its data sets against the file and against each other; the
// toolkit's exceptions are the expected end of a damaged panel, anything
// else (a crash, a leak, a sanitizer report, another exception, a huge
// allocation) is a fault. Seeds: fuzz/pon_seeds.sh.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/cnv/panel_of_normals.h"
#include "base/exception.h"

namespace {

// The file the loader opens: one of this process's own in shared memory
// (the library resolves links, so a file with no name of its own will not
// do), removed when the fuzzer exits normally. A plain array: it must
// outlive the exit handler that removes it.
char g_panel[] = "/dev/shm/pon_file_fuzz.XXXXXX";
int g_fd = -1;

void remove_panel() { (void)unlink(g_panel); }

int panel_fd() {
  if (g_fd < 0) {
    g_fd = mkstemp(g_panel);
    if (g_fd < 0) {
      std::perror("mkstemp");
      std::abort();
    }
    std::atexit(remove_panel);
  }
  return g_fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = panel_fd();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
  try {
    PanelOfNormals panel(g_panel);
    // What a calling run reads of a loaded panel.
    volatile double sink = 0;
    for (double v : panel.reducedPon->data) sink = sink + v;
    for (const NamedInterval* t : panel.rawTargets) sink = sink + t->end - t->start;
  } catch (const Exception& e) {
    // PON_FILE_FUZZ_VERBOSE=1 shows why an input is refused.
    static const bool verbose = std::getenv("PON_FILE_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "%s\n", e.what());
  }
  return 0;
}
