/*
 * Writes score-info lines for paired reads whose mate lies far away or on another contig, sorted
 * by the mate's position. An engine walks its shard in steps, fetches more reads than the step
 * owns, and hands its lines to a sorter that keeps them in temporary files. deleteEngine() gathers
 * those files in a shared list under a lock, and finish() merges them into the output and removes
 * them. An engine's lines therefore reach the output only if deleteEngine() has run for it before
 * finish().
 */
#include "algo/dedup/locus_collector.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_read_cache.h"
#include "algo/dedup/score_info.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_merge.h"
#include "vcf/vcf_sorter.h"

static TemplateAlgoBuilder<LocusCollector> g_locusCollectorBuilder("LocusCollector");

static const OptionDef kCollectorOptions[] = {
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"fun", required_argument, 0, "Function (default: score_info)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"score_info_reduce", required_argument, 0, nullptr},
    {"fixmate", no_argument, 0, nullptr},
    {"block_size", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

LocusCollector::LocusCollector(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->intervals) throw InvalidArgument(name + ": interval not supported.");
  OptionParser parser;
  parser.addOptions(kCollectorOptions);
  if (ctx->mode == kModeHelp) {
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                        "         --algo %s --fun score_info [algo_options] score.txt[.gz]\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    modes |= 1u << kModeHelp;
    return;
  }
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0) throw InvalidArgument(name + ": invalid option " + static_cast<char>(c));
    const std::string opt = parser.rows()[idx].name;
    if (opt == "readahead") {
      readahead = option_int32(name, "readahead", optarg);
    } else if (opt == "readbehind") {
      readbehind = option_int32(name, "readbehind", optarg);
    } else if (opt == "fun") {
      if (std::strcmp(optarg, "score_info") && std::strcmp(optarg, "fixmate"))
        throw InvalidArgument(name + ": unknown function " + optarg);
      function = optarg;
    } else if (opt == "pair_start_dist_thr") {
      pairStartDistThr = option_int32(name, "pair_start_dist_thr", optarg);
    } else if (opt == "score_info_reduce") {
      scoreInfoReduce = option_int32(name, "score_info_reduce", optarg);
    } else if (opt == "fixmate") {
      fixmateMode |= 1;
    }  // block_size: accepted, unused
  }
  // Any non-zero fixmateMode selects the smaller mask below and turns score_info_reduce off.
  if (function == "fixmate") fixmateMode += 2;
  // For mate fixing the mask lacks 0x4 and 0x200, so unmapped and QC-fail reads may get lines too;
  // secondary (0x100) and supplementary (0x800) reads are dropped in both modes.
  readMask = fixmateMode ? 0x20900 : 0x20B04;
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  output = option_path(name, "output", argv[optind]);
  // Zero or less counts as unset: two unset values become 600 and 1200, and a readahead of 1000
  // alone gives a readbehind of 2000.
  if (readahead <= 0) readahead = 600;
  if (readbehind <= 0) readbehind = 2 * readahead;
  // A step fetches from readbehind before its start and owns from readahead
  // before it: a shorter look-behind would leave reads between the two
  // that no step sees.
  readbehind = std::max(readbehind, readahead);
  claimVcfOutputWithIndex(output);
  // The engines sort their lines into files of their own names in the temp
  // dir or beside the output: a killed run's go now.
  claimScratchFiles(output, 0);
  modes |= 1u << kModeShardedTraversal;
}

LocusCollector::~LocusCollector() = default;

void LocusCollector::start() { Algo::start(); }

// Nothing to do: the lines travel through the sorters' files, and done() returns an empty result.
void LocusCollector::merge(const Shard&, std::unique_ptr<Algo::Result>) {}

std::unique_ptr<Algo::Engine> LocusCollector::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

void LocusCollector::deleteEngine(std::unique_ptr<Algo::Engine> engine) {
  auto* e = static_cast<Engine*>(engine.get());
  if (!e || !e->lines) return;
  // close() comes before runs() is read, and outside the lock, so that engines ending together
  // wait only for the list update.
  e->lines->close();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [path, ranges] : e->lines->runs()) {
    auto& v = runFiles_[path];
    v.insert(v.end(), ranges.begin(), ranges.end());
  }
  e->lines.reset();
}

void LocusCollector::finish() {
  static TimerStat* mergeTimer = get_timer("LocusCollector::merge");
  {
    TimerScope t(mergeTimer);
    VCFHeader header;
    const ReadHeader* rh = read_source_header(*ctx);
    const int threads = ctx->pool ? ctx->pool->thread_count() : 1;
    mergeSortedVcfSet(name, rh->contigs, runFiles_, output.c_str(), &header, threads, ctx->pool);
  }
  // The files may go only after the merge has read them; the failure cleanup then no longer needs
  // to know their names.
  for (const auto& run : runFiles_) {
    std::remove(run.first.c_str());
    FailureCleanup::process().drop(run.first);
  }
  runFiles_.clear();
}

// ---- Engine ----

LocusCollector::Engine::Engine(const AlgoContext* ctx, LocusCollector& algo)
    : Algo::Engine(ctx, algo),
      lines(std::make_unique<VcfLineRecordHelper>(algo.name, algo.output, ctx->tempDir, 33554432)),
      owner_(algo) {}

