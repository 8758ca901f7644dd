// TNfilter's passes over its input: three learning passes that start runs
// on the pool before the driver's shards, and the predicting pass of the
// driver's walkers, which writes every record to its shard's piece.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "algo/tnfilter/filter_status.h"
#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_algo.h"
#include "algo/calling/variant_getter.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "genome/interval.h"
#include "genome/interval_list.h"
#include "io/iohandle.h"

namespace {

constexpr Locus kLearningShardSize = 1000000;
constexpr Locus kStepSize = 1000;
// The reference window of a step: a few bases before it for the filters
// that look back, more after it for records that reach past the step.
constexpr Locus kRefBefore = 5;
constexpr Locus kRefAfter = 100;

}  // namespace

// One object serves both bases: done() lets the VCF writer fill its part through endContig(), and
// merge() hands the same object back to the writer with the path of the shard's piece.
class TNFilterAlgo::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string tempPath;
  FilterStats stats;
};

// Works through one shard at a time, in one of two modes fixed at construction. A learning engine
// changes only its own clones and copies, and keeps what it learned across shards until
// mergeLearned(). A predicting engine reads the algo's filters, model and threshold, and hands
// over a temp file and statistics for each shard.
class TNFilterAlgo::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, TNFilterAlgo& owner);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;
  // A learning engine's clones, model copy and selector copy go into the
  // algo's; on the main thread, after the pass.
  void mergeLearned();

 private:
  // The writer is set only in the constructor, so the mode cannot change during an engine's life.
  bool learning() const { return !writer_; }
  void fetchReference(const char* contig, Locus begin, Locus end);
  void predictRecord(VCFRecord& rec, const VariantGetter& view);
  void learnRecord(const VariantGetter& view);
  void printDebug(const VCFRecord& rec);

  TNFilterAlgo& owner_;
  std::unique_ptr<VCFCache> cache_;
  std::unique_ptr<VCFWriter> writer_;
  std::string tempPath_;
  std::vector<std::unique_ptr<TNFilter>> clones_;
  // Same order and length as the algo's filters, so an index means the same filter in both. Null
  // entries occur only while learning.
  std::vector<TNFilter*> filters_;  // the clones (null where none) or the algo's filters
  std::unique_ptr<SomaticClustering> clusteringCopy_;
  std::unique_ptr<ThresholdSelector> selectorCopy_;
  SomaticClustering* clustering_;
  ThresholdSelector* selector_;
  FilterStats stats_;
  Locus referenceStart_ = 0;
  std::vector<unsigned char> reference_;
  RecordFilterProbs probabilities_;
  std::vector<double> combined_;
  // Refilled by combineProbabilities() for each record; the learning steps and the debug rows read
  // it afterwards, so it must not be used before that call.
  TypeMaxima typeMaxima_;
  std::vector<const VCFCache::Event*> events_;
  VCFRecord rec_;
  std::string line_;
};

TNFilterAlgo::Engine::Engine(const AlgoContext* ctx, TNFilterAlgo& owner)
    : Algo::Engine(ctx, owner),
      owner_(owner),
      cache_(std::make_unique<VCFCache>(*owner.inputCache)),
      clustering_(owner.clustering.get()),
      selector_(owner.selector.get()),
      typeMaxima_(kTNFilterTypes) {
  // The algo's writer is the mode switch: start() creates it only after the last learning pass, so
  // engines built before that learn and those built later predict.
  if (owner.writer) {
    writer_ = owner.writer->clone();
    // Predicting engines all point at the same filter objects, so predict() and annotate() must
    // not depend on state that belongs to one engine.
    for (const auto& f : owner.filters) filters_.push_back(f.get());
  } else {
    for (const auto& f : owner.filters) {
      clones_.push_back(f->clone());
      filters_.push_back(clones_.back().get());
    }
    clusteringCopy_ = std::make_unique<SomaticClustering>(*owner.clustering);
    // The copy belongs to this engine alone, so its queries may change it, unlike those on the
    // algo's model once that is shared.
    clusteringCopy_->setShared(false);
    clustering_ = clusteringCopy_.get();
    selectorCopy_ = std::make_unique<ThresholdSelector>(*owner.selector);
    selector_ = selectorCopy_.get();
  }
  if (owner.debugProb) {
    std::string head = "Contig,Position";
    for (const auto& f : owner.filters) head += "," + f->name();
    head += ",NonSomatic,Artifact\n";
    std::fwrite(head.data(), 1, head.size(), stdout);
  }
}

TNFilterAlgo::Engine::~Engine() {
  clones_.clear();
  cache_.reset();
}

