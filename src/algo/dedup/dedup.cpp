/*
 * Marks, removes or lists duplicate reads, repairs mate fields, flags reads from a list of names,
 * or hands the whole run to a LocusCollector. The constructor settles which, and sets up a read
 * writer, a name output or the collector to match. Engines then work through a shard in steps:
 * fetch reads and score info, decide, and write the reads the step owns. done() packs an engine's
 * counts and partial output into a result, merge() adds it to the totals the algo holds, and
 * finish() reports the metrics before it completes the output.
 */
#include "algo/dedup/dedup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algo/algo_read_cache.h"
#include "algo/dedup/dup_metrics.h"
#include "algo/dedup/locus_collector.h"
#include "algo/dedup/mate_fix.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"
#include "reads/filters/filter_registry.h"
#include "reads/filters/read_name_set.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_filter.h"
#include "sam/bam_record.h"
#include "vcf/vcf_cache.h"

static TemplateAlgoBuilder<Dedup> g_dedupBuilder("Dedup");

static const OptionDef kDedupOptions[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"clip", required_argument, 0, nullptr},
    {"fun", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"metrics", required_argument, 0, "Output dedup metrics file"},
    {"optical_dup_pix_dist", required_argument, 0, "Optical duplicate distance (default: 100)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"optical_dup_histogram", no_argument, 0, nullptr},
    {"rmdup", no_argument, 0, "Remove duplicates"},
    {"fixmate", no_argument, 0, nullptr},
    {"fixisize", no_argument, 0, nullptr},
    {"score_info", required_argument, 0, "Input score info file, output from algo LocusCollector"},
    {"output_dup_read_name", no_argument, 0, "Output duplicated read name in output"},
    {"dup_read_name", required_argument, 0, "Input file for duplicated read name"},
    {"score_info_reduce", required_argument, 0, nullptr},
    {"block_size", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// An argument vector of owned strings for an inner algo's constructor.
struct ArgVector {
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  // The pointers lead into the strings of words, so a word added later can leave them dangling.
  // Call this last, once the vector is complete; the closing null follows the convention for argv.
  char** argv() {
    ptrs.clear();
    for (std::string& w : words) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
  int argc() const { return static_cast<int>(words.size()); }
};

// Stops at 0 instead of passing below it: 1000 minus 600 is 400, while 100 minus 600 is 0.
Locus minus(Locus a, int32_t d) { return a > static_cast<Locus>(d) ? a - d : 0; }

}  // namespace

Dedup::Dedup(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->intervals) throw InvalidArgument(name + ": interval not supported.");
  commandLine = ReadWriterAlgo::buildCommandLine(ctx->commandLine, argc, argv);
  OptionParser parser;
  parser.addOptions(kDedupOptions);
  // Help returns before any option is parsed, so no writer, collector or library list exists in
  // that mode.
  if (ctx->mode == kModeHelp) {
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                        "         --algo %s --score_info score.txt[.gz] [algo_options] output.bam\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    modes |= 1u << kModeHelp;
    return;
  }
  // The inner algos parse argument vectors of their own, with the name as word 0. Both vectors are
  // filled in any case, because the function is known only once the loop has seen all options.
  ArgVector writerArgs, collectorArgs;
  writerArgs.words.push_back(name);
  collectorArgs.words.push_back(name);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0) throw InvalidArgument(name + ": invalid option " + static_cast<char>(c));
    const std::string opt = parser.rows()[idx].name;
    // Only for options that require an argument: optarg is null for a plain switch, and a string
    // cannot be built from null.
    const auto forward = [&](ArgVector& v) {
      v.words.push_back("--" + opt);
      v.words.push_back(optarg);
    };
    if (opt == "bam_compression" || opt == "output_format" || opt == "cram_write_options") {
      forward(writerArgs);
    } else if (opt == "clip") {
      params.clip = option_int32(name, "clip", optarg);
    } else if (opt == "fun") {
      if (!std::strcmp(optarg, "dedup")) function = kDedup;
      else if (!std::strcmp(optarg, "fixmate")) function = kFixmate;
      else if (!std::strcmp(optarg, "score_info")) function = kScoreInfo;
      else throw InvalidArgument(std::string("Dedup: unknown function ") + optarg);
      forward(collectorArgs);
    } else if (opt == "merge") {
      mergeRun = true;
    } else if (opt == "metrics") {
      metricsPath = option_path(name, "metrics", optarg);
    } else if (opt == "optical_dup_pix_dist") {
      opticalDupPixDist = option_int32(name, "optical_dup_pix_dist", optarg, 0);
    } else if (opt == "pair_start_dist_thr") {
      params.pair_start_dist_thr = option_int32(name, "pair_start_dist_thr", optarg);
      forward(collectorArgs);
    } else if (opt == "readahead") {
      params.readahead = option_int32(name, "readahead", optarg);
      forward(collectorArgs);
    } else if (opt == "readbehind") {
      params.readbehind = option_int32(name, "readbehind", optarg);
      forward(collectorArgs);
    } else if (opt == "optical_dup_histogram") {
      opticalDupHistogram = true;
    } else if (opt == "rmdup") {
      rmdup = true;
    } else if (opt == "fixmate") {
      fixmate += 1;
    } else if (opt == "fixisize") {
      fixisize = true;
    } else if (opt == "score_info") {
      scoreInfoFiles.push_back(option_path(name, "score_info", optarg));
      claimInput(optarg, "score info file");
    } else if (opt == "output_dup_read_name") {
      params.output_dup_read_name = 1;
    } else if (opt == "dup_read_name") {
      dupReadNameFiles.push_back(option_path(name, "dup_read_name", optarg));
      claimInput(optarg, "duplicate read name file");
    } else if (opt == "score_info_reduce" || opt == "block_size") {
      forward(collectorArgs);
    }
  }
  // Nonzero fixmate stands for mate fixing whether it came from --fixmate or from --fun fixmate.
  // It picks the mask below, which then leaves out 0x204, the SAM bits for unmapped and QC fail.
  if (function == kFixmate) fixmate += 2;
  // A name list overrides whatever --fun chose, so this has to follow the option loop.
  if (!dupReadNameFiles.empty()) function = kNameList;
  candidateMask = fixmate ? 0x20900 : 0x20B04;
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc && !mergeRun) throw InvalidArgument(name + ": extra argument after output");
  for (int i = optind; i < argc; ++i) {
    writerArgs.words.push_back(argv[i]);
    collectorArgs.words.push_back(argv[i]);
  }
  outputPath = option_path(name, "output", argv[optind]);
  modes |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;

  // A run without traversal has work here only with --merge. Otherwise it leaves with neither
  // writer nor collector, and finish() finds nothing to count.
  if (ctx->mode == kModeNonTraversal) {
    if (!mergeRun) return;
    // In a merge run the first positional argument is the metrics file, replacing any --metrics
    // value, and the rest are inputs: "out.txt a b" loads the counters of a and b and reports them
    // to out.txt.
    metricsPath = argv[optind];
    if (optind + 1 >= argc) throw InvalidArgument("Dedup: no partial files for merge");
    for (int i = optind + 1; i < argc; ++i) claimInput(argv[i], "partial file");
    claimOutput(metricsPath);
    load_library_files(std::vector<std::string>(argv + optind + 1, argv + argc), libraryNames, libraryCounters);
    return;
  }
  if (mergeRun) throw InvalidArgument("Dedup: --merge must not have input reference or bam files");
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  // Values of 0 or less mean unset. No options give 600 and 1200; --readahead 1000 alone gives
  // 1000 and 2000; adding --readbehind 300 gives 1000 and 1000, through the maximum below.
  if (params.readahead <= 0) params.readahead = 600;
  if (params.readbehind <= 0) params.readbehind = 2 * params.readahead;
  // A step fetches from readbehind before its start and owns from readahead
  // before it: a shorter look-behind would leave reads that no step writes.
  params.readbehind = std::max(params.readbehind, params.readahead);
  // With the name output no reads are written, so there is nowhere for the
  // records of mate fixing or of a name list to go.
  if (params.output_dup_read_name && (function == kFixmate || function == kNameList))
    throw InvalidArgument(name + ": --output_dup_read_name only goes with duplicate marking");

  // A traversal run gets exactly one of the three outputs: duplicate names, reads or score info.
  // merge() and the engines tell the cases apart by which of the pointers is set.
  if (params.output_dup_read_name && function != kScoreInfo) {
    dupNameOutputPath = outputPath;
    claimOutput(dupNameOutputPath);
    // The engines write their name pieces beside it, the shard number last.
    claimParts(dupNameOutputPath, 0);
  } else if (function != kScoreInfo) {
    writer = std::make_unique<ReadWriterAlgo>(ctx, writerArgs.argc(), writerArgs.argv());
    writer->commandLine = commandLine;
  } else {
    // Leaves before the libraries are built. The algo's counters stay empty, as do those of its
    // engines, so the counting loop in merge() does not run.
    collector = std::make_unique<LocusCollector>(ctx, collectorArgs.argc(), collectorArgs.argv());
    return;
  }
  buildLibraries();
  // A name list needs no score info and keeps no totals, so libraryCounters stays empty from here
  // on.
  if (function == kNameList) {
    if (!scoreInfoFiles.empty()) throw InvalidArgument(name + ": --score_info and --dup_read_name are exclusive\n");
    return;
  }
  if (scoreInfoFiles.empty()) throw InvalidArgument("Dedup: missing score_info file");
  // Without a metrics file -1 replaces the optical distance, even one given by option, and reaches
  // markDup through the step.
  if (metricsPath.empty()) opticalDupPixDist = -1;
  else claimOutput(metricsPath);
  for (const std::string& path : scoreInfoFiles)
    scoreInfoCaches.push_back(std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param()));
  libraryCounters.assign(libraryNames.size(), LibraryCounters{});
  opticalHistograms.assign(libraryNames.size(), Histogram{});
}

