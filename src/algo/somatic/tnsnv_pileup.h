#pragma once
// The pileups of the pileup somatic caller: one element per read base or
// deletion at every position that survived the screens, flagged for the
// views the locus tests read, the rule that keeps one element per mate
// pair, and the debug dump of a view.
#include <cstdint>
#include <cstdio>
#include <list>
#include <vector>

#include "algo/somatic/tnsnv_kernels.h"

using TNsnvPileup = std::vector<TNsnvPileupElement>;

// Marks of mark_indel_neighbourhood.
enum : uint8_t { kNearInsertionMark = 1, kNearDeletionMark = 2 };

// One mark per read offset: 1 within 5 offsets of an insertion, 2 of a
// deletion (the first indel of the CIGAR to reach an offset wins).
void mark_indel_neighbourhood(const Read& read, std::vector<uint8_t>& marks);

// The element of a read base (base index 0..3, quality q) or of a deletion.
TNsnvPileupElement base_element(const Read& read, bool tumor, bool clean, uint8_t base, uint8_t q, int min_base_qual,
                                uint8_t indel_mark);
TNsnvPileupElement deletion_element(const Read& read, bool tumor, bool clean);

// What building the pileups of one step reads.
struct PileupStep {
  Locus begin = 0, end = 0;
  // The survivors, ascending, ended by an entry at or past end; rank[i]
  // counts the survivors below begin + i and is the pileup index of a
  // survivor.
  const Locus* survivors = nullptr;
  const int32_t* rank = nullptr;
  int32_t tumor_index = -1;
  int min_base_qual = 0;
  NoisyReadCheck noisy;
};

// Appends, in read-list order, an element for every base and deletion of
// the reads at the survivors (adapter read-through of short fragments left
// out) to the survivor's tumour or normal pileup.
void build_pileups(const PileupStep& step, const std::list<Read*>& reads, std::vector<TNsnvPileup>& tumor,
                   std::vector<TNsnvPileup>& normal);

// Keeps one element of each read name (the mates of a pair) in the kept
// view: the same base (or both deletions) keeps the better quality, the
// first on a tie; different bases keep neither, or when lenient the one
// that is not the reference base r (the later one when neither is).
void resolve_mate_overlap(TNsnvPileup& pileup, uint8_t r, bool lenient);

// What one mate of an overlapping pair shows at a position: a base (0..3)
// with its quality, a deletion, or nothing.
struct MateView {
  int8_t base = -1;
  uint8_t qual = 0;
  bool deletion = false;
};

// Which mate's base counts at a position of an overlapping pair: 0 the
// first, 1 the second, -1 neither. The same base counts once, the better
// quality (the first on a tie); two bases disagree and count nothing,
// unless lenient, where the base that is not the reference r wins (the
// second's when neither is). A base against the mate's deletion counts
// only when lenient and not the reference.
int choose_mate_base(const MateView& first, const MateView& second, bool lenient, uint8_t r);

// The elements of a view as "NAME BASE QUAL STRAND" lines in byte order,
// then "Total cnt = N".
void print_pileup(FILE* out, const TNsnvPileup& pileup, uint32_t mask);
