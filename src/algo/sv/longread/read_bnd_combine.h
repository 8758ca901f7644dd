#pragma once
// The boundaries of a read's records, gathered onto one main record per
// read name: the primary record (or, for a name without one, its first
// secondary or supplementary record without hard clips), with offsets
// mirrored where a record lies on the other strand, and the sides of the
// name's records merged into one boundary pair. Both base callers use it.
#include <map>
#include <string>
#include <vector>

#include "algo/sv/longread/sv_call_helpers.h"

struct CombinedReadBnds {
  std::map<std::string, ReadBndPair> pairs;  // by read name
  int skipped = 0;                           // primary records with hard clips, left out
};

// `reads[i]` is the record `pairs[i]` was filed under, in index order.
// `verbose` prints every step ("Iterate clip ", "adjusted to ", "Combine
// with ", "replace(t,f) combined clip ") on standard error.
CombinedReadBnds combineReadBnds(const std::vector<Read*>& reads, std::vector<ReadBndPair> pairs, bool verbose);

// The read of a pair whose two sides are both present, when it carries its
// bases; null otherwise, counting in `withoutBases` a two-sided pair whose
// read has none.
Read* twoSidedRead(const ReadBndPair& pair, int& withoutBases);
