#include "vcf/piece_set.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/interval.h"
#include "vcf/vcf_header.h"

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

// The stretch [first, second) of the genome.
using Stretch = std::pair<GenomePlace, GenomePlace>;

// What one file of a set covers, placed in the contig order of the set: its
// stretches [first, last) in genome order, their first and last place, and
// how messages name the file.
struct FileCover {
  bool any = false;  // the stretches are known
  bool piece = false;
  std::vector<Stretch> stretches;
  GenomePlace first, last;
  std::string what;
};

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

// The stretches joined where they meet, on a contig or over a contig's end.
std::vector<Stretch> joined_runs(std::vector<Stretch> stretches, const ShardSpan& order) {
  std::sort(stretches.begin(), stretches.end());
  std::vector<Stretch> runs;
  for (const auto& s : stretches) {
    if (!runs.empty()) {
      GenomePlace& end = runs.back().second;
      const bool meets = !(end < s.first) ||
                         (at_contig_end(order, end) && s.first.contig == end.contig + 1 && s.first.pos == 0);
      if (meets) {
        if (end < s.second) end = s.second;
        continue;
      }
    }
    runs.push_back(s);
  }
  return runs;
}

// How messages name what a file covers: a piece by its shard, a file that
// is no piece by the runs its header records or by the contigs its records
// fall on. Places follow the contig order of `order`; a file whose contigs
// `order` lacks covers nothing known (the merge refuses such a header
// itself).
FileCover file_cover(const std::string& path, const FileSpan& span, const ShardSpan& order) {
  FileCover cover;
  cover.piece = span.piece();
  for (const ShardSpan::Piece& p : span.cover) {
    const size_t at = contig_place(order, p.contig);
    if (at >= order.contigs.size()) {
      cover.stretches.clear();
      break;
    }
    cover.stretches.push_back({{at, p.start}, {at, p.end}});
  }
  cover.any = !cover.stretches.empty();
  if (cover.any) {
    cover.first = cover.stretches.front().first;
    cover.last = cover.stretches.back().second;
  }
  if (cover.piece) {
    cover.what = "partial file " + path + " (shard " + span.header->text() + ")";
    return cover;
  }
  cover.what = "whole file " + path;
  switch (span.basis) {
    case FileSpan::Basis::kRecorded: {
      if (!cover.any) break;
      std::string runs;
      for (const auto& [first, last] : joined_runs(cover.stretches, order))
        runs += (runs.empty() ? "" : ", ") + stretch_text(order, first, last);
      cover.what += " (covering " + runs + ")";
      break;
    }
    case FileSpan::Basis::kRecords:
      if (!cover.any) break;
      cover.what += " (records on contig" +
                    (cover.first.contig == cover.last.contig
                         ? " " + order.contigs[cover.first.contig].first
                         : "s " + order.contigs[cover.first.contig].first + " to " +
                               order.contigs[cover.last.contig].first) +
                    ")";
      break;
    case FileSpan::Basis::kNone:
      cover.what += " (no record)";
      break;
    case FileSpan::Basis::kShard:
      break;
  }
  return cover;
}

// Refuses `a` given before `b` where `b` starts before `a` (given before a
// file that comes first in the genome) or before the end of a contig `a`
// goes on to: merged in this order, their records would be unsorted.
[[noreturn]] void fail_order(const std::string& algo, const FileCover& a, const FileCover& b,
                             const ShardSpan& order) {
  if (b.first < a.first)
    throw RuntimeError(ERRFMT("%s: %s is given before %s, which comes first in the genome: merging them in this "
                              "order would write records out of order\n",
                              algo.c_str(), a.what.c_str(), b.what.c_str()));
  throw RuntimeError(ERRFMT("%s: %s goes on past contig %s, where %s starts: merging them in this order would "
                            "write records out of order\n",
                            algo.c_str(), a.what.c_str(), order.contigs[b.first.contig].first.c_str(),
                            b.what.c_str()));
}

