#pragma once
// The repeat model that RepeatModel writes at the end of its run: repeat
// units pooled into families (a unit's rotations and those of its reverse
// complement), and for every family and reference count with enough clean
// evidence the insertion and deletion quality caps of the pair-HMM and the
// observed distribution of copy counts around the reference count. The caps
// start from a closed form and are refined by simulating reads until no
// step of one quality unit brings the simulated distribution closer.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "algo/hifihp/repeat_evidence.h"

// The detail file: per key, in key order, the unit, TAB, the count, and
// the nonzero counters as k:n (TAB before the first, commas between).
void write_repeat_model_detail(FILE* out, const RepeatModelStats& stats);

// Families of the units in the statistics: canonical unit (the smallest
// member) -> members, and family -> reference count -> the summed
// histogram of its keys.
struct RepeatFamilies {
  std::map<std::string, std::set<std::string>> members;
  std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>> histograms;
};
RepeatFamilies repeat_families(const RepeatModelStats& stats);

// The counts around c that a histogram fits: [lo, hi] each side taken while
// a bin holds 10 reads or more and falls by min_decay from its neighbour
// nearer c, and t the reads in that range.
struct RepeatRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint64_t t = 0;
};
// None unless the range reaches at least one count below and above c with
// t >= min_group_count.
std::optional<RepeatRange> repeat_fit_range(const std::vector<uint32_t>& h, uint32_t c, double minDecay,
                                            int32_t minGroupCount);

// One fitted count of a family: its range and both quality caps.
struct RepeatModelLine {
  uint32_t c = 0;
  RepeatRange range;
  int ins = 0;
  int del = 0;
};
// Closed-form caps of unit length L at count c over a range, clamped to
// 10..254 (the search's start).
void repeat_start_caps(int L, const std::vector<uint32_t>& h, uint32_t c, const RepeatRange& range, int& ins,
                       int& del);
// The closed-form caps refined by the simulated-read search.
RepeatModelLine fit_repeat_line(const std::string& unit, const std::vector<uint32_t>& h, uint32_t c,
                                const RepeatRange& range);
// The observed distribution over lo..hi that the search matches.
std::vector<double> repeat_target(const std::vector<uint32_t>& h, const RepeatRange& range);

// One model line: member unit, c, the caps, then k:-10 log10(h[k] / t) for
// k from lo to hi.
void write_repeat_model_line(FILE* out, const std::string& member, const std::vector<uint32_t>& h,
                             const RepeatModelLine& line);

// Whether the statistics give the model at least one line (a family and
// count whose range fits), so that a model is never written empty.
bool repeat_model_has_lines(const RepeatModelStats& stats, double minDecay, int32_t minGroupCount);

// The whole model: families by canonical unit, counts ascending, members in
// byte order.
void write_repeat_model(FILE* out, const RepeatModelStats& stats, double minDecay, int32_t minGroupCount);