// finish() resets the name output, so one still open here belongs to a run that ended early. The
// result of the close is dropped because a destructor must not throw.
Dedup::~Dedup() {
  // Engines are gone by now; copies of the caches went with them.
  if (dupNameOutput) (void)dupNameOutput->close();
}

// Numbers the libraries in order of first appearance and maps read groups to them. Groups 0, 1 and
// 2 with libraries A, B and A give the names A, B and the map 0, 1, 0. Gaps in the group indexes
// map to 0.
void Dedup::buildLibraries() {
  const ReadHeader* header = read_source_header(*ctx);
  std::map<std::string, int32_t> index;
  for (const ReadGroupInfo& rg : header->readGroups) {
    const std::string lb = rg.library ? rg.library : "";
    auto [it, added] = index.try_emplace(lb, static_cast<int32_t>(libraryNames.size()));
    if (added) libraryNames.push_back(lb);
    if (libraries.ofReadGroup.size() <= static_cast<size_t>(rg.index)) libraries.ofReadGroup.resize(rg.index + 1, 0);
    libraries.ofReadGroup[rg.index] = it->second;
  }
  // Without read groups every read counts in the library without a name.
  if (header->readGroups.empty()) libraryNames.push_back("");
  // Index 0 exists in either case: a read group added a name above, or the unnamed library was
  // pushed.
  libraries.noGroup = 0;
}

