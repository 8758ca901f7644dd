#include "vcf/piece_set.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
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
  // What the file may cover (the seams beside pieces are held to it), and
  // what its records take for certain (no other file may cover any of it);
  // the two differ only for a file judged by its records.
  std::vector<Stretch> stretches, held;
  GenomePlace first, last;
  GenomePlace heldFirst, heldLast;
  std::string what, path;
  // Judged by its records (its first record starts at heldFirst), and where
  // its last one starts.
  bool byRecords = false;
  GenomePlace lastStart;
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
  auto place = [&](const std::vector<ShardSpan::Piece>& pieces, std::vector<Stretch>& out) {
    for (const ShardSpan::Piece& p : pieces) {
      const size_t at = contig_place(order, p.contig);
      if (at >= order.contigs.size()) return false;
      out.push_back({{at, p.start}, {at, p.end}});
    }
    return true;
  };
  if (!place(span.cover, cover.stretches) || !place(span.held, cover.held)) {
    cover.stretches.clear();
    cover.held.clear();
  }
  cover.any = !cover.stretches.empty() && !cover.held.empty();
  if (cover.any) {
    cover.first = cover.stretches.front().first;
    cover.last = cover.stretches.back().second;
    cover.heldFirst = cover.held.front().first;
    cover.heldLast = cover.held.back().second;
    cover.lastStart = {cover.heldLast.contig, span.lastStart};
  }
  cover.path = path;
  cover.byRecords = span.basis == FileSpan::Basis::kRecords;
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
      // A whole run covers what its padding added to its intervals too,
      // which the message names: the intervals alone may meet.
      const Locus pad = span.header->coverPadding;
      cover.what += " (covering " + runs +
                    (pad > 0 ? ", its --interval with --interval_padding " + std::to_string(pad) : "") + ")";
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
  // Files judged by their records are named by the records in conflict.
  if (a.byRecords && b.byRecords)
    throw RuntimeError(ERRFMT("%s: Input file %s out of order: %s:%u after %s:%u of %s\n", algo.c_str(),
                              b.path.c_str(), order.contigs[b.heldFirst.contig].first.c_str(), b.heldFirst.pos + 1,
                              order.contigs[a.lastStart.contig].first.c_str(), a.lastStart.pos + 1, a.path.c_str()));
  if (b.heldFirst < a.heldFirst)
    throw RuntimeError(ERRFMT("%s: %s is given before %s, which comes first in the genome: merging them in this "
                              "order would write records out of order\n",
                              algo.c_str(), a.what.c_str(), b.what.c_str()));
  throw RuntimeError(ERRFMT("%s: %s goes on past contig %s, where %s starts: merging them in this order would "
                            "write records out of order\n",
                            algo.c_str(), a.what.c_str(), order.contigs[b.heldFirst.contig].first.c_str(),
                            b.what.c_str()));
}

// The stretches that both of `a` and `b` take, in genome order.
std::vector<Stretch> shared(const std::vector<Stretch>& a, const std::vector<Stretch>& b) {
  std::vector<Stretch> out;
  for (const auto& [af, al] : a)
    for (const auto& [bf, bl] : b)
      if (af < bl && bf < al) out.push_back({af < bf ? bf : af, al < bl ? al : bl});
  std::sort(out.begin(), out.end());
  return out;
}

// "chr1:1-600, contig c3": stretches joined where they meet.
std::string runs_text(const std::vector<Stretch>& stretches, const ShardSpan& order) {
  std::string out;
  for (const auto& [first, last] : joined_runs(stretches, order))
    out += (out.empty() ? "" : ", ") + stretch_text(order, first, last);
  return out;
}

// Refuses `a` and `b`, whose records both take some stretch: the records
// there would be written twice, whatever the files hold. Named by what the
// two may cover, which for a file judged by its records reaches its
// contigs' edges.
[[noreturn]] void fail_twice(const std::string& algo, const FileCover& a, const FileCover& b,
                             const ShardSpan& order) {
  // Two files judged by their records are named by what those take.
  const std::vector<Stretch> both = a.byRecords && b.byRecords ? shared(a.held, b.held)
                                                                    : shared(a.stretches, b.stretches);
  const bool one = joined_runs(both, order).size() == 1;
  throw RuntimeError(ERRFMT("%s: %s and %s both cover %s: %s records would be written twice%s\n", algo.c_str(),
                            a.what.c_str(), b.what.c_str(), runs_text(both, order).c_str(), one ? "its" : "their",
                            a.piece != b.piece ? "; merge the pieces or the whole file, not both" : ""));
}

