#pragma once
// The calling stage of LongReadSV: SvCaller borrows what the stage needs
// (parameters, reference, read source, breakend VCF, contig list), and one
// SvCaller::Engine per calling thread owns its private copies (reference,
// two read windows, breakend VCF) so that calls need no locks. An engine
// calls a candidate between its breakends, or a region of candidates from
// the haplotypes of the reads spanning it.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/longread_param.h"
#include "algo/sv/longread/sv_call_helpers.h"
#include "algo/sv/longread/sv_stage_records.h"
#include "genome/locus.h"

class FAHandle;
class HapBamWriter;
class ReadCache;
class VCFCache;
class thread_coop;

class SvCaller {
 public:
  class Engine;

  // Borrows everything; `reference` and `bndVcf` may be null.
  SvCaller(const LongReadSvParam* param, FAHandle* reference, ReadCache* reads, VCFCache* bndVcf,
           const std::vector<Contig>& contigs);

  const LongReadSvParam* param;
  thread_coop* pool = nullptr;
  FAHandle* reference;
  ReadCache* reads;
  VCFCache* bndVcf;
  const std::vector<Contig>& contigs;
  // The haplotype BAM of region calling, or null; borrowed, and shared by
  // every engine, so the caller serialises engines that run at once.
  HapBamWriter* hapBam = nullptr;
};

class SvCaller::Engine {
 public:
  explicit Engine(const SvCaller& caller);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Calls the candidate's sequence between the two breakends from the reads
  // crossing both, and counts the reads reaching one of them; appends at
  // most one record to `out`.
  void callBasesBetweenBnds(SVCalledCandidate& call, const IndelBndVar& l_bnd, const IndelBndVar& r_bnd,
                            std::deque<SVCalledCandidate>& out);

  // Calls the region [start, end) of contig `tid`, widened to quiet
  // flanks, from the reads spanning it: 0 with the records of its large
  // insertions and deletions in `out` (possibly none), 1 when skipped (too
  // deep, or already called as part of the previous region), 2 when fewer
  // than `min_dp` reads span it. Only 0 moves the end of the last region.
  int callRegionBases(int tid, Locus start, Locus end, std::deque<SVCalledCandidate>& out);
  // Forgets the last region called, so that the next region is not held
  // against it: at the start of every run of calls in genome order.
  void resetLastLoc() {
    last_loc = 0;
    last_tid = -1;
  }

  const SvCaller& caller;
  // Destroyed before the caller's: the windows read through the reference
  // copy, so they go first.
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<ReadCache> leftWindow;
  std::unique_ptr<ReadCache> rightWindow;
  std::unique_ptr<VCFCache> bndVcf;
  // The extended end, and contig, of the last region this engine called;
  // a region on another contig is never held against it.
  uint32_t last_loc = 0;
  int32_t last_tid = -1;

 private:
  // The reads of `window` around `pos` on contig `tid` that pass the flag
  // mask and the mapping-quality floor.
  void fetchReads(ReadCache& window, int32_t tid, uint32_t pos, std::vector<Read*>& out) const;
  char referenceBase(int32_t tid, uint32_t pos);
  // Gives an event the reference base VCF anchors it on: the one before it,
  // or at a contig's first base the one after it.
  void anchor(SVCalledCandidate& rec, std::string& consensus);
};

// The read offset (counted on the unclipped read) where the read meets the
// reference position `refPos`, scanning its CIGAR blocks near it from the
// left when `forward`, else from the right; positions inside an insertion
// or a soft clip next to aligned bases map into it. False when no block
// holds the position or the offset falls outside the read.
bool readOffsetAt(const Read& read, uint32_t refPos, bool forward, int32_t& offset);
