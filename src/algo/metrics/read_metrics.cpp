#include "algo/metrics/read_metrics.h"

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

bool metrics_bool_option(const std::string& algo, const char* option, const char* value) {
  if (value && !std::strcmp(value, "true")) return true;
  if (value && !std::strcmp(value, "false")) return false;
  throw InvalidArgument(algo + ": set true or false for argument " + option);
}

// ---- Algo ----

ReadMetricsAlgo::ReadMetricsAlgo(AlgoContext* ctx, const char* name) : Algo(ctx, name) {
  modes = 1u << kModeTraversal;
}

ReadMetricsAlgo::~ReadMetricsAlgo() {
  // Only a run that failed before finish still holds the file.
  if (out_) std::fclose(out_);
}

bool ReadMetricsAlgo::setUp(int argc, char** argv, const OptionDef* table, const char* usage,
                            const OptionHandler& handler, bool quoteEmpty, bool nameTheLetter) {
  OptionParser parser;
  parser.addOptions(table);
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr, "Usage for %s:\n", name.c_str());
    std::fprintf(stderr, usage, name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return false;
  }
  std::string header = "#QuillmarCommandLine: " + ctx->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) {
    header += ' ';
    header += quoteEmpty && !argv[i][0] ? "''" : argv[i];
  }
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0 && nameTheLetter) throw InvalidArgument(name + ": invalid option " + char(c));
    if (c != 0 || !handler(parser.rows()[idx], optarg)) throw InvalidArgument(name + ": unknown option");
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reference && !ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  outputPath_ = argv[optind];
  claimOutput(outputPath_);
  out_ = std::fopen(outputPath_.c_str(), "w");
  if (!out_) throw InvalidArgument("cannot open file " + outputPath_ + ", " + std::strerror(errno));
  std::fprintf(out_, "%s\n", header.c_str());
  return true;
}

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
  if (!out_) return;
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
      std::fprintf(out_, "%s\n", titles[t].c_str());
      for (const std::string& line : lines[t]) std::fprintf(out_, "%s\n", line.c_str());
      std::fputc('\n', out_);
    }
  }
  // A write that failed on the way (a full disk) leaves the stream's error
  // set; the close reports it too, so nothing half-written passes as done.
  const bool failed = std::ferror(out_) != 0;
  const int closed = std::fclose(out_);
  const int err = errno;
  out_ = nullptr;
  totals_.clear();
  factories_.clear();
  if (failed || closed != 0)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), outputPath_.c_str(),
                              std::strerror(failed && closed == 0 ? EIO : err)));
}

// ---- Engine ----

ReadMetricsAlgo::Engine::Engine(const AlgoContext* ctx, ReadMetricsAlgo& algo) : Algo::Engine(ctx, algo), owner(algo) {}

void ReadMetricsAlgo::Engine::prepare() {
  Algo::Engine::prepare();
  metrics.clear();
  for (const auto& f : owner.factories()) metrics.push_back(f->create());
  // Pairing mates costs a name lookup per read: only for kinds that use them.
  wantMates = false;
  for (const auto& m : metrics) wantMates |= m->wantsMate();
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
    TimerScope t(fetchTimer);
    ctx->reads->getReads(stepBegin, stepEnd, owner.readMask(), reads);
  }
  if (wantMates) {
    std::list<Read*> all(reads), pairs;
    extract_overlapping_mates(all, pairs);
    for (auto it = pairs.begin(); it != pairs.end();) {
      const Read* a = *it++;
      if (it == pairs.end()) break;
      const Read* b = *it++;
      mates[a] = b;
      mates[b] = a;
    }
  }
  Locus hi = 0;
  for (auto it = reads.begin(); it != reads.end();) {
    if ((*it)->pos < lo) {
      it = reads.erase(it);
    } else {
      if ((*it)->end > hi) hi = (*it)->end;
      ++it;
    }
  }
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

void ReadMetricsAlgo::Engine::handleReads(std::list<Read*>& list, Locus lo, Locus end, Locus hi) {
  (void)end;
  if (list.empty() || hi <= lo) return;
  ref.assign(hi - lo, '\0');
  if (ctx->reference && ctx->shard.contig && std::strcmp(ctx->shard.contig, "NO_COOR") != 0) {
    static TimerStat* refTimer = get_timer("fetch_ref");
    TimerScope t(refTimer);
    (void)ctx->reference->fetch(ctx->shard.contig, lo, hi, ref.data());
  }
  for (Read* r : list) {
    auto m = mates.find(r);
    const Read* mate = m == mates.end() ? nullptr : m->second;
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
