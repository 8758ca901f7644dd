#pragma once
// A tabix index file read and written here field by field, without the
// system's own index code (bgzip does the BGZF layer): tests hold the
// driver's .tbi beside tabix's, and make indexes as an older driver wrote
// them, without the counts pseudo-bin.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace tbi_test {

constexpr uint32_t kCountsBin = 37450;

using Chunk = std::pair<uint64_t, uint64_t>;

struct Contig {
  std::string name;
  std::map<uint32_t, std::vector<Chunk>> bins;  // the counts pseudo-bin included
  std::vector<uint64_t> linear;
};

struct File {
  int32_t header[8] = {};  // n_ref, format, col_seq, col_beg, col_end, meta, skip, l_nm
  std::vector<Contig> contigs;
  bool trailer = false;
  uint64_t noCoor = 0;
  bool ok = false;  // decoded whole
};

// A contig's counts: the pseudo-bin's two chunks.
struct Counts {
  bool present = false;
  uint64_t begin = 0, end = 0;       // virtual offsets of the contig's data
  uint64_t records = 0, unplaced = 0;
  bool operator==(const Counts& o) const {
    return present == o.present && begin == o.begin && end == o.end && records == o.records &&
           unplaced == o.unplaced;
  }
};

inline Counts counts(const Contig& c) {
  Counts out;
  auto it = c.bins.find(kCountsBin);
  if (it == c.bins.end() || it->second.size() != 2) return out;
  out.present = true;
  out.begin = it->second[0].first;
  out.end = it->second[0].second;
  out.records = it->second[1].first;
  out.unplaced = it->second[1].second;
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Counts& c) {
  if (!c.present) return os << "(no counts)";
  return os << "(" << std::hex << c.begin << ", " << c.end << std::dec << "; " << c.records << ", " << c.unplaced
            << ")";
}

inline File read(const std::string& tbiPath) {
  File f;
  ProcessResult r = run_process({"bgzip", "-dc", tbiPath});
  if (r.status != 0) {
    ADD_FAILURE() << "bgzip -dc " << tbiPath << ": " << r.err;
    return f;
  }
  const std::string& d = r.out;
  size_t at = 0;
  auto take = [&](void* p, size_t n) {
    if (at + n > d.size()) return false;
    std::memcpy(p, d.data() + at, n);
    at += n;
    return true;
  };
  char magic[4];
  if (!take(magic, 4) || std::memcmp(magic, "TBI\1", 4) != 0 || !take(f.header, sizeof f.header)) return f;
  const size_t namesEnd = at + static_cast<size_t>(f.header[7]);
  while (at < namesEnd && at < d.size()) {
    const size_t nul = d.find('\0', at);
    if (nul == std::string::npos) return f;
    f.contigs.push_back(Contig{d.substr(at, nul - at), {}, {}});
    at = nul + 1;
  }
  for (Contig& c : f.contigs) {
    int32_t nBin;
    if (!take(&nBin, 4)) return f;
    for (int32_t b = 0; b < nBin; ++b) {
      uint32_t bin;
      int32_t nChunk;
      if (!take(&bin, 4) || !take(&nChunk, 4)) return f;
      std::vector<Chunk>& chunks = c.bins[bin];
      chunks.resize(static_cast<size_t>(nChunk));
      for (Chunk& ch : chunks)
        if (!take(&ch.first, 8) || !take(&ch.second, 8)) return f;
    }
    int32_t nIntv;
    if (!take(&nIntv, 4)) return f;
    c.linear.resize(static_cast<size_t>(nIntv));
    for (uint64_t& v : c.linear)
      if (!take(&v, 8)) return f;
  }
  f.trailer = take(&f.noCoor, 8);
  f.ok = at == d.size();
  return f;
}

inline void write(const std::string& tbiPath, const File& f) {
  std::string d("TBI\1", 4);
  auto put = [&d](const void* p, size_t n) { d.append(static_cast<const char*>(p), n); };
  put(f.header, sizeof f.header);
  for (const Contig& c : f.contigs) d.append(c.name.c_str(), c.name.size() + 1);
  for (const Contig& c : f.contigs) {
    const int32_t nBin = static_cast<int32_t>(c.bins.size());
    put(&nBin, 4);
    for (const auto& [bin, chunks] : c.bins) {
      const int32_t nChunk = static_cast<int32_t>(chunks.size());
      put(&bin, 4);
      put(&nChunk, 4);
      for (const Chunk& ch : chunks) {
        put(&ch.first, 8);
        put(&ch.second, 8);
      }
    }
    const int32_t nIntv = static_cast<int32_t>(c.linear.size());
    put(&nIntv, 4);
    for (uint64_t v : c.linear) put(&v, 8);
  }
  if (f.trailer) put(&f.noCoor, 8);
  ProcessResult r = run_process({"bgzip", "-c"}, {}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(tbiPath, r.out);
}

// The index at tbiPath as an older driver (or a program that writes no
// counts) left it: every bin but the counts.
inline void drop_counts(const std::string& tbiPath) {
  File f = read(tbiPath);
  ASSERT_TRUE(f.ok) << tbiPath;
  for (Contig& c : f.contigs) c.bins.erase(kCountsBin);
  write(tbiPath, f);
}

// The records of a VCF's text per contig, in file order: its lines that
// start with no '#'.
inline std::vector<std::pair<std::string, uint64_t>> records_per_contig(const std::string& text) {
  std::vector<std::pair<std::string, uint64_t>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at && text[at] != '#') {
      const std::string contig = text.substr(at, text.find('\t', at) - at);
      if (out.empty() || out.back().first != contig) out.push_back({contig, 0});
      ++out.back().second;
    }
    at = nl + 1;
  }
  return out;
}

}  // namespace tbi_test
