#pragma once
// The sets of a scattered run's pieces that every merge of partial files
// refuses alike, before it writes anything: the first, the last or a middle
// piece left out, two pieces swapped, a piece given twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace piecesets {

struct Case {
  std::string name;
  std::vector<std::string> inputs;
  std::string message;  // the whole error line
};

// The contig of a shard's first interval, and of its last.
inline std::string first_contig(const std::string& shard) { return shard.substr(0, shard.find(':')); }
inline std::string last_contig(const std::string& shard) {
  const std::string last = shard.substr(shard.rfind(',') + 1);
  return last.substr(0, last.find(':'));
}

// How messages name a file merged from the pieces of `shards`, first to
// last: "whole file W (covering contig chr1)", "(covering contigs chr1 to
// chr2)".
inline std::string merged_text(const std::string& whole, const std::string& firstShard, const std::string& lastShard) {
  const std::string from = first_contig(firstShard), to = last_contig(lastShard);
  return "whole file " + whole + " (covering " + (from == to ? "contig " + from : "contigs " + from + " to " + to) +
         ")";
}

// The first piece given before `whole`, the file merged from `parts`, and
// the last piece given after it: a merge that would write records twice,
// refused naming both files and the stretch they share, the piece's shard
// (lastShared: how the message names the last one's, where it is more than
// one stretch of a contig).
inline std::vector<Case> beside_whole(const std::string& algo, const std::vector<std::string>& parts,
                                      const std::vector<std::string>& shards, const std::string& whole,
                                      const std::string& lastShared = "") {
  const std::string wholeText = merged_text(whole, shards.front(), shards.back());
  auto piece = [&](size_t k) { return "partial file " + parts[k] + " (shard " + shards[k] + ")"; };
  const std::string twice = ": its records would be written twice; merge the pieces or the whole file, not both\n";
  const std::string error = "Error: " + algo + ": ";
  return {
      {"the first piece beside the whole file", {parts.front(), whole},
       error + piece(0) + " and " + wholeText + " both cover " + shards.front() + twice},
      {"the whole file beside a later piece", {whole, parts.back()},
       error + wholeText + " and " + piece(parts.size() - 1) + " both cover " +
           (lastShared.empty() ? shards.back() : lastShared) + twice},
  };
}

// A set of `parts` cut by a contig's end before parts[cut] (at least two
// pieces on either side; shards[cut - 1] ends at that contig's end and
// shards[cut] starts a contig, each one interval), merged on either side
// into `head` and `tail`: the sets that join a merged file with pieces.
struct TwoStep {
  std::vector<std::vector<std::string>> valid;  // merge to the whole set's records, without a word
  std::vector<Case> refused;
};
inline TwoStep two_step(const std::string& algo, const std::vector<std::string>& parts,
                        const std::vector<std::string>& shards, size_t cut, const std::string& head,
                        const std::string& tail) {
  const std::string error = "Error: " + algo + ": ";
  const std::string between = " uncovered: a piece between them is missing, or the files are out of order\n";
  const std::string headText = merged_text(head, shards.front(), shards[cut - 1]),
                    tailText = merged_text(tail, shards[cut], shards.back());
  auto piece = [&](size_t k) { return "partial file " + parts[k] + " (shard " + shards[k] + ")"; };
  TwoStep t;
  std::vector<std::string> headThenPieces{head}, piecesThenTail(parts.begin(), parts.begin() + static_cast<long>(cut));
  headThenPieces.insert(headThenPieces.end(), parts.begin() + static_cast<long>(cut), parts.end());
  piecesThenTail.push_back(tail);
  t.valid = {headThenPieces, piecesThenTail, {head, tail}};
  std::vector<std::string> afterMissing = headThenPieces, beforeMissing = piecesThenTail;
  afterMissing.erase(afterMissing.begin() + 1);
  beforeMissing.erase(beforeMissing.end() - 2);
  t.refused = {
      {"the piece right after a merged file missing", afterMissing,
       error + piece(cut + 1) + " does not start where " + headText + " ends, leaving " + shards[cut] + between},
      {"the piece right before a merged file missing", beforeMissing,
       error + tailText + " does not start where " + piece(cut - 2) + " ends, leaving " + shards[cut - 1] + between},
      {"merged files out of genome order", {tail, head},
       error + tailText + " is given before " + headText +
           ", which comes first in the genome: merging them in this order would write records out of order\n"},
      {"a merged file given twice", {head, head},
       error + "file " + head + " is given twice: its records would be written twice\n"},
  };
  return t;
}