void Dedup::start() {
  Algo::start();
  if (collector) collector->start();
  if (writer) writer->start();
  if (!dupNameOutputPath.empty()) {
    if (endsWith(dupNameOutputPath, ".db")) {
      // A database left from an earlier run is removed first, so its names cannot mix with the new
      // ones.
      std::remove(dupNameOutputPath.c_str());
      dupNameSet = std::make_unique<StringMdbSet>(dupNameOutputPath, "w", 10485760);
    } else {
      dupNameOutput.reset(open_iohandle(dupNameOutputPath.c_str(), "w"));
      if (!dupNameOutput)
        throw RuntimeError("Dedup: cannot open file " + dupNameOutputPath + ", " + std::strerror(errno));
    }
  }
  if (function == kNameList) {
    std::string paths;
    for (const std::string& p : dupReadNameFiles) paths += (paths.empty() ? "" : "|") + p;
    // Files a and b become "read_name_file=a|b,exclude=true". With exclude the filter rejects the
    // listed reads, and named() takes a rejection to mean that the name is on the list.
    const std::string options = "read_name_file=" + paths + ",exclude=true";
    ReadFilterBuilder* builder = find_read_filter_builder("ReadNameFilter");
    if (!builder) std::fprintf(stderr, QM_FMT("Unknown ReadFilter %s\n"), "ReadNameFilter");
    // A missing builder leaves f null, which ends in the same exception as a filter that fails to
    // initialise.
    std::unique_ptr<ReadFilter> f = builder ? builder->create("ReadNameFilter", options.c_str()) : nullptr;
    if (!f || !f->init(read_source_header(*ctx), ctx->reference, ctx->pool))
      throw InvalidArgument(name + ": Cannot open files " + paths);
    readFilters.push_back(std::move(f));
  }
}