// clones_[k] pairs with the algo's filter k, and filters without a clone are skipped. The copies
// are moved from and freed, so the engine cannot process another shard after this; learningPass()
// destroys it right away.
void TNFilterAlgo::Engine::mergeLearned() {
  for (size_t k = 0; k < clones_.size(); ++k)
    if (clones_[k]) owner_.filters[k]->mergeLearned(*clones_[k]);
  clones_.clear();
  filters_.clear();
  owner_.clustering->merge(std::move(*clusteringCopy_));
  clusteringCopy_.reset();
  owner_.selector->merge(std::move(*selectorCopy_), owner_.contigs);
  selectorCopy_.reset();
}

void TNFilterAlgo::Engine::prepare() {
  Algo::Engine::prepare();
  cache_->setContig(ctx->shard.contig);
  // Each predicting shard writes to a temp file of its own, which done() closes and merge() folds
  // into the output and deletes.
  if (writer_) {
    FailureCleanup::Creating creating;
    tempPath_ = tempfile(owner_.output, 0);
    writer_->open(tempPath_.c_str());
    writer_->beginContig(ctx->shard.contig);
  }
}

void TNFilterAlgo::Engine::fetchReference(const char* contig, Locus begin, Locus end) {
  static TimerStat* timer = get_timer("fetch_ref");
  TimerScope scope(timer);
  // The window is clamped at the contig's start. For the step 1000 to 2000 it starts at 995 and
  // ends at 2100, so the buffer is given 1106 bytes; for a step that begins at 0 it starts at 0.
  // Filters get referenceStart_ along with the bases to turn a position into an index.
  referenceStart_ = begin > kRefBefore ? begin - kRefBefore : 0;
  const Locus to = end + kRefAfter;
  reference_.resize(to - referenceStart_ + 1);
  const int n = ctx->reference->fetch(contig, referenceStart_, to, reinterpret_cast<char*>(reference_.data()));
  // Records are never dropped: a window the reference cannot give ends the run.
  if (n < 1)
    throw RuntimeError(ERRFMT("%s: failed to read the reference at %s:%u-%u", owner_.name.c_str(), contig,
                              referenceStart_ + 1, to));
  // Cut to what was read, since near the contig's end fewer bases may come back than the window
  // asked for.
  reference_.resize(static_cast<size_t>(n));
}

void TNFilterAlgo::Engine::exec(Locus begin, Locus end) {
  cache_->advance(begin, end);
  events_.clear();
  cache_->fetch(begin, end, events_);
  // A step without records costs no reference read.
  if (events_.empty()) return;
  fetchReference(ctx->shard.contig, begin, end);
  static TimerStat* learnTimer = get_timer("\"learn_filter\"");
  static TimerStat* predictTimer = get_timer("\"predict_filter\"");
  for (const VCFCache::Event* ev : events_) {
    // A record reaching in from an earlier step was handled there.
    if (ev->start < begin) continue;
    rec_.clear();
    VariantGetter view(*ev, owner_.header, rec_);
    try {
      if (learning()) {
        TimerScope scope(learnTimer);
        learnRecord(view);
      } else {
        TimerScope scope(predictTimer);
        predictRecord(rec_, view);
      }
    } catch (const RecordValueError& e) {
      // Only bad record values are rewrapped, to name the input and the record; other exceptions
      // pass through unchanged. The position is stored from 0, hence the 1 added for the message.
      throw InvalidArgument(ERRFMT("%s: input vcf %s, record %s:%ld: %s", owner_.name.c_str(),
                                   owner_.inputVcf.c_str(), rec_.chrom.c_str(), static_cast<long>(rec_.pos) + 1,
                                   e.what()));
    }
  }
}

void TNFilterAlgo::Engine::predictRecord(VCFRecord& rec, const VariantGetter& view) {
  probabilities_.clear();
  // Every filter keeps its entry here even when it predicts nothing, whereas learnRecord() drops
  // empty predictions.
  for (TNFilter* f : filters_) probabilities_.push_back({f, f->predict(view, reference_, referenceStart_)});
  combined_ = combineProbabilities(probabilities_, rec.alts.size(), typeMaxima_, rec.chrom, rec.pos);
  // Clamped once, so that the annotations, the filter status and the statistics all judge by the
  // same value.
  const double t = clampThreshold(selector_->threshold);
  for (const TNFilterProbs& entry : probabilities_) entry.filter->annotate(rec, entry.probs, t);
  // Annotations and status both change the record, so they have to come before it is written.
  applyFilterStatus(rec, probabilities_, t);
  IOHandle* h = writer_->handle();
  rec.write(h, owner_.header.getSamples());
  // Checked after each record, so a full disk ends the run here and not after the whole shard. The
  // handle's code is copied to errno for perror() to print.
  if (h->error()) {
    errno = h->error();
    std::perror(tempPath_.c_str());
    throw RuntimeError(ERRFMT("%s: failed to write to temp file", owner_.name.c_str()));
  }
  if (writer_->contigIndex()) writer_->asyncCache.add(static_cast<Locus>(rec.pos), static_cast<Locus>(rec.end));
  stats_.add(probabilities_, combined_, t);
}

