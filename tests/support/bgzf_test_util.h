#pragma once
// Helpers shared by the BGZF tests.
#include <memory>
#include <string>

#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"

namespace bgzf_test {

// Deterministic text that compresses like sequencing data: records of
// varying length over a small alphabet.
inline std::string payload(size_t n, unsigned seed = 1) {
  std::string s;
  s.reserve(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (s.size() < n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    size_t len = 20 + x % 180;
    for (size_t i = 0; i < len && s.size() < n; ++i) s.push_back("ACGTACGTNacgt\t"[(x >> (i % 50)) % 14]);
    if (s.size() < n) s.push_back('\n');
  }
  return s;
}

inline std::unique_ptr<BGZFHandle> open_bgzf(const std::string& path, const char* mode, int level = -1) {
  IOHandle* inner = open_iohandle(path.c_str(), mode);
  if (!inner) return nullptr;
  return std::make_unique<BGZFHandle>(inner, level);
}

inline std::string read_all(IOHandle* h) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = h->read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return n < 0 ? out + "<error>" : out;
}

}  // namespace bgzf_test