std::unique_ptr<Algo::Engine> Dedup::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  return std::make_unique<Engine>(&threadCtx, *this);
  (void)algoIndex;
}

void Dedup::deleteEngine(std::unique_ptr<Algo::Engine> engine) {
  auto* e = static_cast<Engine*>(engine.get());
  // The inner engine goes back to the collector that made it, and must do so before the outer
  // engine, its owner, is destroyed.
  if (collector && e->collectorEngine) collector->deleteEngine(std::move(e->collectorEngine));
  engine.reset();
}

// Only the collector may choose to skip reads without coordinates. In the other runs they have to
// be visited, since exec_no_coor() is what counts them and copies them to the output.
bool Dedup::ignoreNoCoor() const { return collector ? collector->ignoreNoCoor() : false; }

void Dedup::merge(const Shard& shard, std::unique_ptr<Algo::Result> base) {
  auto* result = static_cast<Result*>(base.get());
  // The second bound matters in a name-list run, where engines carry counters but the algo has
  // none: the loop then does nothing instead of indexing an empty vector.
  for (size_t l = 0; l < result->libraryCounters.size() && l < libraryCounters.size(); ++l) {
    for (int s = 0; s < kLibrarySlots; ++s) libraryCounters[l][s] += result->libraryCounters[l][s];
    opticalHistograms[l] += result->opticalHistograms[l];
  }
  if (writer) {
    writer->merge(shard, std::move(result->writerResult));
  } else if (collector) {
    collector->merge(shard, std::move(result->collectorResult));
  } else if (!result->dupNamePath.empty()) {
    appendNameFile(result->dupNamePath);
  }
}

// Adds one engine's name piece to the output, as raw text or, for a database, name by name through
// the set. The piece must already be closed by done(), or its last buffered names could be absent.
void Dedup::appendNameFile(const std::string& path) {
  if (dupNameOutput) {
    std::unique_ptr<IOHandle> in(open_iohandle(path.c_str(), "r"));
    if (!in) throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
    char buf[16384];
    ssize_t n;
    while ((n = in->read(buf, sizeof buf)) > 0) {
      // A short write counts as a failure too, since the names cut off would otherwise be lost
      // unnoticed.
      if (dupNameOutput->write(buf, static_cast<size_t>(n)) != n)
        throw RuntimeError(ERRFMT("Failed to write to file %s, %s\n", dupNameOutputPath.c_str(), std::strerror(errno)));
    }
    (void)in->close();
  } else if (dupNameSet) {
    if (!dupNameSet->addFromFile(path.c_str()))
      throw RuntimeError(ERRFMT("Failed to write to file %s, %s\n", dupNameOutputPath.c_str(), std::strerror(errno)));
  }
  // Reached only after the copy succeeded. On a throw above, the piece stays registered with
  // FailureCleanup.
  std::remove(path.c_str());
  FailureCleanup::process().drop(path);
}

