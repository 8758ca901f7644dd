#pragma once
// The "Realigner" algo: realigns reads around insertions and deletions and
// writes every input read, realigned or not, to one coordinate-sorted BAM or
// CRAM file. Each engine walks its shard with a margin on both sides, finds
// realignment targets, cleans each against the best alternative consensus,
// and hands every read through its mate fixer, which writes the reads whose
// position lies in the shard.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/readwriter/read_writer_algo.h"
#include "algo/realign/aligned_read.h"
#include "algo/realign/consensus_search.h"
#include "algo/realign/realign_mate_fixer.h"
#include "algo/realign/realign_targets.h"
#include "genome/interval.h"

class VCFCache;

class Realigner : public ReadWriterAlgo {
 public:
  class Engine;

  Realigner(AlgoContext* ctx, int argc, char** argv);
  ~Realigner() override;

  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  static const OptionDef kOptions[];

  std::vector<std::string> knownSitePaths;
  std::vector<std::unique_ptr<VCFCache>> knownSites;
  int32_t chunkSize = 10000;
  bool useIntervals = false;
  uint32_t targetReadMask = kTargetReadMask;
  IntervalMap targetIntervals;
  bool allFlowPlatform = true;
  bool anyFlowPlatform = false;
  int32_t maxIsizeForMatefix = 3000;

 private:
  void loadIntervals(const std::string& path);
  void setPlatformFlags();
};

class Realigner::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, Realigner& algo);
  ~Engine() override;

  void prepare() override;
  void exec(Locus stepStart, Locus stepEnd) override;

 private:
  using RealignedMap = std::unordered_map<Read*, AlignedRead*>;

  void createTargets(Locus a, Locus count);
  void emitReads(Locus limit);
  // Drops the list's nodes before lastHandedRead; false when it is gone.
  bool trimToLastHanded();
  // Makes r the last handed read, dropping the node of the one before.
  void handOver(std::list<Read*>::iterator it);
  void cleanTarget(TargetEvent& target);
  void cleanReads(TargetEvent& target, std::vector<Read*>& readsToClean, RealignedMap& realigned);
  void outputCleanedReads(const std::vector<Read*>& readsToClean, const std::vector<Read*>& readsNotToClean,
                          RealignedMap& realigned);
  void addKnownConsensuses(const std::vector<Read*>& reads, Locus leftmost, Locus rightmost, Locus refStart,
                           Locus refEnd);
  bool qualifiesForCleaning(const Read* r) const;
  bool isFlowPlatform(const Read* r) const;
  void addConsensus(Consensus& k);

  Realigner& realigner;
  RealignMateFixer mateFixer;
  TargetSearch search;
  uint32_t lastTargetLocus = 0;
  std::vector<TargetEvent> targets;
  std::vector<std::unique_ptr<VCFCache>> known;
  const std::vector<Interval>* contigIntervals = nullptr;
  Read* lastHandedRead = nullptr;

  // Storage of one target, reused.
  std::list<Read*> targetReads;
  std::vector<const VCFEvent*> events;
  std::string window;
  std::vector<int> covered;
  std::vector<Consensus> altConsenses;
  std::vector<AlignedRead*> altReads;
  std::vector<Read*> refReads;
  std::vector<Placement> placements;
};
