#pragma once
// Files of a valid set changed by hand so that a line among a contig's
// records is no record of it, each bgzipped again and indexed by tabix, as
// a user's tools leave them: a comment, a blank line, a raw block line
// moved among the records, two files joined by cat. A merge copies records
// by their compressed blocks where it can; every such line must still end
// it, in either output form, naming the file and the line, or the output
// holds it among its records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/piece_sets.h"
#include "support/process.h"

namespace misplaced {

// A copy of the bgzipped `part` beside it (named `prefix` and its name)
// with `line` put after the middle record of `contig`, away from the edges
// of its records and from the last window of its index, bgzipped again and
// indexed by tabix. The contig needs at least four records.
inline std::string with_line(const std::string& part, const std::string& contig, const std::string& line,
                             const std::string& prefix) {
  const std::string copy = piecesets::beside(part, prefix), text = copy + ".txt";
  const ProcessResult made = run_shell(
      "bgzip -dc '" + part + "' > '" + text + "' && n=$(awk -v c='" + contig +
      "' 'index($0, c \"\\t\") == 1 {m++; if (!f) f = NR} END {print (m >= 4 ? f + int(m / 2) - 1 : 0)}' '" + text +
      "') && test \"$n\" -gt 0 && awk -v n=\"$n\" -v l='" + line + "' '{print} NR == n {print l}' '" + text +
      "' | bgzip -c > '" + copy + "' && rm '" + text + "' && tabix -f -p vcf '" + copy + "' 2>/dev/null");
  EXPECT_EQ(made.status, 0) << made.err;
  return copy;
}

// A copy of the bgzipped piece `part` whose raw block line that starts
// `contig` (its first) is moved after the contig's third record.
inline std::string with_raw_block_moved(const std::string& part, const std::string& contig) {
  const std::string copy = piecesets::beside(part, "moved_raw_"), text = copy + ".txt";
  const ProcessResult made = run_shell(
      "bgzip -dc '" + part + "' | awk -v c='" + contig +
      "' '/^#FGQB\\t/ && !held { split($0, f, \"\\t\"); if (f[5] == c) { held = $0; next } }"
      " held && index($0, c \"\\t\") == 1 && ++m == 3 {print; print held; held = \"\"; done = 1; next} {print}"
      " END {exit done ? 0 : 1}' | bgzip -c > '" + copy + "' && tabix -f -p vcf '" + copy + "'");
  EXPECT_EQ(made.status, 0) << made.err;
  return copy;
}

// `first` and `second` joined by cat into one file beside `first`, indexed
// by tabix: a legal bgzip stream, but no VCF.
inline std::string joined(const std::string& first, const std::string& second) {
  const std::string copy = piecesets::beside(first, "joined_");
  const ProcessResult made =
      run_shell("cat '" + first + "' '" + second + "' > '" + copy + "' && tabix -f -p vcf '" + copy + "'");
  EXPECT_EQ(made.status, 0) << made.err;
  return copy;
}

// The valid set `parts` with parts[k] replaced by a copy holding a
// comment, and by one holding a blank line, among the records of `contig`
// (which it holds at least four of). Each case's message names the copy
// and its line.
inline std::vector<piecesets::Case> line_cases(const std::string& algo, const std::vector<std::string>& parts,
                                               size_t k, const std::string& contig) {
  const std::string error = "Error: " + algo + ": Cannot merge ";
  auto with = [&](const std::string& file) {
    std::vector<std::string> inputs = parts;
    inputs[k] = file;
    return inputs;
  };
  const std::string comment = with_line(parts[k], contig, "# checked by hand", "comment_among_");
  const std::string blank = with_line(parts[k], contig, "", "blank_among_");
  return {
      {"a comment among a contig's records", with(comment),
       error + comment + ": its line \"# checked by hand\", next to the records of contig " + contig +
           ", starts with '#' but is no raw block line: a merged output would hold it as a record; the merge ends "
           "with no output\n"},
      {"a blank line among a contig's records", with(blank),
       error + blank + ": a blank line lies among the records of contig " + contig +
           ", which a VCF cannot hold: a merged output would hold it as a record; remove the line; the merge ends "
           "with no output\n"},
  };
}

// The valid set of gVCF pieces `parts` with parts[k] replaced by a copy
// whose raw block line that starts `contig` lies among the contig's
// records: not the piece's first raw block, which marks it as a piece.
inline piecesets::Case moved_raw_case(const std::string& algo, const std::vector<std::string>& parts, size_t k,
                                      const std::string& contig) {
  const std::string moved = with_raw_block_moved(parts[k], contig);
  std::vector<std::string> inputs = parts;
  inputs[k] = moved;
  return {"a raw block line moved among a contig's records", inputs,
          "Error: " + algo + ": Cannot merge " + moved + ": its raw block line \"#FGQB\t"};
}

// The valid set `runs` with runs[at] and runs[at + 1], whole runs on
// `contig` where they meet, joined by cat into one file in their place.
inline piecesets::Case joined_case(const std::string& algo, const std::vector<std::string>& runs, size_t at,
                                   const std::string& contig) {
  const std::string both = joined(runs[at], runs[at + 1]);
  std::vector<std::string> inputs = runs;
  inputs[at] = both;
  inputs.erase(inputs.begin() + static_cast<long>(at) + 1);
  return {"two whole runs joined by cat", inputs,
          "Error: " + algo + ": Cannot merge " + both + ": its line \"##fileformat=VCFv4.2\", next to the records "
          "of contig " + contig + ", starts a second VCF header: the file holds two VCF files joined end to end, "
          "which is no VCF; give --merge the files themselves, which it joins; the merge ends with no output\n"};
}

// Runs `cases` into a bgzipped output and into a plain one beside it
// (`out` less its ".gz"): each refused alike, status 255, no output.
inline void expect_refused_in_both_forms(const std::vector<piecesets::Case>& cases, const std::string& out,
                                         const piecesets::MergeRun& merge) {
  for (const std::string& into : {out, out.substr(0, out.size() - 3)}) {
    SCOPED_TRACE(into);
    piecesets::expect_refused(cases, 255, into, merge);
  }
}

}  // namespace misplaced
