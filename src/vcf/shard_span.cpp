#include "vcf/shard_span.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <unistd.h>

#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/interval.h"
#include "index/genome_index.h"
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

namespace {

// The lines of a file, plain or compressed, through one buffer that
// getline grows by realloc and that is freed once, after the last call.
class FileLines {
 public:
  FileLines(const std::string& algo, const std::string& path)
      : algo_(algo), path_(path), src_(open_iohandle_gz(path.c_str(), "r")) {
    if (!src_)
      throw RuntimeError(
          ERRFMT("%s: Failed to open file %s: %s\n", algo.c_str(), path.c_str(), strerror(errno)));
  }
  FileLines(const FileLines&) = delete;
  FileLines& operator=(const FileLines&) = delete;
  ~FileLines() { free(text_); }

  // The next line, its newline kept; false at the end of the file.
  bool next(std::string_view& line) {
    const int n = src_->getline(&text_, &capacity_);
    if (n < 0)
      throw RuntimeError(ERRFMT("%s: Failed to read from file %s: %s\n", algo_.c_str(), path_.c_str(),
                                src_->errorString()));
    line = std::string_view(text_, n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
  }

 private:
  const std::string& algo_;
  const std::string& path_;
  std::unique_ptr<IOHandle> src_;
  char* text_ = nullptr;
  size_t capacity_ = 0;
};

// The span the header of `path` records, with its contigs, and whether the
// file is a piece: it has the `mark` of one and a readable shard.
std::unique_ptr<ShardSpan> read_header_span(const std::string& algo, const std::string& path, PieceMark mark,
                                            bool& isPiece) {
  FileLines lines(algo, path);
  auto span = std::make_unique<ShardSpan>();
  bool readable = true, piece = mark == PieceMark::kShard;
  std::string_view text;
  while (lines.next(text)) {
    // The header ends at the first raw block, which a partial call file
    // always has.
    if (text.compare(0, 6, "#FGQB\t") == 0) {
      piece = true;
      break;
    }
    if (text[0] != '#') break;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    readable = span->addHeaderLine(algo, line) && readable;
  }
  span->finish();
  isPiece = piece && readable && !span->empty();
  return span;
}

}  // namespace

std::unique_ptr<ShardSpan> read_piece_span(const std::string& algo, const std::string& path, PieceMark mark) {
  bool piece = false;
  std::unique_ptr<ShardSpan> span = read_header_span(algo, path, mark, piece);
  if (!piece) return nullptr;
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

// A place in the genome: the contig's place in the header's list and a
// 0-based position on it.
struct GenomePlace {
  size_t contig = 0;
  Locus pos = 0;
  bool operator<(const GenomePlace& o) const { return contig != o.contig ? contig < o.contig : pos < o.pos; }
};

// The stretch [first, last) of the genome that one file of a set covers,
// and how messages name the file.
struct FileCover {
  bool any = false;
  bool piece = false;
  GenomePlace first, last;
  std::string what;
};

// Which contigs of `order` the records of `path` fall on: from the file's
// index when it has one that loads (a whole genome's records are not read
// to learn a few names), else from its data lines.
std::vector<bool> record_contigs(const std::string& algo, const std::string& path, const ShardSpan& order) {
  std::vector<bool> holds(order.contigs.size(), false);
  std::unique_ptr<GenomeIndex> idx = GenomeIndex::create(path.c_str(), GenomeIndex::Param{"vcf"});
  if (access(idx->indexPath(path.c_str()).c_str(), R_OK) == 0 && idx->load(path.c_str())) {
    for (size_t i = 0; i < order.contigs.size(); ++i) {
      GenomeIndex::ContigIndex* ci = idx->getContigIndex(order.contigs[i].first.c_str());
      if (!ci) continue;
      holds[i] = ci->count > 0;
      idx->releaseContigIndex(ci);
    }
    return holds;
  }
  FileLines lines(algo, path);
  std::map<std::string, size_t, std::less<>> place;
  for (size_t i = 0; i < order.contigs.size(); ++i) place.emplace(order.contigs[i].first, i);
  std::string_view line;
  while (lines.next(line)) {
    if (line[0] == '#') continue;
    auto it = place.find(line.substr(0, line.find_first_of("\t\n")));
    if (it != place.end()) holds[it->second] = true;
  }
  return holds;
}

// A piece covers its shard; a file that is no piece (merged from pieces, or
// the output of a whole run) covers every contig its records fall on, from
// the first base of the first to the end of the last. Places follow the
// contig order of `order`.
FileCover file_cover(const std::string& algo, const std::string& path, const ShardSpan* piece,
                     const ShardSpan& order) {
  FileCover cover;
  if (piece) {
    cover.any = cover.piece = true;
    cover.first = {contig_place(order, piece->pieces.front().contig), piece->pieces.front().start};
    cover.last = {contig_place(order, piece->pieces.back().contig), piece->pieces.back().end};
    cover.what = "partial file " + path + " (shard " + piece->text() + ")";
    return cover;
  }
  const std::vector<bool> holds = record_contigs(algo, path, order);
  auto first = std::find(holds.begin(), holds.end(), true);
  if (first == holds.end()) return cover;
  const size_t from = static_cast<size_t>(first - holds.begin());
  const size_t to = static_cast<size_t>(std::find(holds.rbegin(), holds.rend(), true).base() - holds.begin()) - 1;
  cover.any = true;
  cover.first = {from, 0};
  cover.last = {to, std::numeric_limits<Locus>::max()};
  cover.what = "whole file " + path + " (records on contig" +
               (from == to ? " " + order.contigs[from].first
                           : "s " + order.contigs[from].first + " to " + order.contigs[to].first) +
               ")";
  return cover;
}

// Refuses a piece and a file that is no piece, `a` given before `b`, whose
// stretches overlap (their records would repeat) or come in the other order
// (they would be unsorted). The seams of two pieces are checked before; two
// files that are no piece may share a contig in order, which the writer
// checks record by record.
void check_cover_order(const std::string& algo, const FileCover& a, const FileCover& b, const ShardSpan& order) {
  if (a.piece == b.piece || !(b.first < a.last)) return;
  if (a.first < b.last) {
    const GenomePlace& shared = a.first < b.first ? b.first : a.first;
    throw RuntimeError(ERRFMT("%s: %s and %s both cover contig %s: its records would be written twice; merge "
                              "the pieces or the whole file, not both\n",
                              algo.c_str(), a.what.c_str(), b.what.c_str(),
                              order.contigs[shared.contig].first.c_str()));
  }
  throw RuntimeError(ERRFMT("%s: %s is given before %s, which comes first in the genome: merging them in this "
                            "order would write records out of order\n",
                            algo.c_str(), a.what.c_str(), b.what.c_str()));
}

}  // namespace

void check_piece_set(const std::string& algo, const std::vector<std::string>& paths, PieceMark mark) {
  // Every file's header, and the span of those that are pieces (null for
  // the others).
  std::vector<std::unique_ptr<ShardSpan>> headers;
  std::vector<const ShardSpan*> spans;
  for (const std::string& path : paths) {
    bool piece = false;
    headers.push_back(read_header_span(algo, path, mark, piece));
    spans.push_back(piece ? headers.back().get() : nullptr);
  }
  // The seams first: a piece out of place is best named beside the one it
  // does not follow.
  for (size_t i = 1; i < spans.size(); ++i) {
    const ShardSpan* prev = spans[i - 1];
    const ShardSpan* span = spans[i];
    if (prev && span && !prev->joins(*span))
      throw RuntimeError(ERRFMT("%s: partial file %s (shard %s) does not start where %s (shard %s) ends: "
                                "a piece between them is missing, or the files are out of order\n",
                                algo.c_str(), paths[i].c_str(), span->text().c_str(), paths[i - 1].c_str(),
                                prev->text().c_str()));
  }
  if (spans.empty()) return;
  std::string leftOut;
  if (const ShardSpan* first = spans.front()) {
    const ShardSpan::Piece& p = first->pieces.front();
    if (p.start > 0)
      throw RuntimeError(ERRFMT("%s: the first partial file %s (shard %s) starts inside contig %s, leaving %s "
                                "uncovered: a piece before it is missing, or the files are out of order\n",
                                algo.c_str(), paths.front().c_str(), first->text().c_str(), p.contig.c_str(),
                                interval_to_string({p.contig.c_str(), 0, p.start}).c_str()));
    const size_t at = contig_place(*first, p.contig);
    if (at > 0) leftOut = contig_run(*first, 0, at);
  }
  if (const ShardSpan* last = spans.back()) {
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
  // A file that is no piece beside a piece may cover what the piece covers
  // or stand out of genome order: its records would be written twice or
  // unsorted. A set of pieces alone, or of such files alone, has nothing to
  // learn here, and a whole file's records are not looked at for it. All
  // files of a set share the contigs of their header (the merge refuses any
  // other header), so the first one's order places every file.
  const size_t wholeFiles = static_cast<size_t>(std::count(spans.begin(), spans.end(), nullptr));
  if (wholeFiles > 0 && wholeFiles < spans.size()) {
    const ShardSpan& order = *headers.front();
    FileCover before;
    for (size_t i = 0; i < paths.size(); ++i) {
      FileCover cover = file_cover(algo, paths[i], spans[i], order);
      if (!cover.any) continue;
      if (before.any) check_cover_order(algo, before, cover, order);
      before = std::move(cover);
    }
  }
  if (!leftOut.empty())
    std::fprintf(stderr, QM_FMT("Warning: %s: the partial files cover no part of contigs %s\n"), algo.c_str(),
                 leftOut.c_str());
}
