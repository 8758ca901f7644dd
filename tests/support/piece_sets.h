#pragma once
// The sets of a scattered run's pieces that every merge of partial files
// refuses alike, before it writes anything: the first, the last or a middle
// piece left out, two pieces swapped, a piece given twice; and the valid
// sets of every kind of file the driver writes, which merge to the
// one-process run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/vcf_text_util.h"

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

// Runs a merge of `inputs` into the output named first.
using MergeRun = std::function<ProcessResult(const std::string&, const std::vector<std::string>&)>;

// The file beside `path` whose name is `prefix` and path's name.
inline std::string beside(const std::string& path, const std::string& prefix) {
  const std::filesystem::path at(path);
  return (at.parent_path() / (prefix + at.filename().string())).string();
}

// Whether the driver writes a file of this name bgzipped: an output's form
// follows its name.
inline bool compressed_name(const std::string& path) {
  return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

// A VCF's whole text, decompressed when its name says it is bgzipped.
inline std::string vcf_text(const std::string& path) {
  const ProcessResult r = run_shell((compressed_name(path) ? "bgzip -dc '" : "cat '") + path + "'");
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.out;
}

// A copy of the bgzipped piece `part` beside it, indexed by another
// program alone, as a user's pipeline may leave it: by tabix, decompressed
// and bgzipped again and then indexed by tabix, or by bcftools index -t.
// Such an index takes the piece's raw block lines in with the records
// beside them.
enum class Reindex { Tabix, Recompressed, Bcftools };
inline std::string reindexed_copy(const std::string& part, Reindex how) {
  const char* prefix = how == Reindex::Tabix ? "tabix_" : how == Reindex::Recompressed ? "rebgzip_" : "bcftools_";
  const std::string copy = beside(part, prefix), from = "'" + part + "'", to = "'" + copy + "'";
  const std::string make = how == Reindex::Recompressed ? "bgzip -dc " + from + " | bgzip -c > " + to
                                                        : "cp " + from + " " + to;
  const std::string index = how == Reindex::Bcftools ? "bcftools index -t -f " + to : "tabix -f -p vcf " + to;
  const ProcessResult made = run_shell(make + " && rm -f " + to + ".tbi " + to + ".csi && " + index);
  EXPECT_EQ(made.status, 0) << made.err;
  return copy;
}

// A set of files that must merge to what `original`, the same files as the
// driver wrote and indexed them, merges to.
struct AlikeSet {
  std::string name;
  std::vector<std::string> inputs;
  std::vector<std::string> original;
};

// The valid set `parts` (bgzipped pieces with the driver's indexes, at
// least three) with pieces indexed again by other programs: every piece by
// tabix, the second one by tabix, the last one bgzipped again and indexed
// by tabix, the first one by bcftools index -t; and, when given,
// `withMerged`, a valid set of a merged file and pieces, every file of it
// indexed by tabix.
inline std::vector<AlikeSet> reindexed(const std::vector<std::string>& parts,
                                       const std::vector<std::string>& withMerged = {}) {
  auto one = [&](size_t k, Reindex how) {
    std::vector<std::string> v = parts;
    v[k] = reindexed_copy(parts[k], how);
    return v;
  };
  std::vector<std::string> everyPiece, everyFile;
  for (const std::string& part : parts) everyPiece.push_back(reindexed_copy(part, Reindex::Tabix));
  std::vector<AlikeSet> sets = {
      {"every piece indexed by tabix", everyPiece, parts},
      {"one piece indexed by tabix", one(1, Reindex::Tabix), parts},
      {"one piece bgzipped again and indexed by tabix", one(parts.size() - 1, Reindex::Recompressed), parts},
      {"one piece indexed by bcftools index -t", one(0, Reindex::Bcftools), parts},
  };
  if (withMerged.empty()) return sets;
  for (const std::string& file : withMerged) everyFile.push_back(reindexed_copy(file, Reindex::Tabix));
  sets.push_back({"a merged file beside pieces, every file indexed by tabix", everyFile, withMerged});
  return sets;
}

// The pieces of a set in both forms, `bgzipped` (the driver's .vcf.gz and
// .tbi) and `plain` (the same shards written as .vcf with the driver's
// .idx): for an output of either form, the pieces of the other form and the
// pieces of both forms alternating, each to merge as the bgzipped pieces
// do. The output takes its index from its first input where their forms
// agree, so that the first piece's form matters.
struct FormSets {
  std::vector<AlikeSet> intoBgzip, intoPlain;
};
inline FormSets mixed_forms(const std::vector<std::string>& bgzipped, const std::vector<std::string>& plain) {
  std::vector<std::string> plainFirst = plain, bgzipFirst = bgzipped;
  for (size_t k = 1; k < plain.size(); k += 2) {
    plainFirst[k] = bgzipped[k];
    bgzipFirst[k] = plain[k];
  }
  const AlikeSet mixPlainFirst{"pieces of both forms, the first plain", plainFirst, bgzipped},
      mixBgzipFirst{"pieces of both forms, the first bgzipped", bgzipFirst, bgzipped};
  return {{{"plain pieces", plain, bgzipped}, mixPlainFirst, mixBgzipFirst},
          {{"bgzipped pieces", bgzipped, bgzipped}, mixPlainFirst, mixBgzipFirst}};
}

// Runs every set through merge(out, inputs) and its original through
// merge(reference, original), the reference bgzipped beside out: both end
// with status 0, and out's text is the reference's but for the lines of
// the command lines, with no line starting with '#' after its column line;
// out's index answers as the reference's: tabix gives the same lines over
// every contig and the first half of each, or, for a plain output, a merge
// of it alone into a bgzipped file gives the reference's text again; and
// bcftools reads out's records as the reference's.
inline void expect_merged_alike(const std::vector<AlikeSet>& sets, const std::string& out, const MergeRun& merge) {
  const std::string reference = beside(out, "reference_") + (compressed_name(out) ? "" : ".gz"),
                    again = beside(out, "again_") + ".gz";
  auto fresh = [](const std::string& path) {
    for (const char* suffix : {"", ".tbi", ".idx"}) std::filesystem::remove(path + suffix);
  };
  auto shell = [](const std::string& command) {
    const ProcessResult r = run_shell(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.out;
  };
  for (const AlikeSet& set : sets) {
    SCOPED_TRACE(set.name);
    fresh(reference);
    fresh(out);
    ProcessResult r = merge(reference, set.original);
    ASSERT_EQ(r.status, 0) << r.err;
    r = merge(out, set.inputs);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) continue;
    const std::string want = ::without_command_line(vcf_text(reference)), text = ::without_command_line(vcf_text(out));
    EXPECT_EQ(text, want);
    const size_t columns = text.find("\n#CHROM");
    EXPECT_NE(columns, std::string::npos);
    if (columns == std::string::npos) continue;
    EXPECT_EQ(text.find("\n#", columns + 1), std::string::npos) << text.substr(text.find("\n#", columns + 1), 200);
    if (compressed_name(out)) {
      std::istringstream contigs(shell("tabix -l '" + reference + "'"));
      for (std::string contig; std::getline(contigs, contig);) {
        std::vector<std::string> regions{contig};
        const size_t line = want.find("##contig=<ID=" + contig + ",length=");
        if (line != std::string::npos)
          regions.push_back(contig + ":1-" +
                            std::to_string(std::stol(want.substr(line + 21 + contig.size())) / 2));
        for (const std::string& region : regions)
          EXPECT_EQ(shell("tabix '" + out + "' " + region), shell("tabix '" + reference + "' " + region)) << region;
      }
    } else {
      fresh(again);
      r = merge(again, {out});
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status == 0) {
        EXPECT_EQ(::without_command_line(vcf_text(again)), want);
      }
    }
    EXPECT_EQ(shell("bcftools view -H '" + out + "'"), shell("bcftools view -H '" + reference + "'"));
  }
}

