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

// The first piece given before `whole`, the file merged from `parts`, and
// the last piece of a contig `whole` holds records of given after it: a
// merge that would write records twice, refused naming both files and the
// contig they share.
inline std::vector<Case> beside_whole(const std::string& algo, const std::vector<std::string>& parts,
                                      const std::vector<std::string>& shards, const std::string& whole) {
  // Records are in genome order: their contigs, each once, in that order.
  std::vector<std::string> contigs;
  std::istringstream names(run_shell("bgzip -dc '" + whole + "' | grep -v '^#' | cut -f1 | uniq").out);
  for (std::string name; std::getline(names, name);) contigs.push_back(name);
  if (contigs.empty()) {
    ADD_FAILURE() << whole << " holds no record";
    return {};
  }
  auto contig = [](const std::string& span) { return span.substr(0, span.find(':')); };
  size_t later = parts.size() - 1;
  while (later > 0 && std::find(contigs.begin(), contigs.end(), contig(shards[later])) == contigs.end()) --later;
  const std::string wholeText =
      "whole file " + whole + " (records on " +
      (contigs.size() == 1 ? "contig " + contigs.front() : "contigs " + contigs.front() + " to " + contigs.back()) + ")";
  auto piece = [&](size_t k) { return "partial file " + parts[k] + " (shard " + shards[k] + ")"; };
  const std::string twice = ": its records would be written twice; merge the pieces or the whole file, not both\n";
  const std::string error = "Error: " + algo + ": ";
  return {
      {"the first piece beside the whole file", {parts.front(), whole},
       error + piece(0) + " and " + wholeText + " both cover contig " + contig(shards.front()) + twice},
      {"the whole file beside a later piece", {whole, parts[later]},
       error + wholeText + " and " + piece(later) + " both cover contig " + contig(shards[later]) + twice},
  };
}

// The refused sets of `parts` (at least three, in order), each with the error
// `algo` ends the merge with. shards: the shard each piece's header records,
// as the messages print it (merged, NO_COOR left out); before / after: the
// stretch left uncovered without the first / the last piece; whole: the
// file merged from the pieces, when the merge has a whole-file mode, given
// beside the first and the last piece.
inline std::vector<Case> refused(const std::string& algo, const std::vector<std::string>& parts,
                                 const std::vector<std::string>& shards, const std::string& before,
                                 const std::string& after, const std::string& whole = "") {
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
      {"a piece given twice", twice, follows(1, 1)},
  };
  if (!whole.empty())
    for (Case& c : beside_whole(algo, parts, shards, whole)) cases.push_back(std::move(c));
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
