#pragma once
// What the duplicate-marking steps share: the per-library counters and the
// optical-duplicate histogram, the option block the steps read, the mate
// fixes of one step and the rule by which a step owns a read.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "genome/locus.h"
#include "reads/read.h"

// The fifteen counters of a library, in slot order.
enum LibrarySlot : int {
  kChimericPaired = 0,
  kDuped,
  kDupedChimericPaired,
  kDupedPaired,
  kDupedUnpaired,
  kIsizeErrors,
  kOpticalDup,
  kPaired,
  kReads,
  kRErrors,
  kSecondarySupplementary,
  kUErrors,
  kUnmapped,
  kUnpaired,
  kQcfail,
  kLibrarySlots
};

// The slot names, as the report and the partial metrics files print them.
extern const char* const kLibrarySlotNames[kLibrarySlots];
// The slot of a name, or -1.
int library_slot_of(const char* name);

using LibraryCounters = std::array<uint64_t, kLibrarySlots>;

struct Histogram {
  std::vector<int32_t> bins;
  double binsize = 1.0;
  double min = 1.0;
  double max = 2147483647.0;
  double maxSeen = 1.0;

  void add(double v);
  Histogram& operator+=(const Histogram& other);
  void reset() {
    bins.clear();
    maxSeen = min;
  }
};

struct DedupParams {
  int32_t pair_start_dist_thr = 600;
  int32_t readbehind = 0;
  int32_t readahead = 0;
  int32_t clip = 1;
  int32_t output_dup_read_name = 0;
};

struct MateFix {
  int32_t flags;
  int32_t isize;
};
using FixMap = std::map<const Read*, MateFix>;

// Paired with the mate mapped.
inline bool flag_paired_mate_mapped(uint16_t f) { return (f & 0x1) && !(f & 0x8); }

// A calc step [begin, end) owns the reads that start in [lower, end) and
// end after begin.
inline bool owned_read(const Read& r, Locus lower, Locus begin, Locus end) {
  return r.pos >= lower && r.pos < end && r.end > begin;
}

// The tid and mate tid are both set and differ.
inline bool read_chimeric(const Read& r) { return r.tid >= 0 && r.mtid >= 0 && r.tid != r.mtid; }
