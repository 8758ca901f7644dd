#include "vcf/shard_span.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/interval.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"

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

Locus ShardSpan::contigLength(const std::string& contig) const {
  for (const auto& [name, length] : contigs)
    if (name == contig) return length;
  return 0;
}

std::unique_ptr<ShardSpan> read_piece_span(const std::string& algo, const std::string& path, PieceMark mark) {
  std::unique_ptr<IOHandle> src(open_iohandle_gz(path.c_str(), "r"));
  if (!src)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", algo.c_str(), path.c_str(), strerror(errno)));
  auto span = std::make_unique<ShardSpan>();
  char* text = nullptr;
  size_t capacity = 0;
  // getline grows the buffer by realloc: it is freed once, after the last call.
  struct Buffer {
    char*& text;
    ~Buffer() { free(text); }
  } owner{text};
  bool readable = true, piece = mark == PieceMark::kShard;
  int n;
  while ((n = src->getline(&text, &capacity)) > 0) {
    std::string line(text, static_cast<size_t>(n));
    // The header ends at the first raw block, which a partial call file
    // always has.
    if (line.compare(0, 6, "#FGQB\t") == 0) {
      piece = true;
      break;
    }
    if (line[0] != '#') break;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    readable = span->addHeaderLine(algo, line) && readable;
  }
  if (n < 0)
    throw RuntimeError(
        ERRFMT("%s: Failed to read from file %s: %s\n", algo.c_str(), path.c_str(), src->errorString()));
  span->finish();
  if (!piece || !readable || span->empty()) return nullptr;
  return span;
}

namespace {

// "c1", "c1, c2" or "c1 to c9 (9 contigs)" for contigs [from, to) of the
// header's list: a reference with thousands of small contigs still gets a
// line of its own size.
std::string contig_run(const ShardSpan& span, size_t from, size_t to) {
  std::string out;
  if (to - from > 5)
    return span.contigs[from].first + " to " + span.contigs[to - 1].first + " (" + std::to_string(to - from) +
           " contigs)";
  for (size_t i = from; i < to; ++i) {
    if (!out.empty()) out += ", ";
    out += span.contigs[i].first;
  }
  return out;
}

size_t contig_place(const ShardSpan& span, const std::string& contig) {
  size_t i = 0;
  while (i < span.contigs.size() && span.contigs[i].first != contig) ++i;
  return i;
}

}  // namespace

void check_piece_set(const std::string& algo, const std::vector<std::string>& paths, PieceMark mark) {
  std::vector<std::unique_ptr<ShardSpan>> spans;
  for (const std::string& path : paths) spans.push_back(read_piece_span(algo, path, mark));
  // The seams first: a piece out of place is best named beside the one it
  // does not follow.
  for (size_t i = 1; i < spans.size(); ++i) {
    const ShardSpan* prev = spans[i - 1].get();
    const ShardSpan* span = spans[i].get();
    if (prev && span && !prev->joins(*span))
      throw RuntimeError(ERRFMT("%s: partial file %s (shard %s) does not start where %s (shard %s) ends: "
                                "a piece between them is missing, or the files are out of order\n",
                                algo.c_str(), paths[i].c_str(), span->text().c_str(), paths[i - 1].c_str(),
                                prev->text().c_str()));
  }
  if (spans.empty()) return;
  std::string leftOut;
  if (const ShardSpan* first = spans.front().get()) {
    const ShardSpan::Piece& p = first->pieces.front();
    if (p.start > 0)
      throw RuntimeError(ERRFMT("%s: the first partial file %s (shard %s) starts inside contig %s, leaving %s "
                                "uncovered: a piece before it is missing, or the files are out of order\n",
                                algo.c_str(), paths.front().c_str(), first->text().c_str(), p.contig.c_str(),
                                interval_to_string({p.contig.c_str(), 0, p.start}).c_str()));
    const size_t at = contig_place(*first, p.contig);
    if (at > 0) leftOut = contig_run(*first, 0, at);
  }
  if (const ShardSpan* last = spans.back().get()) {
    const ShardSpan::Piece& p = last->pieces.back();
    const Locus length = last->contigLength(p.contig);
    if (p.end < length)
      throw RuntimeError(ERRFMT("%s: the last partial file %s (shard %s) ends inside contig %s, leaving %s "
                                "uncovered: a piece after it is missing, or the files are out of order\n",
                                algo.c_str(), paths.back().c_str(), last->text().c_str(), p.contig.c_str(),
                                interval_to_string({p.contig.c_str(), p.end, length}).c_str()));
    const size_t at = contig_place(*last, p.contig);
    if (at + 1 < last->contigs.size()) {
      if (!leftOut.empty()) leftOut += ", ";
      leftOut += contig_run(*last, at + 1, last->contigs.size());
    }
  }
  if (!leftOut.empty())
    std::fprintf(stderr, QM_FMT("Warning: %s: the partial files cover no part of contigs %s\n"), algo.c_str(),
                 leftOut.c_str());
}
