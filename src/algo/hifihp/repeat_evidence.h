#pragma once
// What RepeatModel takes from one step of the genome: the repeats of the
// reference, each named at its anchor (the base before it, where a VCF
// record of an indel in the repeat is anchored), how many selected reads
// disagree with the reference at each base, the copy count every read that
// spans a repeat shows there, and whether a repeat's reads are clean enough
// for its histogram to join the statistics.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "algo/repeat/repeat_stat.h"
#include "genome/locus.h"

class Read;

struct RepeatModelParam {
  // Reads with any of these bits are never fetched: flags in the low 16
  // bits, read defects above them.
  uint32_t read_flag_mask = 0x370704;
  // Bits of the mask that the read_flag_mask option cannot clear.
  uint32_t fixed_mask_bits = 0x360204;
  int32_t max_repeat_unit_size = 2;
  int32_t min_repeat_count = 4;
  int32_t max_repeat_count = 100;
  int32_t min_map_qual = 20;
  int32_t min_group_count = 100;
  double min_decay = 1.5;
  // Only reads of haplotype 1 (integer tag HP 1) are used.
  bool phased = false;
};

// Repeat key -> counters[k], the reads that showed k copies at reference
// repeats of that key; 3 x unit length x count entries for every key.
using RepeatModelStats = std::map<uint32_t, std::vector<uint32_t>>;

// The repeats of the step [d, e) from the reference bases ref = [W, E):
// slot i (e - d slots) holds the repeat that begins at d + i + 1, its unit
// the reference bases there. The shortest unit wins and a repeat is followed
// up to E. `windowCut` says that E is short of the contig end: a repeat
// that might go on past E has no count to trust and gets no slot; neither
// does one of more copies than a key holds.
void find_anchor_repeats(const char* ref, Locus W, Locus E, Locus d, Locus e, bool windowCut,
                         const RepeatModelParam& param, std::vector<RepeatStat::RepeatSite>& slots);

// Whether a fetched read is evidence: mapping quality, and haplotype 1 in
// phased mode.
bool repeat_model_uses_read(const Read& read, const RepeatModelParam& param);

// Adds to err[x - W] (E - W counters) every disagreement of the read with
// the reference bases ref = [W, E): a mismatching base, an insertion before
// x, a deleted base.
void add_read_errors(Read& read, const char* ref, Locus W, Locus E, uint32_t* err);

// The same, counted only at the positions of `spans`: sorted, disjoint
// [from, to) ranges within [W, E). Counters outside them stay as they are;
// inside them they equal what the whole walk gives.
using LocusSpans = std::vector<std::pair<Locus, Locus>>;
void add_read_errors(Read& read, const char* ref, Locus W, Locus E, const LocusSpans& spans, uint32_t* err);

// The repeats of `slots` (the slot of anchor d + i describes the repeat
// from d + i + 1) as sorted, disjoint position ranges, for the restricted
// error count above.
void repeat_spans(const std::vector<RepeatStat::RepeatSite>& slots, Locus d, LocusSpans& spans);

// What one read shows over the repeat [P, P + S) of `unit` (v bases, S a
// multiple of v) against the reference bases ref = [W, ...) with the
// per-base disagreement counts err: the change of the repeat length in
// bases, and the query range of its blocks over the repeat. The rules of
// rejection are those of observed_repeat_count below; an insertion at the
// repeat's end belongs to the next base. A read with no aligned, inserted
// or deleted base over the repeat (a reference skip across it) shows
// nothing.
struct RepeatReadSpan {
  int64_t delta = 0;
  int32_t qfirst = 0;
  int32_t qend = 0;
};
enum class RepeatReadVerdict { kAccepted, kRejected, kNoBases };
RepeatReadVerdict measure_repeat_read(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P,
                                      const char* unit, uint32_t v, uint32_t S, RepeatReadSpan& span);

// Where one read's CIGAR walk stands between repeats: the first operation
// that a repeat at or after the last one asked about can still need, and
// the reference and query positions where it begins. A read that meets
// many repeats is walked once, not once per repeat. Start it with reset()
// and then ask about repeats in ascending order of their first base.
struct RepeatReadCursor {
  uint32_t index = 0;
  Locus ref = 0;
  uint32_t query = 0;
  // The walk's block type of the operation before `index`, which tells a
  // deletion that runs on from the previous operation.
  uint32_t prevType = 0;
  void reset(const Read& read);
};

// measure_repeat_read resuming from `cursor`, which it moves on; the same
// verdict and span as the walk from the read's start.
RepeatReadVerdict measure_repeat_read(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P,
                                      const char* unit, uint32_t v, uint32_t S, RepeatReadSpan& span,
                                      RepeatReadCursor& cursor);

// The copy count the read shows at the repeat [P, P + v x c) of `unit`,
// which it must span; -1 when it is rejected: a mismatch, an insertion
// inside the repeat, or a deletion away from its first base, that another
// read shares (err above 1) or that is no whole unit; an insertion at the
// first base that does not spell whole units; a deletion that runs on
// outside the repeat. With a cursor, the walk resumes from it.
int64_t observed_repeat_count(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P, const char* unit,
                              uint32_t v, uint32_t c, RepeatReadCursor* cursor = nullptr);

// The reads of one repeat: (copy count, reads) in ascending count, and how
// many reads were rejected.
struct AnchorEvidence {
  std::vector<std::pair<uint32_t, uint32_t>> counts;
  uint32_t accepted = 0;
  uint32_t rejected = 0;
  void clear() {
    counts.clear();
    accepted = rejected = 0;
  }
  void add(uint32_t count);
};

// Whether a repeat of reference count c joins the statistics: few rejected
// reads (a half, or a tenth outside phased mode), the reference count the
// most common by min_decay over the runner-up, which lies one copy away.
bool accept_anchor(const AnchorEvidence& ev, uint32_t c, const RepeatModelParam& param);

// Adds an accepted repeat's counts under key, whose vector is made with
// 3 x v x c zeros; counts beyond it are dropped.
void add_anchor_counts(RepeatModelStats& stats, uint32_t key, uint32_t v, uint32_t c, const AnchorEvidence& ev);

// Adds a shard's statistics into the run's, taking over the vectors of keys
// the run has not seen.
void merge_repeat_model_stats(RepeatModelStats& to, RepeatModelStats&& from);
