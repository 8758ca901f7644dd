#include "vcf/shard_span.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unistd.h>

#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "genome/interval.h"
#include "index/genome_index.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "vcf/merge_input.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_line_record.h"

namespace {

// The value of attribute `key` in a "##kind=<A=x,B="y,z">" line, a quoted
// one with its quotes; empty when absent.
std::string attribute(const std::string& line, const std::string& key) {
  size_t at = line.find('<');
  while (at != std::string::npos && at + 1 < line.size()) {
    ++at;
    const size_t eq = line.find('=', at);
    if (eq == std::string::npos) break;
    size_t end = eq + 1;
    if (end < line.size() && line[end] == '"') {
      // A quoted value may hold commas and escaped quotes.
      for (++end; end < line.size() && line[end] != '"'; ++end)
        if (line[end] == '\\') ++end;
      end = std::min(end + 1, line.size());
    } else {
      end = line.find_first_of(",>", end);
      if (end == std::string::npos) end = line.size();
    }
    if (line.compare(at, eq - at, key) == 0 && eq - at == key.size()) return line.substr(eq + 1, end - eq - 1);
    at = end < line.size() && line[end] == ',' ? end : std::string::npos;
  }
  return "";
}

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

std::string merge_line_kind(const std::string& algo) { return "QuillmarCommandLine." + algo + ".merge"; }

namespace {

constexpr std::string_view kCommandLineStart = "##QuillmarCommandLine.";

}  // namespace

ShardSpan::RecordedRun ShardSpan::readRun(const std::string& words) {
  RecordedRun run;
  // A line in the form command_words writes reads back word by word; one of
  // an earlier version, its words unquoted, is cut at its blanks.
  std::vector<std::string> split;
  if (!split_command_words(words, split)) {
    split.clear();
    for (const std::string& w : split_by_char(words, ' '))
      if (!w.empty()) split.push_back(w);
  }
  std::vector<std::string>* value = nullptr;
  const std::pair<std::string, std::vector<std::string>*> options[] = {
      {"--shard", &run.shards}, {"--interval", &run.intervals}, {"--interval_padding", &run.paddings}};
  // The last value read and whose it is: a blank by a comma cut it in
  // words, and a word after it that no option takes tells that a path held
  // blanks.
  std::string* list = nullptr;
  const std::vector<std::string>* listOf = nullptr;
  // The driver's own words come before --algo; the algo's never name shards.
  for (const std::string& word : split) {
    if (word == "--algo") break;
    const bool option = !word.empty() && word.front() == '-';
    // "--shard 1:1-100, 2:1-50": the words of one value, as the driver read
    // it; a word of the next option starts with '-'.
    if (list && !list->empty() && !word.empty() && (list->back() == ',' || word.front() == ',') && !option) {
      *list += word;
      continue;
    }
    // The driver takes no word but an option's value: this one was part of
    // a path that held blanks, and the value before it may be too.
    if (list && !option && !value) {
      if (listOf == &run.shards && run.unreadShard.empty()) {
        run.unreadShard = *list;
        run.unreadWord = word;
      } else if (listOf != &run.shards) {
        run.intervalsUnread = true;
      }
    }
    list = nullptr;
    if (value) {
      value->push_back(word);
      list = &value->back();
      listOf = value;
      value = nullptr;
      continue;
    }
    for (const auto& [name, texts] : options) {
      if (word == name) {
        value = texts;
      } else if (word.compare(0, name.size() + 1, name + "=") == 0) {
        texts->push_back(word.substr(name.size() + 1));
        list = &texts->back();
        listOf = texts;
      }
    }
  }
  run.cut = value == &run.shards;
  return run;
}

bool ShardSpan::addHeaderLine(const std::string& algo, const std::string& line) {
  algo_ = algo;
  if (line.compare(0, 13, "##contig=<ID=") == 0) {
    const std::string length = attribute(line, "length");
    contigs.emplace_back(attribute(line, "ID"), static_cast<Locus>(std::strtoul(length.c_str(), nullptr, 10)));
    return true;
  }
  if (line.compare(0, 8, "##INFO=<") == 0) {
    if (attribute(line, "ID") == "RECID") splitOutput = true;
    return true;
  }
  if (line.compare(0, kCommandLineStart.size(), kCommandLineStart) != 0) return true;
  const size_t eq = line.find("=<");
  if (eq == std::string::npos) return true;
  RecordedLine recorded;
  recorded.algo = line.substr(kCommandLineStart.size(), eq - kCommandLineStart.size());
  static const std::string kMerge = ".merge";
  if (recorded.algo.size() > kMerge.size() &&
      recorded.algo.compare(recorded.algo.size() - kMerge.size(), kMerge.size(), kMerge) == 0) {
    recorded.algo.resize(recorded.algo.size() - kMerge.size());
    recorded.merge = true;
    recorded.first = unquoted(attribute(line, "First"));
    recorded.last = unquoted(attribute(line, "Last"));
  }
  const std::string generation = attribute(line, "Generation");
  recorded.generation = command_line_generation({"Generation=" + generation});
  // The whole quoted value, its escapes undone: the paths on it may hold
  // quotes.
  const std::string quoted = attribute(line, "CommandLine");
  if (!recorded.merge && !quoted.empty() && quoted.front() == '"') {
    recorded.hasRun = true;
    recorded.run = readRun(unquoted_header_value(quoted));
  }
  const bool readable = !recorded.run.cut;
  lines_.push_back(std::move(recorded));
  return readable;
}

void ShardSpan::chooseWriter() {
  // The writer's line holds the highest generation: the lines below it came
  // with the inputs whose headers the file keeps. A file of an earlier
  // version marks none: with the lines of one algo it is that algo's; with
  // those of several, any of them may have written it.
  int top = 0;
  for (const RecordedLine& l : lines_) top = std::max(top, l.generation);
  writers.clear();
  for (const RecordedLine& l : lines_)
    if (l.generation == top && std::find(writers.begin(), writers.end(), l.algo) == writers.end())
      writers.push_back(l.algo);
  // The lines to read the cover from: the writer's; of several, those of
  // the algo that reads the file, as earlier versions read them.
  std::string chosen;
  if (writers.size() == 1) chosen = writers.front();
  else if (std::find(writers.begin(), writers.end(), algo_) != writers.end()) chosen = algo_;
  for (const RecordedLine& l : lines_) {
    if (l.algo != chosen) continue;
    if (l.merge) {
      merged_ = true;
      mergedFirst_ = l.first;
      mergedLast_ = l.last;
    } else if (l.hasRun) {
      commandLine_ = true;
      run_ = l.run;
    }
  }
  unreadShard = run_.unreadShard;
  unreadWord = run_.unreadWord;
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

namespace {

// The header's contigs stand for the reference that the run read its region
// strings against: a contig whose name holds ':' is named whole.
ContigNames header_contig_names(const std::vector<std::pair<std::string, Locus>>& contigs) {
  return [&contigs](std::string_view name) {
    return std::any_of(contigs.begin(), contigs.end(), [&](const auto& c) { return c.first == name; });
  };
}

// One region string of a recorded command line, read as the driver that
// wrote it read it: against the header's contigs. One that names a contig
// whole and, cut at its last ':', a range of another (contigs chr1 and
// chr1:100 for "chr1:100") came from a driver that cut every string there,
// before region strings were read against the reference: the driver
// refuses such a string now. False, with why, for a string that names no
// stretch; says nothing itself, the caller knows the file.
bool parse_recorded(Interval& out, char* text, const ContigNames& names, std::string& why) {
  if (parse_interval(out, text, &why, names)) return true;
  const std::string_view name = trim_blanks(text);
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos || !names(name) || !names(name.substr(0, colon))) return false;
  return parse_interval(out, text, &why);
}

// The region strings of one recorded --shard value, a list cut at its
// commas, into `map`; false, with the string (`bad`) and why, for one that
// names no stretch.
bool parse_recorded_list(const std::string& text, const ContigNames& names, IntervalMap& map, std::string& bad,
                         std::string& why) {
  for (std::string item : split_by_char(text, ',')) {
    if (trim_blanks(item).empty()) continue;
    Interval iv;
    if (!parse_recorded(iv, item.data(), names, why)) {
      bad = trim_blanks(item);
      return false;
    }
    auto entry = map.try_emplace(iv.contig).first;
    entry->second.push_back({entry->first.c_str(), iv.start, iv.end});
  }
  return true;
}

}  // namespace

void ShardSpan::finish() {
  chooseWriter();
  IntervalMap map;
  const ContigNames names = header_contig_names(contigs);
  for (const std::string& text : run_.shards) {
    if (!parse_recorded_list(text, names, map, badShard, badShardWhy)) {
      map.clear();
      break;
    }
  }
  // A shard on a contig the header does not list, or lists without its
  // length, cannot be placed: ordered() leaves it out.
  for (const auto& [name, ivs] : map) {
    if (ivs.empty() || name == kNoCoorContig || !unplacedContig.empty()) continue;
    auto it = std::find_if(contigs.begin(), contigs.end(), [&](const auto& c) { return c.first == name; });
    if (it == contigs.end() || it->second == 0) {
      unplacedContig = name;
      unplacedListed = it != contigs.end();
    }
  }
  pieces = ordered(map);
  finishCovered();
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
    // Runs of covered stretches, the first and the last base of each, in
    // genome order; a run may reach over the ends of contigs.
    const std::vector<std::string> firsts = split_by_char(mergedFirst_, ','), lasts = split_by_char(mergedLast_, ',');
    if (firsts.size() != lasts.size()) return;
    std::vector<Piece> runs;
    size_t prevTo = 0;
    Locus prevLast = 0;
    for (size_t k = 0; k < firsts.size(); ++k) {
      size_t from = 0, to = 0;
      Locus first = 0, last = 0;
      if (!mergedPlace(firsts[k], from, first) || !mergedPlace(lasts[k], to, last) || to < from ||
          (to == from && last < first) || (k > 0 && (from < prevTo || (from == prevTo && first <= prevLast))))
        return;
      for (size_t i = from; i <= to; ++i)
        runs.push_back({contigs[i].first, i == from ? first : 0, i == to ? last + 1 : contigs[i].second});
      prevTo = to;
      prevLast = last;
    }
    covered = std::move(runs);
    return;
  }
  // A whole run: its own command line names no shard. Its --interval values
  // count only when every one is an interval string on the header's
  // contigs; an interval file's name says nothing of what it held.
  if (!commandLine_ || !run_.shards.empty() || run_.intervalsUnread) return;
  for (const auto& contig : contigs)
    if (contig.second == 0) return;
  if (run_.intervals.empty()) {
    for (const auto& [name, length] : contigs) covered.push_back({name, 0, length});
    return;
  }
  Locus pad = 0;
  if (!run_.paddings.empty() && !parse_locus(run_.paddings.back().c_str(), pad)) return;
  // Parsed piece by piece: a value that is no interval string (a file's
  // name) leaves the cover unknown without a word.
  IntervalMap map;
  std::string why;
  const ContigNames names = header_contig_names(contigs);
  for (const std::string& text : run_.intervals) {
    for (std::string item : split_by_char(text, ',')) {
      Interval iv;
      if (item.empty()) continue;
      if (!parse_recorded(iv, item.data(), names, why)) return;
      if (std::strcmp(iv.contig, kNoCoorContig) == 0) continue;
      auto it = place(iv.contig);
      if (it == contigs.end()) return;
      auto entry = map.try_emplace(it->first).first;
      const Locus end = static_cast<Locus>(std::min<uint64_t>(uint64_t{std::min(iv.end, it->second)} + pad, it->second));
      entry->second.push_back({entry->first.c_str(), iv.start > pad ? iv.start - pad : 0, end});
    }
  }
  covered = ordered(map);
  if (!covered.empty()) coverPadding = pad;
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
      : algo_(algo), path_(path), src_(open_merge_data(algo, path.c_str(), bgzf_)) {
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
  bool bgzf_ = false;
  std::unique_ptr<IOHandle> src_;
  char* text_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace

std::unique_ptr<ShardSpan> read_header_span(const std::string& algo, const std::string& path, PieceMark mark) {
  FileLines lines(algo, path);
  auto span = std::make_unique<ShardSpan>();
  span->pieceMark = mark == PieceMark::kShard;
  std::string_view text;
  while (lines.next(text)) {
    // The header ends at the first raw block, which a partial call file
    // always has.
    if (text.compare(0, 6, "#FGQB\t") == 0) {
      span->pieceMark = true;
      break;
    }
    if (text[0] != '#') break;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    (void)span->addHeaderLine(algo, line);
  }
  span->finish();
  return span;
}

namespace {

// Refuses a file that no merge may take, or a piece whose header cannot
// place it; whether the file is a piece.
bool check_header_span(const std::string& algo, const std::string& path, const ShardSpan& span) {
  // A split output's files each hold part of its samples or none, their
  // records linked by RECID: merged, the links would break.
  if (span.splitOutput)
    throw RuntimeError(ERRFMT("%s: %s is a file of an output split by sample group (its header defines INFO "
                              "RECID): a split output is not a piece set and cannot be merged again; merge the "
                              "pieces it was made from (the outputs of the --shard runs), with --split_by_sample to "
                              "write the group files\n",
                              algo.c_str(), path.c_str()));
  const bool piece = span.pieceMark && span.readable() && !span.merged();
  // A shard that may be part of a path would place the piece where it
  // does not lie, or hide the piece that does.
  if (piece && !span.unreadShard.empty())
    throw RuntimeError(ERRFMT("%s: partial file %s cannot be merged: its header records the command line of an "
                              "earlier version, which quoted no path, and the word %s after its --shard %s is no "
                              "option: a path holding blanks, which may hold that --shard itself; a merge needs the "
                              "shard of every piece to tell that none is missing\n",
                              algo.c_str(), path.c_str(), span.unreadWord.c_str(), span.unreadShard.c_str()));
  // A piece whose shard names no stretch would pass for a whole file.
  if (piece && !span.badShard.empty())
    throw RuntimeError(ERRFMT("%s: partial file %s cannot be merged: its header records shard %s, which names no "
                              "stretch of the genome (%s); a merge needs the shard of every piece to tell that none "
                              "is missing\n",
                              algo.c_str(), path.c_str(), span.badShard.c_str(), span.badShardWhy.c_str()));
  // Such a piece would pass for a whole file, or leave a gap unnamed: a set
  // with a piece missing could merge to a short output.
  if (piece && !span.unplacedContig.empty())
    throw RuntimeError(ERRFMT("%s: partial file %s cannot be merged: its header %s contig %s; a merge needs the "
                              "length of every contig of a shard to tell that no piece is missing\n",
                              algo.c_str(), path.c_str(),
                              span.unplacedListed ? "gives no length for" : "has no ##contig line for",
                              span.unplacedContig.c_str()));
  return piece && !span.empty();
}

}  // namespace

std::unique_ptr<ShardSpan> read_piece_span(const std::string& algo, const std::string& path, PieceMark mark) {
  std::unique_ptr<ShardSpan> span = read_header_span(algo, path, mark);
  if (!check_header_span(algo, path, *span)) return nullptr;
  return span;
}

namespace {

// Where a file's records lie on the header's contigs: which contigs hold
// any, where the first record of the first such contig starts and how far
// the records of the last one reach.
struct RecordExtent {
  bool any = false;
  size_t firstContig = 0, lastContig = 0;  // places in the header's list
  Locus firstStart = 0;
  Locus lastStart = 0;
  Locus lastEnd = 0;
};

// The first and the last contig of `holds` that hold records, into `out`.
void holding_contigs(const std::vector<bool>& holds, RecordExtent& out) {
  const auto first = std::find(holds.begin(), holds.end(), true);
  out.any = first != holds.end();
  if (!out.any) return;
  out.firstContig = static_cast<size_t>(first - holds.begin());
  out.lastContig = static_cast<size_t>(std::find(holds.rbegin(), holds.rend(), true).base() - holds.begin()) - 1;
}

// Where a data line on `contig` starts and what of the genome it takes
// (0-based, exclusive): a reference block its stretch; a call its first
// base, since the next file's records may lie inside a deletion that
// reaches past where that file starts. False for any other line.
bool line_extent(std::string_view line, std::string_view contig, Locus& start, Locus& end) {
  VcfLineKeys keys;
  if (line.empty() || line[0] == '#' || !decodeVcfLineKeys(line, keys) || keys.chrom != contig || keys.pos < 1)
    return false;
  start = static_cast<Locus>(keys.pos - 1);
  end = start + (vcfLineIsCall(line) ? 1 : static_cast<Locus>(std::max(keys.refLen, 1)));
  return true;
}

// Reads the lines of `in` from `begin` to `end` (file offsets, virtual ones
// when compressed), calling take(start, end) for each record on `contig`
// until it returns false.
template <typename Take>
void scan_records(const std::string& algo, const std::string& path, IOHandle* in, int64_t begin, int64_t end,
                  const std::string& contig, Take take) {
  if (in->seek(begin, SEEK_SET) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to read from file %s: %s\n", algo.c_str(), path.c_str(), in->errorString()));
  char* text = nullptr;
  size_t capacity = 0;
  for (;;) {
    const int64_t at = in->seek(0, SEEK_CUR);
    if (at < 0 || at >= end) break;
    const int n = in->getline(&text, &capacity);
    if (n <= 0) {
      if (n == 0) break;
      free(text);
      throw RuntimeError(
          ERRFMT("%s: Failed to read from file %s: %s\n", algo.c_str(), path.c_str(), in->errorString()));
    }
    Locus s = 0, e = 0;
    if (line_extent(std::string_view(text, static_cast<size_t>(n)), contig, s, e) && !take(s, e)) break;
  }
  free(text);
}

// The extent of the records of `path` from its index when it has one that
// loads (a whole genome's records are not read to learn a few places): the
// first record of the first contig, and every record that reaches the last
// record's start on the last contig. Else from its data lines.
RecordExtent record_extent(const std::string& algo, const std::string& path, const ShardSpan& header) {
  RecordExtent out;
  std::vector<bool> holds(header.contigs.size(), false);
  // The file in its own form, through the index of that form.
  bool bgzf = false;
  std::unique_ptr<IOHandle> in = open_merge_data(algo, path.c_str(), bgzf);
  if (!in)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", algo.c_str(), path.c_str(), strerror(errno)));
  std::unique_ptr<GenomeIndex> idx = new_merge_index(bgzf);
  if (access(idx->indexPath(path.c_str()).c_str(), R_OK) == 0 && idx->load(path.c_str())) {
    for (size_t i = 0; i < header.contigs.size(); ++i) {
      GenomeIndex::ContigIndex* ci = idx->getContigIndex(header.contigs[i].first.c_str());
      if (!ci) continue;
      holds[i] = ci->count > 0;
      idx->releaseContigIndex(ci);
    }
    holding_contigs(holds, out);
    if (!out.any) return out;
    const std::string& firstName = header.contigs[out.firstContig].first;
    const std::string& lastName = header.contigs[out.lastContig].first;
    GenomeIndex::ContigIndex* ci = idx->getContigIndex(firstName.c_str());
    scan_records(algo, path, in.get(), ci->startOffset, ci->endOffset, firstName, [&](Locus s, Locus) {
      out.firstStart = s;
      return false;
    });
    idx->releaseContigIndex(ci);
    ci = idx->getContigIndex(lastName.c_str());
    std::vector<IndexChunk> chunks;
    Locus& lastStart = out.lastStart;
    // The last record from the end of the contig back, in windows that grow
    // until one holds a record: a query of the whole contig would read it
    // all, its chunks merged into one.
    const Locus length = header.contigLength(lastName);
    bool found = false;
    for (uint64_t span = 1 << 14; !found; span <<= 2) {
      const Locus from = length > span ? static_cast<Locus>(length - span) : 0;
      chunks.clear();
      if (ci->query(from, kLocusMax, chunks))
        for (const IndexChunk& ch : chunks)
          scan_records(algo, path, in.get(), ch.begin, ch.end, lastName, [&](Locus s, Locus) {
            lastStart = std::max(lastStart, s);
            return found = true;
          });
      if (from == 0) break;
    }
    chunks.clear();
    // A long record that starts before the last one may reach further.
    if (ci->query(lastStart, kLocusMax, chunks))
      for (const IndexChunk& ch : chunks)
        scan_records(algo, path, in.get(), ch.begin, ch.end, lastName, [&](Locus, Locus e) {
          out.lastEnd = std::max(out.lastEnd, e);
          return true;
        });
    idx->releaseContigIndex(ci);
    return out;
  }
  FileLines lines(algo, path);
  std::map<std::string, size_t, std::less<>> place;
  for (size_t i = 0; i < header.contigs.size(); ++i) place.emplace(header.contigs[i].first, i);
  // Each contig's first start, last start and furthest end, in the
  // header's order.
  struct Extent {
    Locus first = 0, last = 0, end = 0;
  };
  std::vector<Extent> extents(header.contigs.size());
  std::string_view line;
  while (lines.next(line)) {
    if (line[0] == '#') continue;
    auto it = place.find(line.substr(0, line.find_first_of("\t\n")));
    if (it == place.end()) continue;
    Locus s = 0, e = 0;
    if (!line_extent(line, it->first, s, e)) continue;
    Extent& extent = extents[it->second];
    if (!holds[it->second]) extent.first = s;
    extent.last = std::max(extent.last, s);
    extent.end = std::max(extent.end, e);
    holds[it->second] = true;
  }
  holding_contigs(holds, out);
  if (!out.any) return out;
  out.firstStart = extents[out.firstContig].first;
  out.lastStart = extents[out.lastContig].last;
  out.lastEnd = extents[out.lastContig].end;
  return out;
}

}  // namespace

FileSpan read_file_span(const std::string& algo, const std::string& path, PieceMark mark) {
  return file_span(algo, path, read_header_span(algo, path, mark));
}

FileSpan file_span(const std::string& algo, const std::string& path, std::unique_ptr<ShardSpan> header_) {
  FileSpan span;
  const bool piece = check_header_span(algo, path, *header_);
  span.header = std::move(header_);
  const ShardSpan& header = *span.header;
  if (piece) {
    span.basis = FileSpan::Basis::kShard;
    span.cover = span.held = header.pieces;
    return span;
  }
  if (!header.covered.empty()) {
    span.basis = FileSpan::Basis::kRecorded;
    span.cover = span.held = header.covered;
    return span;
  }
  const RecordExtent extent = record_extent(algo, path, header);
  if (!extent.any) return span;
  span.basis = FileSpan::Basis::kRecords;
  for (size_t at = extent.firstContig; at <= extent.lastContig; ++at) {
    const auto& [name, length] = header.contigs[at];
    span.cover.push_back({name, 0, length > 0 ? length : kLocusMax});
  }
  // What its records take: the first starts where its first record does,
  // the last ends where its records end.
  span.held = span.cover;
  span.held.front().start = extent.firstStart;
  span.held.back().end = std::max(extent.lastEnd, span.held.back().start + 1);
  span.lastStart = extent.lastStart;
  return span;
}
