#pragma once
// The in-memory records of the SV detection stages: the breakend (one
// clustered soft-clip junction of the evidence data file), the per-contig
// breakend table, the groups of duplicate breakends, the pair record that
// joins two breakends, and the map of called positions. The detection run
// owns all of them; other structures point into the table, which therefore
// never changes shape after loading.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "genome/locus.h"

using BASE_BIN_TYPE = uint64_t;
constexpr int BASE_PER_DATA = 32;

struct PointMtStruct {
  BASE_BIN_TYPE* seq = nullptr;  // clip then anchor, 2 bits a base, in the pool's words
  uint16_t lenAfter = 0;         // anchor bases
  uint16_t lenBefore = 0;        // clip bases; the junction lies at slot lenBefore
  uint64_t junctionKmer = 0;
  uint64_t tailKmer = 0;
  uint64_t headKmer = 0;
  uint32_t pos = 0;     // junction, 1-based
  uint32_t endPos = 0;  // end of the data line's record plus 1
  char side = 'L';
  uint8_t active = 1;
  int16_t group = -1;        // into the group table; -1 ungrouped
  int16_t kmerOffset = -1;   // slot of junctionKmer; -1 none
  int32_t support = 0;
  uint32_t mapqSum = 0;
  uint32_t depth = 0;

  uint32_t totalLength() const { return uint32_t(lenBefore) + lenAfter; }
  double meanMapq() const { return double(mapqSum) / support; }
};

using BreakendTable = std::map<std::string, std::vector<PointMtStruct>>;

// A breakend by its place in the table.
struct BreakendRef {
  std::string contig;
  int32_t index = 0;
};

// Breakends found to carry one junction; they share one active flag.
struct PMUGroup {
  char active = 1;
  std::vector<BreakendRef> members;
};

using GroupTable = std::vector<PMUGroup>;

// Active while its group's flag (or, ungrouped, its own) is set.
inline bool breakend_active(const PointMtStruct& b, const GroupTable& groups) {
  return b.group >= 0 ? groups[b.group].active != 0 : b.active != 0;
}
// Clears the flag that breakend_active reads.
inline void breakend_retire(PointMtStruct& b, GroupTable& groups) {
  if (b.group >= 0)
    groups[b.group].active = 0;
  else
    b.active = 0;
}

// Two breakends joined into one adjacency (or a breakend and its insertion
// partner). Positive offset: bases inserted between the junctions; zero or
// negative: bases both junctions share.
struct BNDIndex {
  std::string insSeq1;  // inserted bases oriented for bnd1
  std::string insSeq2;  // the same oriented for bnd2
  PointMtStruct* bnd1 = nullptr;
  PointMtStruct* bnd2 = nullptr;
  uint32_t contig1 = 0;
  uint32_t contig2 = 0;
  uint32_t pos1 = 0;
  int32_t pos2 = 0;
  int32_t offset = 0;
  uint32_t leftExt = 0;
  int32_t rightExt = 0;
  uint32_t pairCount1 = 0;  // read pairs of the case sample
  uint32_t pairCount2 = 0;  // of the other sample
};

// Per side ([0] 'L', [1] 'R'): contig -> junction position -> calls made there.
using CalledPositions = std::vector<std::map<std::string, std::map<unsigned, unsigned>>>;
