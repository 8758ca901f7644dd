/*
 * Turns copy-count histograms into the text of the repeat model. Histograms are first summed over
 * the units of a family, then a range of bins around the reference count is sought in each sum,
 * and a histogram without such a range yields no line. The range comes before the fit because the
 * starting caps, the target distribution and the written values all depend on it. The fit runs
 * once on the family's canonical unit, and its result is written for every member.
 */
#include "algo/hifihp/repeat_model_fit.h"

#include <cmath>

#include "algo/hifihp/repeat_key.h"
#include "algo/repeat/repeat_fit.h"

namespace {
// A bin with fewer reads ends the range on its side.
constexpr uint32_t kMinBinReads = 10;
}  // namespace

void write_repeat_model_detail(FILE* out, const RepeatModelStats& stats) {
  for (const auto& [key, counters] : stats) {
    std::fprintf(out, "%s\t%d", repeat_key_unit(key).c_str(), int(repeat_key_count(key)));
    char sep = '\t';
    for (size_t k = 0; k < counters.size(); ++k) {
      if (!counters[k]) continue;
      std::fprintf(out, "%c%d:%u", sep, int(k), counters[k]);
      sep = ',';
    }
    std::fputc('\n', out);
  }
}

RepeatFamilies repeat_families(const RepeatModelStats& stats) {
  RepeatFamilies f;
  std::map<uint32_t, std::string> familyOf;
  for (const auto& entry : stats) {
    const uint32_t code = repeat_key_unit_code(entry.first);
    if (familyOf.count(code)) continue;
    std::set<std::string> group = repeat_unit_class(repeat_key_unit(entry.first));
    const std::string name = *group.begin();
    // Every member is entered under its count-free key, so a later unit of the same class is found
    // above and does not build the class again.
    for (const std::string& m : group)
      if (std::optional<uint32_t> k = repeatKey(m, 0)) familyOf[*k] = name;
    f.members[name] = std::move(group);
  }
  for (const auto& [key, counters] : stats) {
    std::vector<uint32_t>& h = f.histograms[familyOf[repeat_key_unit_code(key)]][repeat_key_count(key)];
    // The first key sets the histogram's size; entries of a later, longer vector beyond it are
    // dropped.
    if (h.empty()) h.assign(counters.size(), 0);
    for (size_t k = 0; k < counters.size() && k < h.size(); ++k) h[k] += counters[k];
  }
  return f;
}

std::optional<RepeatRange> repeat_fit_range(const std::vector<uint32_t>& h, uint32_t c, double minDecay,
                                            int32_t minGroupCount) {
  const size_t n = h.size();
  // Bin c + 1 must exist, since the starting caps read both neighbours of c.
  if (n < 2 || c >= n - 1) return std::nullopt;
  RepeatRange r{c, c, h[c]};
  // With h = 5, 40, 300, 90, 70, c = 2 and a decay of 1.5, this side takes 40 and stops at 5,
  // which is under 10 reads. The other side takes 90 and stops at 70, as 105 exceeds 90. The range
  // is 1 to 3 with t = 430.
  for (size_t k = c; k-- > 0;) {
    if (h[k] < kMinBinReads || double(h[k]) * minDecay > double(h[k + 1])) break;
    r.t += h[k];
    r.lo = uint32_t(k);
  }
  for (size_t k = size_t(c) + 1; k < n; ++k) {
    if (h[k] < kMinBinReads || double(h[k]) * minDecay > double(h[k - 1])) break;
    r.t += h[k];
    r.hi = uint32_t(k);
  }
  // Requiring lo below c also turns away c = 0, which keeps the later read of h[c - 1] within the
  // vector.
  if (r.t < uint64_t(std::max(minGroupCount, 0)) || r.lo >= c || r.hi <= c) return std::nullopt;
  return r;
}

void repeat_start_caps(int L, const std::vector<uint32_t>& h, uint32_t c, const RepeatRange& range, int& ins,
                       int& del) {
  const GapQualStart start = start_gap_quals(L, int(c), range.t, h[c + 1], h[c - 1]);
  ins = start.insQ;
  del = start.delQ;
}

std::vector<double> repeat_target(const std::vector<uint32_t>& h, const RepeatRange& range) {
  std::vector<double> target;
  // The shares sum to 1 because t counts just the bins of the range.
  for (uint32_t k = range.lo; k <= range.hi; ++k) target.push_back(double(h[k]) / double(range.t));
  return target;
}

RepeatModelLine fit_repeat_line(const std::string& unit, const std::vector<uint32_t>& h, uint32_t c,
                                const RepeatRange& range) {
  RepeatModelLine line{c, range, 0, 0};
  repeat_start_caps(int(unit.size()), h, c, range, line.ins, line.del);
  RepeatStat::SimReadSet sims(unit, int(c), int(range.lo), int(range.hi));
  // Entry 0 of the target is the share at range.lo, the same lower bound the simulated reads were
  // set up with.
  sims.fitGapQuals(line.ins, line.del, repeat_target(h, range));
  return line;
}

void write_repeat_model_line(FILE* out, const std::string& member, const std::vector<uint32_t>& h,
                             const RepeatModelLine& line) {
  std::fprintf(out, "%s\t%d\t%d\t%d", member.c_str(), int(line.c), line.ins, line.del);
  char sep = '\t';
  for (uint32_t k = line.range.lo; k <= line.range.hi; ++k) {
    // A share of 0.1 is written as 10.000000; loadRepeatModel multiplies by -0.1 to get the log10
    // value back.
    std::fprintf(out, "%c%d:%f", sep, int(k), -10 * std::log10(double(h[k]) / double(line.range.t)));
    sep = ',';
  }
  std::fputc('\n', out);
}

// Applies the same range test as write_repeat_model but runs no simulation. Both need the same
// thresholds for their answers to agree.
bool repeat_model_has_lines(const RepeatModelStats& stats, double minDecay, int32_t minGroupCount) {
  for (const auto& [unit, byCount] : repeat_families(stats).histograms)
    for (const auto& [c, h] : byCount)
      if (repeat_fit_range(h, c, minDecay, minGroupCount)) return true;
  return false;
}

void write_repeat_model(FILE* out, const RepeatModelStats& stats, double minDecay, int32_t minGroupCount) {
  const RepeatFamilies families = repeat_families(stats);
  for (const auto& [unit, byCount] : families.histograms) {
    for (const auto& [c, h] : byCount) {
      const std::optional<RepeatRange> range = repeat_fit_range(h, c, minDecay, minGroupCount);
      if (!range) continue;
      const RepeatModelLine line = fit_repeat_line(unit, h, c, *range);
      for (const std::string& member : families.members.at(unit)) write_repeat_model_line(out, member, h, line);
    }
  }
}