// `parts` with parts[k] replaced by a copy holding a comment line right
// after its last record of `contig` (in a piece, before the raw block line
// that ends the contig), where another program's index takes such lines in
// with the records, or with `between` right after its first one, before
// the next, bgzipped again and indexed by tabix. The merge reads the lines
// of the last window of the index line by line, to find where the records
// end: in a piece whose last contig's records lie in one window, `between`
// puts the line there. Written as it is, the merged output would hold the
// line among its records, so the merge refuses it naming the copy, the
// line and the contig.
inline Case comment_after_records(const std::string& algo, const std::vector<std::string>& parts, size_t k,
                                  const std::string& contig, bool between = false) {
  const std::string copy = beside(parts[k], between ? "comment_between_" : "comment_"), text = copy + ".txt";
  const std::string line = "# checked by hand";
  // The number of the line to put it after: the contig's first record of
  // at least two, or its last; 0 when there is none.
  const std::string pick =
      between ? "{n = n ? n : NR; m++} END {print (m >= 2 ? n : 0)}" : "{n = NR} END {print n + 0}";
  const ProcessResult made = run_shell(
      "bgzip -dc '" + parts[k] + "' > '" + text + "' && n=$(awk -v c='" + contig + "' 'index($0, c \"\\t\") == 1 " +
      pick + "' '" + text + "') && test \"$n\" -gt 0 && awk -v n=\"$n\" '{print} NR == n {print \"" + line + "\"}' '" +
      text + "' | bgzip -c > '" + copy + "' && rm '" + text + "' && tabix -f -p vcf '" + copy + "'");
  EXPECT_EQ(made.status, 0) << made.err;
  std::vector<std::string> inputs = parts;
  inputs[k] = copy;
  return {std::string("a comment line after the ") + (between ? "first" : "last") + " record of contig " + contig,
          inputs,
          "Error: " + algo + ": Cannot merge " + copy + ": its line \"" + line + "\", next to the records of contig " +
              contig + ", starts with '#' but is no raw block line"};
}