// The first place that stretches of both files cover; none when none.
std::optional<GenomePlace> first_shared(const FileCover& a, const FileCover& b) {
  std::optional<GenomePlace> shared;
  for (const auto& [af, al] : a.stretches)
    for (const auto& [bf, bl] : b.stretches) {
      if (!(af < bl && bf < al)) continue;
      const GenomePlace at = af < bf ? bf : af;
      if (!shared || at < *shared) shared = at;
    }
  return shared;
}

// Refuses a piece and a file that is no piece, `a` given before `b`, whose
// stretches overlap (their records would repeat) or come in the other order
// (they would be unsorted).
void check_cover_order(const std::string& algo, const FileCover& a, const FileCover& b, const ShardSpan& order) {
  if (a.piece == b.piece || !(b.first < a.last)) return;
  if (const std::optional<GenomePlace> shared = first_shared(a, b))
    throw RuntimeError(ERRFMT("%s: %s and %s both cover contig %s: its records would be written twice; merge "
                              "the pieces or the whole file, not both\n",
                              algo.c_str(), a.what.c_str(), b.what.c_str(),
                              order.contigs[shared->contig].first.c_str()));
  fail_order(algo, a, b, order);
}

// Refuses two files that are no piece, `a` given before `b`, that do not
// follow one another in genome order: `b` starts before `a`, or on a contig
// before the last one `a` covers. They may share that last contig: the
// writer holds their records to each other there.
void check_whole_order(const std::string& algo, const FileCover& a, const FileCover& b, const ShardSpan& order) {
  if (b.first < a.first || b.first.contig < a.last.contig) fail_order(algo, a, b, order);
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
// piece must meet it there, with only whole contigs between them (the
// set's warning names them); it must cover nothing the other file covers
// either.
void check_whole_seam(const std::string& algo, const FileCover& a, const FileCover& b, const ShardSpan& order) {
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
  if (uncovered.empty() && !partialHead) return;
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

// The contigs that no file of the set covers any part of, as runs in the
// warning's words; empty when there are none. A contig that a file telling
// nothing of its cover may hold, between the files around it, is not named.
std::string contigs_left_out(const std::vector<FileCover>& covers, const ShardSpan& order) {
  const size_t n = order.contigs.size();
  std::vector<bool> named(n, true);
  for (size_t i = 0; i < covers.size(); ++i) {
    if (covers[i].any) {
      for (const auto& [first, last] : covers[i].stretches)
        for (size_t c = first.contig; c <= last.contig && c < n; ++c) named[c] = false;
      continue;
    }
    size_t from = 0, to = n;
    for (size_t j = i; j-- > 0;)
      if (covers[j].any) {
        from = covers[j].last.contig;
        break;
      }
    for (size_t j = i + 1; j < covers.size(); ++j)
      if (covers[j].any) {
        to = covers[j].first.contig + 1;
        break;
      }
    for (size_t c = from; c < to && c < n; ++c) named[c] = false;
  }
  std::string out;
  for (size_t c = 0; c < n;) {
    if (!named[c]) {
      ++c;
      continue;
    }
    size_t end = c;
    while (end < n && named[end]) ++end;
    out += (out.empty() ? "" : ", ") + contig_run(order, c, end);
    c = end;
  }
  return out;
}

// What the set covers, its files' stretches joined; unknown when a file
// tells nothing of its cover, or a contig's length is unknown.
MergedCover set_cover(const std::vector<FileCover>& covers, const ShardSpan& order) {
  MergedCover out;
  std::vector<Stretch> stretches;
  for (const FileCover& c : covers) {
    if (!c.any) return out;
    stretches.insert(stretches.end(), c.stretches.begin(), c.stretches.end());
  }
  for (const auto& [first, last] : joined_runs(stretches, order)) {
    if (last.pos == kLocusMax) return MergedCover{};
    out.runs.push_back({order.contigs[first.contig].first, order.contigs[last.contig].first, first.pos, last.pos});
  }
  return out;
}

}  // namespace

MergedCover check_piece_set(const std::string& algo, const std::vector<std::string>& paths, PieceMark mark) {
  // What every file covers, read alike; the headers of pieces hold their
  // shards.
  std::vector<FileSpan> files;
  std::vector<const ShardSpan*> spans;
  for (const std::string& path : paths) {
    files.push_back(read_file_span(algo, path, mark));
    spans.push_back(files.back().piece() ? files.back().header.get() : nullptr);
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
  if (const ShardSpan* first = spans.front()) {
    const ShardSpan::Piece& p = first->pieces.front();
    if (p.start > 0)
      throw RuntimeError(ERRFMT("%s: the first partial file %s (shard %s) starts inside contig %s, leaving %s "
                                "uncovered: a piece before it is missing, or the files are out of order\n",
                                algo.c_str(), paths.front().c_str(), first->text().c_str(), p.contig.c_str(),
                                interval_to_string({p.contig.c_str(), 0, p.start}).c_str()));
  }
  if (const ShardSpan* last = spans.back()) {
    const ShardSpan::Piece& p = last->pieces.back();
    const Locus length = last->contigLength(p.contig);
    if (p.end < length)
      throw RuntimeError(ERRFMT("%s: the last partial file %s (shard %s) ends inside contig %s, leaving %s "
                                "uncovered: a piece after it is missing, or the files are out of order\n",
                                algo.c_str(), paths.back().c_str(), last->text().c_str(), p.contig.c_str(),
                                interval_to_string({p.contig.c_str(), p.end, length}).c_str()));
  }
  // Files that are no piece stand beside the pieces and one another in
  // genome order. All files of a set share the contigs of their header (the
  // merge refuses any other header), so the first one's order places every
  // file.
  const ShardSpan& order = *files.front().header;
  std::vector<FileCover> covers;
  for (size_t i = 0; i < paths.size(); ++i) covers.push_back(file_cover(paths[i], files[i], order));
  for (size_t i = 1; i < covers.size(); ++i) {
    const FileCover &a = covers[i - 1], &b = covers[i];
    if (a.piece && b.piece) continue;
    if (!a.piece && !b.piece) {
      if (a.any && b.any) check_whole_order(algo, a, b, order);
      continue;
    }
    check_whole_seam(algo, a, b, order);
  }
  // Stretches left out inside a contig are refused beside pieces above;
  // whole contigs left out are only named: a run over part of the genome
  // may be meant.
  const std::string leftOut = contigs_left_out(covers, order);
  if (!leftOut.empty())
    std::fprintf(stderr, QM_FMT("Warning: %s: the partial files cover no part of contigs %s\n"), algo.c_str(),
                 leftOut.c_str());
  return set_cover(covers, order);
}

void add_merge_def(VCFHeader& header, const std::string& algo, const std::string& quotedCommandLine,
                   const MergedCover& cover) {
  const std::string kind = merge_line_kind(algo), id = algo + ".merge";
  header.removeDef(kind.c_str(), id.c_str());
  if (!cover.known()) return;
  std::string first, last;
  for (const MergedCover::Run& run : cover.runs) {
    first += (first.empty() ? "" : ",") + run.firstContig + ":" + std::to_string(run.first + 1);
    last += (last.empty() ? "" : ",") + run.lastContig + ":" + std::to_string(run.end);
  }
  first = "\"" + first + "\"";
  last = "\"" + last + "\"";
  header.addDef(kind.c_str(), id.c_str(), "Version", kQuillmarVersionQuoted, "Date", utc_date_quoted().c_str(),
                "CommandLine", quotedCommandLine.c_str(), "First", first.c_str(), "Last", last.c_str(), nullptr);
}

std::string merge_def_line(const std::string& algo, const std::string& quotedCommandLine, const MergedCover& cover) {
  VCFHeader header;
  add_merge_def(header, algo, quotedCommandLine, cover);
  return header.defLine(merge_line_kind(algo).c_str(), (algo + ".merge").c_str());
}
