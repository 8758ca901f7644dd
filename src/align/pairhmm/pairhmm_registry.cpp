/*
 * Maps engine names to factories, tests what the processor and operating system support, and keeps
 * one set of engines per thread. pairhmm_thread_engines calls selectPairHMMEngines, which takes
 * the phmm setting or else the automatic name, finds it in the table and builds the engines on the
 * thread's first call; later calls return the stored ones. The processor queries are shared by the
 * whole process but the engines are thread-local, so the pointers handed out are valid only while
 * their thread lives.
 */
#include "align/pairhmm/pairhmm_registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "align/pairhmm/pairhmm_engine.h"
#include "align/pairhmm/pairhmm_simd.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// Null selects the real query. Atomic because threads may read these while set_pairhmm_cpu_queries
// stores new ones.
std::atomic<CpuidQuery> g_cpuid{nullptr};
std::atomic<Xcr0Query> g_xcr0{nullptr};

CpuidRegs cpuid(unsigned leaf) {
  CpuidQuery q = g_cpuid.load(std::memory_order_acquire);
  return (q ? q : cpuid_query)(leaf, 0);
}

unsigned long long xcr0() {
  Xcr0Query q = g_xcr0.load(std::memory_order_acquire);
  return (q ? q : xcr0_query)();
}

constexpr unsigned kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
// CPUID leaf 7 EBX, and the XCR0 bits of the XMM, YMM, opmask and ZMM states.
constexpr unsigned kAvx512F = 1u << 16, kAvx512Bw = 1u << 30, kAvx512Vl = 1u << 31;
// 0xe6 is 0x06 for XMM and YMM plus 0xe0 for the opmask and the two ZMM parts.
constexpr unsigned long long kZmmState = 0xe6;

const char* engineSetting() { return getenv("phmm"); }

using Factory = std::unique_ptr<PairHMM::Engine> (*)();

template <class E>
std::unique_ptr<PairHMM::Engine> make() {
  return std::make_unique<E>();
}

struct Entry {
  const char* name;
  Factory create;
};

// Each 'f' name needs its 'd' counterpart here, because selectPairHMMEngines derives the
// fallback's name by changing the first letter.
const Entry kEngines[] = {
    {"drh", make<EngineRH<double>>},         {"frh", make<EngineRH<float>>},
    {"dhr", make<EngineHR<double>>},         {"fhr", make<EngineHR<float>>},
    {"drhsse", make<EngineRHSSE<double>>},   {"frhsse", make<EngineRHSSE<float>>},
    {"dhrsse", make<EngineHRSSE<double>>},   {"fhrsse", make<EngineHRSSE<float>>},
    {"drhavx", make<EngineRHAVX<double>>},   {"frhavx", make<EngineRHAVX<float>>},
    {"dhravx", make<EngineHRAVX<double>>},   {"fhravx", make<EngineHRAVX<float>>},
    {"drhavx512", make<EngineRHAVX512<double>>}, {"frhavx512", make<EngineRHAVX512<float>>},
    {"dhravx512", make<EngineHRAVX512<double>>}, {"fhravx512", make<EngineHRAVX512<float>>},
};

const Entry* find(const char* name) {
  if (!name) return nullptr;
  for (const Entry& e : kEngines)
    if (!strcmp(e.name, name)) return &e;
  return nullptr;
}

// Owned by the thread; the fallback goes first when the thread ends.
struct ThreadEngines {
  std::unique_ptr<PairHMM::Engine> primary;
  std::unique_ptr<PairHMM::Engine> fallback;
};
thread_local ThreadEngines t_engines;

void requireSse41() {
  if (!pairhmm_cpu_has_sse41()) throw RuntimeError(ERRTXT("SSE4.1 instructions are not supported"));
}

void requireAvx() {
  if (!pairhmm_cpu_has_avx()) throw RuntimeError(ERRTXT("AVX instructions are not supported"));
}

void requireAvx512() {
  if (!pairhmm_cpu_has_avx512()) throw RuntimeError(ERRTXT("AVX-512 instructions are not supported"));
}

}  // namespace

bool pairhmm_cpu_has_sse41() {
  // Leaf 0 reports the highest supported leaf in EAX, so leaf 1 is asked only where it exists.
  if (cpuid(0).eax < 1) return false;
  const unsigned ecx = cpuid(1).ecx;
  return (ecx & kSse41) && (ecx & kSsse3);
}

bool pairhmm_cpu_has_avx() {
  if (cpuid(0).eax < 1) return false;
  const unsigned ecx = cpuid(1).ecx;
  // Reading XCR0 takes XGETBV, which faults unless the system has set OSXSAVE, so this test must
  // come before xcr0().
  if (!(ecx & kOsxsave)) return false;
  if ((xcr0() & 6) != 6) return false;
  return ecx & kAvx;
}

