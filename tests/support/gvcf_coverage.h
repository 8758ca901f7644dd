#pragma once
// Checks that a gVCF covers every base of each contig exactly once: its
// records, reference blocks (END) and variants alike, chain from position 1
// to the contig's length without a gap or an overlap.
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// One data line of a gVCF: its contig, its first and last base (1-based;
// END for a block), and whether it is a reference block.
struct GvcfLine {
  std::string chrom, pos;
  int64_t start = 0, end = 0;
  bool block = false;
};
inline GvcfLine gvcf_line(const std::string& line) {
  GvcfLine out;
  std::istringstream cols(line);
  std::string id, ref, alt, qual, filter, info;
  cols >> out.chrom >> out.pos >> id >> ref >> alt >> qual >> filter >> info;
  out.start = std::stoll(out.pos);
  out.end = out.start + static_cast<int64_t>(ref.size()) - 1;
  const size_t e = info.find("END=");
  const bool hasEnd = e != std::string::npos && (e == 0 || info[e - 1] == ';');
  if (hasEnd) out.end = std::stoll(info.substr(e + 4));
  out.block = hasEnd && alt == "<NON_REF>";
  return out;
}

// text: the decompressed gVCF; lengths: contig name -> length. Empty when
// the chain holds, else what breaks it.
inline std::string gvcf_chain_error(const std::string& text, const std::map<std::string, int64_t>& lengths) {
  std::map<std::string, int64_t> covered;  // contig -> last base covered (1-based)
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const GvcfLine g = gvcf_line(line);
    int64_t& last = covered[g.chrom];
    if (g.start != last + 1)
      return g.chrom + ":" + g.pos + " starts after base " + std::to_string(last) + " instead of right after it";
    last = g.end;
  }
  for (const auto& [chrom, length] : lengths) {
    auto it = covered.find(chrom);
    int64_t last = it == covered.end() ? 0 : it->second;
    if (last != length) return chrom + " covered to " + std::to_string(last) + " of " + std::to_string(length);
  }
  return "";
}

// What a gVCF calls, to compare outputs whose reference blocks may be cut
// at other places: its variant records as they are, and how many bases its
// reference blocks span on each contig.
struct GvcfContent {
  std::vector<std::string> variants;
  std::map<std::string, int64_t> blockBases;
  bool operator==(const GvcfContent& o) const { return variants == o.variants && blockBases == o.blockBases; }
};
inline GvcfContent gvcf_content(const std::string& text) {
  GvcfContent out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const GvcfLine g = gvcf_line(line);
    if (g.block) out.blockBases[g.chrom] += g.end - g.start + 1;
    else out.variants.push_back(line);
  }
  return out;
}
inline std::ostream& operator<<(std::ostream& os, const GvcfContent& c) {
  os << c.variants.size() << " variant records;";
  for (const auto& [chrom, bases] : c.blockBases) os << " " << chrom << ": " << bases << " block bases";
  return os;
}
