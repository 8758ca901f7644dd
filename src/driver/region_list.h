#pragma once
// The stretches of the genome a traversal covers: the interval array (one
// entry per contig, or per interval clipped to its contig) and the region
// list the Sharder cuts into shards (in a --shard run only the overlaps with
// the shard set).
#include <cstdint>
#include <ostream>
#include <vector>

#include "algo/algo.h"
#include "genome/interval.h"

class IntervalList;

struct RegionList {
  // Entries name their contig through the contig list's name pointer; the
  // regions point into this array, so it must outlive the Sharder.
  std::vector<Contig> intervals;
  std::vector<Shard> regions;
  uint64_t bases = 0;
};

// Whether every --shard interval lies on a contig of `contigs` (the run's
// list, "NO_COOR" included) and starts within it; false after printing the
// first that does not. A shard on a contig the run lacks ("--shard abc", a
// contig of another build) or wholly past its contig's end would run on
// nothing and leave empty outputs.
bool check_shard_contigs(const std::vector<Contig>& contigs, const IntervalMap& shards);

// Whether the interval list fits the run's contigs, taken from the reference
// (fromReference) or else from the input headers: no contig length the list
// declares differs, and with a reference every contig of the list is one of
// them (without one, intervals on other contigs are dropped later, with a
// warning). False after printing why, naming the contig and the first
// interval on it, with its file and line.
bool check_interval_contigs(const IntervalList& list, const std::vector<Contig>& contigs, bool fromReference);

// Builds `out` from the contig list ("NO_COOR" last), the optional interval
// list and the optional --shard set, and appends the "contig:" line to
// `report`. Returns false after printing why the run cannot go on: a shard
// set that is not one contiguous stretch, or an interval list none of whose
// intervals lies on a known contig within its length (an empty one too).
bool build_region_list(const std::vector<Contig>& contigs, const IntervalList* intervals,
                       const IntervalMap* shards, RegionList& out, std::ostream& report);
