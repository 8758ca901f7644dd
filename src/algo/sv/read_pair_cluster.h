#pragma once
// The read-pair stage of the SV detection: after the junction-sequence
// pairing, every contig's reads are walked a second time, window by
// window, and each abnormal read pair is looked at. A pair counts towards
// the second-stage candidates whose windows hold it; a pair whose two reads
// each lie within reach of a breakend may join those breakends (the
// clip-pair matcher decides); a read whose mate is unmapped counts towards
// the breakends near it, and nearby R and L breakends so counted make
// insertion candidates. Then six resolution passes, in a fixed order, turn
// the second-stage and read-pair candidates into records.
//
// Windows run as pool jobs. A job writes only its own result slot and its
// own clones; the counters of the second-stage candidates, which jobs of
// two windows may both reach, are bumped atomically. The slots are merged
// in window order after every job has ended, so the records are the same
// for any thread count and the same as without a pool.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/interval_groups.h"
#include "algo/sv/pair_checks.h"
#include "algo/sv/sv_records.h"
#include "algo/sv/tnsv.h"

class FAHandle;
class ReadCache;
class VCFCache;
class thread_coop;

// [Dir][contig index] Upbound -> (seed-list position of the first breakend
// of that side with this Upbound, how many there are).
using BreakendSeedIndex = std::vector<std::vector<std::map<unsigned, std::pair<unsigned, unsigned short>>>>;

// The furthest read position from which a pair can reach the breakend.
uint32_t breakendUpbound(const PointMtStruct& b);
inline int breakendDir(const PointMtStruct& b) { return b.side == 'L' ? 0 : 1; }
// min(2 * minExt, minMatchLen) rounded down to a multiple of 4, at most 32.
int clusterSeedLength(unsigned minExt, unsigned minMatchLen);

// The breakends that can take part in read-pair joins, with their head,
// junction and tail k-mers set, indexed per side and contig by Upbound.
struct BreakendSeeds {
  std::vector<PointMtStruct*> list;
  BreakendSeedIndex index;
};
// Seeds every breakend of a contig known to contigIndex whose support
// reaches minSeedSupport and whose length reaches k. The breakends of a
// contig must come in position order per side ("Upbound>=LastUp[Dir]").
BreakendSeeds seedBreakends(BreakendTable& breakends, const std::map<std::string, int>& contigIndex, int k,
                            unsigned minSeedSupport);

// What the window jobs of one call read; nothing here changes while they run.
struct ThirdStageShared {
  FAHandle* ref = nullptr;
  const VCFCache* mateCache = nullptr;
  const ReadCache* reads = nullptr;
  unsigned stepLen = 1000;
  const std::vector<const Contig*>* contigs = nullptr;
  const FilteredReadMap* readFlags = nullptr;
  bool doBND = true;
  bool doINS = true;
  Locus maxLook = 0;
  Locus aheadLen = 0;
  const GroupTable* groups = nullptr;
  unsigned minExt = 10;
  unsigned MinSVSize = 0;
  unsigned MaxSVSize = 0;
  unsigned minMatchLen = 0;
  int maxShift = 60;
  int insPairDist = 10;
  const std::map<std::string, int>* contigIndex = nullptr;
  const IntervalGroups* rpRanges = nullptr;
  Locus maxRangeSpan = 0;
  const BreakendSeeds* seeds = nullptr;
  unsigned reach[2] = {520, 620};
  unsigned minReadPairSupport = 0;
  int sampleIndex = 0;
  const TNsv::OncoSVAlgoParam* param = nullptr;
  int k = 20;
  uint64_t kmerMask = 0;
  unsigned long total = 0;  // bases of all contigs, for the progress line
  double startTime = 0;
};

// One window's findings: the joined breakend pairs by (read-side, mate-side)
// seed-list position and the insertion records by key.
struct ThirdStageResult {
  std::vector<std::unique_ptr<BNDIndex>> pairs;
  std::map<unsigned, std::vector<BNDIndex>> insertions;
};

