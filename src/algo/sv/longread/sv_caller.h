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
#include <mutex>
#include <string>
#include <vector>

#include "algo/sv/longread/call_grouping.h"
#include "algo/sv/longread/longread_param.h"
#include "algo/sv/longread/sv_call_helpers.h"
#include "algo/sv/longread/sv_stage_records.h"
#include "genome/locus.h"

class FAHandle;
class HapBamWriter;
class ReadCache;
class VCFCache;
class VCFHeader;
class VCFWriter;
class thread_coop;

// Whether a candidate is called as part of a region of the reads spanning
// it: a piece, or a link on one contig whose ends face each other and lie
// closer than the larger of its read span and `max_sv_size`.
bool isRegionType(const SvClusterHead& c, const LongReadSvParam& param);

// The order records are saved in: by head, then cluster, then region
// within the cluster, so that equal heads come out the same way however
// the shards ran.
bool calledRecordLess(const SVCalledCandidate& a, const SVCalledCandidate& b);

class SvCaller {
 public:
  class Engine;

  // Borrows everything; `reference` and `bndVcf` may be null.
  SvCaller(const LongReadSvParam* param, FAHandle* reference, ReadCache* reads, VCFCache* bndVcf,
           const std::vector<Contig>& contigs);

  const LongReadSvParam* param;
  // The algo's name, which messages begin with.
  std::string name = "LongReadSV";
  thread_coop* pool = nullptr;
  FAHandle* reference;
  ReadCache* reads;
  VCFCache* bndVcf;
  const std::vector<Contig>& contigs;
  // The haplotype BAM of region calling, or null; borrowed, and shared by
  // every engine: a region hands its records over under `hapBamLock`.
  HapBamWriter* hapBam = nullptr;
  mutable std::mutex hapBamLock;
  // The output header (completed and written by run) and path, the one
  // sample column's name, and the candidates to call, whose status,
  // cluster and region are written during calling. Borrowed.
  VCFHeader* header = nullptr;
  std::string output;
  std::string sample = "SAMPLE";
  std::vector<SVCalledCandidate>* candidates = nullptr;

  // Groups the candidates into call shards, calls them (on the pool when it
  // has more than one worker) and writes the VCF in genome order.
  void run();
  // Writes one called candidate as a VCF record, or nothing when it is not
  // a link, too small, or too weakly supported.
  void saveRecord(VCFWriter& writer, const SVCalledCandidate& rec);
  // The header lines of the output past the command line.
  void completeHeader(VCFHeader& h) const;

 private:
  void runSequential(std::deque<CallShard>& shards, VCFWriter& writer);
  void runPool(std::deque<CallShard>& shards, VCFWriter& writer);
  void listShards(const std::deque<CallShard>& shards) const;
  // The contig of the record writer; -1 before the first record.
  int32_t currentTid_ = -1;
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
  // Calls one candidate on its own: by region calling when it is
  // region-type, else between its breakends, fetched from the breakend VCF
  // when that holds exactly one on a side, else made from its ends. `out`
  // is cleared first; the candidate's callStatus tells what was found.
  void callCandidate(SVCalledCandidate& cand, std::deque<SVCalledCandidate>& out);
  // The single-breakend records of the breakend VCF with POS in [start,
  // end) on `contig` that face `forward` and carry a BNDHAP haplotype;
  // `depth` becomes the largest DP of the window's records. Without a
  // breakend VCF nothing changes.
  void fetchBreakends(const char* contig, uint32_t start, uint32_t end, bool forward, std::vector<IndelBndVar>& out,
                      int32_t& depth);
  // The PASS indels of the breakend VCF with POS in [start, end) on
  // `contig`: one per ALT allele whose length differs from REF's.
  void fetchIndels(const char* contig, uint32_t start, uint32_t end, std::vector<IndelBndVar>& out);
  // Calls every cluster of shard `s` into `out`, giving each record its
  // cluster and region numbers.
  void callShard(size_t s, const CallShard& shard, std::deque<SVCalledCandidate>& out);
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