bool pairhmm_cpu_has_avx512() {
  if (!pairhmm_cpu_has_avx() || cpuid(0).eax < 7) return false;
  // The opmask and upper ZMM states must be saved too, besides XMM and YMM.
  if ((xcr0() & kZmmState) != kZmmState) return false;
  const unsigned ebx = cpuid(7).ebx;
  return (ebx & kAvx512F) && (ebx & kAvx512Bw) && (ebx & kAvx512Vl);
}

const char* pairhmm_auto_engine_name() {
  // Widest first: a processor that passes this test passes the AVX one too, so the reverse order
  // would never reach AVX-512. All the names returned here are float engines, so an automatic
  // choice also gets a double fallback.
  if (pairhmm_cpu_has_avx512()) return "fhravx512";
  if (pairhmm_cpu_has_avx()) return "fhravx";
  if (pairhmm_cpu_has_sse41()) return "frhsse";
  return "frh";
}

bool pairhmm_engine_name_known(const char* name) { return find(name) != nullptr; }

std::unique_ptr<PairHMM::Engine> createPairHMMEngine(const char* name) {
  const Entry* e = find(name);
  return e ? e->create() : nullptr;
}

void check_pairhmm_engine_setting() {
  const char* name = engineSetting();
  // Looks at the name alone; a known engine the processor cannot run is refused later, when a
  // thread creates it.
  if (name && !find(name)) throw InvalidArgument(ERRFMT("Invalid phmm %s\n", name));
}

void selectPairHMMEngines() {
  if (t_engines.primary) return;
  const char* setting = engineSetting();
  const char* name = setting ? setting : pairhmm_auto_engine_name();
  const Entry* e = find(name);
  if (!e) throw RuntimeError(ERRFMT("Invalid phmm %s\n", name));
  // Both engines are built in locals first. If a constructor throws, t_engines stays empty and the
  // thread's next call tries again.
  std::unique_ptr<PairHMM::Engine> primary = e->create();
  std::unique_ptr<PairHMM::Engine> fallback;
  // "fhravx" gives the twin "dhravx": same loop order and instruction set, in double. A 'd' engine
  // leaves the fallback null.
  if (name[0] != 'd') {
    char twin[24];  // every known name is short; find() vouched for it
    strncpy(twin, name, sizeof twin - 1);
    twin[sizeof twin - 1] = '\0';
    twin[0] = 'd';
    fallback = createPairHMMEngine(twin);
  }
  t_engines.primary = std::move(primary);
  t_engines.fallback = std::move(fallback);
}

PairHMMThreadEngines pairhmm_thread_engines() {
  selectPairHMMEngines();
  return {t_engines.primary.get(), t_engines.fallback.get()};
}

void set_pairhmm_cpu_queries(CpuidQuery cpuidQ, Xcr0Query xcr0Q) {
  g_cpuid.store(cpuidQ, std::memory_order_release);
  g_xcr0.store(xcr0Q, std::memory_order_release);
}

// The vector engines check the processor before anything runs on it.
template <class T>
EngineRHSSE<T>::EngineRHSSE() {
  requireSse41();
}
template <class T>
EngineHRSSE<T>::EngineHRSSE() {
  requireSse41();
}
template <class T>
EngineRHAVX<T>::EngineRHAVX() {
  requireAvx();
}
template <class T>
EngineHRAVX<T>::EngineHRAVX() {
  requireAvx();
}
template <class T>
EngineRHAVX512<T>::EngineRHAVX512() {
  requireAvx512();
}
template <class T>
EngineHRAVX512<T>::EngineHRAVX512() {
  requireAvx512();
}

// The header only declares these constructors, so other source files link against the
// instantiations listed here; a further element type would need its own lines.
template EngineRHSSE<double>::EngineRHSSE();
template EngineRHSSE<float>::EngineRHSSE();
template EngineHRSSE<double>::EngineHRSSE();
template EngineHRSSE<float>::EngineHRSSE();
template EngineRHAVX<double>::EngineRHAVX();
template EngineRHAVX<float>::EngineRHAVX();
template EngineHRAVX<double>::EngineHRAVX();
template EngineHRAVX<float>::EngineHRAVX();
template EngineRHAVX512<double>::EngineRHAVX512();
template EngineRHAVX512<float>::EngineRHAVX512();
template EngineHRAVX512<double>::EngineHRAVX512();
template EngineHRAVX512<float>::EngineHRAVX512();
