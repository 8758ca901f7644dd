#pragma once
// The system block of the start-up banner and the process figures of the
// progress lines.
#include <cstddef>

struct utsname;

// "os version", "cpu vendor" and the processor signature, feature words and
// brand, one line each. Built on the first call into a static buffer of 1024
// bytes and returned unchanged afterwards; first call from the main thread.
const char* system_info_text();

struct CpuidRegs {
  unsigned eax, ebx, ecx, edx;
};
using CpuidQuery = CpuidRegs (*)(unsigned leaf, unsigned subleaf);
// The extended control register 0 (XGETBV): which register states the
// operating system saves. Only valid when CPUID leaf 1 reports OSXSAVE.
using Xcr0Query = unsigned long long (*)();

// The processor's own answers, for code that chooses kernels by feature.
CpuidRegs cpuid_query(unsigned leaf, unsigned subleaf);
unsigned long long xcr0_query();

// Writes the system block into buf (size bytes, always NUL-terminated), from
// the given processor query and kernel identity (null leaves out the
// "os version" line). system_info_text uses the real ones.
void format_system_info(char* buf, size_t size, CpuidQuery cpuid, const struct utsname* os);

double wall_time_seconds();   // since the epoch, microsecond resolution
long peak_rss_bytes();        // peak resident set size
long current_rss_bytes();     // from /proc/self/statm; 0 on any failure
