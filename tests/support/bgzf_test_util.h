#pragma once
// Helpers shared by the BGZF tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Writes raw bytes to path as BGZF, in blocks as the writer cuts them.
inline void write_bytes(const std::string& path, const std::vector<uint8_t>& raw) {
  std::unique_ptr<BGZFHandle> out = open_bgzf(path, "w");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->write(raw.data(), raw.size()), ssize_t(raw.size()));
  ASSERT_EQ(out->close(), 0);
}

// Writes data to path in pieces of `step` bytes; the virtual offset where
// each piece starts, with its byte position in data.
inline std::vector<std::pair<int64_t, size_t>> write_marked(const std::string& path, const std::string& data,
                                                            size_t step, int level) {
  std::vector<std::pair<int64_t, size_t>> marks;
  auto w = open_bgzf(path, "w", level);
  for (size_t pos = 0; pos < data.size(); pos += step) {
    marks.emplace_back(w->seek(0, SEEK_CUR), pos);
    size_t n = std::min(step, data.size() - pos);
    if (w->write(data.data() + pos, n) != static_cast<ssize_t>(n)) return {};
  }
  if (w->close() != 0) return {};
  return marks;
}

// The byte offsets where the BGZF blocks in bytes begin.
inline std::vector<size_t> block_starts(const std::string& bytes) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 18 <= bytes.size();
       at += (size_t(uint8_t(bytes[at + 16])) | size_t(uint8_t(bytes[at + 17])) << 8) + 1)
    starts.push_back(at);
  return starts;
}

// Flips a bit of the CRC32 of the block that ends where block k + 1 begins.
inline void flip_crc(std::string& bytes, const std::vector<size_t>& starts, size_t k) {
  bytes[starts[k + 1] - 8] = static_cast<char>(bytes[starts[k + 1] - 8] ^ 1);
}

inline std::string read_all(IOHandle* h) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = h->read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return n < 0 ? out + "<error>" : out;
}

}  // namespace bgzf_test