// All predictions for the record are made before any clone learns from it, so a record never
// influences its own probabilities within a pass. Combining comes next because learn() and
// accumulate() need the combined values and type maxima.
void TNFilterAlgo::Engine::learnRecord(const VariantGetter& view) {
  const VCFRecord& rec = *view.record;
  probabilities_.clear();
  for (TNFilter* f : filters_) {
    if (!f) continue;
    std::vector<double> p = f->predict(view, reference_, referenceStart_);
    if (!p.empty()) probabilities_.push_back({f, std::move(p)});
  }
  combined_ = combineProbabilities(probabilities_, rec.alts.size(), typeMaxima_, rec.chrom, rec.pos);
  if (owner_.debugProb) printDebug(rec);
  // Added in every pass, but start() clears the earlier ones, so the threshold is chosen from the
  // last pass alone.
  for (double c : combined_) selector_->add(rec.chrom, static_cast<uint32_t>(rec.pos), c);
  for (TNFilter* f : filters_)
    if (f) f->learn(view, combined_, typeMaxima_, probabilities_);
  clustering_->accumulate(view, owner_.tumorSample, typeMaxima_[kTNArtifact], typeMaxima_[kTNNonSomatic]);
}

void TNFilterAlgo::Engine::printDebug(const VCFRecord& rec) {
  // Each line is built whole and written with one call, so that the lines
  // of several threads never mix within a line.
  char field[64];
  for (size_t i = 0; i < rec.alts.size(); ++i) {
    line_ = rec.chrom;
    std::snprintf(field, sizeof field, ",%u", static_cast<unsigned>(rec.pos));
    line_ += field;
    for (TNFilter* f : filters_) {
      // Stays 0 for a filter with no clone, no prediction or too few values, which keeps the
      // columns in line with the header row.
      double v = 0;
      for (const TNFilterProbs& entry : probabilities_)
        if (f && entry.filter == f && i < entry.probs.size()) v = entry.probs[i];
      std::snprintf(field, sizeof field, ",%.10f", v);
      line_ += field;
    }
    std::snprintf(field, sizeof field, ",%.10f,%.10f\n", typeMaxima_[kTNNonSomatic][i], typeMaxima_[kTNArtifact][i]);
    line_ += field;
    std::fwrite(line_.data(), 1, line_.size(), stdout);
  }
}

std::unique_ptr<Algo::Result> TNFilterAlgo::Engine::done() {
  // What was learned stays in the engine for its next shard and is collected by mergeLearned().
  if (learning()) return nullptr;
  auto r = std::make_unique<TNFilterAlgo::Result>();
  writer_->endContig(r.get());
  writer_->close();
  r->tempPath = tempPath_;
  r->stats = std::move(stats_);
  // A moved-from object has no promised content, so the next shard starts from fresh statistics.
  stats_ = FilterStats();
  return r;
}

std::vector<Shard> TNFilterAlgo::learningShards() const {
  std::vector<Interval> regions;
  if (ctx->intervals) {
    IntervalMap byContig;
    ctx->intervals->toMap(byContig);
    // Walking the contigs, not the map, gives the shards the contig order; contigs without
    // intervals get none.
    for (const Contig& c : contigs) {
      auto it = byContig.find(c.name);
      if (it == byContig.end()) continue;
      for (const Interval& iv : it->second)
        regions.push_back({c.name, std::min(iv.start, c.end), std::min(iv.end, c.end)});
    }
  } else {
    for (const Contig& c : contigs) regions.push_back({c.name, 0, c.end});
  }
  std::vector<Shard> shards;
  for (size_t r = 0; r < regions.size(); ++r) {
    int32_t seq = 0;
    // A region of 2,500,000 bases gives shards starting at 0, 1,000,000 and 2,000,000; the last
    // step is only 500,000, so s lands exactly on the region's end. A region left empty by the
    // clipping above gives no shard.
    for (Locus s = regions[r].start; s < regions[r].end; s += std::min(kLearningShardSize, regions[r].end - s)) {
      Shard shard;
      shard.contig = regions[r].contig;
      shard.start = s;
      shard.end = std::min(regions[r].end, s + kLearningShardSize);
      shard.region = static_cast<int32_t>(r);
      shard.seq = seq++;
      shards.push_back(shard);
    }
  }
  return shards;
}

