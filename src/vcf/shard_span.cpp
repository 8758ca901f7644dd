#include "vcf/shard_span.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "genome/interval.h"
#include "index/genome_index.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "vcf/vcf_header.h"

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

// The merge line of `algo`: its kind, and its ID as in the command-line line.
std::string merge_kind(const std::string& algo) { return "QuillmarCommandLine." + algo + ".merge"; }

// A whole decimal number within [0, kLocusMax].
bool parse_locus(const char* text, Locus& out) {
  int64_t v = 0;
  if (parse_integer(text, 10, 0, kLocusMax, &v) != 0) return false;
  out = static_cast<Locus>(v);
  return true;
}

// An attribute's value without its quotes.
std::string unquoted(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

bool ShardSpan::addHeaderLine(const std::string& algo, const std::string& line) {
  if (line.compare(0, 13, "##contig=<ID=") == 0) {
    const std::string length = attribute(line, "length");
    contigs.emplace_back(attribute(line, "ID"), static_cast<Locus>(std::strtoul(length.c_str(), nullptr, 10)));
    return true;
  }
  const std::string merged = "##" + merge_kind(algo) + "=";
  if (line.compare(0, merged.size(), merged) == 0) {
    mergedFirst_ = unquoted(attribute(line, "First"));
    mergedLast_ = unquoted(attribute(line, "Last"));
    return true;
  }
  const std::string prefix = "##QuillmarCommandLine." + algo + "=";
  if (line.compare(0, prefix.size(), prefix) != 0) return true;
  const size_t from = line.find("CommandLine=\"", prefix.size());
  if (from == std::string::npos) return true;
  commandLine_ = true;
  const size_t start = from + 13;
  const std::string words = line.substr(start, line.find('"', start) - start);
  // The driver's own words come before --algo; the algo's never name shards.
  size_t at = 0;
  std::vector<std::string>* value = nullptr;
  std::vector<std::string> padding;
  const std::pair<std::string, std::vector<std::string>*> options[] = {
      {"--shard", &shardTexts_}, {"--interval", &intervalTexts_}, {"--interval_padding", &padding}};
  while (at < words.size()) {
    const size_t blank = words.find(' ', at);
    const std::string word = words.substr(at, blank - at);
    at = blank == std::string::npos ? words.size() : blank + 1;
    if (word.empty()) continue;
    if (word == "--algo") break;
    if (value) {
      value->push_back(word);
      value = nullptr;
      continue;
    }
    for (const auto& [option, texts] : options) {
      if (word == option) value = texts;
      else if (word.compare(0, option.size() + 1, option + "=") == 0) texts->push_back(word.substr(option.size() + 1));
    }
  }
  if (!padding.empty()) padding_ = padding.back();
  return value != &shardTexts_;
}

std::vector<ShardSpan::Piece> ShardSpan::ordered(IntervalMap& map) const {
  merge_interval_map(map);
  std::vector<Piece> out;
  for (const auto& [name, length] : contigs) {
    auto it = map.find(name);
    if (it == map.end() || name == kNoCoorContig) continue;
    for (const Interval& iv : it->second) {
      const Locus end = length > 0 ? std::min(iv.end, length) : iv.end;
      if (iv.start < end) out.push_back({name, iv.start, end});
    }
  }
  return out;
}

void ShardSpan::finish() {
  IntervalMap map;
  for (std::string& text : shardTexts_)
    if (!parse_interval_map(text.data(), map)) map.clear();
  pieces = ordered(map);
  finishCovered();
  shardTexts_.clear();
  intervalTexts_.clear();
}

void ShardSpan::finishCovered() {
  covered.clear();
  auto place = [&](const std::string& name) {
    return std::find_if(contigs.begin(), contigs.end(), [&](const auto& c) { return c.first == name; });
  };
  // "chr1:1": split at the last ':', which a contig name may hold too.
  auto mergedPlace = [&](const std::string& text, size_t& contig, Locus& pos) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    Locus value = 0;
    if (!parse_locus(text.c_str() + colon + 1, value) || value == 0) return false;
    auto it = place(text.substr(0, colon));
    if (it == contigs.end() || it->second == 0 || value > it->second) return false;
    contig = static_cast<size_t>(it - contigs.begin());
    pos = value - 1;
    return true;
  };
  if (!mergedFirst_.empty() || !mergedLast_.empty()) {
    size_t from = 0, to = 0;
    Locus first = 0, last = 0;
    if (!mergedPlace(mergedFirst_, from, first) || !mergedPlace(mergedLast_, to, last) || to < from ||
        (to == from && last < first))
      return;
    for (size_t i = from; i <= to; ++i)
      covered.push_back({contigs[i].first, i == from ? first : 0, i == to ? last + 1 : contigs[i].second});
    return;
  }
  // A whole run: its own command line names no shard. Its --interval values
  // count only when every one is an interval string on the header's
  // contigs; an interval file's name says nothing of what it held.
  if (!commandLine_ || !shardTexts_.empty()) return;
  for (const auto& contig : contigs)
    if (contig.second == 0) return;
  if (intervalTexts_.empty()) {
    for (const auto& [name, length] : contigs) covered.push_back({name, 0, length});
    return;
  }
  Locus pad = 0;
  if (!padding_.empty() && !parse_locus(padding_.c_str(), pad)) return;
  // Parsed piece by piece: a value that is no interval string (a file's
  // name) leaves the cover unknown without a word.
  IntervalMap map;
  std::string why;
  for (const std::string& text : intervalTexts_) {
    for (std::string item : split_by_char(text, ',')) {
      Interval iv;
      if (item.empty()) continue;
      if (!parse_interval(iv, item.data(), &why)) return;
      if (std::strcmp(iv.contig, kNoCoorContig) == 0) continue;
      auto it = place(iv.contig);
      if (it == contigs.end()) return;
      auto entry = map.try_emplace(it->first).first;
      const Locus end = static_cast<Locus>(std::min<uint64_t>(uint64_t{std::min(iv.end, it->second)} + pad, it->second));
      entry->second.push_back({entry->first.c_str(), iv.start > pad ? iv.start - pad : 0, end});
    }
  }
  covered = ordered(map);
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
  bool any = false;  // the stretch is known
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

Locus contig_length(const ShardSpan& order, size_t contig) { return order.contigs[contig].second; }

bool at_contig_end(const ShardSpan& order, const GenomePlace& p) {
  const Locus length = contig_length(order, p.contig);
  return length > 0 ? p.pos >= length : p.pos == kLocusMax;
}

// "contig chr1", "contigs chr3 to chrM", "17:1-100000" or "17:50001 to MT":
// the stretch [first, last) of `order`, named by the edges it has.
std::string stretch_text(const ShardSpan& order, const GenomePlace& first, const GenomePlace& last) {
  const std::string& a = order.contigs[first.contig].first;
  const std::string& b = order.contigs[last.contig].first;
  const bool wholeStart = first.pos == 0, wholeEnd = at_contig_end(order, last);
  if (first.contig == last.contig)
    return wholeStart && wholeEnd ? "contig " + a : interval_to_string({a.c_str(), first.pos, last.pos});
  if (wholeStart && wholeEnd) return "contigs " + a + " to " + b;
  return (wholeStart ? a : a + ":" + std::to_string(first.pos + 1)) + " to " +
         (wholeEnd ? b : b + ":" + std::to_string(last.pos));
}

// Where a file covers [first, last) of its own header's contigs, placed by
// `order`; false when `order` lacks one of them (the merge refuses such a
// header itself).
bool place_cover(FileCover& cover, const ShardSpan::Piece& first, const ShardSpan::Piece& last,
                 const ShardSpan& order) {
  cover.first = {contig_place(order, first.contig), first.start};
  cover.last = {contig_place(order, last.contig), last.end};
  cover.any = cover.first.contig < order.contigs.size() && cover.last.contig < order.contigs.size();
  return cover.any;
}

// A piece covers its shard. A file that is no piece (merged from pieces, or
// the output of a whole run) covers what its header records of it (the
// stretch of its merge, the intervals of its run), else every contig its
// records fall on, from the first base of the first to the end of the last;
// without either nothing is known of it. Places follow the contig order of
// `order`.
FileCover file_cover(const std::string& algo, const std::string& path, const ShardSpan& header, bool piece,
                     const ShardSpan& order) {
  FileCover cover;
  cover.piece = piece;
  if (piece) {
    cover.what = "partial file " + path + " (shard " + header.text() + ")";
    place_cover(cover, header.pieces.front(), header.pieces.back(), order);
    return cover;
  }
  cover.what = "whole file " + path;
  if (!header.covered.empty()) {
    if (place_cover(cover, header.covered.front(), header.covered.back(), order))
      cover.what += " (covering " + stretch_text(order, cover.first, cover.last) + ")";
    return cover;
  }
  const std::vector<bool> holds = record_contigs(algo, path, order);
  auto first = std::find(holds.begin(), holds.end(), true);
  if (first == holds.end()) {
    cover.what += " (no record)";
    return cover;
  }
  const size_t from = static_cast<size_t>(first - holds.begin());
  const size_t to = static_cast<size_t>(std::find(holds.rbegin(), holds.rend(), true).base() - holds.begin()) - 1;
  cover.any = true;
  cover.first = {from, 0};
  cover.last = {to, contig_length(order, to) > 0 ? contig_length(order, to) : kLocusMax};
  cover.what += " (records on contig" +
                (from == to ? " " + order.contigs[from].first
                            : "s " + order.contigs[from].first + " to " + order.contigs[to].first) +
                ")";
  return cover;
}

// Refuses a piece and a file that is no piece, `a` given before `b`, whose
// stretches overlap (their records would repeat) or come in the other order
// (they would be unsorted).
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

// Refuses two files that are no piece, `a` given before `b`, that do not
// follow one another in genome order: `b` starts before `a`, or on a contig
// before the last one `a` covers. They may share that last contig: the
// writer holds their records to each other there.
void check_whole_order(const std::string& algo, const FileCover& a, const FileCover& b, const ShardSpan& order) {
  if (b.first < a.first)
    throw RuntimeError(ERRFMT("%s: %s is given before %s, which comes first in the genome: merging them in this "
                              "order would write records out of order\n",
                              algo.c_str(), a.what.c_str(), b.what.c_str()));
  if (b.first.contig < a.last.contig)
    throw RuntimeError(ERRFMT("%s: %s goes on past contig %s, where %s starts: merging them in this order would "
                              "write records out of order\n",
                              algo.c_str(), a.what.c_str(), order.contigs[b.first.contig].first.c_str(),
                              b.what.c_str()));
}

[[noreturn]] void fail_gap(const std::string& algo, const FileCover& a, const FileCover& b,
                           const std::string& stretch) {
  throw RuntimeError(ERRFMT("%s: %s does not start where %s ends, leaving %s uncovered: a piece between them is "
                            "missing, or the files are out of order\n",
                            algo.c_str(), b.what.c_str(), a.what.c_str(), stretch.c_str()));
}

// Checks the seam of a piece and a file that is no piece, `a` given right
// before `b`. A merged file starts at the first base of a contig and ends
// at the last base of one (its own merge refused any other set), so the
// piece must meet it there, with only whole contigs between them, which
// join `leftOut`; it must cover nothing the other file covers either.
void check_whole_seam(const std::string& algo, const FileCover& a, const FileCover& b, const ShardSpan& order,
                      std::vector<std::string>& leftOut) {
  if (!a.any || !b.any) {
    // Of a file that tells nothing of what it covers, only that it ends at
    // the edge of a contig is known.
    if (b.piece && b.any && !a.any && b.first.pos > 0)
      fail_gap(algo, a, b, interval_to_string({order.contigs[b.first.contig].first.c_str(), 0, b.first.pos}));
    if (a.piece && a.any && !b.any && !at_contig_end(order, a.last))
      fail_gap(algo, a, b,
               interval_to_string({order.contigs[a.last.contig].first.c_str(), a.last.pos,
                                   contig_length(order, a.last.contig)}));
    return;
  }
  if (b.first < a.last) check_cover_order(algo, a, b, order);
  // What lies between: the rest of a's last contig, whole contigs, the
  // start of b's first one.
  std::vector<std::string> uncovered;
  size_t wholeFrom = a.last.contig + 1;
  if (a.last.contig == b.first.contig) {
    if (a.last.pos < b.first.pos)
      uncovered.push_back(interval_to_string({order.contigs[b.first.contig].first.c_str(), a.last.pos, b.first.pos}));
    wholeFrom = b.first.contig;
  } else if (!at_contig_end(order, a.last)) {
    uncovered.push_back(interval_to_string({order.contigs[a.last.contig].first.c_str(), a.last.pos,
                                            contig_length(order, a.last.contig)}));
  }
  const size_t wholeTo = std::max(wholeFrom, b.first.contig);
  const bool partialHead = a.last.contig != b.first.contig && b.first.pos > 0;
  if (uncovered.empty() && !partialHead) {
    if (wholeFrom < wholeTo) leftOut.push_back(contig_run(order, wholeFrom, wholeTo));
    return;
  }
  if (wholeFrom < wholeTo) uncovered.push_back(contig_run(order, wholeFrom, wholeTo));
  if (partialHead)
    uncovered.push_back(interval_to_string({order.contigs[b.first.contig].first.c_str(), 0, b.first.pos}));
  std::string text;
  for (const std::string& u : uncovered) text += (text.empty() ? "" : ", ") + u;
  fail_gap(algo, a, b, text);
}

// Refuses a set that names one file twice, under one name or two: its
// records would be written twice. Pieces given twice are named by their
// seams before.
void check_files_distinct(const std::string& algo, const std::vector<std::string>& paths) {
  std::vector<std::pair<dev_t, ino_t>> ids(paths.size(), {0, 0});
  std::vector<bool> known(paths.size(), false);
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    if (stat(paths[i].c_str(), &st) == 0) {
      ids[i] = {st.st_dev, st.st_ino};
      known[i] = true;
    }
    for (size_t j = 0; j < i; ++j) {
      if (paths[j] == paths[i])
        throw RuntimeError(ERRFMT("%s: file %s is given twice: its records would be written twice\n",
                                  algo.c_str(), paths[i].c_str()));
      if (known[i] && known[j] && ids[i] == ids[j])
        throw RuntimeError(ERRFMT("%s: %s and %s are one file: its records would be written twice\n",
                                  algo.c_str(), paths[j].c_str(), paths[i].c_str()));
    }
  }
}

}  // namespace

