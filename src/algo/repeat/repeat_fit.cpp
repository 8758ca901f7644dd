/*
 * Turns the counted length changes of repeats into gap-open qualities. write_gap_qual_table sums
 * the rows of units that share a class, fit_repeat_class picks the rows with enough evidence, and
 * each of those gets a closed-form first guess that a hill climb refines. The climb compares the
 * observed length fractions with those a PairHMM predicts for a SimReadSet, whose reads and
 * haplotype point into strings the set owns. Both lists of fractions must run in the same order,
 * fifteen entries centred on the reference length.
 */
#include "algo/repeat/repeat_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

// clamp_qual and predictLengths share these bounds, so a clamped starting pair is one the climb
// can evaluate.
constexpr int kMinQual = 10;
constexpr int kMaxQual = 254;
// A row with fewer observations takes in every later row of its class.
constexpr uint64_t kPoolBelow = 10000;
// Longer repeats are left unfitted.
constexpr int kMaxFittedCount = 20;
// Fewest one-unit insertions and deletions a row needs for a fit.
constexpr uint64_t kMinOneUnitChanges = 10;
// Seven copies either way make 15 lengths, one for each entry of observed_lengths; the two must
// change together.
constexpr int kHalfWidth = 7;
// Flanks that match no base, so that every alignment of a simulated read is
// anchored on both sides of its repeat.
const char kLeftFlank[] = "012345";
const char kRightFlank[] = "543210";
// Length of either flank without its terminator. The quality string is sized from it, so it has to
// follow the flanks.
constexpr int kFlank = 6;
constexpr char kSimQual = 40;

int clamp_qual(double q) {
  // The negated test also catches NaN, which fails every ordered comparison.
  if (!(q >= kMinQual)) return kMinQual;  // also a rate the estimate could not bound
  if (q > kMaxQual) return kMaxQual;
  return static_cast<int>(std::round(q));
}

}  // namespace

std::string repeat_unit_revcomp(const std::string& unit) {
  std::string out(unit.rbegin(), unit.rend());
  for (char& c : out) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      case 'T': c = 'A'; break;
      default: break;
    }
  }
  return out;
}

// AC gives AC, CA, GT and TG, and the class is named AC. The set drops duplicates: AT is its own
// reverse complement, which leaves AT and TA.
std::set<std::string> repeat_unit_class(const std::string& unit) {
  std::set<std::string> members;
  for (const std::string& u : {unit, repeat_unit_revcomp(unit)}) {
    members.insert(u);
    for (size_t p = 1; p < u.size(); ++p) members.insert(u.substr(p) + u.substr(0, p));
  }
  return members;
}

// Fixed-point iteration: each pass divides the counts by the opportunities M, reduced by the
// chance that the other count - 1 copies stayed unchanged under the previous rates. With unit
// length 1, 5 copies, 10000 observations and 50 insertions, M is 50000 and the first pass gives a
// rate of 0.001.
GapQualStart start_gap_quals(int unitLength, int count, uint64_t total, uint64_t ins1, uint64_t del1) {
  GapQualStart out;
  const double q = std::pow(0.1, unitLength);
  const double M = double(uint64_t(unitLength) * uint64_t(count) * total);
  const double k = count - 1;
  double a = 0, d = 0;
  for (int it = 1; it <= 100; ++it) {
    const double a2 = double(ins1) / (M * std::pow(1 - a - d - q * a, k));
    const double d2 = double(del1) / (M * std::pow(1 - a - d - q * d, k));
    // Settled means both rates moved by less than a thousandth of themselves. The test is strict,
    // so a zero count never settles and runs all 100 passes.
    const bool settled = std::fabs(a2 - a) < 0.001 * a2 && std::fabs(d2 - d) < 0.001 * d2;
    a = a2;
    d = d2;
    out.iterations = it;
    if (settled) break;
  }
  out.ins_rate = a;
  out.del_rate = d;
  // Scales the per-copy rate by unit length before the conversion to a quality: about 1.11 for one
  // base, 11.1 for two.
  const double f = (1.0 / 9.0) / q;
  out.insQ = clamp_qual(-10 * std::log10(a * f));
  out.delQ = clamp_qual(-10 * std::log10(d * f));
  return out;
}

