// ApplyVarCal's per-worker engine: every input record that starts in a
// step is written once to the shard's piece, recalibrated by the model of
// its class when its FILTER lets it through.
#include <cerrno>
#include <cstring>

#include "algo/vqsr/apply_var_cal.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "io/iohandle.h"
#include "vcf/vcf_cache.h"

ApplyVarCal::Engine::Engine(const AlgoContext* ctx, ApplyVarCal& owner)
    : Algo::Engine(ctx, owner),
      owner_(owner),
      input_(std::make_unique<VCFCache>(*owner.input)),
      writer_(owner.writer->clone()) {
  for (const std::unique_ptr<RecalModel>& m : owner.models) models_.push_back(std::make_unique<RecalModel>(*m));
}

ApplyVarCal::Engine::~Engine() {
  owner_.noAltRecords += noAlt_;
  noAlt_ = 0;
}

void ApplyVarCal::Engine::prepare() {
  Algo::Engine::prepare();
  {
    FailureCleanup::Creating creating;
    tempPath_ = tempfile(owner_.output, 0);
    writer_->open(tempPath_.c_str());
  }
  writer_->beginContig(ctx->shard.contig);
  input_->setContig(ctx->shard.contig);
}

void ApplyVarCal::Engine::exec(Locus begin, Locus end) {
  static TimerStat* timer = get_timer("fetch_db");
  TimerScope scope(timer, kStepTimerPeriod);
  this->begin = end;  // no reads are kept
  if (!fault_.empty()) return;  // the shard ends at its first fault
  input_->advance(begin, end);
  events_.clear();
  input_->fetch(begin, end, events_);
  if (events_.empty()) return;
  for (const std::unique_ptr<RecalModel>& m : models_) m->loadWindow(ctx->shard.contig, begin, end);
  for (const VCFEvent* ev : events_) {
    // A record reaching in from an earlier step was written there.
    if (ev->start < begin || ev->start >= end) continue;
    handle(*ev);
    if (!fault_.empty()) return;
  }
}

void ApplyVarCal::Engine::handle(const VCFEvent& event) {
  line_.clear();
  view_.parse(event);
  if (view_.typeMask == 0) {
    // No model applies to a record without an alternate allele, but a
    // filtering step must not lose input lines: it goes out as it came.
    ++noAlt_;
    line_ = event.line;
    line_ += '\t';
    line_ += event.line + std::strlen(event.line) + 1;  // POS as it was written
    for (uint32_t k = 0; k < event.ncol; ++k) {
      line_ += '\t';
      line_.append(event.column(static_cast<int>(k)), event.columnLength(static_cast<int>(k)));
    }
    line_ += '\n';
    writeLine(event.start, event.end);
    return;
  }
  if (filterPasses(eventColumn(event, 4), *owner_.ignoreFilters)) {
    const int32_t siteClass = (view_.typeMask & kVarIndel) ? kModelIndel : kModelSnp;
    // A record the models cannot join is kept for the merge to throw:
    // shards end in any order, the merge takes them in genome order, so the
    // run names the first such record of the file at any thread count.
    try {
      for (const std::unique_ptr<RecalModel>& m : models_)
        if (m->varType & siteClass) m->apply(view_);
    } catch (const RuntimeError& e) {
      fault_ = e.what();
      return;
    }
  }
  view_.write(line_);
  writeLine(event.start, event.end);
}

void ApplyVarCal::Engine::writeLine(Locus start, Locus end) {
  IOHandle* h = writer_->handle();
  if (h->write(line_.data(), line_.size()) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", owner_.name.c_str(), tempPath_.c_str(),
                              h->errorString()));
  writer_->asyncCache.add(start, end);
}

std::unique_ptr<Algo::Result> ApplyVarCal::Engine::done() {
  auto r = std::make_unique<Result>();
  writer_->endContig(r.get());
  writer_->close();
  r->tempPath = tempPath_;
  r->fault.swap(fault_);
  return r;
}
