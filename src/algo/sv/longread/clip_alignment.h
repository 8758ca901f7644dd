#pragma once
// Smith-Waterman primitives of both base callers on read clips: a clip
// against the current consensus with its match and gap counters, and the
// tests of between-breakend calling whether a read's pieces agree with a
// breakend's haplotype and alternate sequences. One fixed scoring set
// throughout: match 1, mismatch -4, gap open -6, gap extension -1.
#include <string>
#include <vector>

#include "algo/sv/longread/sv_call_helpers.h"

// Aligns the clip's bases to `consensus` (overhang strategy 1 when
// `strategy`, else 0) and fills its CIGAR, anchors and counters; `verbose`
// prints the result line on standard error. A clip without bases, or an
// empty consensus, stays unaligned (empty CIGAR, zeros) without aligning.
void alignToConsensus(const std::string& consensus, AlignedClip& clip, bool verbose, bool strategy);
// The counters and anchorEnd of the clip's CIGAR walked from anchorStart
// over the consensus and the clip's bases.
void countClipAlignment(const std::string& consensus, const std::string& bases, AlignedClip& clip);
// The same over every clip in order, timed as "alignToConsensus".
void alignAllToConsensus(const std::string& consensus, std::vector<AlignedClip>& clips, bool verbose, bool strategy);

// Whether the segment covers `seq` with at least 80% matches: from its
// first base (`fromStart`) or from where the alignment starts, up to its
// end (`toEnd`) or to where the alignment ends.
bool matchesBreakendSequence(const std::string& seq, const char* segment, int length, bool fromStart, bool toEnd);
// The n-base segment against the first n bases of `seq`: at least 80% of n
// aligned as matches; always true below 20 bases.
bool sequenceMatches(const std::string& seq, const char* segment, int n);

// One breakend of a two-sided clip pair: the read's pieces at `offset` on
// the breakend's far side against `bndalt` and on its own side against
// `bndhap` (directions flipped and reverse-complemented when `reversed`).
// False when a piece would run past the read.
bool clipPairMatchesBreakend(const Read& read, int offset, bool reversed, const std::string& bndhap,
                             const std::string& bndalt, bool forward);
// A one-sided clip: `offset` counts the leading hard clip; the pieces
// before and after it must match the breakend's sequences, each anchored
// at the breakend.
bool clipMatchesBreakend(const Read& read, int offset, const std::string& bndhap, const std::string& bndalt,
                         bool forward);
