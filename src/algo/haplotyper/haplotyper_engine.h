#pragma once
// The Haplotyper's per-thread engine: activity tracking along the shard,
// active regions cut into assembly tasks that run on the pool, and the tasks
// consumed in creation order on the engine's thread, where their regions are
// genotyped and written.
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/haplotyper.h"
#include "algo/haplotyper/ref_model.h"
#include "algo/haplotyper/site_genotyper.h"

class thread_coop;

// A given-alleles record takes part only when its FILTER is "." or "PASS".
inline bool usable_given_record(const VCFCache::Event& e) {
  std::string_view filter(e.column(4), e.columnLength(4));
  return filter == "." || filter == "PASS";
}

// Drops the bases that REF and every ALT share at the end, then at the
// start, leaving at least one base in each; returns the bases dropped at
// the start (the position moves on by that many).
int trim_shared_bases(Allele& ref, std::vector<Allele>& alts);

// Adds the callable alleles of one given-alleles record under their
// position (after trim_shared_bases): one record per base-only alternate,
// or a REF-only record marking the position when none is left; a record
// whose REF reaches past end, or that varies nothing, adds nothing. With
// matchIndelTails, an alternate that changes the length of a REF of two or
// more bases is kept only when their last min(lengths) - 1 bases agree, and
// both lose those bases. With dropRefAlts, an alternate equal to REF is
// dropped before the trimming, as if it were not there.
void add_given_record(const VCFCache::Event& e, Locus end, bool matchIndelTails, qm::VarMap& out,
                      bool dropRefAlts = false);

// One active-region piece from scheduling to genotyping: everything the
// assembly needs travels with it, so it can run on any thread.
struct Haplotyper::AssemblyTask {
  AssemblyTask() = default;
  AssemblyTask(const AssemblyTask&) = delete;
  AssemblyTask& operator=(const AssemblyTask&) = delete;
  ~AssemblyTask();

  // Assembles and trims the candidate haplotypes of region.
  void run();

  int state = 0;  // 0 queued, 1 assembled, 2 consumed
  std::future<void> future;  // valid while queued on the pool
  std::exception_ptr error;  // what the assembly on the pool threw
  Interval gap{}, region{}, extended{}, trimmed_region{}, trimmed_extended{};
  std::vector<char> ref_bases;
  std::list<Read*> reads;
  std::vector<ReadClip> clips;
  std::vector<const Haplotype*> haplotypes;  // owned
  std::vector<double> activity;
  VarMap given_alleles;
  int region_depth = 0;
  bool gvcf = false;
  int variant_types = kVarSnp | kVarIndel;
  const Param* param = nullptr;
  qm::AssemblyHistograms* histograms = nullptr;
};

// The tasks of one engine in creation order. Tasks leave only from the
// front, so regions are genotyped, and their records written, in genome
// order however the pool ran their assemblies.
class PendingRegions {
 public:
  using Task = Haplotyper::AssemblyTask;
  using Consume = std::function<void(Task&)>;

  // Appends a task that the consuming thread assembles itself.
  void push(std::unique_ptr<Task> task) { tasks_.push_back(std::move(task)); }
  // Appends a task whose assembly (run) is queued on the pool now. What it
  // throws is kept with the task and thrown again where it is consumed.
  void enqueue(std::unique_ptr<Task> task, thread_coop& pool, const Consume& run);
  size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

  // Consumes the front tasks whose assembly has finished. A task whose
  // assembly failed throws its exception here: a failed region must end the
  // run, not go missing from the output.
  void drain(const Consume& consume);
  // Consumes from the front until at most limit tasks remain, waiting for
  // (and helping the pool with) the assemblies still running.
  void bound(size_t limit, thread_coop* pool, const Consume& consume);
  // Drops every task, waiting first for those the pool still runs: their
  // jobs use the task's data.
  void clear(thread_coop* pool);

 private:
  void consumeFront(const Consume& consume);
  std::list<std::unique_ptr<Task>> tasks_;
};

class Haplotyper::Result : public Algo::Result {
 public:
  long size() const override { return vcf ? vcf->size() : 1024; }
  int parts() const override { return vcf ? vcf->parts() : 0; }

  std::unique_ptr<Algo::Result> vcf;
  qm::AssemblyHistograms histograms;
  std::string bamPart;  // the shard's haplotype BAM part; empty without one
};

