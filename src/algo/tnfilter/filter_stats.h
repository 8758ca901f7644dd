#pragma once
// Expected counts of true and false calls summed while the filtered
// records are written, the statistics file written at the end of the run,
// and the reader of the caller's statistics file (where "callable" comes
// from).
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/tnfilter/tn_filter.h"

struct FilterStats {
  int32_t passCount = 0;       // ALT alleles that passed
  double truePositives = 0;    // sum of (1 - combined) over passing alleles
  double falsePositives = 0;   // sum of combined over passing alleles
  double falseNegatives = 0;   // sum of (1 - combined) over failing alleles
  // Filter name -> (false positives, false negatives): what a filter let
  // through among the passing alleles, and the real variants it flagged.
  std::map<std::string, std::pair<double, double>> perFilter;

  // One record; t is the clamped threshold. An allele whose combined value
  // equals t passes, while a filter value equal to t counts as flagging.
  void add(const RecordFilterProbs& probs, const std::vector<double>& combined, double t);
  void merge(const FilterStats& other);
  // The fdr and sensitivity lines and the per-filter table.
  void write(FILE* out) const;
};

// Writes the statistics file: `metadata` (the clustering model's lines), the
// selected threshold, then FilterStats::write. A file that cannot be
// opened is InvalidArgument "OWNER: cannot open file PATH, REASON"; one that
// cannot be written or closed completely is a RuntimeError, so that a full
// disk never leaves a truncated file behind a successful run.
void writeFilterStatistics(const std::string& owner, const std::string& path, const std::string& metadata,
                           double threshold, const FilterStats& stats);

// The caller's statistics file: a header line, then "NAME<tab>VALUE" lines
// of any length; the first occurrence of a name wins and lines without a
// tab are skipped. A file that cannot be opened is InvalidArgument
// "OWNER: cannot open file PATH, REASON". `lines`, when given, receives
// each name's line number.
std::map<std::string, std::string> readInputStats(const std::string& owner, const std::string& path,
                                                  std::map<std::string, size_t>* lines = nullptr);