// Refuses `b`, given after `a`, when the two cover a stretch in common (by
// what their records take) or `b` starts before `a` ends.
void check_follows(const std::string& algo, const FileCover& a, const FileCover& b, const ShardSpan& order) {
  // Of two files judged by their records, one that starts before the last
  // record of the other is out of order; one that starts inside the other's
  // last reference block repeats what that block covers.
  if (a.byRecords && b.byRecords && b.heldFirst < a.lastStart) fail_order(algo, a, b, order);
  if (!shared(a.held, b.held).empty()) fail_twice(algo, a, b, order);
  if (b.heldFirst < a.heldLast) fail_order(algo, a, b, order);
}

[[noreturn]] void fail_gap(const std::string& algo, const FileCover& a, const FileCover& b,
                           const std::string& stretch) {
  throw RuntimeError(ERRFMT("%s: %s does not start where %s ends, leaving %s uncovered: a piece between them is "
                            "missing, or the files are out of order\n",
                            algo.c_str(), b.what.c_str(), a.what.c_str(), stretch.c_str()));
}

// What lies between `from` and `to` (from before to), in the words of the
// refusals: the rest of from's contig, whole contigs, the start of to's
// contig ("chr1:50001-100000, contig chr2, chr3:1-100").
struct Uncovered {
  std::string text;
  bool partial = false;  // part of a contig
  bool whole = false;    // a whole contig
};
Uncovered uncovered_between(const ShardSpan& order, const GenomePlace& from, const GenomePlace& to) {
  std::vector<std::string> parts;
  size_t wholeFrom = from.contig + 1;
  if (from.contig == to.contig) {
    if (from.pos < to.pos)
      parts.push_back(interval_to_string({order.contigs[to.contig].first.c_str(), from.pos, to.pos}));
    wholeFrom = to.contig;
  } else if (!at_contig_end(order, from)) {
    parts.push_back(interval_to_string({order.contigs[from.contig].first.c_str(), from.pos,
                                        contig_length(order, from.contig)}));
  }
  const size_t wholeTo = std::max(wholeFrom, to.contig);
  const bool partialHead = from.contig != to.contig && to.pos > 0;
  Uncovered out;
  out.partial = !parts.empty() || partialHead;
  out.whole = wholeFrom < wholeTo;
  if (out.whole)
    parts.push_back((wholeTo - wholeFrom > 1 ? "contigs " : "contig ") + contig_run(order, wholeFrom, wholeTo));
  if (partialHead) parts.push_back(interval_to_string({order.contigs[to.contig].first.c_str(), 0, to.pos}));
  for (const std::string& p : parts) out.text += (out.text.empty() ? "" : ", ") + p;
  return out;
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
  if (b.first < a.last) {
    // A file judged by its records may reach the edges of its contigs: a
    // piece inside them would be written beside what it may hold.
    if (!shared(a.stretches, b.stretches).empty()) fail_twice(algo, a, b, order);
    fail_order(algo, a, b, order);
  }
  // Whole contigs alone may lie between.
  const Uncovered between = uncovered_between(order, a.last, b.first);
  if (between.partial) fail_gap(algo, a, b, between.text);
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

Locus contig_end(const ShardSpan& order, size_t contig) {
  const Locus length = contig_length(order, contig);
  return length > 0 ? length : kLocusMax;
}

// What no file of the set covers, in the warning's words: stretches inside
// contigs ("chr1:1-50000") and contigs left out whole ("contigs chr2,
// chr3"), in genome order; empty when the set covers every base. What a
// file telling nothing of its cover may hold, between the files around it,
// is not named.
std::string left_out(const std::vector<FileCover>& covers, const ShardSpan& order) {
  const size_t n = order.contigs.size();
  if (n == 0) return "";
  const GenomePlace genomeEnd{n - 1, contig_end(order, n - 1)};
  std::vector<Stretch> covered;
  for (size_t i = 0; i < covers.size(); ++i) {
    if (covers[i].any) {
      covered.insert(covered.end(), covers[i].stretches.begin(), covers[i].stretches.end());
      continue;
    }
    GenomePlace from{0, 0}, to = genomeEnd;
    for (size_t j = i; j-- > 0;)
      if (covers[j].any) {
        from = covers[j].last;
        break;
      }
    for (size_t j = i + 1; j < covers.size(); ++j)
      if (covers[j].any) {
        to = covers[j].first;
        break;
      }
    if (from < to) covered.push_back({from, to});
  }
  // The stretches between the covered runs, cut at the contigs' ends.
  struct Gap {
    size_t contig;
    Locus start, end;
    bool whole;
  };
  std::vector<Gap> gaps;
  auto add_gap = [&](GenomePlace from, GenomePlace to) {
    for (size_t c = from.contig; c <= to.contig && c < n; ++c) {
      const Locus start = c == from.contig ? from.pos : 0, end = c == to.contig ? to.pos : contig_end(order, c);
      if (start < end) gaps.push_back({c, start, end, start == 0 && end >= contig_end(order, c)});
    }
  };
  GenomePlace at{0, 0};
  for (const auto& [first, last] : joined_runs(covered, order)) {
    if (at < first) add_gap(at, first);
    if (at < last) at = last;
  }
  if (at < genomeEnd) add_gap(at, genomeEnd);
  const bool wholeOnly = std::all_of(gaps.begin(), gaps.end(), [](const Gap& g) { return g.whole; });
  std::string out, names;
  size_t runFrom = 0, runTo = 0, runs = 0, contigs = 0;
  auto end_run = [&] {
    if (runTo == runFrom) return;
    const std::string text = contig_run(order, runFrom, runTo);
    if (wholeOnly) {
      names += (names.empty() ? "" : ", ") + text;
    } else {
      out += (out.empty() ? "" : ", ") + std::string(runTo - runFrom > 1 ? "contigs " : "contig ") + text;
    }
    ++runs;
    contigs += runTo - runFrom;
    runFrom = runTo = 0;
  };
  for (const Gap& g : gaps) {
    if (g.whole) {
      if (runTo != g.contig || runTo == runFrom) {
        end_run();
        runFrom = g.contig;
      }
      runTo = g.contig + 1;
      continue;
    }
    end_run();
    out += (out.empty() ? "" : ", ") + interval_to_string({order.contigs[g.contig].first.c_str(), g.start, g.end});
  }
  end_run();
  if (wholeOnly && runs > 0) return std::string(contigs > 1 ? "contigs " : "contig ") + names;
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

// Whether `writer` has a merge of its VCF files.
bool has_merge(const std::string& writer) {
  static const char* const kMerging[] = {"Haplotyper", "Ferrovan",      "FerrovanHP", "Genotyper", "GVCFtyper",
                                         "TNhaplotyper", "TNhaplotyper2", "TNsnv",      "Kelsomir"};
  return std::any_of(std::begin(kMerging), std::end(kMerging), [&](const char* m) { return writer == m; });
}

// Refuses a set whose files another algo wrote than `algo`, or several
// algos, naming each writer beside its first file and the command that
// merges its files. A file whose header tells no writer (another program's)
// passes, as does one of an earlier version whose lines name `algo` among
// others.
void check_writers(const std::string& algo, const std::vector<std::string>& paths,
                   const std::vector<std::unique_ptr<ShardSpan>>& headers) {
  struct Writer {
    std::string name;  // "A", or "A or B" for a file of an earlier version
    bool sure;
    size_t first;
  };
  std::vector<Writer> writers;
  bool foreign = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::vector<std::string>& w = headers[i]->writers;
    if (w.empty()) continue;
    const bool own = std::find(w.begin(), w.end(), algo) != w.end();
    if (own && w.size() > 1) continue;
    std::string name = w.front();
    for (size_t k = 1; k < w.size(); ++k) name += (k + 1 < w.size() ? ", " : " or ") + w[k];
    foreign |= !own;
    if (std::none_of(writers.begin(), writers.end(), [&](const Writer& x) { return x.name == name; }))
      writers.push_back({name, w.size() == 1, i});
  }
  if (!foreign && writers.size() <= 1) return;
  std::string who, merges, none;
  for (size_t k = 0; k < writers.size(); ++k) {
    const Writer& w = writers[k];
    who += (k == 0 ? "" : k + 1 < writers.size() ? ", " : " and ") + paths[w.first] + " by " + w.name;
    if (!w.sure || w.name == algo) continue;
    if (has_merge(w.name))
      merges += (merges.empty() ? "; merge " : ", ") + w.name + "'s files with --algo " + w.name + " --merge" +
                (w.name == "Kelsomir" ? " (its SV evidence with --merge_sv_data or --merge_sv_mate)" : "");
    else
      none += "; " + w.name + " has no merge";
  }
  const std::string what = writers.size() == 1 ? paths[writers.front().first] + " was written by " +
                                                     writers.front().name + ", not by " + algo
                                               : "the files were written by different algos, " + who;
  throw RuntimeError(ERRFMT("%s: %s: a %s merge joins only files that %s wrote%s%s\n", algo.c_str(), what.c_str(),
                            algo.c_str(), algo.c_str(), merges.c_str(), none.c_str()));
}

}  // namespace