void Dedup::finish() {
  if (collector) {
    collector->finish();
    collector.reset();
  }
  // Name-list runs report no counts, score info runs do so only when merging, and a run without
  // traversal only when merging.
  const bool counted = function != kNameList && (function != kScoreInfo || mergeRun) &&
                       (ctx->mode != kModeNonTraversal || mergeRun);
  // The metrics are written before the reads are finished (their end block
  // and index): a run that ends between the two leaves a BAM that does not
  // look complete, never a complete BAM beside missing metrics.
  if (counted) {
    // A merge run passes no histograms, because the partial files were loaded for their counters
    // alone.
    report_libraries(stderr, libraryNames, libraryCounters, mergeRun ? nullptr : &opticalHistograms,
                     opticalDupHistogram);
    if (keptInputDuplicates.load() > 0)
      std::fprintf(stderr,
                   QM_FMT("Dedup: %ld reads came flagged as duplicates and were not found so; their flag is kept\n"),
                   static_cast<long>(keptInputDuplicates.load()));
    if (!metricsPath.empty())
      write_dedup_metrics(libraryCounters, libraryNames, metricsPath, ctx->mode == kModeShardedTraversal,
                          commandLine);
  }
  if (writer) {
    writer->finish();
    writer.reset();
  }
  // Runs that do not count have opened neither score info caches nor a name output, so there is
  // nothing left to close.
  if (!counted) return;
  scoreInfoCaches.clear();
  if (dupNameOutput) {
    // Both calls are made even if the flush fails, and both results are checked, since buffered
    // data may fail to reach the disk only now. The error text is taken before the handle is
    // reset.
    const int rc = dupNameOutput->flush();
    const int rc2 = dupNameOutput->close();
    if (rc != 0 || rc2 != 0)
      throw RuntimeError("Dedup: Failed to write to file " + dupNameOutputPath + ", " + dupNameOutput->errorString());
    dupNameOutput.reset();
  }
  dupNameSet.reset();
}

// ---- Engine ----

Dedup::Engine::Engine(const AlgoContext* ctx, Dedup& algo)
    : Algo::Engine(ctx, algo), owner_(algo), record_(bam_record_new()) {
  // newEngine() returns the base type, but writing needs writeRead() and partWriter, hence the
  // cast to the writer's own engine type.
  if (algo.writer) {
    std::unique_ptr<Algo::Engine> w = algo.writer->newEngine(*ctx, 0);
    writerEngine.reset(static_cast<ReadWriterAlgo::Engine*>(w.release()));
  }
  if (algo.collector) {
    collectorEngine = algo.collector->newEngine(*ctx, 0);
    return;
  }
  // Engines move their caches along as they go, so each takes copies instead of sharing the
  // algo's. The filters are cloned likewise.
  for (const std::unique_ptr<VCFCache>& c : algo.scoreInfoCaches) caches_.push_back(std::make_unique<VCFCache>(*c));
  counters_.assign(algo.libraryNames.size(), LibraryCounters{});
  histograms_.assign(algo.libraryNames.size(), Histogram{});
  for (const std::unique_ptr<ReadFilter>& f : algo.readFilters) filters_.push_back(f->clone(nullptr));
}

Dedup::Engine::~Engine() {
  if (dupNameFile_) std::fclose(dupNameFile_);
  bam_record_free(record_);
}