// Reference and read-source copies for the jobs of one call: a job borrows
// a set for its run and gives it back, so at most one set per job running
// at once exists, and all of them go when the call returns (before the
// caller's read source can).
class ThirdStageClones {
 public:
  struct Set {
    std::unique_ptr<FAHandle> ref;
    std::unique_ptr<ReadCache> reads;
    ~Set();
  };
  ThirdStageClones(FAHandle* ref, const ReadCache* reads) : ref_(ref), reads_(reads) {}
  ~ThirdStageClones();
  ThirdStageClones(const ThirdStageClones&) = delete;
  ThirdStageClones& operator=(const ThirdStageClones&) = delete;

  std::unique_ptr<Set> take();
  void give(std::unique_ptr<Set> set);
  size_t made() const { return made_; }

 private:
  FAHandle* ref_;
  const ReadCache* reads_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Set>> free_;
  size_t made_ = 0;
};

// The progress of the window jobs of one call.
struct ThirdStageProgress {
  std::mutex mutex;
  unsigned long done = 0;
};

// One job's window of a contig (its index in the contig list).
struct ThirdStageSpan {
  int contig = 0;
  Locus start = 0, end = 0;
};
// Every contig with start < end cut from its start into windows of
// windowLen, the last one the first to reach the contig end.
std::vector<ThirdStageSpan> thirdStageWindows(const std::vector<const Contig*>& contigs, Locus windowLen);
// Whether a breakend's read-pair state goes after the sub-window ending at
// T: no read from T on can reach it.
inline bool breakendLeftBehind(const PointMtStruct& b, uint64_t T) { return breakendUpbound(b) < T; }

// The job of window [W0, W1) of contig `contig` (its index in the contig
// list); a null read source or clones only moves the progress.
void ThirdStageWindow(const ThirdStageShared& s, ThirdStageClones* clones, int contig, Locus W0, Locus W1,
                      ThirdStageProgress& progress, ThirdStageResult& result);

// Files the window results in window order, as an inline run does: a
// window's pairs go after those of earlier windows under their contig and
// bnd1.pos, and an insertion key keeps the records of its earliest window.
// The pair objects pass to `pairs`.
void mergeThirdStageResults(const std::vector<const Contig*>& contigs, const std::vector<ThirdStageSpan>& windows,
                            std::vector<ThirdStageResult>& results, BreakendPairMap& pairs, InsertionMap& insertions);

// The progress line when the count moved from before to after across a
// multiple of 5 per cent of total; else empty.
std::string thirdStageProgressLine(unsigned long before, unsigned long after, unsigned long total, double elapsed,
                                   long curMb, long peakMb);

// The third stage and the resolution passes. reads may be null: the windows
// then find nothing and only the resolution passes run. Every BNDIndex of
// bndPairs is deleted (its pointers nulled).
void ClusterPairs(thread_coop* pool, VCFCache& mateCache, const ReadCache* reads, Locus stepLen,
                  const std::vector<const Contig*>& contigs, FilteredReadMap& readFlags, BreakendTable& breakends,
                  int extraReach, bool doBND, bool doINS, unsigned /*unused*/, Locus windowLen, GroupTable& groups,
                  unsigned minExt, int isize_margin, unsigned MinSVSize, unsigned MaxSVSize, unsigned minMatchLen,
                  int maxShift, unsigned minSeedSupport, int /*unused*/, int insPairDist, int MinGap, int MaxGap,
                  bool /*unused*/, int resolveMode, const QualScore& qualScore, double markScore,
                  CalledPositions& calledPositions, SvVcfOut& out, double passScore, int32_t& insCount,
                  const std::map<std::string, int>& contigIndex, FAHandle* ref, BreakendPairMap& bndPairs,
                  InsertionMap& insPairs, const IntervalGroups& rpRanges, Locus maxRangeSpan, unsigned dcMargin,
                  unsigned minReadPairSupport, int sampleIndex, const TNsv::OncoSVAlgoParam& param,
                  uint32_t& bndCount, bool verbose);
