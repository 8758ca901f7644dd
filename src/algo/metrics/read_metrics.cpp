#include "algo/metrics/read_metrics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_clip.h"

void ReadMetrics::handleReadShort(Read& read, const Read* mate, const std::string& ref, Locus refStart) {
  (void)mate;
  handleRead(read, ref, refStart);
}

// ---- Algo ----

ReadMetricsAlgo::ReadMetricsAlgo(AlgoContext* ctx, const char* name) : MetricsFileAlgo(ctx, name) {}

ReadMetricsAlgo::~ReadMetricsAlgo() = default;

void ReadMetricsAlgo::addFactory(std::unique_ptr<ReadMetricsFactory> factory) {
  totals_.push_back(factory->create());
  factories_.push_back(std::move(factory));
}

std::unique_ptr<Algo::Engine> ReadMetricsAlgo::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

void ReadMetricsAlgo::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  mergeResult(std::move(result));
}

void ReadMetricsAlgo::mergeResult(std::unique_ptr<Algo::Result> result) {
  auto& shard = dynamic_cast<Result&>(*result);
  for (size_t i = 0; i < totals_.size(); ++i) totals_[i]->merge(*shard.metrics[i]);
}

void ReadMetricsAlgo::finish() {
  FILE* file = out();
  if (!file) return;
  for (auto& total : totals_) {
    total->finalize();
    const int nType = total->getNumTypes();
    std::vector<std::string> titles;
    total->getTitles(titles);
    if (titles.size() != size_t(nType)) throw RuntimeError(ERRTXT("titles.size() != nType"));
    std::vector<std::vector<std::string>> lines;
    total->getTextOutputs(lines);
    if (lines.size() != size_t(nType)) throw RuntimeError(ERRTXT("lines.size() != nType"));
    for (int t = 0; t < nType; ++t) {
      std::fprintf(file, "%s\n", titles[t].c_str());
      for (const std::string& line : lines[t]) std::fprintf(file, "%s\n", line.c_str());
      std::fputc('\n', file);
    }
  }
  totals_.clear();
  factories_.clear();
  closeOutput();
}

// ---- Engine ----

ReadMetricsAlgo::Engine::Engine(const AlgoContext* ctx, ReadMetricsAlgo& algo) : Algo::Engine(ctx, algo), owner(algo) {}

void ReadMetricsAlgo::Engine::prepare() {
  Algo::Engine::prepare();
  metrics.clear();
  for (const auto& f : owner.factories()) metrics.push_back(f->create());
  // Pairing mates costs a name lookup per read: only for kinds that use them.
  wantMates = false;
  wantRef = false;
  for (const auto& m : metrics) {
    wantMates |= m->wantsMate();
    wantRef |= m->wantsRef();
  }
}

void ReadMetricsAlgo::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* fetchTimer = get_timer("fetch");
  begin = stepEnd;
  // Each read is fed once: in the step holding its start, or, for a read
  // reaching into a region from before it, in the region's first step
  // unless the previous interval of the same contig holds it too.
  const Locus lo = stepBegin == ctx->shard.start ? ctx->shard.ownedFrom() : stepBegin;
  reads.clear();
  {
    TimerScope t(fetchTimer, kStepTimerPeriod);
    ctx->reads->getReads(stepBegin, stepEnd, owner.readMask(), reads);
  }
  if (wantMates) {
    std::list<Read*> all(reads.begin(), reads.end()), pairs;
    extract_overlapping_mates(all, pairs);
    for (auto it = pairs.begin(); it != pairs.end();) {
      const Read* a = *it++;
      if (it == pairs.end()) break;
      const Read* b = *it++;
      mates[a] = b;
      mates[b] = a;
    }
  }
  // Drops the reads fed in an earlier step, keeping the others in order.
  Locus hi = 0;
  size_t kept = 0;
  for (Read* r : reads) {
    if (r->pos < lo) continue;
    if (r->end > hi) hi = r->end;
    reads[kept++] = r;
  }
  reads.resize(kept);
  handleReads(reads, lo, stepEnd, hi);
  mates.clear();
  reads.clear();
}

void ReadMetricsAlgo::Engine::exec_no_coor() {
  reads.clear();
  ctx->reads->getAllReads(owner.readMask(), reads);
  handleReads(reads, 0, 1, 1);
  reads.clear();
}

void ReadMetricsAlgo::Engine::handleReads(std::vector<Read*>& list, Locus lo, Locus end, Locus hi) {
  (void)end;
  if (list.empty() || hi <= lo) return;
  // The first step of a region deep in a contig may have lo at the contig's
  // first base; the reference is only needed from the first read on.
  Locus first = hi;
  for (const Read* r : list) first = std::min(first, r->pos);
  lo = std::min(std::max(lo, first), hi);
  ref.assign(hi - lo, '\0');
  if (wantRef && ctx->reference && ctx->shard.contig && std::strcmp(ctx->shard.contig, "NO_COOR") != 0) {
    static TimerStat* refTimer = get_timer("fetch_ref");
    TimerScope t(refTimer, kStepTimerPeriod);
    (void)ctx->reference->fetch(ctx->shard.contig, lo, hi, ref.data());
  }
  for (Read* r : list) {
    const Read* mate = nullptr;
    if (!mates.empty()) {
      auto m = mates.find(r);
      if (m != mates.end()) mate = m->second;
    }
    for (auto& metric : metrics) {
      if (metric->wantsMate())
        metric->handleReadShort(*r, mate, ref, lo);
      else
        metric->handleRead(*r, ref, lo);
    }
  }
}

std::unique_ptr<Algo::Result> ReadMetricsAlgo::Engine::done() {
  return std::make_unique<Result>(std::move(metrics));
}