// `parts` with parts[k] replaced by a copy that no index a merge reads
// stands beside: one with a .csi index only (bcftools index -c), one with
// no index, and one decompressed, without the linear index the driver
// writes beside a plain file. A merge that reads through an index refuses
// each naming the index it needs.
inline std::vector<Case> without_merge_index(const std::string& algo, const std::vector<std::string>& parts,
                                             size_t k) {
  const std::string csi = beside(parts[k], "csi_"), none = beside(parts[k], "unindexed_"),
                    plain = beside(parts[k].substr(0, parts[k].size() - 3), "plain_unindexed_");
  const ProcessResult made =
      run_shell("cp '" + parts[k] + "' '" + csi + "' && rm -f '" + csi + ".tbi' && bcftools index -c -f '" + csi +
                "' && cp '" + parts[k] + "' '" + none + "' && rm -f '" + none + ".tbi' '" + none + ".csi' && bgzip -dc '" +
                parts[k] + "' > '" + plain + "' && rm -f '" + plain + ".idx'");
  EXPECT_EQ(made.status, 0) << made.err;
  auto with = [&](const std::string& file) {
    std::vector<std::string> inputs = parts;
    inputs[k] = file;
    return inputs;
  };
  const std::string failed = "Error: " + algo + ": Failed to load index for file ";
  return {
      {"a piece with a .csi index only", with(csi),
       failed + csi + ": it has a .csi index, " + csi + ".csi, and a merge reads a tabix index, " + csi + ".tbi;"},
      {"a bgzipped piece without an index", with(none), failed + none + ": it has no tabix index " + none + ".tbi;"},
      {"a plain piece without an index", with(plain),
       failed + plain + ": a plain VCF is merged through its linear index " + plain + ".idx,"},
  };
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

// A reference's contigs with their lengths, in its order, read from its
// .fai.
struct Contig {
  std::string name;
  long length;
};
inline std::vector<Contig> fai_contigs(const std::string& fai) {
  std::vector<Contig> contigs;
  std::istringstream lines(read_file(fai));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) contigs.push_back({line.substr(0, tab), std::stol(line.substr(tab + 1))});
  }
  return contigs;
}