LocusCollector::Engine::~Engine() = default;

// Widens the shard to the outer bounds that exec() fetches in its first and last step; the lower
// one stops at 0.
void LocusCollector::Engine::prepare() {
  Algo::Engine::prepare();
  const Locus s = ctx->shard.start, e = ctx->shard.end;
  begin = s > static_cast<Locus>(owner_.readbehind) ? s - owner_.readbehind : 0;
  end = e + owner_.readahead;
}

static Locus minus(Locus a, int32_t d) { return a > static_cast<Locus>(d) ? a - d : 0; }

// The owned window trails the step by readahead, so that reads starting after it are already
// fetched. With a shard of 10000 to 12000, steps of 1000, readahead 600 and readbehind 1200, the
// first step fetches 8800 to 11000 and owns 10000 to 10400; the last fetches 9800 to 12600 and
// owns 10400 to 12000. The windows thus meet without gap or overlap.
void LocusCollector::Engine::exec(Locus a, Locus b) {
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* calcTimer = get_timer("calc");
  const Locus S = ctx->shard.start, E = ctx->shard.end;
  const bool last = b == E;
  // The step that starts at b fetches from here on.
  begin = minus(b, owner_.readbehind);
  reads_.clear();
  {
    TimerScope t(fetchTimer);
    ctx->reads->getReads(minus(a, owner_.readbehind), last ? E + owner_.readahead : b, 0, reads_);
  }
  TimerScope t(calcTimer);
  const Locus from = std::max(S, minus(a, owner_.readahead));
  const Locus to = last ? E : minus(b, owner_.readahead);
  writeScoreInfo(from, to, reads_);
}

// Ranks and keys are built from all reads passed in, before any filter, so reads outside [from,
// to) still count as neighbours. The list has to be ordered by start, since a rank looks only at
// the previous read: starts 100, 100 and 105 get ranks 1, 2 and 1.
void LocusCollector::Engine::writeScoreInfo(Locus from, Locus to, std::list<Read*>& reads) {
  if (reads.empty()) return;
  const ReadHeader* header = read_source_header(*ctx);
  const int32_t ncontigs = static_cast<int32_t>(header->contigs.size());
  entries_.clear();
  int32_t ordinal = 0, rank = 0;
  Locus lastStart = 0;
  for (Read* r : reads) {
    rank = ordinal > 0 && r->pos == lastStart ? rank + 1 : 1;
    lastStart = r->pos;
    Entry e;
    e.read = r;
    e.pos5 = read_unclipped_5p(*r);
    e.mateContig = r->mtid >= 0 && r->mtid < ncontigs ? r->mtid : -1;
    // Two strand bits, the read's and its mate's: both reversed gives 3.
    e.orientation = ((r->flag & 0x10) ? 1 : 0) + ((r->flag & 0x20) ? 2 : 0);
    e.ordinal = ++ordinal;
    e.startRank = rank;
    entries_.push_back(e);
  }
  // Brings equal keys together, so that the reduction below needs to look only at the two
  // neighbours; the ordinal settles ties by input order.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& x, const Entry& y) {
    if (x.pos5 != y.pos5) return static_cast<uint32_t>(x.pos5) < static_cast<uint32_t>(y.pos5);
    if (x.orientation != y.orientation) return x.orientation < y.orientation;
    if (x.mateContig != y.mateContig) return x.mateContig < y.mateContig;
    return x.ordinal < y.ordinal;
  });
  auto sameKey = [](const Entry& x, const Entry& y) {
    return x.pos5 == y.pos5 && x.mateContig == y.mateContig && x.orientation == y.orientation;
  };
  const bool reduce = owner_.fixmateMode == 0 && owner_.scoreInfoReduce != 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const Read* r = e.read;
    if (r->flagWord() & owner_.readMask) continue;
    if (!(r->flag & 0x1)) continue;
    // A mate without a contig has no position to file the line at.
    if (e.mateContig < 0) continue;
    const bool otherContig = r->tid >= 0 && r->tid != e.mateContig;
    // With a threshold of 600, a pos of 1000 and an mpos of 1600 pass, while 1599 is too near.
    // Mates on different contigs pass at any distance.
    if (!otherContig && std::abs(static_cast<int64_t>(r->pos) - r->mpos) < owner_.pairStartDistThr) continue;
    if (r->pos < from || r->pos >= to) continue;
    if (reduce) {
      // A neighbour counts even if it gets no line itself, for instance because it starts outside
      // [from, to).
      const bool shared = (i > 0 && sameKey(entries_[i - 1], e)) ||
                          (i + 1 < entries_.size() && sameKey(entries_[i + 1], e));
      if (!shared) continue;
    }
    line_.clear();
    format_score_info_line(line_, header->contigs[e.mateContig].name, *r, e.startRank);
    // Filed under the mate's contig and 1-based position, not the read's own, so that a pass in
    // genome order meets the line where the mate is.
    lines->add(e.mateContig, r->mpos + 1, line_.c_str(), static_cast<int>(line_.size()));
  }
}

std::unique_ptr<Algo::Result> LocusCollector::Engine::done() { return std::make_unique<LocusCollector::Result>(); }
