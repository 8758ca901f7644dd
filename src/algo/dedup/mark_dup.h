#pragma once
// Duplicate marking of one calc step: pairs and single reads are reduced to
// keys (library, mate contig, both unclipped 5' ends and strands; for
// fragments library, 5' end and strand); within a key the record with the
// highest quality score survives and the rest are duplicates. A far mate's
// end comes from its score-info line.
#include <cstdint>
#include <list>
#include <unordered_set>
#include <vector>

#include "algo/dedup/dedup_model.h"
#include "algo/dedup/score_info.h"

class Read;

// Library of each read group, and of reads without one.
struct LibraryTable {
  std::vector<int32_t> ofReadGroup;
  int32_t noGroup = 0;
  int32_t of(const Read& r) const {
    return r.rg && r.rg->index >= 0 && static_cast<size_t>(r.rg->index) < ofReadGroup.size() ? ofReadGroup[r.rg->index]
                                                                                              : noGroup;
  }
};

// The step's reads and what marking adds to.
struct MarkDupStep {
  const DedupParams* params = nullptr;
  const MateInfoBase* mateInfo = nullptr;
  int32_t ncontigs = 0;  // contigs of the merged header
  Locus lower = 0, begin = 0, end = 0;
  uint32_t candidateMask = 0x20B04;
  const LibraryTable* libraries = nullptr;
  std::vector<LibraryCounters>* counters = nullptr;
  int32_t opticalDistance = -1;
  std::vector<Histogram>* histograms = nullptr;
  FixMap* fixMap = nullptr;  // mate fixing on
};

void markDup(const MarkDupStep& step, std::list<Read*>& reads, std::unordered_set<const Read*>& duplicates);
