#pragma once
// Position indexes of read-pair records: every record filed under the
// positions of its ends (SortPairEnds), the same after dropping named
// records and pairs whose ends do not point at each other (FilterPairEnds),
// and a lighter index keyed by one end's position (IndexPairEndsByPos).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One aligned end of a read pair.
struct PairEnd {
  uint16_t contig = 0;
  uint32_t pos = 0;
  int32_t info = 0;      // a per-end value that filtering copies to the mate
  uint32_t matePos = 0;  // the mate's position as this end's alignment records it
  int32_t mateInfo = 0;  // the mate's info, set by FilterPairEnds
};

// Pair modes: both ends aligned inward, both outward, or one end only.
enum PairMode : unsigned { kPairAI = 0, kPairAO = 1, kPairH = 2 };

// One read pair. AI and AO records have exactly two ends, H records one; a
// null end is a missing one.
struct PairEndRecord {
  using Ends = std::vector<std::unique_ptr<PairEnd>>;
  Ends ends;
  int sample = 0;  // 0 or 1
  int slot = 0;    // 0 or 1: the index slot of AO and H records
  unsigned mode = kPairAI;
  bool skip = false;  // IndexPairEndsByPos passes over it
};

// Keyed by read name.
using PairEndRecords = std::map<std::string, PairEndRecord>;

// [sample][mode][slot]: first end's contig -> its pos -> second end's contig
// -> its pos -> the records' end lists (H records under (65535, 0)).
using PairEndMap =
    std::map<uint16_t, std::map<uint32_t, std::map<uint16_t, std::map<uint32_t, std::vector<const PairEndRecord::Ends*>>>>>;
using PairEndIndex = std::array<std::array<std::array<PairEndMap, 2>, 3>, 2>;

// [sample][mode][slot]: an end's contig -> its pos -> the records.
using PairEndPosMap = std::map<uint16_t, std::map<uint32_t, std::vector<const PairEndRecord*>>>;
using PairEndPosIndex = std::array<std::array<std::array<PairEndPosMap, 2>, 3>, 2>;

// Rebuilds `index` from every record of the right shape, reachable from
// either end; wrong shapes are reported on standard error when verbose.
void SortPairEnds(const PairEndRecords& records, PairEndIndex& index, bool verbose);
// Removes the records named in removeNames (left empty), then every record
// of the wrong shape and every pair whose ends are not mates, copies each
// end's info to its mate's mateInfo, and rebuilds `index` from the rest.
void FilterPairEnds(PairEndRecords& records, std::vector<std::string>& removeNames, PairEndIndex& index,
                    bool verbose);
// Rebuilds `index` with every end of every record not marked skip, the end
// number as the slot of AI records; records of the wrong shape are left out
// (reported when verbose).
void IndexPairEndsByPos(const PairEndRecords& records, PairEndPosIndex& index, bool verbose = false);
