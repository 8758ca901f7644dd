/*
 * Walks the paired breakends and, depending on mode, either files windows around their junctions
 * or resolves each pair into records at once. The walk over connected pairs starts a fresh group
 * table and zeroes maxSpan, while the insertion walk adds to both, so the insertions have to come
 * second. Windows keep pointers to the pairs, and counting follows them to the mate's contig, so
 * the pair lists must outlive the windows and must not be moved in memory.
 */
#include "algo/sv/interval_groups.h"

#include <algorithm>

#include "algo/sv/bnd_resolve.h"
#include "base/exception.h"

namespace {

// Reports a window whose bounds crossed, which the bounds above rule out
// for positions below 2^32 - 500.
void requireOrdered(uint32_t lo, uint32_t up, const char* what) {
  if (up < lo) throw RuntimeError(std::string("algo/sv/interval_groups: assertion failed: ") + what);
}

// The extension term of an insertion resolved without read-pair evidence:
// ramp 4 sees 2,147,483,647 / 10.
constexpr double kFullExtension = 214748364.0;

}  // namespace

IntervalGroups emptyIntervalGroups() {
  // The walks and the counting index [row][column] without growing anything, so all three rows and
  // both columns exist even when no window is filed.
  return IntervalGroups(3, std::vector<std::map<unsigned, WindowMap>>(2));
}

// With extraReach 0 and pos 1000, L gives [979, 1499) and R gives [499, 1019), both 520 wide;
// extraReach widens only the R window, and only to the left.
std::pair<uint32_t, uint32_t> junctionWindow(char side, uint32_t pos, int extraReach) {
  // Positions are unsigned, so the test comes before the subtraction: pos 10 gets the lower bound
  // 0, where pos - 21 would wrap to a huge value.
  if (side == 'L') return {pos < 21 ? 0 : pos - 21, pos + 499};
  const uint32_t reach = static_cast<uint32_t>(extraReach) + 500;
  return {pos - 1 < reach ? 0 : pos - reach - 1, pos + 19};
}

std::pair<uint32_t, uint32_t> insertionWindow(char side, uint32_t pos1, int extraReach) {
  if (side == 'L') return junctionWindow(side, pos1, extraReach);
  const uint32_t reach = static_cast<uint32_t>(extraReach) + 500;
  // With extraReach 0 and pos1 1000 this is [500, 1020), where junctionWindow gives [499, 1019).
  return {pos1 < reach ? 0 : pos1 - reach, pos1 + 20};
}

IntervalGroups GenerateIntervalsFromConnectedBNDs(const BreakendPairMap& pairs, GroupTable& groups, int mode,
                                                  int extraReach, bool markCalls, int resolveMode,
                                                  const QualScore& qualScore, double markScore,
                                                  CalledPositions& calledPositions, SvVcfOut& out,
                                                  FAHandle* reference, double passScore, Locus& maxSpan,
                                                  const std::vector<const Contig*>& contigs, uint32_t& counter) {
  IntervalGroups result = emptyIntervalGroups();
  maxSpan = 0;
  for (const auto& [key, byIndex] : pairs)
    for (const auto& [index, list] : byIndex)
      for (const BNDIndex* p : list) {
        const PointMtStruct& b1 = *p->bnd1;
        const PointMtStruct& b2 = *p->bnd2;
        // Tested afresh for each pair: when records are written, a breakend retired by an earlier
        // pair drops every later pair that shares it, so the order of the walk decides which pair
        // wins.
        if (!breakend_active(b1, groups) || !breakend_active(b2, groups)) continue;
        if (mode != 0) {
          const auto [lo1, up1] = junctionWindow(b1.side, b1.pos, extraReach);
          const auto [lo2, up2] = junctionWindow(b2.side, b2.pos, extraReach);
          requireOrdered(lo1, up1, "UpBound1>=LoBound1");
          // L with R and R with L both compare equal and go to row 0; L with L and R with R go to
          // row 1.
          const int row = (b1.side == 'L') == (b2.side == 'R') ? 0 : 1;
          const int col = b1.side == 'L' ? 0 : 1;
          result[row][col][p->contig1][lo1].push_back({up1, lo2, up2, p});
          // Only the first window is a key in the map, so only its width counts here. A window
          // that holds a position has its lower bound less than or equal to that position and less
          // than maxSpan below it.
          maxSpan = std::max<Locus>(maxSpan, up1 - lo1);
          continue;
        }
        const double score = bndPairScore(*p, kSvFarAway, 0, p->contig1 == p->contig2, resolveMode, qualScore);
        writeResolvedPair(*p, score, groups, markScore, passScore, markCalls ? &calledPositions : nullptr, out,
                          reference, contigs[p->contig1]->name, contigs[p->contig2]->name, counter);
      }
  return result;
}