// Engines live for one pass, so each pass starts from copies of what the algo held after the
// previous one. The worker's index picks both context and engine, so no two tasks running at once
// share either.
void TNFilterAlgo::learningPass(const std::vector<Shard>& shards, std::vector<AlgoContext>& contexts) {
  std::vector<std::unique_ptr<Engine>> engines;
  for (AlgoContext& c : contexts) engines.push_back(std::make_unique<Engine>(&c, *this));
  auto runShard = [&](const Shard& shard, size_t worker) {
    AlgoContext& c = contexts[worker];
    c.shard = shard;
    c.contig = &contigs[static_cast<size_t>(contigIndex.at(shard.contig))];
    Engine& e = *engines[worker];
    e.prepare();
    for (Locus s = shard.start; s < shard.end; s += std::min(kStepSize, shard.end - s))
      e.exec(s, std::min(shard.end, s + kStepSize));
    (void)e.done();
  };
  thread_coop* pool = ctx->pool;
  if (!pool || pool->thread_count() == 0) {
    for (const Shard& shard : shards) runShard(shard, 0);
  } else {
    std::vector<std::future<void>> tasks;
    for (const Shard& shard : shards)
      tasks.push_back(pool->submit([&, shard] { runShard(shard, static_cast<size_t>(thread_coop::thread_index())); }));
    // Every task ends before the first failure (in shard order) is told.
    for (auto& t : tasks) t.wait();
    // get() rethrows a task's exception. The tasks refer to engines and runShard on this stack
    // frame, so leaving before all have ended would pull these from under running tasks.
    for (auto& t : tasks) t.get();
  }
  // Runs on the calling thread once no task is left, so merging into the algo's objects needs no
  // lock.
  for (auto& e : engines) {
    e->mergeLearned();
    e.reset();
  }
}

void TNFilterAlgo::start() {
  Algo::start();
  if (ctx->mode == kModeHelp) return;
  const std::vector<Shard> shards = learningShards();
  const int workers = ctx->pool && ctx->pool->thread_count() > 0 ? ctx->pool->thread_count() : 1;
  std::vector<std::unique_ptr<FAHandle>> references;
  std::vector<AlgoContext> contexts(static_cast<size_t>(workers), *ctx);
  for (AlgoContext& c : contexts) {
    // Each worker reads through its own handle, not a shared one. The contexts hold plain pointers
    // to these handles, so the handles must live until the last pass is over.
    references.push_back(std::make_unique<FAHandle>(*ctx->reference));
    c.reference = references.back().get();
  }
  // The fits between passes run while the pool's workers would idle.
  clustering->pool = workers > 1 ? ctx->pool : nullptr;
  // With the default of 2, passes 0 and 1 each end with a refit of filters and clustering, and
  // pass 2 ends with the choice of the threshold.
  for (int32_t pass = 0; pass <= lastLearningPass; ++pass) {
    learningPass(shards, contexts);
    if (pass < lastLearningPass) {
      for (const auto& f : filters) f->finishLearning();
      clustering->fit(contigNames_);
      // These values came from the model as it was before the fit, so they are dropped.
      selector->probabilities.clear();
    } else {
      selector->select(contigs);
    }
  }
  contexts.clear();
  references.clear();
  // From here on the walkers share the model: no query may change it.
  clustering->setShared(true);
  // The filters' header lines must be in place before writeHeader() below.
  completeHeader();
  writer = std::make_unique<VCFWriter>(name, GenomeIndex::Param{"vcf", ctx->mode == kModeShardedTraversal});
  writer->open(output.c_str());
  writer->setContigs(contigs);
  writer->writeHeader(header);
}

void TNFilterAlgo::completeHeader() {
  header.addDef("FILTER", "PASS", "Description", "\"Site contains at least one allele that passes filters\"",
                nullptr);
  header.addDef("FILTER", "FAIL", "Description", "\"Fail the site if all alleles fail but for different reasons.\"",
                nullptr);
  header.addInfo("AS_FilterStatus", "1", "String",
                 "\"Filter status for each allele, as assessed by ApplyRecalibration. Note that the VCF filter "
                 "field will reflect the most lenient/sensitive status across all alleles.\"");
  for (const auto& f : filters) f->addHeaderLines(header);
}

std::unique_ptr<Algo::Engine> TNFilterAlgo::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

void TNFilterAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  auto* r = dynamic_cast<TNFilterAlgo::Result*>(result.get());
  // Results that carry no piece, such as a null one, are ignored.
  if (!r) return;
  writer->mergeTempFile(r, r->tempPath.c_str());
  // Deleted only after the writer has merged it, and then taken off the list of files to remove on
  // failure.
  unlink(r->tempPath.c_str());
  FailureCleanup::process().drop(r->tempPath);
  stats.merge(r->stats);
}

void TNFilterAlgo::finish() {
  // There is no writer when start() returned early in help mode, and then no statistics are
  // written either.
  if (!writer) return;
  writer->close();
  writer.reset();
  writeFilterStatistics(name, outputStats, clustering->metadata(), selector->threshold, stats);
}
