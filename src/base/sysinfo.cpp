/*
 * Builds a text block describing the kernel and processor, and reads the clock and the process's
 * memory figures. format_system_info takes its CPUID source and kernel identity as arguments and
 * writes through a BlockWriter, which cuts the text short once the buffer is full.
 * system_info_text runs it on the real ones and keeps the result in a static buffer, while the
 * time and memory functions ask the system anew on each call.
 */
#include "base/sysinfo.h"

#include <cpuid.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

CpuidRegs real_cpuid(unsigned leaf, unsigned subleaf) {
  CpuidRegs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// Appends to a fixed buffer while room lasts; the text stays terminated.
class BlockWriter {
 public:
  BlockWriter(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  size_t room() const { return size_ - pos_; }
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (room() <= 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf_ + pos_, room(), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the whole text needs, even when it was cut. On a cut pos_ stops
    // at the terminator, size_ - 1, so room() is 1 and later calls write nothing.
    pos_ += static_cast<size_t>(n) < room() ? static_cast<size_t>(n) : room() - 1;
  }

 private:
  char* buf_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

CpuidRegs cpuid_query(unsigned leaf, unsigned subleaf) { return real_cpuid(leaf, subleaf); }

unsigned long long xcr0_query() {
  unsigned lo, hi;
  // XGETBV splits the value over EDX:EAX, and raises an invalid-opcode fault where OSXSAVE is not
  // set.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}

void format_system_info(char* buf, size_t size, CpuidQuery cpuid, const struct utsname* os) {
  if (size == 0) return;
  BlockWriter out(buf, size);
  if (os) out.printf("os version: %s %s\n", os->sysname, os->release);

  CpuidRegs leaf0 = cpuid(0, 0);
  char vendor[13];
  // Leaf 0 spells the vendor in the order EBX, EDX, ECX, not in register order.
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  vendor[12] = '\0';
  out.printf("cpu vendor: %s\n", vendor);
  const unsigned max_basic = leaf0.eax;
  if (max_basic > 0) {
    CpuidRegs leaf1 = cpuid(1, 0);
    out.printf(" signature: %08x\n", leaf1.eax);
    out.printf("  features: %08x %08x\n", leaf1.edx, leaf1.ecx);
  }
  if (max_basic >= 7) {
    CpuidRegs leaf7 = cpuid(7, 0);
    out.printf("  extended: %08x %08x\n", leaf7.ebx, leaf7.ecx);
  }
  const unsigned max_ext = cpuid(0x80000000u, 0).eax;
  if (max_ext > 0x80000000u) {
    CpuidRegs ext1 = cpuid(0x80000001u, 0);
    out.printf("  amd bits: %08x %08x\n", ext1.edx, ext1.ecx);
  }
  // The brand line is written whole or not at all: 12 characters of label, up to 48 of brand and a
  // newline make 61, and the terminator needs one more.
  if (max_ext >= 0x80000004u && out.room() > 61) {
    char brand[49];
    for (unsigned i = 0; i < 3; ++i) {
      CpuidRegs r = cpuid(0x80000002u + i, 0);
      std::memcpy(brand + 16 * i, &r.eax, 4);
      std::memcpy(brand + 16 * i + 4, &r.ebx, 4);
      std::memcpy(brand + 16 * i + 8, &r.ecx, 4);
      std::memcpy(brand + 16 * i + 12, &r.edx, 4);
    }
    brand[48] = '\0';
    out.printf("     brand: %s\n", brand);
  }
}

const char* system_info_text() {
  static char block[1024];
  if (block[0] == '\0') {
    struct utsname os;
    format_system_info(block, sizeof block, real_cpuid, uname(&os) == 0 ? &os : nullptr);
  }
  return block;
}

double wall_time_seconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

long peak_rss_bytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

long current_rss_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  // statm counts in pages, hence the scaling by the page size below.
  int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return resident * sysconf(_SC_PAGESIZE);
}