void Dedup::Engine::prepare() {
  Algo::Engine::prepare();
  if (writerEngine) writerEngine->prepare();
  if (collectorEngine) {
    collectorEngine->prepare();
    begin = collectorEngine->begin;
    end = collectorEngine->end;
    return;
  }
  // The range takes in the reach of the steps on both sides: readbehind before the shard and
  // readahead after it.
  begin = minus(ctx->shard.start, owner_.params.readbehind);
  end = ctx->shard.end + owner_.params.readahead;
  // Counts restart with the shard. done() hands over the full counters and merge() adds them up,
  // so leftovers from an earlier shard would be counted twice.
  for (LibraryCounters& c : counters_) c.fill(0);
  for (Histogram& h : histograms_) h.reset();
  for (std::unique_ptr<VCFCache>& c : caches_) c->setContig(ctx->shard.contig);
  dupNamePath_.clear();
}

// Handles the step from a to b. Reads are decided readahead late, so that those following them are
// at hand, and the last step catches up by fetching past the shard's end.
void Dedup::Engine::exec(Locus a, Locus b) {
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* advanceTimer = get_timer("vcfadvance");
  static TimerStat* calcTimer = get_timer("calc");
  const DedupParams& p = owner_.params;
  // The next step starts at b and fetches from this locus on, so reads before it are no longer
  // needed. A collector replaces the value with its own below.
  begin = minus(b, p.readbehind);
  if (collectorEngine) {
    collectorEngine->exec(a, b);
    begin = collectorEngine->begin;
    return;
  }
  const Locus S = ctx->shard.start, E = ctx->shard.end;
  const bool last = b == E;
  stepReads_.clear();
  const Locus fetchStart = minus(a, p.readbehind);
  const Locus fetchEnd = last ? E + p.readahead : b;
  {
    TimerScope t(fetchTimer);
    ctx->reads->getReads(fetchStart, fetchEnd, 0, stepReads_);
  }
  if (!caches_.empty() && !stepReads_.empty()) {
    // Moves the start back to the earliest fetched read, should one begin before fetchStart, so
    // that its score info is loaded as well.
    Locus lo = fetchStart;
    for (const Read* r : stepReads_) lo = std::min(lo, r->pos);
    {
      TimerScope t(advanceTimer);
      for (std::unique_ptr<VCFCache>& c : caches_) c->advance(lo, fetchEnd);
    }
    events_.clear();
    for (std::unique_ptr<VCFCache>& c : caches_) c->fetch(lo, fetchEnd, events_);
    mateInfo_.load(events_, ctx->pool);
  }
  TimerScope t(calcTimer);
  // With readahead 600 and readbehind 1200, a step from 20000 to 25000 inside a shard fetches from
  // 18800 and decides 19400 to 24400. The next step, from 25000, decides from 24400 on, so the
  // ranges join without gap or overlap.
  const Locus calcBegin = std::max(S, minus(a, p.readahead));
  const Locus calcEnd = last ? b : minus(b, p.readahead);
  calc(calcBegin, calcEnd, stepReads_);
}

void Dedup::Engine::calc(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads) {
  switch (owner_.function) {
    case kDedup:
      dedupStep(calcBegin, calcEnd, reads);
      break;
    case kFixmate:
      fixmateStep(calcBegin, calcEnd, reads);
      break;
    case kNameList:
      nameListStep(calcBegin, calcEnd, reads);
      break;
    default:
      break;
  }
}

// Only the range at the shard's start reaches back to ownedFrom(). A later range that did so could
// claim reads already written by the first.
Locus Dedup::Engine::lowerOf(Locus calcBegin) const {
  return calcBegin == ctx->shard.start ? ctx->shard.ownedFrom() : calcBegin;
}

