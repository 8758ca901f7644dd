#pragma once
// Building blocks of the read-pair stage: whether a read is a usable member
// of an abnormal pair that the mate file recorded, the pairing of the two
// ends of an insertion, the range queries over sorted positions, the
// support of breakends counted once per group, and the tab splitter of the
// mapper-output readers.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "vcf/vcf_cache.h"

class Read;

// Value of the filtered-read map; only a name's presence counts.
struct FILTEDREADFLAG {};
using FilteredReadMap = std::map<std::string, FILTEDREADFLAG>;
// The mate-file records of a sub-window by read name.
using MateRecordMap = std::map<std::string, std::vector<const VCFCache::Event*>>;

// The window a read must start in: [max(a, b), e).
struct PairWindow {
  Locus a = 0, b = 0, e = 0;
};
// What checkPairedRead tells about an accepted read.
struct PairedRead {
  std::string mateContig;
  int pairKind = 0;   // 0 opposite strands, 1 same strand, 2 mate unmapped
  int caseClass = 0;  // 1 when the read belongs to the case sample
  int dir = 0;        // 1 forward
  Locus position = 0, end = 0;
  int32_t matePos = 0, mateEnd = 0;
};
// The read's name when it is a usable pair member the mate file agrees
// with, else null.
const char* checkPairedRead(const Read& read, const PairWindow& window, const char* contig,
                            const FilteredReadMap& readFlags, const MateRecordMap& mates, int sampleIndex,
                            int minMapq, PairedRead& out);

// Pairs the insertion ends r and s (their bnd1) into an insertion record
// filed under its pos1. 1: stop scanning s for this r; 0: go on.
int pairInsertionEnds(const BNDIndex& r, const BNDIndex& s, uint32_t contigIndex, uint32_t maxDist,
                      uint32_t minCount, std::map<unsigned, std::vector<BNDIndex>>& insertions, bool flag);

// Some key in [max(p + 1, lo), min(hi, p + reach + 1)); first and last are
// the bounds of that range in the set.
bool hasKeyInRange(const std::set<unsigned>& keys, std::set<unsigned>::const_iterator& first,
                   std::set<unsigned>::const_iterator& last, int64_t p, int64_t lo, int64_t hi, int64_t reach);
using RangeTable = std::vector<std::vector<std::set<unsigned>>>;
// Some key of cell [row][column] in [max(p + 1, lo), min(hi, q + reach[row])).
bool hasEntryInRange(const RangeTable& table, int64_t p, int64_t q, int64_t lo, int64_t hi,
                     const std::vector<int64_t>& reach, size_t row, size_t column);

// Support summed once per group: an ungrouped breakend adds its own, a
// group adds every member's.
int groupSupport(const GroupTable& groups, const BreakendTable& table, const PointMtStruct& b);
int groupSupportSum(const GroupTable& groups, const BreakendTable& table,
                    const std::vector<const PointMtStruct*>& breakends);

// Cuts text in place at every separator and returns the start of every
// field, the last (even empty) one included.
std::vector<char*> splitFields(char* text, char separator);
