#pragma once
// Windows around paired junctions for the read-pair stage: for every pair
// of still-active breakends a window around the first junction that
// carries the window around the second, so that a read pair can be asked
// whether one read lies in the first and its mate in the second. Windows
// are grouped by row (0: the breakends face opposite ways, 1: the same
// way, 2: insertion candidates), column (the first breakend's side, L 0,
// R 1), contig index and lower bound. Without read-pair evidence the same
// walk resolves each pair at once into records instead.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/sv_records.h"

class FAHandle;

// One window; its lower bound is its key in the group map.
struct RPRangeStruct {
  uint32_t UpBound = 0;      // exclusive
  uint32_t mateLoBound = 0;  // the other junction's window
  uint32_t mateUpBound = 0;  // exclusive
  const BNDIndex* bnd = nullptr;
};

// LoBound -> windows in the order they were added.
using WindowMap = std::map<unsigned, std::vector<RPRangeStruct>>;
// [row][column] contig index -> windows.
using IntervalGroups = std::vector<std::vector<std::map<unsigned, WindowMap>>>;
IntervalGroups emptyIntervalGroups();

// [LoBound, UpBound) of a junction at pos: L reaches 21 bases left and 498
// right, R extraReach + 501 left and 18 right, clipped at 0.
std::pair<uint32_t, uint32_t> junctionWindow(char side, uint32_t pos, int extraReach);
// The window of an insertion candidate's junction at pos1: R reaches one
// base less to the left and one more to the right.
std::pair<uint32_t, uint32_t> insertionWindow(char side, uint32_t pos1, int extraReach);

// The second stage's pairs: windows when mode is set (breakends stay
// active), else each pair retired, scored (no read pairs, no nearby call)
// and written as two bnd_ lines. maxSpan becomes the widest window.
IntervalGroups GenerateIntervalsFromConnectedBNDs(const BreakendPairMap& pairs, GroupTable& groups, int mode,
                                                  int extraReach, bool markCalls, int resolveMode,
                                                  const QualScore& qualScore, double markScore,
                                                  CalledPositions& calledPositions, SvVcfOut& out,
                                                  FAHandle* reference, double passScore, Locus& maxSpan,
                                                  const std::vector<const Contig*>& contigs, uint32_t& counter);
// The insertion candidates: both windows into row 2 when mode is set, else
// each resolved as an ins_ record (no read pairs, full extension credit).
void GenerateIntervalsFromConnectedBNDs(InsertionMap& pairs, int mode, SvVcfOut& out, GroupTable& groups,
                                        CalledPositions& calledPositions, bool markCalls, IntervalGroups& intervals,
                                        const QualScore& qualScore, double passScore, int32_t& counter,
                                        int extraReach, double markScore, FAHandle* reference, Locus& maxSpan);

// Part of one contig's LoBound map, per row and column.
struct WindowSlice {
  bool present = false;
  WindowMap::const_iterator first, last;
};
using WindowSlices = std::array<std::array<WindowSlice, 2>, 3>;
// [row][column] LoBound -> window number -> two counters.
using WindowCounts = std::vector<std::vector<std::map<unsigned, std::map<unsigned, std::array<uint32_t, 2>>>>>;

// Counts a read at pos whose mate lies at matePos of mateContig against
// the windows of slice (row, col) that hold pos: every such window in row
// 2, elsewhere only those whose partner window holds the mate.
void CountPairInRanges(const WindowSlices& slices, const std::string& mateContig, unsigned pos, unsigned row,
                       bool second, unsigned col, unsigned matePos, WindowCounts& counts,
                       const std::vector<const Contig*>& contigNames);