// Needs a writer engine. Runs that output names have none, and their loops move on to the next
// read before getting here.
void Dedup::Engine::writeRecord(bam1_t* record) {
  if (writerEngine->writeRead(record) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to %s: %s\n", owner_.name.c_str(),
                              writerEngine->partWriter->outputPath().c_str(), writerEngine->partWriter->errorString()));
}

void Dedup::Engine::dedupStep(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads) {
  static TimerStat* writeTimer = get_timer("write");
  // The set holds pointers to this step's reads, as the fix map does, so neither may carry over
  // into the next step.
  duplicates_.clear();
  const Locus lower = lowerOf(calcBegin);
  if (owner_.fixmate) fixMap_.clear();
  MarkDupStep step;
  step.params = &owner_.params;
  step.mateInfo = &mateInfo_;
  step.ncontigs = static_cast<int32_t>(read_source_header(*ctx)->contigs.size());
  step.lower = lower;
  step.begin = calcBegin;
  step.end = calcEnd;
  step.candidateMask = owner_.candidateMask;
  step.libraries = &owner_.libraries;
  step.counters = &counters_;
  step.opticalDistance = owner_.opticalDupPixDist;
  step.histograms = &histograms_;
  step.fixMap = owner_.fixmate ? &fixMap_ : nullptr;
  // Judges with all fetched reads in view, including those around the range that serve only as
  // context. The loop below then counts and writes just the owned ones.
  markDup(step, reads, duplicates_);

  TimerScope t(writeTimer);
  const bool names = owner_.params.output_dup_read_name != 0;
  int64_t kept = 0;
  for (Read* r : reads) {
    if (!owned_read(*r, lower, calcBegin, calcEnd)) continue;
    const bool dup = duplicates_.count(r) != 0;
    LibraryCounters& c = counters_[owner_.libraries.of(*r)];
    if (dup) {
      c[kDuped] += 1;
      // Each duplicate adds to the total and to one of the paired or unpaired counts, so those two
      // sum to kDuped. The chimeric count is a further tally of some of the same reads.
      c[flag_paired_mate_mapped(r->flag) ? kDupedPaired : kDupedUnpaired] += 1;
      if (read_chimeric(*r)) c[kDupedChimericPaired] += 1;
      if (names) {
        names_.insert(r->name);
        continue;
      }
      if (owner_.rmdup) continue;
    } else if (names) {
      continue;
    } else if (r->flag & 0x400) {
      // A read flagged on input but not found to be a duplicate keeps its flag and is written,
      // even with --rmdup, which drops only duplicates found here.
      ++kept;
    }
    // Fills the one record reused for all reads, so it must come before the mate fix and the flag,
    // which change the record and leave the read as it was.
    r->toBam(record_);
    if (owner_.fixmate) {
      auto it = fixMap_.find(r);
      if (it != fixMap_.end()) apply_mate_fix(it->second, record_, owner_.fixisize, c);
    }
    if (dup) record_->core.flag |= 0x400;
    writeRecord(record_);
  }
  // One addition per step, not per read, to the counter that all engines share.
  if (kept) owner_.keptInputDuplicates += kept;
  writeNames();
}

// Opens the piece at the first name, so a shard without duplicates leaves no file and an empty
// path, which merge() skips. Names are cleared after each step to bound memory; one found again in
// a later step is printed again.
void Dedup::Engine::writeNames() {
  if (names_.empty()) return;
  if (!dupNameFile_) {
    FailureCleanup::Creating creating;
    dupNamePath_ = tempfile(owner_.outputPath, 0);
    dupNameFile_ = std::fopen(dupNamePath_.c_str(), "w");
    if (!dupNameFile_)
      throw RuntimeError(ERRFMT("%s: Cannot open file %s: %s\n", owner_.name.c_str(), dupNamePath_.c_str(),
                                std::strerror(errno)));
    FailureCleanup::process().addFile(dupNamePath_);
  }
  for (const std::string& n : names_) std::fprintf(dupNameFile_, "%s\n", n.c_str());
  names_.clear();
}