MergedStretch check_piece_set(const std::string& algo, const std::vector<std::string>& paths, PieceMark mark) {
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
  if (spans.empty()) return {};
  check_files_distinct(algo, paths);
  std::vector<std::string> leading, trailing;
  if (const ShardSpan* first = spans.front()) {
    const ShardSpan::Piece& p = first->pieces.front();
    if (p.start > 0)
      throw RuntimeError(ERRFMT("%s: the first partial file %s (shard %s) starts inside contig %s, leaving %s "
                                "uncovered: a piece before it is missing, or the files are out of order\n",
                                algo.c_str(), paths.front().c_str(), first->text().c_str(), p.contig.c_str(),
                                interval_to_string({p.contig.c_str(), 0, p.start}).c_str()));
    const size_t at = contig_place(*first, p.contig);
    if (at > 0) leading.push_back(contig_run(*first, 0, at));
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
    if (at + 1 < last->contigs.size()) trailing.push_back(contig_run(*last, at + 1, last->contigs.size()));
  }
  // Files that are no piece stand beside the pieces and one another in
  // genome order. All files of a set share the contigs of their header (the
  // merge refuses any other header), so the first one's order places every
  // file.
  const ShardSpan& order = *headers.front();
  std::vector<FileCover> covers;
  for (size_t i = 0; i < paths.size(); ++i) covers.push_back(file_cover(algo, paths[i], *headers[i], spans[i], order));
  const size_t wholeFiles = static_cast<size_t>(std::count(spans.begin(), spans.end(), nullptr));
  std::vector<std::string> between;
  for (size_t i = 1; i < covers.size(); ++i) {
    const FileCover &a = covers[i - 1], &b = covers[i];
    if (a.piece && b.piece) continue;
    if (!a.piece && !b.piece) {
      if (a.any && b.any) check_whole_order(algo, a, b, order);
      continue;
    }
    check_whole_seam(algo, a, b, order, between);
  }
  // A set of whole files alone is not checked for holes: a run over part of
  // the genome may be meant.
  if (wholeFiles < paths.size()) {
    const FileCover &first = covers.front(), &last = covers.back();
    if (!first.piece && first.any && first.first.contig > 0) leading.push_back(contig_run(order, 0, first.first.contig));
    if (!last.piece && last.any && last.last.contig + 1 < order.contigs.size())
      trailing.push_back(contig_run(order, last.last.contig + 1, order.contigs.size()));
    std::string leftOut;
    for (const auto* part : {&leading, &between, &trailing})
      for (const std::string& run : *part) leftOut += (leftOut.empty() ? "" : ", ") + run;
    if (!leftOut.empty())
      std::fprintf(stderr, QM_FMT("Warning: %s: the partial files cover no part of contigs %s\n"), algo.c_str(),
                   leftOut.c_str());
  }
  // What the output covers: from the first file's start to the last one's
  // end, as far as the files tell.
  MergedStretch stretch;
  const FileCover* from = nullptr;
  const FileCover* to = nullptr;
  for (const FileCover& c : covers) {
    if (!c.any) continue;
    if (!from || c.first < from->first) from = &c;
    if (!to || to->last < c.last) to = &c;
  }
  if (!from || to->last.pos == kLocusMax) return stretch;
  stretch.known = true;
  stretch.firstContig = order.contigs[from->first.contig].first;
  stretch.first = from->first.pos;
  stretch.lastContig = order.contigs[to->last.contig].first;
  stretch.end = to->last.pos;
  return stretch;
}

void add_merge_def(VCFHeader& header, const std::string& algo, const std::string& quotedCommandLine,
                   const MergedStretch& stretch) {
  const std::string kind = merge_kind(algo), id = algo + ".merge";
  header.removeDef(kind.c_str(), id.c_str());
  if (!stretch.known) return;
  const std::string first = "\"" + stretch.firstContig + ":" + std::to_string(stretch.first + 1) + "\"";
  const std::string last = "\"" + stretch.lastContig + ":" + std::to_string(stretch.end) + "\"";
  header.addDef(kind.c_str(), id.c_str(), "Version", kQuillmarVersionQuoted, "Date", utc_date_quoted().c_str(),
                "CommandLine", quotedCommandLine.c_str(), "First", first.c_str(), "Last", last.c_str(), nullptr);
}

std::string merge_def_line(const std::string& algo, const std::string& quotedCommandLine,
                           const MergedStretch& stretch) {
  VCFHeader header;
  add_merge_def(header, algo, quotedCommandLine, stretch);
  return header.defLine(merge_kind(algo).c_str(), (algo + ".merge").c_str());
}
