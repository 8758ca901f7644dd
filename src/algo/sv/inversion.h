#pragma once
// Inversions from the two junctions an inverted segment leaves on its
// contig, each seen as an opposite-side breakend pair a few bases apart or
// as one breakend. A combination whose clip texts agree becomes an INV
// record when both junctions are well mapped, else an IS or ID candidate
// for the realignment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/sv_call_state.h"

// The four breakends of a combination by role; absent ones are null.
struct InversionRoles {
  PointMtStruct* firstL = nullptr;
  PointMtStruct* firstR = nullptr;
  PointMtStruct* secondL = nullptr;
  PointMtStruct* secondR = nullptr;
};

// The two junction texts of an accepted combination: J1 across the left
// junction, J2 across the right one, each with its junction offset.
struct InversionJunctions {
  std::string j1, j2;
  int o1 = 0, o2 = 0;
};

// The texts of a contig's breakends in reference orientation, decoded on
// first use: the scan offers each breakend to many combinations.
class BreakendTexts {
 public:
  explicit BreakendTexts(const std::vector<PointMtStruct>& list) : list_(list), entries_(list.size()) {}
  // Empty texts for an absent (null) breakend.
  const std::string& anchor(const PointMtStruct* b) { return b ? entry(b).anchor : empty_; }
  const std::string& clip(const PointMtStruct* b) { return b ? entry(b).clip : empty_; }
  const std::string& clipReversed(const PointMtStruct* b) { return b ? entry(b).clipReversed : empty_; }
  // The whole text (anchor then clip for 'R', clip then anchor for 'L') and
  // its reverse complement.
  const std::string& full(const PointMtStruct* b) { return b ? entry(b).full : empty_; }
  const std::string& fullReversed(const PointMtStruct* b) { return b ? entry(b).fullReversed : empty_; }

 private:
  struct Entry {
    bool filled = false;
    std::string anchor, clip, clipReversed, full, fullReversed;
  };
  Entry& entry(const PointMtStruct* b);
  const std::vector<PointMtStruct>& list_;
  std::vector<Entry> entries_;
  const std::string empty_;
};

// Tries breakends i (with i + 1 unless singleFirst) and j (with j + 1
// unless singleSecond) of one contig as the two junctions of an inversion,
// each junction at most maxWidth wide. True when accepted: its breakends
// are retired and an INV record or a candidate may have been made.
bool pairInversion(std::vector<PointMtStruct>& list, size_t i, size_t j, const std::string& contig,
                   SvCallState& state, bool singleFirst, bool singleSecond, int32_t maxWidth,
                   BreakendTexts* texts = nullptr);

// The junction texts of a combination, or false when its clips disagree.
bool inversionJunctions(const InversionRoles& roles, int32_t g1, int32_t g2, bool singleFirst, bool singleSecond,
                        InversionJunctions& out, BreakendTexts& texts);

// Every contig in table order: pairs of narrow junctions (at most
// `gaptolinit` wide), then a single breakend before a junction, then a
// junction before a single breakend (those at most 10 wide).
void pairInversions(SvCallState& state, uint32_t gaptolinit);
