#pragma once
// The consensus of a group of read clips, rebuilt column by column from
// what the clips' alignments to it say there; the callers repeat align and
// update until nothing changes.
#include <string>
#include <vector>

#include "algo/sv/longread/sv_call_helpers.h"

// Every clip votes, along its CIGAR from its anchorStart, for the allele
// it shows at each consensus column (a base, an insertion joined to the
// base after it, or nothing for a deletion); the most voted allele wins a
// column, the first in byte order on a tie, and a column nobody voted on
// keeps its base. True, with `consensus` replaced, when the result
// differs; false leaves `consensus` untouched. Timed as "updateConsensus";
// `verbose` prints the votes and the changes on standard error.
bool updateConsensus(std::string& consensus, const std::vector<AlignedClip>& clips, bool verbose);