// Rows of 12000, 8000 and 3000 observations give two candidates: the first alone, and the second
// with the third added, 11000 in all, under the second row's copy count. The walk ends at the
// first sparse row because that one has used up the rest, rows past the fitted limit included.
std::vector<RepeatFitRow> repeat_rows_to_fit(const std::vector<RepeatStat::Counts>& rows) {
  std::vector<RepeatFitRow> out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].c[1] == 0) continue;
    const int n = int(r + 1);
    if (n > kMaxFittedCount) break;
    RepeatFitRow fit{n, rows[r]};
    const bool last = fit.row.total() < kPoolBelow;
    if (last)
      for (size_t later = r + 1; later < rows.size(); ++later)
        for (int i = 1; i < 16; ++i) fit.row.c[i] += rows[later].c[i];
    // Tested after pooling, so later rows can lift a sparse row over the threshold. A dense row
    // that fails is left out and the walk goes on.
    if (fit.row.c[2] >= kMinOneUnitChanges && fit.row.c[9] >= kMinOneUnitChanges) out.push_back(fit);
    if (last) break;
  }
  return out;
}

std::vector<double> observed_lengths(const RepeatStat::Counts& row) {
  // Entry i is the counter for a change of i - 7 units, so entry 7 is c[1], the reference length.
  static const int kOrder[15] = {15, 14, 13, 12, 11, 10, 9, 1, 2, 3, 4, 5, 6, 7, 8};
  const double n = double(row.total());
  std::vector<double> out(15);
  for (int i = 0; i < 15; ++i) out[size_t(i)] = n > 0 ? double(row.c[kOrder[i]]) / n : 0;
  return out;
}

std::vector<RepeatStat::GapQualFit> fit_repeat_class(const std::string& unit,
                                                     const std::vector<RepeatStat::Counts>& rows) {
  std::vector<RepeatStat::GapQualFit> fits;
  for (const RepeatFitRow& r : repeat_rows_to_fit(rows)) {
    const GapQualStart start = start_gap_quals(int(unit.size()), r.count, r.row.total(), r.row.c[2], r.row.c[9]);
    int ins = start.insQ, del = start.delQ;
    RepeatStat::SimReadSet set(unit, r.count, kHalfWidth);
    set.fitGapQuals(ins, del, observed_lengths(r.row));
    // The deletion quality goes first here, while the table line prints the insertion quality
    // first.
    fits.push_back({del, ins, r.count});
  }
  return fits;
}

void write_gap_qual_table(FILE* out, const RepeatStat::StatMap& stats) {
  // Maps each unit to its class name, and each name to its members. A unit already mapped by an
  // earlier member is skipped.
  std::map<std::string, std::string> canonical;
  std::map<std::string, std::set<std::string>> members;
  for (const auto& entry : stats) {
    if (canonical.count(entry.first)) continue;
    std::set<std::string> group = repeat_unit_class(entry.first);
    const std::string name = *group.begin();
    for (const std::string& m : group) canonical[m] = name;
    members[name] = std::move(group);
  }
  std::map<std::string, std::vector<RepeatStat::Counts>> tables;
  for (const auto& [unit, rows] : stats) {
    // AC and GT counts at the same copy count end up in one row; the table grows to the longest
    // member's row count.
    std::vector<RepeatStat::Counts>& table = tables[canonical[unit]];
    if (table.size() < rows.size()) table.resize(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) table[r].add(rows[r]);
  }
  for (const auto& [name, table] : tables) {
    const std::vector<RepeatStat::GapQualFit> fits = fit_repeat_class(name, table);
    for (const std::string& m : members[name])
      for (const RepeatStat::GapQualFit& f : fits) std::fprintf(out, "%s\t%d\t%d\t%d\n", m.c_str(), f.count, f.insQ, f.delQ);
  }
}

// ---- simulated reads ----

RepeatStat::SimRead::SimRead(const std::string& b, const std::string& q) {
  // The read only borrows these bytes, so both strings must outlive it and stay where they are.
  bases = reinterpret_cast<const uint8_t*>(b.data());
  quals = reinterpret_cast<const uint8_t*>(q.data());
  len = static_cast<int32_t>(b.size());
  mapq = 254;
  pos = 0;
  end = static_cast<Locus>(b.size());
}