void GenerateIntervalsFromConnectedBNDs(InsertionMap& pairs, int mode, SvVcfOut& out, GroupTable& groups,
                                        CalledPositions& calledPositions, bool markCalls, IntervalGroups& intervals,
                                        const QualScore& qualScore, double passScore, int32_t& counter,
                                        int extraReach, double markScore, FAHandle* reference, Locus& maxSpan) {
  for (auto& [key, byIndex] : pairs)
    for (auto& [index, list] : byIndex)
      for (BNDIndex& p : list) {
        const PointMtStruct& b1 = *p.bnd1;
        const PointMtStruct& b2 = *p.bnd2;
        if (!breakend_active(b1, groups) || !breakend_active(b2, groups)) continue;
        if (mode != 0) {
          const auto [lo1, up1] = insertionWindow(b1.side, p.pos1, extraReach);
          const auto [lo2, up2] = insertionWindow(b2.side, p.pos1, extraReach);
          requireOrdered(lo1, up1, "UpBound1>=LoBound1");
          requireOrdered(lo2, up2, "UpBound2>=LoBound2");
          // Each junction is filed under its own side with the other as its mate, because row 2 is
          // counted without looking at the mate's position. Both go under contig1, and &p points
          // into the vector in pairs.
          intervals[2][b1.side == 'L' ? 0 : 1][p.contig1][lo1].push_back({up1, lo2, up2, &p});
          intervals[2][b2.side == 'L' ? 0 : 1][p.contig1][lo2].push_back({up2, lo1, up1, &p});
          maxSpan = std::max<Locus>({maxSpan, up1 - lo1, up2 - lo2});
          continue;
        }
        const double score = insertionPairScore(p, 0, 0, kFullExtension, kFullExtension, qualScore);
        writeResolvedInsertion(p, score, groups, markCalls, markScore, passScore, calledPositions, out, reference,
                               key, false, counter);
      }
}

void CountPairInRanges(const WindowSlices& slices, const std::string& mateContig, unsigned pos, unsigned row,
                       bool second, unsigned col, unsigned matePos, WindowCounts& counts,
                       const std::vector<const Contig*>& contigNames) {
  const WindowSlice& slice = slices[row][col];
  if (!slice.present) return;
  for (auto e = slice.first; e != slice.last; ++e) {
    if (e->first > pos) continue;
    for (size_t i = 0; i < e->second.size(); ++i) {
      const RPRangeStruct& w = e->second[i];
      if (pos >= w.UpBound) continue;
      // Reached when the mate lies on another contig or outside the half-open partner window; a
      // mate exactly at mateUpBound is already outside.
      if (row != 2 && (mateContig != contigNames[w.bnd->contig2]->name || matePos < w.mateLoBound ||
                       matePos >= w.mateUpBound))
        continue;
      // The window is identified by its lower bound and its place in that bound's list, so the
      // counts fit the windows only while those lists keep their order.
      counts[row][col][e->first][static_cast<unsigned>(i)][second ? 1 : 0] += 1;
    }
  }
}