// Valid sets in which whole runs stand for some of the pieces: a run over
// a piece's shard given as --interval covers what the piece covers, and a
// set of pieces and such runs, meeting inside a contig or at its edge,
// merges to the one-process output. `runs` lists the pieces replaced.
struct WholeRunSet {
  std::string name;
  std::vector<size_t> runs;
};
inline std::vector<WholeRunSet> whole_run_sets() {
  return {
      {"a whole run ending inside a contig, then pieces", {0}},
      {"a whole run between pieces", {1}},
      {"two whole runs meeting inside a contig, then pieces", {0, 1}},
  };
}
// `parts` with each piece of `set.runs` replaced by whole(k), the run over
// its shard.
inline std::vector<std::string> with_whole_runs(const std::vector<std::string>& parts, const WholeRunSet& set,
                                                const std::function<std::string(size_t)>& whole) {
  std::vector<std::string> inputs = parts;
  for (size_t k : set.runs) inputs[k] = whole(k);
  return inputs;
}

// A whole run beside a copy of it, beside the file merged from it alone,
// and beside a run over a stretch that overlaps its own: what the files
// cover overlaps, so that the records there would be written twice,
// whatever the records are. Each set is refused naming both files and what
// both cover. run / overlap: the two runs' files and their --interval
// strings as messages name them; shared: the stretch both cover. The copy
// (with its index) and the merged file are made here, beside the run.
struct OverlappingRuns {
  std::string run, runCover;
  std::string overlap, overlapCover;
  std::string shared;
};
inline std::vector<Case> overlapping(
    const std::string& algo, const OverlappingRuns& o,
    const std::function<ProcessResult(const std::string&, const std::vector<std::string>&)>& merge) {
  const std::filesystem::path at(o.run);
  const std::string copy = (at.parent_path() / ("copy_" + at.filename().string())).string(),
                    merged = (at.parent_path() / ("merged_" + at.filename().string())).string();
  for (const char* suffix : {"", ".tbi", ".idx"})
    if (std::filesystem::exists(o.run + suffix))
      std::filesystem::copy_file(o.run + suffix, copy + suffix, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(merged);
  const ProcessResult made = merge(merged, {o.run});
  EXPECT_EQ(made.status, 0) << made.err;
  auto whole = [](const std::string& path, const std::string& cover) {
    return "whole file " + path + " (covering " + cover + ")";
  };
  const std::string error = "Error: " + algo + ": ", twice = ": its records would be written twice\n";
  return {
      {"a whole run and its copy", {o.run, copy},
       error + whole(o.run, o.runCover) + " and " + whole(copy, o.runCover) + " both cover " + o.runCover + twice},
      {"a whole run beside the file merged from it", {merged, o.run},
       error + whole(merged, o.runCover) + " and " + whole(o.run, o.runCover) + " both cover " + o.runCover + twice},
      {"two whole runs that overlap", {o.run, o.overlap},
       error + whole(o.run, o.runCover) + " and " + whole(o.overlap, o.overlapCover) + " both cover " + o.shared +
           twice},
  };
}

// Sets that start with a whole run beginning inside a contig, or end with
// one ending inside a contig: merged, as a run over part of the genome may
// be meant, with the stretch left out named in the set's one warning.
// parts: the pieces, whole(k) the run over the shard of parts[k];
// firstLeftOut / lastLeftOut: the warning's words for the shard of the
// first piece, left out before a run over the second, and for that of the
// last piece, left out after a run over the one before it.
inline std::vector<Case> ends_left_out(const std::string& algo, const std::vector<std::string>& parts,
                                       const std::function<std::string(size_t)>& whole,
                                       const std::string& firstLeftOut, const std::string& lastLeftOut) {
  std::vector<std::string> late{whole(1)}, early(parts.begin(), parts.end() - 2);
  late.insert(late.end(), parts.begin() + 2, parts.end());
  early.push_back(whole(parts.size() - 2));
  const std::string warning = "Warning: " + algo + ": the files cover no part of ";
  return {
      {"a whole run starting inside a contig, then the pieces after it", late, warning + firstLeftOut + "\n"},
      {"pieces, then a whole run ending inside a contig", early, warning + lastLeftOut + "\n"},
  };
}

// Runs every case through merge(out, inputs): each ends with status 0 and
// prints its warning once.
inline void expect_warned(const std::vector<Case>& cases, const std::string& out,
                          const std::function<ProcessResult(const std::string&, const std::vector<std::string>&)>& merge) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out);
    const ProcessResult r = merge(out, c.inputs);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find(c.message);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning", at + 1), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(out));
  }
}

