// Per-thread engine choice: "swimpl" by name, else by processor features.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "align/sw/sw_engine_base.h"
#include "align/sw/sw_reference.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace SMITHWATERMAN {

namespace {

// The SSE4 kernels are compiled with SSSE3 as well, so both must be present.
bool haveSse41() { return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"); }

const char* implementationSetting() { return getenv("swimpl"); }

[[noreturn]] void refuseImplementation(const char* name) {
  throw InvalidArgument(ERRFMT("Invalid swimpl %s\n", name));
}

}  // namespace

SWEngine* SWEngine::createByName(const char* name) {
  if (!name) return haveSse41() ? static_cast<SWEngine*>(new SWEngineARSSE4()) : new SWEngineARSSE2();
  if (!strcmp(name, "orig")) return new SWEngineOrig();
  if (!strcmp(name, "base-ra")) return new SWEngineRA();
  if (!strcmp(name, "base-ar")) return new SWEngineAR();
  if (!strcmp(name, "sse2-ra")) return new SWEngineRASSE2();
  if (!strcmp(name, "sse2-ar")) return new SWEngineARSSE2();
  if (!strcmp(name, "sse4-ra")) return haveSse41() ? new SWEngineRASSE4() : nullptr;
  if (!strcmp(name, "sse4-ar")) return haveSse41() ? new SWEngineARSSE4() : nullptr;
  return nullptr;
}

void SWEngine::checkImplementation() {
  const char* name = implementationSetting();
  std::unique_ptr<SWEngine> engine(createByName(name));
  if (!engine) refuseImplementation(name);
}

SWEngine* SWEngine::create() {
  // Deleted when the thread ends.
  static thread_local std::unique_ptr<SWEngine> engine;
  if (!engine) {
    const char* name = implementationSetting();
    engine.reset(createByName(name));
    if (!engine) refuseImplementation(name);
  }
  return engine.get();
}

}  // namespace SMITHWATERMAN