RepeatStat::SimReadSet::SimReadSet(const std::string& unit, int count, int lo, int hi)
    : hmm_(0), unit_(unit), n_(count), lo_(lo), hi_(hi) {
  const size_t L = unit.size();
  // Sized for the longest read; the shorter ones use a prefix of it.
  quals_.assign(L * size_t(hi) + 2 * kFlank, kSimQual);
  // Copy counts below zero have no read. For count 3 and half width 7, lo is -4 and the reads
  // carry 0 to 10 copies, 11 in all.
  for (int c = std::max(lo, 0); c <= hi; ++c) {
    std::string b = kLeftFlank;
    for (int i = 0; i < c; ++i) b += unit;
    b += kRightFlank;
    bases_.push_back(std::move(b));
  }
  // The strings are in place now: the reads and the haplotype point into them.
  for (const std::string& b : bases_) {
    reads_.push_back(std::make_unique<SimRead>(b, quals_));
    ReadClip clip;
    clip.read = reads_.back().get();
    clip.soff = 0;
    clip.eoff = static_cast<int32_t>(b.size());
    clip.sloc = 0;
    clip.eloc = static_cast<Locus>(b.size());
    clips_.push_back(clip);
  }
  // The first read has max(lo, 0) copies, hence the shift: index 7 for count 10 with lo 3, index 3
  // for count 3 with lo -4.
  const std::string& ref = bases_[size_t(count - std::max(lo, 0))];
  haplotypes_.emplace_back(ref.data(), static_cast<int32_t>(ref.size()), 0);
}

RepeatStat::SimReadSet::~SimReadSet() = default;

bool RepeatStat::SimReadSet::predictLengths(int ins, int del, std::vector<double>& out) {
  if (ins < kMinQual || ins > kMaxQual || del < kMinQual || del > kMaxQual) return false;
  hmm_.setParams({{"insQualCap", ins}, {"delQualCap", del}, {"filterPoorlyModeledRead", 0}});
  const size_t width = size_t(hi_ - lo_ + 1), R = reads_.size();
  // Lengths without a read keep minus infinity, which becomes probability 0. With 11 reads for 15
  // lengths the scores start at index 4.
  out.assign(width, -std::numeric_limits<double>::infinity());
  hmm_.computeLikelihoods(clips_, haplotypes_, out.data() + (width - R), 0, unsigned(R), 0);
  double sum = 0;
  // Back from log10, then divided by the sum so that the entries add up to 1.
  for (double& x : out) sum += (x = std::pow(10.0, x));
  for (double& x : out) x /= sum;
  return true;
}

double RepeatStat::SimReadSet::lengthError(const std::vector<double>& predicted,
                                           const std::vector<double>& observed) const {
  double e = 0;
  for (size_t i = 0; i < predicted.size() && i < observed.size(); ++i) {
    if (int(i) == n_ - lo_) continue;
    const double diff = predicted[i] - observed[i];
    e += diff * diff;
  }
  return e;
}

// Takes the best of the four neighbours each round. The error must fall strictly and the grid of
// qualities is finite, so the loop ends; on a tie the earlier move wins. A start outside the
// bounds is left unchanged.
void RepeatStat::SimReadSet::fitGapQuals(int& ins, int& del, const std::vector<double>& observed) {
  if (!predictLengths(ins, del, scratch_)) return;
  double best = lengthError(scratch_, observed);
  for (;;) {
    const int moves[4][2] = {{ins - 1, del}, {ins + 1, del}, {ins, del - 1}, {ins, del + 1}};
    int chosen = -1;
    double chosenError = best;
    for (int m = 0; m < 4; ++m) {
      // Neighbours past a bound are refused here, which keeps the climb inside the grid. scratch_
      // is overwritten by each trial, so only the error is carried along.
      if (!predictLengths(moves[m][0], moves[m][1], scratch_)) continue;
      const double e = lengthError(scratch_, observed);
      if (e < chosenError) {
        chosenError = e;
        chosen = m;
      }
    }
    if (chosen < 0) return;
    ins = moves[chosen][0];
    del = moves[chosen][1];
    best = chosenError;
  }
}
