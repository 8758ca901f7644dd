#pragma once
// The gap-quality table of RepeatStat: repeat units are pooled into classes
// (equal up to rotation and reverse complement), and for every class and
// copy count with enough evidence the insertion and deletion gap-open
// qualities are fitted under which the likelihood model, scoring reads that
// carry the repeat with fewer or more copies, predicts the length changes
// the reads showed.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/repeat/repeat_stat.h"
#include "align/pairhmm/pairhmm.h"
#include "reads/read.h"
#include "reads/read_clip.h"

// The unit reversed and complemented (A<->T, C<->G; other bytes kept).
std::string repeat_unit_revcomp(const std::string& unit);

// The unit, its rotations, its reverse complement and that one's rotations,
// in byte order; the first member names the class.
std::set<std::string> repeat_unit_class(const std::string& unit);

// The closed-form starting point of the fit for a row of unit length L,
// copy count n, N observations, I1 one-unit insertions and D1 one-unit
// deletions: per-copy insertion and deletion rates, and the qualities they
// give, clamped to 10..254.
struct GapQualStart {
  double ins_rate = 0;
  double del_rate = 0;
  int iterations = 0;
  int insQ = 0;
  int delQ = 0;
};
GapQualStart start_gap_quals(int unitLength, int count, uint64_t total, uint64_t ins1, uint64_t del1);

// A row of a class table that gets a fit: its copy count and its counts,
// into which a sparse row (under 10000 observations) has taken every later
// row of the class.
struct RepeatFitRow {
  int count = 0;
  RepeatStat::Counts row;
};
std::vector<RepeatFitRow> repeat_rows_to_fit(const std::vector<RepeatStat::Counts>& rows);

// A row's 15 length fractions: deletions of 7+ down to 1 unit, the
// reference length, insertions of 1 up to 7+ units.
std::vector<double> observed_lengths(const RepeatStat::Counts& row);

// The fits of one class table, in increasing copy count.
std::vector<RepeatStat::GapQualFit> fit_repeat_class(const std::string& unit,
                                                     const std::vector<RepeatStat::Counts>& rows);

// Writes the gap-quality table of a statistics table: one line per member
// unit of every class and fitted copy count, classes in byte order of their
// names, members in byte order.
void write_gap_qual_table(FILE* out, const RepeatStat::StatMap& stats);

// A simulated read over bases and qualities its workspace holds; without
// BI/BD strings, so the model's default gap quality applies, capped.
class RepeatStat::SimRead : public Read {
 public:
  SimRead(const std::string& bases, const std::string& quals);
};

// The reads that carry the repeat with lo .. hi copies (none below 0)
// between two flanks that match nothing, scored against the one of `count`
// copies, the reference length.
class RepeatStat::SimReadSet {
 public:
  SimReadSet(const std::string& unit, int count, int lo, int hi);
  // count - h .. count + h copies.
  SimReadSet(const std::string& unit, int count, int halfWidth)
      : SimReadSet(unit, count, count - halfWidth, count + halfWidth) {}
  ~SimReadSet();
  SimReadSet(const SimReadSet&) = delete;
  SimReadSet& operator=(const SimReadSet&) = delete;

  // The predicted distribution of copy counts (index i: lo + i copies)
  // under the two quality caps; false, with out untouched, when either lies
  // outside 10..254.
  bool predictLengths(int ins, int del, std::vector<double>& out);
  // Squared distance of a prediction from observed, the reference length
  // left out.
  double lengthError(const std::vector<double>& predicted, const std::vector<double>& observed) const;
  // Hill climb from (ins, del) over the four neighbours to a point none of
  // them improves on.
  void fitGapQuals(int& ins, int& del, const std::vector<double>& observed);

  int halfWidth() const { return n_ - lo_; }

 private:
  PairHMM hmm_;
  std::string unit_;
  std::string quals_;
  int n_;
  int lo_;
  int hi_;
  std::vector<std::string> bases_;
  std::vector<Allele> haplotypes_;
  std::vector<std::unique_ptr<SimRead>> reads_;
  std::vector<ReadClip> clips_;
  std::vector<double> scratch_;
};
