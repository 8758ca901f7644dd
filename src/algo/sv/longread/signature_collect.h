#pragma once
// Signature collection: the read alignment records of every read name
// become breakend signatures, one per aligned piece bounded by breakpoints
// on both sides, one per pair of consecutive pieces of a record (a large
// deletion or insertion inside it), and one per pair of records of the read
// whose pieces meet on the read (split alignments).
#include <cstdint>
#include <deque>

#include "algo/sv/longread/read_alignment.h"
#include "algo/sv/longread/sv_stage_records.h"

struct CollectSettings {
  int32_t minSvSize = 25;
  int32_t maxBndOffDist = 5000;
};

// Puts the lower end first: by contig, then position (unsigned), then a
// forward end before a reverse one.
void order_sv_ends(SvHead& head);

// Sorts `alignments` by read name (stably, so the result does not depend on
// the standard library), appends the signatures to `out`, and leaves each
// record's first segment widened to the record's span, as the align file
// lists it.
void collect_signatures(std::deque<ReadAlignment>& alignments, const CollectSettings& settings,
                        std::deque<SvEdgeSignature>& out);