// Runs a family's caller into the output named first, with the driver
// words given (--shard, --interval, or none).
using CallRun = std::function<ProcessResult(const std::string&, const std::vector<std::string>&)>;

// A file of the bundled example (ref.fa, reads.bam).
inline std::string example_file(const std::string& name) { return std::string(QM_SOURCE_DIR) + "/examples/" + name; }

// `algo` run over the bundled example: its reference, its reads unless
// `withReads` is false, the driver words, then `algoWords` and the output.
inline CallRun example_call(const std::string& algo, const std::vector<std::string>& algoWords,
                            bool withReads = true) {
  return [=](const std::string& out, const std::vector<std::string>& driverWords) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "2", "-r", example_file("ref.fa")};
    if (withReads) argv.insert(argv.end(), {"-i", example_file("reads.bam")});
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", algo});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    argv.push_back(out);
    return run_process(argv);
  };
}

// driver --algo ALGO OPTION OUT INPUTS...: a merge of `algo`, `option` its
// mode (--merge, or Kelsomir's evidence merges).
inline MergeRun driver_merge(const std::string& algo, const std::string& option = "--merge") {
  return [=](const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", algo, option, out};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  };
}

// `path` and its indexes removed, for a run to write it afresh.
inline void remove_output(const std::string& path) {
  for (const char* suffix : {"", ".tbi", ".idx"}) std::filesystem::remove(path + suffix);
}

// A set of files that covers the genome once, in order.
struct ValidSet {
  std::string name;
  std::vector<std::string> inputs;
};

// Every kind of file the driver writes for a merge, made by one family's
// call and merge, and the valid sets of them, each of which merges to what
// the one-process run wrote.
struct ValidSets {
  std::string one;                   // the one-process run, bgzipped
  std::vector<std::string> merged;   // the files merged to make the sets
  std::vector<ValidSet> sets;
};

// The files over contigs c0, c1, c2, c3 (and any after it, which go with
// c3), named `prefix` + a name + `ext` (a bgzipped form, ".vcf.gz" or
// ".g.vcf.gz") or its plain form:
//   one              the one-process run (no interval)
//   p0 .. p4         pieces (--shard): c0's halves, c1 with c2's first half
//                    (a piece over two contigs that ends inside one), c2's
//                    second half, c3 to the last contig with the reads
//                    without coordinates; p0 also plain
//   w0, w1           whole runs (--interval): c0, and every contig after
//                    it; w1 also plain
//   m01, m234        merged from the pieces of c0, and of the rest; m234
//                    also merged into a plain file
//   m0123, m4        merged from m01 and the pieces of c1 and c2, and from
//                    the last piece
//   mw1              merged from w1
// The outputs of the sets hold the other kinds: a file merged from merged
// files ({m01, m234}), and one merged from whole runs ({w0, w1}). Each set
// is given once more with its bgzipped files indexed again by tabix.
inline ValidSets valid_sets(const std::string& prefix, const std::string& ext, const std::vector<Contig>& contigs,
                            const CallRun& call, const MergeRun& merge) {
  ValidSets v;
  EXPECT_GE(contigs.size(), 4u);
  if (contigs.size() < 4) return v;
  const std::string plain = ext.substr(0, ext.size() - 3);
  auto span = [](const Contig& c, long from, long to) {
    return c.name + ":" + std::to_string(from) + "-" + std::to_string(to);
  };
  const Contig &c0 = contigs[0], &c1 = contigs[1], &c2 = contigs[2];
  std::string last = span(contigs[3], 1, contigs[3].length), rest = c1.name;
  for (size_t k = 4; k < contigs.size(); ++k) last += "," + span(contigs[k], 1, contigs[k].length);
  for (size_t k = 2; k < contigs.size(); ++k) rest += "," + contigs[k].name;
  const std::vector<std::string> shards{span(c0, 1, c0.length / 2), span(c0, c0.length / 2 + 1, c0.length),
                                        span(c1, 1, c1.length) + "," + span(c2, 1, c2.length / 2),
                                        span(c2, c2.length / 2 + 1, c2.length), last + ",NO_COOR"};
  auto run = [&](const std::string& name, const std::vector<std::string>& words) {
    const std::string out = prefix + name;
    const ProcessResult r = call(out, words);
    EXPECT_EQ(r.status, 0) << out << ": " << r.err;
    return out;
  };
  auto merged = [&](const std::string& name, const std::vector<std::string>& inputs) {
    const std::string out = prefix + name;
    remove_output(out);
    const ProcessResult r = merge(out, inputs);
    EXPECT_EQ(r.status, 0) << out << ": " << r.err;
    v.merged.push_back(out);
    return out;
  };
  v.one = run("one" + ext, {});
  std::vector<std::string> p;
  for (size_t k = 0; k < shards.size(); ++k) p.push_back(run("p" + std::to_string(k) + ext, {"--shard", shards[k]}));
  const std::string p0Plain = run("p0" + plain, {"--shard", shards[0]});
  const std::string w0 = run("w0" + ext, {"--interval", c0.name}), w1 = run("w1" + ext, {"--interval", rest}),
                    w1Plain = run("w1" + plain, {"--interval", rest});
  const std::string m01 = merged("m01" + ext, {p[0], p[1]}), m234 = merged("m234" + ext, {p[2], p[3], p[4]}),
                    m234Plain = merged("m234" + plain, {p[2], p[3], p[4]}),
                    m0123 = merged("m0123" + ext, {m01, p[2], p[3]}), m4 = merged("m4" + ext, {p[4]}),
                    mw1 = merged("mw1" + ext, {w1});
  v.sets = {
      {"the one-process run alone", {v.one}},
      {"every piece", p},
      {"whole runs over one contig and over the others", {w0, w1}},
      {"files merged from pieces, joined after the first contig", {m01, m234}},
      {"merged files, joined before the last contig", {m0123, m4}},
      {"a merged file, then pieces", {m01, p[2], p[3], p[4]}},
      {"pieces, then a merged file", {p[0], p[1], m234}},
      {"a whole run, then pieces", {w0, p[2], p[3], p[4]}},
      {"pieces, then a whole run over several contigs", {p[0], p[1], w1}},
      {"pieces, then a file merged from a whole run", {p[0], p[1], mw1}},
      {"a whole run, then a plain whole run", {w0, w1Plain}},
      {"pieces, then a plain merged file", {p[0], p[1], m234Plain}},
      {"a plain piece, a piece, then a merged file", {p0Plain, p[1], m234}},
  };
  // The same sets as a user's tools may leave them: every bgzipped file
  // indexed again by tabix, whose index spells the edges of the contigs'
  // data its own way.
  std::map<std::string, std::string> byTabix;
  const size_t driverIndexed = v.sets.size();
  for (size_t k = 0; k < driverIndexed; ++k) {
    ValidSet set{v.sets[k].name + ", every bgzipped file indexed by tabix", v.sets[k].inputs};
    for (std::string& input : set.inputs) {
      if (!compressed_name(input)) continue;
      auto [at, fresh] = byTabix.try_emplace(input);
      if (fresh) at->second = reindexed_copy(input, Reindex::Tabix);
      input = at->second;
    }
    v.sets.push_back(std::move(set));
  }
  return v;
}

// The first line where two texts part, numbered, with its counterpart;
// empty when they are equal.
inline std::string first_line_apart(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::istringstream x(a), y(b);
  std::string l, m;
  for (size_t n = 1;; ++n) {
    const bool more = static_cast<bool>(std::getline(x, l)), moreToo = static_cast<bool>(std::getline(y, m));
    if (more != moreToo || l != m || !more)
      return "line " + std::to_string(n) + ":\n" + (more ? l : "(none)") + "\n" + (moreToo ? m : "(none)");
  }
}

// A merged file's text with the values of Date and CommandLine emptied on
// its merge lines (##QuillmarCommandLine.ALGO.merge=<...>), counted in
// `lines`: all that a merge of it alone may change. Every other line and
// field, the merge line's First and Last included, stays.
inline std::string without_merge_run(std::string text, size_t& lines) {
  lines = 0;
  for (size_t at = 0; at < text.size() && text.compare(at, 2, "##") == 0;) {
    size_t eol = std::min(text.find('\n', at), text.size());
    const size_t eq = text.find('=', at);
    if (text.compare(at, 22, "##QuillmarCommandLine.") == 0 && eq < eol && text.compare(eq - 6, 6, ".merge") == 0) {
      ++lines;
      for (const std::string key : {",Date=\"", ",CommandLine=\""}) {
        const size_t field = text.find(key, at);
        if (field >= eol) continue;
        const size_t value = field + key.size();
        size_t close = value;
        while (close < eol && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
        close = std::min(close, eol);
        text.erase(value, close - value);
        eol -= close - value;
      }
    }
    at = eol + 1;
  }
  return text;
}

// The property of every output of a merge: `file`, whose text is `text`,
// merged again alone into a file of its own form, gives itself: the same
// text, line for line, but for the Date and the CommandLine of the one
// merge line it holds, and an index of that form beside it.
inline void expect_merged_again_alone_gives_itself(const std::string& file, const std::string& text,
                                                   const MergeRun& merge) {
  SCOPED_TRACE("merged again alone: " + file);
  const std::string again = beside(file, "again_alone_");
  remove_output(again);
  const ProcessResult r = merge(again, {file});
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return;
  size_t was = 0, is = 0;
  const std::string before = without_merge_run(text, was);
  EXPECT_EQ(was, 1u);
  EXPECT_EQ(first_line_apart(without_merge_run(vcf_text(again), is), before), "");
  EXPECT_TRUE(std::filesystem::exists(again + (compressed_name(again) ? ".tbi" : ".idx")));
}

// The valid sets of every kind of file one family writes, made by its call
// and merge (valid_sets), each merged into an output of either form, of
// its own name: each merge ends with status 0 and without a warning, its
// output's text is the one-process run's, records and header, but for the
// lines of the command lines, and its merge line records that it covers
// the genome from end to end. Every output of a merge, the sets' and those
// that made the sets' files, then holds to the property above.
inline void expect_valid_sets_merge(const std::string& prefix, const std::string& ext,
                                    const std::vector<Contig>& contigs, const CallRun& call, const MergeRun& merge) {
  const ValidSets v = valid_sets(prefix, ext, contigs, call, merge);
  if (v.sets.empty()) return;
  const std::string want = ::without_command_line(vcf_text(v.one)),
                    whole = ",First=\"" + contigs.front().name + ":1\",Last=\"" + contigs.back().name + ":" +
                            std::to_string(contigs.back().length) + "\">\n";
  for (const std::string& form : {ext, ext.substr(0, ext.size() - 3)})
    for (size_t k = 0; k < v.sets.size(); ++k) {
      SCOPED_TRACE(v.sets[k].name + ", into " + form);
      const std::string out = prefix + "set" + std::to_string(k) + form;
      remove_output(out);
      const ProcessResult r = merge(out, v.sets[k].inputs);
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status != 0) continue;
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
      const std::string text = vcf_text(out);
      EXPECT_EQ(first_line_apart(::without_command_line(text), want), "");
      EXPECT_NE(text.find(whole), std::string::npos) << text.substr(0, text.find("\n#CHROM"));
      expect_merged_again_alone_gives_itself(out, text, merge);
    }
  for (const std::string& file : v.merged) expect_merged_again_alone_gives_itself(file, vcf_text(file), merge);
}

}  // namespace piecesets
