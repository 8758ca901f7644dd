#pragma once
// Smith-Waterman primitives of both base callers on read clips: a clip
// against the current consensus with its match and gap counters, and the
// tests of between-breakend calling whether a read's pieces agree with a
// breakend's haplotype and alternate sequences. One fixed scoring set
// throughout: match 1, mismatch -4, gap open -6, gap extension -1.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/sv/longread/sv_call_helpers.h"

class thread_coop;

// Aligns the clip's bases to `consensus` (overhang strategy 1 when
// `strategy`, else 0) and fills its CIGAR, anchors and counters; `verbose`
// prints the result line on standard error. A clip without bases, or an
// empty consensus, stays unaligned (empty CIGAR, zeros) without aligning.
void alignToConsensus(const std::string& consensus, AlignedClip& clip, bool verbose, bool strategy);
// The counters and anchorEnd of the clip's CIGAR walked from anchorStart
// over the consensus and the clip's bases.
void countClipAlignment(const std::string& consensus, const std::string& bases, AlignedClip& clip);
// The same over every clip in order, timed as "alignToConsensus". With a
// pool of more than one worker and enough work, the clips are aligned on
// the pool (each alignment is independent, so the results are the same);
// verbose output keeps the serial order.
void alignAllToConsensus(const std::string& consensus, std::vector<AlignedClip>& clips, bool verbose, bool strategy,
                         thread_coop* pool = nullptr);
// The same over the clips pointed to, in their order; `timed` clear leaves
// the timer out (single alignments, such as the tests of reads reaching one
// end of a region, are not batches).
void alignSomeToConsensus(const std::string& consensus, const std::vector<AlignedClip*>& clips, bool verbose,
                          bool strategy, thread_coop* pool = nullptr, bool timed = true);

// What a clip must show to join a consensus, for callers that read nothing
// else of its alignment: `passes` on the aligned clip, which holds only
// when it matches at least `ratio` of its own length and of the consensus
// span it covers.
struct ClipMatchTest {
  double ratio;
  std::function<bool(const AlignedClip&)> passes;
};
// As alignSomeToConsensus without verbose output, for clips of which only
// whether they pass `test` is read afterwards. Where the banded engine's
// bands prove nothing, a clip is first aligned within the diagonals that
// hold every alignment the test can pass (matchDiagonals); when that
// alignment fails the test the whole matrix's would too, and the clip keeps
// it instead. Otherwise each clip gets alignToConsensus's alignment.
void alignSomeForMatch(const std::string& consensus, const std::vector<AlignedClip*>& clips, bool strategy,
                       const ClipMatchTest& test, thread_coop* pool = nullptr, bool timed = true);

// What the bounds below need of a sequence: its length, its byte counts,
// the sorted codes of its words of kWordLength bases of A, C, G and T, and
// how many of its bytes are something else.
constexpr int kWordLength = 8;
using BaseCounts = std::array<int32_t, 256>;
struct SequenceProfile {
  int64_t length = 0;
  BaseCounts counts{};
  std::vector<uint16_t> words;
  int64_t other = 0;
};
SequenceProfile sequenceProfile(const std::string& s);
// The most columns any alignment of two sequences can count as matches:
// every match pairs one byte of each, both the same.
int64_t matchBound(const BaseCounts& a, const BaseCounts& b);
// False only when no alignment of the clip's sequence to the consensus can
// count `needed` matches with the gaps that leaves: a match bound below it,
// or fewer shared words than the aligned stretches between the unmatched
// clip bases and the deletions must hold.
bool canMatch(const SequenceProfile& clip, const SequenceProfile& consensus, int64_t needed);
// False only when no alignment of `clip` to `consensus` can count `needed`
// matches and match at least `ratio` of the consensus span it covers: such
// an alignment leaves few unmatched clip bases and deletions, so its runs
// of matches hold many words shared by both sequences on a few neighbouring
// diagonals. True whenever the words cannot be counted (a consensus byte
// other than A, C, G, T, a clip byte other than a base letter, or repeats
// too many to count).
bool canMatchOnDiagonals(const std::string& clip, const std::string& consensus, int64_t needed, double ratio);
// The diagonals (clip index minus consensus index) from lo to hi hold every
// path of an alignment of `clip` to `consensus` with `needed` matches that
// match at least `ratio` of the span it covers: the hull of the windows whose
// shared words reach what such an alignment must hold. False when the words
// say nothing (as canMatchOnDiagonals's true without counting) or no window
// reaches it.
bool matchDiagonals(const std::string& clip, const std::string& consensus, int64_t needed, double ratio, int32_t& lo,
                    int32_t& hi);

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
