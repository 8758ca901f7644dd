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

// The processor is asked once, at the first call, and FMA must be present as well as AVX2.
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}

// A null name always yields an engine, SSE2 being the fallback. An SSE4 name on a processor
// without it matches no line and ends in null like an unknown name, so callers refuse both alike.
std::unique_ptr<SWEngine> SWEngine::createByName(const char* name) {
  if (!name) {
    if (haveSse41()) return std::make_unique<SWEngineARSSE4>();
    return std::make_unique<SWEngineARSSE2>();
  }
  if (!strcmp(name, "orig")) return std::make_unique<SWEngineOrig>();
  if (!strcmp(name, "base-ra")) return std::make_unique<SWEngineRA>();
  if (!strcmp(name, "base-ar")) return std::make_unique<SWEngineAR>();
  if (!strcmp(name, "sse2-ra")) return std::make_unique<SWEngineRASSE2>();
  if (!strcmp(name, "sse2-ar")) return std::make_unique<SWEngineARSSE2>();
  if (!strcmp(name, "sse4-ra") && haveSse41()) return std::make_unique<SWEngineRASSE4>();
  if (!strcmp(name, "sse4-ar") && haveSse41()) return std::make_unique<SWEngineARSSE4>();
  return nullptr;
}

// The engine built here is dropped at once; the thread's own is untouched. A null name cannot
// reach the refusal.
void SWEngine::checkImplementation() {
  const char* name = implementationSetting();
  if (!createByName(name)) refuseImplementation(name);
}

SWEngine* SWEngine::create() {
  // Deleted when the thread ends.
  static thread_local std::unique_ptr<SWEngine> engine;
  // The setting is read until a thread has its engine, so later changes do not reach that thread.
  // After a refusal the pointer is still null and the next call tries again.
  if (!engine) {
    const char* name = implementationSetting();
    engine = createByName(name);
    if (!engine) refuseImplementation(name);
  }
  return engine.get();
}

}  // namespace SMITHWATERMAN
