#pragma once
// Candidate grouping for the call stage: indel-like candidates whose padded
// intervals overlap are called together as one group; a group grown too
// long or too large is cut at its weakest overlaps; neighbouring groups are
// batched into call shards, one pool task each.
#include <deque>
#include <vector>

#include "algo/sv/longread/longread_param.h"
#include "algo/sv/longread/sv_stage_records.h"

// Members point into the caller's candidate vector, in vector order.
using CallGroup = std::vector<SVCalledCandidate*>;
using CallShard = std::deque<CallGroup>;

// Fills `out` from `candidates`: pieces are left out, breakends too unless
// `ignore_bnd` is clear (then each is a group of its own, placed before
// the group open when it is met).
void groupCallCandidates(const LongReadSvParam& param, std::vector<SVCalledCandidate>& candidates,
                         std::deque<CallShard>& out);
// Appends the sub-groups of `group`, in order.
void splitCallGroup(const LongReadSvParam& param, const CallGroup& group, std::deque<CallGroup>& out);
