#pragma once
// Engines by name and the per-thread choice. Names: 'd' or 'f' (precision),
// "rh" or "hr" (loop order), then nothing, "sse", "avx" or "avx512"
// (instruction set).
// Each thread owns its engines, chosen at its first computation from the
// `phmm` environment variable or the processor's features, and deletes them
// when it ends.
#include <memory>

#include "align/pairhmm/pairhmm.h"
#include "base/sysinfo.h"

// A new engine of that exact name; null for a name that denotes none.
// Throws RuntimeError when the processor lacks the engine's instructions.
std::unique_ptr<PairHMM::Engine> createPairHMMEngine(const char* name);

// True when createPairHMMEngine knows the name.
bool pairhmm_engine_name_known(const char* name);

// The engine name the processor's features choose: fhravx512, fhravx, frhsse
// or frh.
const char* pairhmm_auto_engine_name();

// The processor features the vector engines need.
bool pairhmm_cpu_has_sse41();  // SSE4.1 and SSSE3
bool pairhmm_cpu_has_avx();    // AVX with the YMM state saved by the system
// AVX-512 F, BW and VL with the opmask and ZMM states saved by the system
bool pairhmm_cpu_has_avx512();

// Sets up the calling thread's engines once: the primary engine and, for a
// float primary engine, its double twin for results that underflow.
void selectPairHMMEngines();

struct PairHMMThreadEngines {
  PairHMM::Engine* primary;
  PairHMM::Engine* fallback;  // null for a double primary engine
};
// The calling thread's engines, selected first when it has none.
PairHMMThreadEngines pairhmm_thread_engines();

// Refuses, once, a `phmm` setting that names no engine (InvalidArgument).
void check_pairhmm_engine_setting();

// Replaces the processor queries (null restores the real ones), so that a
// check can present another processor. Threads that already chose keep
// their engines.
void set_pairhmm_cpu_queries(CpuidQuery cpuid, Xcr0Query xcr0);