class Haplotyper::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, Haplotyper& algo);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;
  // Writes only the records that start inside the shard.
  void emit(VCFRecord& record) override;
  bool writesRecordAt(int32_t pos) const override;
  // A block that emit would pass straight on is written as its line.
  void emitGQBlock(GQBlock& block) override;

  // Activity tracking of [start, end) of the shard's contig.
  void updateActivity(Locus start, Locus end);
  void addPileup(Locus start, Locus end, const char* ref, std::list<Read*>& reads);
  void calcActivity(Locus start, Locus end, double* activity, int* extent);
  void resetActivityBuffers(int n);
  // Reference (into the window, non-ACGT as 'N') and reads of iv; reads of
  // samples not called and below min_map_qual are dropped.
  void fetchRegion(const Interval& iv, std::list<Read*>& out);
  // Grows a window that holds all it asked for to end: the reference past
  // its end and the reads that start there go on, as fetchRegion of the
  // whole would have given them. False, with nothing changed, when the
  // reference does not hold [windowEnd, end).
  bool extendWindow(const char* contig, Locus end, std::list<Read*>& out);
  int fetchWindowBases(const char* contig, Locus start, Locus end, char* to);
  // The reads over [start, end) from firstPos on, as fetchRegion keeps them.
  void appendWindowReads(Locus start, Locus end, Locus firstPos, std::list<Read*>& out);

  void processRegions(bool final);
  void scheduleRegion(const Interval& piece);
  void calcRegion(AssemblyTask* task);
  void calcRegion(const Interval& region, const Interval& trimmed, const Interval& trimmedExtended,
                  const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& clips,
                  const std::list<Read*>& reads, VarMap& vars);

  // Runs a task's assembly; tests put a failing one in its place.
  std::function<void(AssemblyTask&)> assemble = [](AssemblyTask& t) { t.run(); };
  // When set, changes a new task's read clips before the task is queued
  // (callers built on this engine trim them further).
  std::function<void(AssemblyTask&)> adjustClips;
  // When set, changes the clips region genotyping scores against the
  // haplotypes (see RegionGenotyperSetup::adjustClips).
  std::function<void(std::vector<ReadClip>&, const qm::VarMap&, const char*, Locus, Locus)> genotypingClips;
  // Takes each task from the front of the queue, in creation order; region
  // calling (calcRegion) unless tests look at the tasks themselves.
  std::function<void(AssemblyTask&)> consumeTask = [this](AssemblyTask& t) { calcRegion(&t); };

  // gVCF reference confidence (ref_model.cpp): the blocks of an inactive
  // stretch, and the reference-model sums of [start, end) into the activity
  // buffers, indexed from refStart (reset for the positions up to end; the
  // window holds refStart to refEnd).
  void calcInactive(Locus start, Locus end);
  void calcRefModel(Locus start, Locus end, Locus refStart, Locus refEnd, std::vector<ReadClip>& clips, int minQual,
                    int maxIndel);

 private:
  std::unique_ptr<RegionGenotyper> makeRegionGenotyper();
  int columnOf(const Read* read) const;
  const Contig* currentRegion() const { return ctx->shard.source; }
  bool inRunRegions(Locus p, Locus start) const;
  void addGivenActivity(Locus start, Locus end, double* activity, int* extent);
  void addGivenAlleles(AssemblyTask& task);
  double* sampleSums(int sample) { return sums_.data() + size_t(sample) * capacity_ * G_; }
  // gVCF blocks and held records (ref_model.cpp).
  struct GvcfHooks;
  std::unique_ptr<GvcfSupport> makeGvcfSupport();
  void clipBlocks(Locus& from, Locus& to);
  // Blocks of [from, to) from the activity buffers, which start at bufferStart.
  void addRefBlocks(Locus from, Locus to, Locus bufferStart);
  void holdOrEmit(VCFRecord& record);
  void hold(const VCFRecord& record);
  // Writes what was held, records and blocks in the order they came.
  void releaseHeld();
  void queueGvcfTail(Locus p);
  // Blocks over an active region without candidate haplotypes.
  void refConfidenceOfRegion(AssemblyTask& task);

  Haplotyper& hap_;
  Param param_;
  const PairHMM* pairhmm_;
  const QualLikelihoodTable* table_;
  ActivityProfile profile_{50, 17.0, 1e-5};
  DepthWindow depthWindow_;
  ActivityWindow activityWindow_;
  // Activity buffers, grown only.
  int G_;
  int samples_;
  int capacity_ = 0;
  std::vector<double> sums_;
  std::vector<uint32_t> depth_;
  std::vector<int> clipCount_;
  std::vector<double> clipMean_;
  std::vector<double> activity_;
  std::vector<int> extent_;
  std::vector<uint32_t> depthCounts_;
  std::vector<Allele> nonRefAlts_;
  std::vector<GenotypeLikelihoods> sampleGls_;
  // gVCF: the hooks site genotyping calls, and held records.
  std::unique_ptr<GvcfSupport> gvcf_ = makeGvcfSupport();
  bool holding_ = false;
  std::vector<VCFRecord> held_;
  // Reference blocks held between the records stay blocks: the phaser reads
  // only records, and a block made a record, copied and written field by
  // field cost several times its line. The first heldBlockCount_ are held
  // (the rest keep their buffers for the next region); blocksBefore_[i]
  // blocks were held before held_[i].
  std::vector<GQBlock> heldBlocks_;
  size_t heldBlockCount_ = 0;
  std::vector<size_t> blocksBefore_;
  std::list<Read*> inactiveReads_;
  // The nodes of the stretches' read lists, kept for the next stretch: a
  // list node allocated and freed per read and stretch cost more than the
  // rest of the fetch.
  std::list<Read*> spareReads_;
  std::vector<Read*> fetched_;  // the read cache's answer, before the engine's filter
  std::vector<ReadClip> inactiveClips_;
  std::vector<Interval> gapPieces_;
  std::unique_ptr<RefModel> refModel_;
  Locus lastRegionStart_ = 0, lastRegionEnd_ = 0;
  size_t maxPending_ = 0;
  PendingRegions pending_;
  std::vector<Interval> pieces_;
  std::list<Read*> stepReads_;
  std::vector<const VCFCache::Event*> givenEvents_;
  qm::AssemblyHistograms histograms_;
  std::unique_ptr<RegionGenotyper> genotyper_;
  // The engine's own copy of the haplotype BAM writer and its shard part.
  std::unique_ptr<HapBamWriter> bamWriter_;
  std::string bamPart_;
};

