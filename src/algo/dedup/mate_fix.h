#pragma once
// Pair ends within one calc step, and mate fixing: each read's mate flags
// made to agree with its mate and its template length recomputed, from the
// mate itself when the step holds it, else from the mate's score-info line.
// Fixes go into the step's FixMap and are applied as records are written.
#include <cstdint>
#include <list>

#include "algo/dedup/dedup_model.h"
#include "algo/dedup/score_info.h"

class Read;
struct bam1_t;

// Moves the pairs (two reads of one name, flag 0x1, no bit of mask in the
// flag word) out of `reads` into `pairs`, the earlier read of each first.
void extract_mate_pairs(std::list<Read*>& reads, std::list<Read*>& pairs, uint32_t mask);

void fixMatePair(FixMap& fixMap, const Read* a, const Read* b, Locus lower, Locus begin, Locus end);
void fixMateSingle(FixMap& fixMap, const Read* r, const MateInfoValues* m, Locus lower, Locus begin, Locus end);

// Mate fixing of one step without duplicate marking.
void fixMate(const DedupParams& params, const MateInfoBase& mateInfo, Locus lower, Locus begin, Locus end,
             std::list<Read*>& reads, uint32_t candidateMask, FixMap& fixMap);

// Applies a read's fix to its record: the flag always, the template length
// with fixIsize; counts what changed in `counters`.
void apply_mate_fix(const MateFix& fix, bam1_t* record, bool fixIsize, LibraryCounters& counters);
