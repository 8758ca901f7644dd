// Reads one object start to end through open_iohandle in 1 MiB reads, so
// that remote handles take the object in their 1 MiB ranged GETs. The name
// comes from QM_REMOTE_READ_NAME (a local path or an http(s) URL); run by
// bench/remote_read_vs_curl.sh, which serves the object and times curl.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "io/iohandle_open.h"

namespace {

void BM_ReadWhole(benchmark::State& state) {
  const char* name = std::getenv("QM_REMOTE_READ_NAME");
  if (!name) {
    state.SkipWithError("QM_REMOTE_READ_NAME is not set");
    return;
  }
  std::string buffer(1 << 20, '\0');
  int64_t total = 0;
  for (auto _ : state) {
    std::unique_ptr<IOHandle> h(open_iohandle(name, "r"));
    if (!h) {
      state.SkipWithError("cannot open the object");
      return;
    }
    for (;;) {
      ssize_t n = h->read(buffer.data(), buffer.size());
      if (n < 0) {
        state.SkipWithError("read failed");
        return;
      }
      if (n == 0) break;
      total += n;
    }
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_ReadWhole)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