// Repairs mates without looking for duplicates: duplicate flags pass through as they came, and
// --rmdup plays no part.
void Dedup::Engine::fixmateStep(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads) {
  static TimerStat* writeTimer = get_timer("write");
  fixMap_.clear();
  const Locus lower = lowerOf(calcBegin);
  fixMate(owner_.params, mateInfo_, lower, calcBegin, calcEnd, reads, owner_.candidateMask, fixMap_);
  TimerScope t(writeTimer);
  for (Read* r : reads) {
    if (!owned_read(*r, lower, calcBegin, calcEnd)) continue;
    r->toBam(record_);
    auto it = fixMap_.find(r);
    if (it != fixMap_.end())
      apply_mate_fix(it->second, record_, owner_.fixisize, counters_[owner_.libraries.of(*r)]);
    writeRecord(record_);
  }
}

// True when a filter rejects the read, meaning its name is listed. A filter may return a different
// read, which is deleted here. Callers go on using the original after a rejection, so a filter
// must not free it.
bool Dedup::Engine::named(Read* read) {
  for (std::unique_ptr<ReadFilter>& f : filters_) {
    Read* kept = f->apply(read);
    if (!kept) return true;
    if (kept != read) delete kept;
  }
  return false;
}

void Dedup::Engine::nameListStep(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads) {
  static TimerStat* writeTimer = get_timer("write");
  TimerScope t(writeTimer);
  const Locus lower = lowerOf(calcBegin);
  for (Read* r : reads) {
    if (!owned_read(*r, lower, calcBegin, calcEnd)) continue;
    const bool dup = named(r);
    if (dup && owner_.rmdup) continue;
    r->toBam(record_);
    // The flag is only ever added: a read flagged on input but absent from the list stays flagged.
    if (dup) record_->core.flag |= 0x400;
    writeRecord(record_);
  }
}

void Dedup::Engine::exec_no_coor() {
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* writeTimer = get_timer("write");
  if (collectorEngine) return;
  stepReads_.clear();
  {
    TimerScope t(fetchTimer);
    ctx->reads->getAllReads(0, stepReads_);
  }
  TimerScope t(writeTimer);
  for (Read* r : stepReads_) {
    // An unmapped read is never a duplicate: a name list removes it only
    // with --rmdup, and otherwise it is written as it came.
    if (owner_.function == kNameList && owner_.rmdup && named(r)) continue;
    // QC fail takes precedence: flags 0x204 count as kQcfail, 0x4 alone as kUnmapped. Counting
    // comes before the check for name output, so the metrics include these reads even when none is
    // written.
    if (!counters_.empty()) counters_[owner_.libraries.of(*r)][(r->flag & 0x200) ? kQcfail : kUnmapped] += 1;
    if (owner_.params.output_dup_read_name) continue;
    r->toBam(record_);
    writeRecord(record_);
  }
  stepReads_.clear();
}

std::unique_ptr<Algo::Result> Dedup::Engine::done() {
  auto result = std::make_unique<Dedup::Result>();
  if (writerEngine) result->writerResult = writerEngine->done();
  if (collectorEngine) result->collectorResult = collectorEngine->done();
  if (dupNameFile_) {
    const int rc = std::fclose(dupNameFile_);
    // Cleared before the check, because fclose() ends the stream even when it fails and the
    // destructor would otherwise close it again. A failure here can be the first sign of names
    // that never reached the disk.
    dupNameFile_ = nullptr;
    if (rc != 0)
      throw RuntimeError(ERRFMT("%s: Cannot write file %s: %s\n", owner_.name.c_str(), dupNamePath_.c_str(),
                                std::strerror(errno)));
    // Set only once the file is closed without error, so merge() reads a complete piece.
    result->dupNamePath = dupNamePath_;
  }
  result->libraryCounters = counters_;
  result->opticalHistograms = histograms_;
  return result;
}
