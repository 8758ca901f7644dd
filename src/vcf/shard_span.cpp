#include "vcf/shard_span.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "genome/interval.h"

namespace {

// The value of attribute `key` in a "##kind=<A=x,B=y>" line; empty when
// absent.
std::string attribute(const std::string& line, const std::string& key) {
  for (size_t at = line.find('<'); at != std::string::npos; at = line.find(',', at)) {
    ++at;
    if (line.compare(at, key.size() + 1, key + "=") != 0) continue;
    const size_t from = at + key.size() + 1;
    return line.substr(from, line.find_first_of(",>", from) - from);
  }
  return "";
}

}  // namespace

bool ShardSpan::addHeaderLine(const std::string& algo, const std::string& line) {
  if (line.compare(0, 13, "##contig=<ID=") == 0) {
    const std::string length = attribute(line, "length");
    contigs.emplace_back(attribute(line, "ID"), static_cast<Locus>(std::strtoul(length.c_str(), nullptr, 10)));
    return true;
  }
  const std::string prefix = "##QuillmarCommandLine." + algo + "=";
  if (line.compare(0, prefix.size(), prefix) != 0) return true;
  const size_t from = line.find("CommandLine=\"", prefix.size());
  if (from == std::string::npos) return true;
  const size_t start = from + 13;
  const std::string words = line.substr(start, line.find('"', start) - start);
  // The driver's own words come before --algo; the algo's never name shards.
  size_t at = 0;
  bool value = false;
  while (at < words.size()) {
    const size_t blank = words.find(' ', at);
    const std::string word = words.substr(at, blank - at);
    at = blank == std::string::npos ? words.size() : blank + 1;
    if (word.empty()) continue;
    if (word == "--algo") break;
    if (value) shardTexts_.push_back(word);
    value = word == "--shard";
    if (word.compare(0, 8, "--shard=") == 0) shardTexts_.push_back(word.substr(8));
  }
  return !value;
}

void ShardSpan::finish() {
  IntervalMap map;
  for (std::string& text : shardTexts_)
    if (!parse_interval_map(text.data(), map)) map.clear();
  merge_interval_map(map);
  pieces.clear();
  for (const auto& [name, length] : contigs) {
    auto it = map.find(name);
    if (it == map.end() || name == kNoCoorContig) continue;
    for (const Interval& iv : it->second) {
      const Locus end = length > 0 ? std::min(iv.end, length) : iv.end;
      if (iv.start < end) pieces.push_back({name, iv.start, end});
    }
  }
  shardTexts_.clear();
}

std::string ShardSpan::text() const {
  std::string out;
  for (const Piece& p : pieces) {
    if (!out.empty()) out += ',';
    out += interval_to_string({p.contig.c_str(), p.start, p.end});
  }
  return out;
}

bool ShardSpan::joins(const ShardSpan& next) const {
  if (empty() || next.empty()) return false;
  const Piece& last = pieces.back();
  const Piece& first = next.pieces.front();
  if (first.contig == last.contig) return first.start == last.end;
  auto at = std::find_if(contigs.begin(), contigs.end(), [&](const auto& c) { return c.first == last.contig; });
  if (at == contigs.end() || at + 1 == contigs.end()) return false;
  return at->second > 0 && last.end >= at->second && (at + 1)->first == first.contig && first.start == 0;
}
