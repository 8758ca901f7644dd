#pragma once
// Helpers shared by the index tests: VCF fixtures written as text, an
// overlap filter that knows nothing of the index code, and a region query
// that reads a data file through an index's chunks.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "index/genome_index.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"

namespace vidx_test {

struct Region {
  std::string contig;
  uint32_t start;  // 0-based
  uint32_t end;    // exclusive
  std::string text() const {
    return contig + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
  }
};

// Header with the given contigs and lengths.
inline std::string vcfHeader(const std::vector<std::pair<std::string, uint32_t>>& contigs) {
  std::string h = "##fileformat=VCFv4.2\n";
  for (const auto& c : contigs) h += "##contig=<ID=" + c.first + ",length=" + std::to_string(c.second) + ">\n";
  h += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n";
  h += "##INFO=<ID=TXT,Number=1,Type=String,Description=\"Padding\">\n";
  h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  return h;
}

// Sorted records with varied lengths, long deletions (INFO END) and padding
// text that keeps the compressed data spread over several BGZF blocks.
inline std::string vcfBody(const std::string& contig, int n, uint32_t step, unsigned seed) {
  std::string out;
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
  uint32_t pos = 1 + seed % 50;
  for (int i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    pos += static_cast<uint32_t>(x % step);
    std::string ref(1 + x % 4, 'A');
    std::string info = "TXT=";
    for (int k = 0; k < 12; ++k) info.push_back("ACGT"[(x >> (2 * k)) & 3]);
    if (x % 23 == 0) info = "END=" + std::to_string(pos + 2000 + x % 60000) + ";" + info;
    out += contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\tT\t50\tPASS\t" + info + "\n";
  }
  return out;
}

// [start, end) of a data line, decoded here without the system's own code:
// INFO END when present, else POS - 1 + length of REF.
inline bool lineExtent(const std::string& line, std::string& chrom, uint32_t& start, uint32_t& end) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  std::string col;
  while (std::getline(ss, col, '\t')) f.push_back(col);
  if (f.size() < 4) return false;
  chrom = f[0];
  long pos = std::stol(f[1]);
  start = static_cast<uint32_t>(pos > 0 ? pos - 1 : 0);
  end = start + static_cast<uint32_t>(f[3].size());
  if (f.size() >= 8) {
    std::string info = ";" + f[7];
    size_t k = info.find(";END=");
    if (k != std::string::npos) end = static_cast<uint32_t>(std::stol(info.substr(k + 5)));
  }
  return true;
}

// Data lines of `vcf` overlapping the region, in file order.
inline std::vector<std::string> overlapFilter(const std::string& vcf, const Region& r) {
  std::vector<std::string> out;
  std::stringstream ss(vcf);
  std::string line;
  while (std::getline(ss, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string chrom;
    uint32_t s, e;
    if (lineExtent(line, chrom, s, e) && chrom == r.contig && s < r.end && e > r.start) out.push_back(line);
  }
  return out;
}

// Data lines overlapping the region, read from the data file through the
// index's chunks (BGZF virtual offsets for ".gz", bytes otherwise). Records
// of a chunk that do not overlap are filtered out, as a reader does.
inline std::vector<std::string> indexQuery(const std::string& path, GenomeIndex& index, const Region& r) {
  std::vector<std::string> out;
  GenomeIndex::ContigIndex* ci = index.getContigIndex(r.contig.c_str());
  if (!ci) return out;
  std::vector<IndexChunk> chunks;
  bool found = ci->query(r.start, r.end, chunks);
  index.releaseContigIndex(ci);
  if (!found) return out;
  bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  std::unique_ptr<IOHandle> h(gz ? new BGZFHandle(open_iohandle(path.c_str(), "r"), -1)
                                 : open_iohandle(path.c_str(), "r"));
  std::set<int64_t> seen;  // a line is reported once even if chunks touch
  std::vector<char> buf(1 << 20);
  for (const IndexChunk& c : chunks) {
    if (h->seek(c.begin, SEEK_SET) < 0) return {"<seek failed>"};
    for (;;) {
      int64_t at = h->seek(0, SEEK_CUR);
      if (at >= c.end) break;
      ssize_t n = h->read_until(buf.data(), buf.size(), '\n');
      if (n <= 0) break;
      std::string line(buf.data(), static_cast<size_t>(n));
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.empty() || line[0] == '#' || !seen.insert(at).second) continue;
      std::string chrom;
      uint32_t s, e;
      if (lineExtent(line, chrom, s, e) && chrom == r.contig && s < r.end && e > r.start) out.push_back(line);
    }
  }
  return out;
}

// Writes `path`.idx for the plain VCF at `path` byte by byte, in the Tribble
// linear layout as the Java tools write it (not with the system's own
// writer): bins of `binWidth` bases, each holding the offset of the first
// record that starts in it or later, the contig's end offset last. With
// `leading` 0 or more, the bins of the first contig before its first
// record's bin point there instead, and so does that record's own bin when
// `throughFirst`: the Java writer points them at 0, the start of the file.
inline void writeTribbleIdx(const std::string& path, int32_t binWidth, int64_t leading = -1,
                            bool throughFirst = false) {
  struct Contig {
    std::string name;
    size_t firstBin = 0;  // the bin of the first record
    int32_t longest = 0, count = 0;
    std::vector<int64_t> bins;  // offset of the first record starting in bin b or later
    int64_t end = 0;
  };
  std::vector<Contig> contigs;
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t next = nl == std::string::npos ? text.size() : nl + 1;
    const std::string line = text.substr(at, next - at);
    std::string chrom;
    uint32_t s, e;
    if (line[0] != '#' && lineExtent(line, chrom, s, e)) {
      if (contigs.empty() || contigs.back().name != chrom) {
        contigs.emplace_back();
        contigs.back().name = chrom;
        contigs.back().firstBin = s / binWidth;
      }
      Contig& c = contigs.back();
      c.bins.resize(s / binWidth + 1, static_cast<int64_t>(at));
      c.longest = std::max<int32_t>(c.longest, static_cast<int32_t>(e - s));
      ++c.count;
      c.end = static_cast<int64_t>(next);
    }
    at = next;
  }
  if (!contigs.empty() && leading >= 0) {
    Contig& c = contigs.front();
    for (size_t b = 0; b < c.firstBin + (throughFirst ? 1 : 0); ++b) c.bins[b] = leading;
  }
  std::string out;
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  auto i32 = [&](int32_t v) { put(&v, 4); };
  auto i64 = [&](int64_t v) { put(&v, 8); };
  auto str = [&](const std::string& v) { put(v.c_str(), v.size() + 1); };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  put("TIDX", 4);
  i32(1);  // linear
  i32(3);  // version
  str(path);
  i64(st.st_size);
  i64(static_cast<int64_t>(st.st_mtime) * 1000);
  str("");  // no digest
  i32(0);   // flags
  i32(0);   // no properties
  i32(static_cast<int32_t>(contigs.size()));
  for (const Contig& c : contigs) {
    str(c.name);
    i32(binWidth);
    i32(static_cast<int32_t>(c.bins.size()));
    i32(c.longest);
    i32(0);
    i32(c.count);
    for (int64_t b : c.bins) i64(b);
    i64(c.end);
  }
  std::ofstream(path + ".idx", std::ios::binary) << out;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace vidx_test