// The refused sets of `parts` (at least three, in order), each with the error
// `algo` ends the merge with. shards: the shard each piece's header records,
// as the messages print it (merged, NO_COOR left out); before / after: the
// stretch left uncovered without the first / the last piece; whole: the
// file merged from the pieces, when the merge has a whole-file mode, given
// beside the first and the last piece.
inline std::vector<Case> refused(const std::string& algo, const std::vector<std::string>& parts,
                                 const std::vector<std::string>& shards, const std::string& before,
                                 const std::string& after, const std::string& whole = "",
                                 const std::string& lastShared = "") {
  const size_t n = parts.size();
  const std::string error = "Error: " + algo + ": ";
  const std::string unordered = ", or the files are out of order\n";
  auto file = [&](size_t k) { return parts[k] + " (shard " + shards[k] + ")"; };
  auto contig = [](const std::string& span) { return span.substr(0, span.find(':')); };
  auto without = [&](size_t k) {
    std::vector<std::string> v = parts;
    v.erase(v.begin() + static_cast<long>(k));
    return v;
  };
  auto follows = [&](size_t k, size_t previous) {
    return error + "partial file " + file(k) + " does not start where " + file(previous) +
           " ends: a piece between them is missing" + unordered;
  };
  std::vector<std::string> swapped = parts, twice = parts;
  std::swap(swapped[0], swapped[1]);
  twice.insert(twice.begin() + 1, parts[1]);
  std::vector<Case> cases = {
      {"first piece missing", without(0),
       error + "the first partial file " + file(1) + " starts inside contig " + contig(before) + ", leaving " +
           before + " uncovered: a piece before it is missing" + unordered},
      {"last piece missing", without(n - 1),
       error + "the last partial file " + file(n - 2) + " ends inside contig " + contig(after) + ", leaving " +
           after + " uncovered: a piece after it is missing" + unordered},
      {"middle piece missing", without(1), follows(2, 0)},
      {"first two pieces swapped", swapped, follows(0, 1)},
      {"a piece given twice", twice, error + "file " + parts[1] + " is given twice: its records would be written twice\n"},
  };
  if (!whole.empty())
    for (Case& c : beside_whole(algo, parts, shards, whole, lastShared)) cases.push_back(std::move(c));
  return cases;
}

// The pieces `parts` (shards as `refused` takes them) as a user's tools may
// leave them, bgzipped and indexed anew beside them: without their ##contig
// lines, and with those lines but no length. A merge cannot tell where such
// a piece ends, nor that one is missing, and refuses the set naming the
// first piece and the contig its header lacks.
inline std::vector<Case> without_contig_lengths(const std::string& algo, const std::vector<std::string>& parts,
                                                const std::vector<std::string>& shards) {
  const std::string why = "; a merge needs the length of every contig of a shard to tell that no piece is missing\n";
  struct Strip {
    const char* name;
    const char* prefix;
    const char* filter;
    std::string lacks;
  } strips[] = {
      {"pieces without contig lines", "nocontig_", "grep -v '^##contig='",
       "its header has no ##contig line for contig "},
      {"pieces whose contig lines give no length", "nolength_", "sed 's/^\\(##contig=<ID=[^,>]*\\),length=[0-9]*/\\1/'",
       "its header gives no length for contig "},
  };
  std::vector<Case> cases;
  for (const Strip& strip : strips) {
    std::vector<std::string> copies;
    for (const std::string& part : parts) {
      const std::filesystem::path at(part);
      copies.push_back((at.parent_path() / (strip.prefix + at.filename().string())).string());
      const ProcessResult made = run_shell("bgzip -dc '" + part + "' | " + strip.filter + " | bgzip -c > '" +
                                           copies.back() + "' && tabix -f -p vcf '" + copies.back() + "'");
      EXPECT_EQ(made.status, 0) << made.err;
    }
    cases.push_back({strip.name, copies,
                     "Error: " + algo + ": partial file " + copies.front() + " cannot be merged: " + strip.lacks +
                         first_contig(shards.front()) + why});
  }
  return cases;
}

// Runs every case through merge(out, inputs): each ends with `status`, prints
// its message and leaves neither out nor an index of it.
inline void expect_refused(const std::vector<Case>& cases, int status, const std::string& out,
                           const std::function<ProcessResult(const std::string&, const std::vector<std::string>&)>& merge) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = merge(out, c.inputs);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const char* suffix : {"", ".tbi", ".idx"}) EXPECT_FALSE(std::filesystem::exists(out + suffix)) << suffix;
  }
}

}  // namespace piecesets