MergedCover check_piece_set(const std::string& algo, const std::vector<std::string>& paths, PieceMark mark) {
  if (paths.empty()) return {};
  // One file twice is named as such, before anything else about it.
  check_files_distinct(algo, paths);
  // What every file covers, read alike; the headers of pieces hold their
  // shards. All files of a set share the contigs of their header (the merge
  // refuses any other header), so the first one's order places every file.
  std::vector<std::unique_ptr<ShardSpan>> headers;
  for (const std::string& path : paths) headers.push_back(read_header_span(algo, path, mark));
  // Another caller's files would be judged by lines of this caller that
  // they carry from their inputs, or by their records, as files of no run.
  check_writers(algo, paths, headers);
  std::vector<FileSpan> files;
  std::vector<const ShardSpan*> spans;
  for (size_t i = 0; i < paths.size(); ++i) {
    files.push_back(file_span(algo, paths[i], std::move(headers[i])));
    spans.push_back(files.back().piece() ? files.back().header.get() : nullptr);
  }
  const ShardSpan& order = *files.front().header;
  std::vector<FileCover> covers;
  for (size_t i = 0; i < paths.size(); ++i) covers.push_back(file_cover(paths[i], files[i], order));
  // The seams first: a piece out of place is best named beside the one it
  // does not follow.
  for (size_t i = 1; i < spans.size(); ++i) {
    const ShardSpan* prev = spans[i - 1];
    const ShardSpan* span = spans[i];
    if (!prev || !span) continue;
    if (!shared(covers[i - 1].held, covers[i].held).empty()) fail_twice(algo, covers[i - 1], covers[i], order);
    if (prev->joins(*span)) continue;
    // A contig left out whole is named: the shards' numbers do not show it.
    Uncovered between;
    if (covers[i - 1].last < covers[i].first) between = uncovered_between(order, covers[i - 1].last, covers[i].first);
    if (between.whole)
      throw RuntimeError(ERRFMT("%s: partial file %s (shard %s) does not start where %s (shard %s) ends, leaving %s "
                                "uncovered: a piece between them is missing, or the files are out of order\n",
                                algo.c_str(), paths[i].c_str(), span->text().c_str(), paths[i - 1].c_str(),
                                prev->text().c_str(), between.text.c_str()));
    throw RuntimeError(ERRFMT("%s: partial file %s (shard %s) does not start where %s (shard %s) ends: "
                              "a piece between them is missing, or the files are out of order\n",
                              algo.c_str(), paths[i].c_str(), span->text().c_str(), paths[i - 1].c_str(),
                              prev->text().c_str()));
  }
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
  // Every file's cover follows the one before it that tells its own, and
  // shares no stretch with it: then no two files of the set cover one
  // stretch, and the writers never meet a record they wrote already.
  const FileCover* previous = nullptr;
  for (const FileCover& cover : covers) {
    if (!cover.any) continue;
    if (previous) check_follows(algo, *previous, cover, order);
    previous = &cover;
  }
  // Pieces meet the files that are no piece where those end; what lies
  // between them must be whole contigs.
  for (size_t i = 1; i < covers.size(); ++i)
    if (covers[i - 1].piece != covers[i].piece) check_whole_seam(algo, covers[i - 1], covers[i], order);
  // Stretches left out beside pieces are refused above; what a set of files
  // that are no piece leaves out is only named: a run over part of the
  // genome may be meant.
  MergedCover out = set_cover(covers, order);
  out.leftOut = left_out(covers, order);
  return out;
}

void warn_left_out(const std::string& algo, const MergedCover& cover) {
  if (!cover.leftOut.empty())
    std::fprintf(stderr, QM_FMT("Warning: %s: the files cover no part of %s\n"), algo.c_str(),
                 cover.leftOut.c_str());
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
