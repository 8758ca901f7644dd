#include "driver/driver_main.h"

#include <getopt.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "algo/algo.h"
#include "algo/option_parser.h"
#include "align/pairhmm/pairhmm.h"
#include "base/coop/thread_coop.h"
#include "base/crash_handler.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "driver/allocator_setup.h"
#include "driver/driver_args.h"
#include "driver/help_topics.h"
#include "driver/plain_message.h"
#include "driver/read_cache_source.h"
#include "driver/read_source.h"
#include "driver/region_list.h"
#include "driver/stop_signals.h"
#include "driver/walker.h"
#include "genome/fasta.h"
#include "genome/interval.h"
#include "genome/interval_list.h"
#include "io/iohandle_open.h"
#include "reads/alignment_open.h"
#include "reads/read_cache.h"
#include "sam/bam_handle.h"
#include "sam/read_group_modifier.h"
#include "sam/read_header.h"

std::vector<std::pair<int, int>> cut_algo_segments(int argc, char** argv) {
  std::vector<std::pair<int, int>> segments;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--algo") != 0) continue;
    if (!segments.empty()) segments.back().second = i;
    segments.emplace_back(i, argc);
  }
  return segments;
}

std::string join_command_line(int argc, char** argv) {
  std::string text = argc > 0 ? argv[0] : "";
  for (int i = 1; i < argc; ++i) text.append(" ").append(argv[i]);
  return text;
}

namespace {

using Stats = std::map<std::string, std::vector<std::string>>;

// The run's contig list ("NO_COOR" last) and its name -> position map.
struct Genome {
  std::vector<Contig> contigs;
  std::map<std::string, int> tids;
};

// Everything a run opens and makes. Members go in reverse order of
// declaration: the algos first, then the read cache (whose filters may still
// report), the inputs it reads, and the reference with its CRAM cache.
struct RunObjects {
  ReferenceHandle reference;
  std::vector<std::unique_ptr<BAMHandle>> inputs;
  std::unique_ptr<ReadCache> reads;
  std::vector<std::unique_ptr<Algo>> algos;
};

// Up while the run needs the workers to serve the pool; they notice a drop
// within one wait of at most a second.
std::atomic<int> g_run_flag{0};

// An Exception out of option parsing, Algo::start or Algo::finish ends the
// process with status 255.
[[noreturn]] void quit_after(const Exception& e) { throw ExitStatus(255, e.what()); }

// An Exception while opening inputs or creating algos is a set-up error.
[[noreturn]] void fail_setup(const Exception& e) { throw ExitStatus(1, e.what()); }

const char* system_info() { return system_info_text(); }

// Opens the reference and the inputs, merges the input headers into the read
// cache and, for traversals, builds the contig list. Exceptions end the run
// with status 1 (set-up errors).
void open_inputs(DriverArgs& args, AlgoContext& ctx, RunObjects& run, Stats& stats, Genome& genome) {
  if (!args.reference.empty()) {
    run.reference.reset(new FAHandle(args.reference.c_str()));
    ctx.reference = run.reference.get();
    ctx.readFiles.push_back({args.reference, "reference"});
    ctx.readFiles.push_back({run.reference->indexPath(), "reference index"});
  }
  for (const DriverArgs::IntervalSource& source : args.interval_sources)
    if (source.isFile) ctx.readFiles.push_back({source.text, "interval file"});
  for (const std::string& table : args.qual_cal_tables) ctx.readFiles.push_back({table, "calibration table"});
  int cramInputs = 0;
  for (const std::string& path : args.inputs) {
    char size[32];
    std::snprintf(size, sizeof size, "%ld", static_cast<long>(iohandle_file_size(path.c_str())));
    stats["input file size"].push_back(size);
  }
  std::vector<BAMHandle*> inputs;
  for (const std::string& path : args.inputs) {
    run.inputs.push_back(BAMHandle::open(path.c_str(), run.reference.get(), true));
    BAMHandle* h = run.inputs.back().get();
    inputs.push_back(h);
    ctx.readFiles.push_back({path, "input"});
    const std::string index = input_index_path(*h);
    if (!index.empty()) ctx.readFiles.push_back({index, "input index"});
    if (!h->setOptions(args.cram_read_options)) throw ExitStatus(1);
    if (!h->isBgzf()) ++cramInputs;
  }
  if (!inputs.empty()) {
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers;
    for (std::unique_ptr<ReadGroupModifier>& m : args.rg_modifiers) modifiers.push_back(std::move(m));
    args.rg_modifiers.clear();
    run.reads = std::make_unique<ReadCache>(inputs, std::move(modifiers));
    ctx.reads = run.reads.get();
  }
  if (args.mode == kModeNonTraversal) return;

  if (run.reference) {
    run.reference->getContigs(genome.contigs, genome.tids);
    if (run.reads && check_contig_order(*run.reads->header(), genome.contigs, false) < 0) throw ExitStatus(1);
    if (args.intervals && !check_interval_contigs(*args.intervals, genome.contigs, true)) throw ExitStatus(1);
  } else if (run.reads) {
    genome.contigs = run.reads->header()->contigs;
    for (size_t i = 0; i < genome.contigs.size(); ++i) genome.tids[genome.contigs[i].name] = static_cast<int>(i);
    if (args.intervals && !check_interval_contigs(*args.intervals, genome.contigs, false)) throw ExitStatus(1);
  }
  static const char kNoCoor[] = "NO_COOR";
  genome.tids[kNoCoor] = static_cast<int>(genome.contigs.size());
  genome.contigs.push_back(Contig{kNoCoor, 0, 0});
  if (!check_shard_contigs(genome.contigs, args.shards)) throw ExitStatus(1);

  if (cramInputs != 0) args.count_reads = 0;
}

// Starts the workers before Algo::start, so that algos may queue work on
// the pool from there.
void start_workers(DriverArgs& args, thread_coop* pool) {
  g_run_flag.store(1);
  for (int i = 0; i < args.thread_count; ++i) {
    try {
      pool->start_worker([pool] {
        prefer_large_pages_for_thread_heap();
        while (g_run_flag.load() > 0) thread_coop::work(pool, 1000);
      });
    } catch (const std::system_error& e) {
      // The system's thread or memory limit: the workers started so far
      // are stopped by the run's end.
      throw ExitStatus(1, ERRFMT("Cannot start thread %d of %d: %s", i + 1, args.thread_count, e.what()));
    }
  }
}

// Every filter is initialised, even after a failure, so that each prints
// its own complaint; the read cache then owns them.
void init_read_filters(DriverArgs& args, const AlgoContext& ctx, ReadCache* reads) {
  if (!reads || args.read_filters.empty()) return;
  bool ok = true;
  for (const std::unique_ptr<ReadFilter>& f : args.read_filters)
    ok = f->init(reads->header(), ctx.reference, ctx.pool) && ok;
  if (!ok) {
    QM_EPRINTF("Failed to initialize some read filters\n");
    throw ExitStatus(1);
  }
  reads->setFilters(std::move(args.read_filters));
  args.read_filters.clear();
}

// The sharded run of the traversal modes.
void run_traversal(DriverArgs& args, const AlgoContext& ctx, RunObjects& run, const Genome& genome,
                   std::ostringstream& report) {
  static TimerStat* executeTimer = get_timer("execute");
  // Every traversal has at least "NO_COOR"; an empty list means the inputs
  // were never opened, and the run must not report success.
  if (genome.contigs.empty()) throw std::logic_error("the contig list of a traversal run is empty");
  std::vector<Algo*> algos;
  bool allIgnore = true;
  for (const std::unique_ptr<Algo>& a : run.algos) {
    algos.push_back(a.get());
    allIgnore = allIgnore && a->ignoreNoCoor();
  }
  if (allIgnore) args.skip_no_coor = 1;

  const IntervalMap& shards = args.shards;
  RegionList regions;
  if (!build_region_list(genome.contigs, args.intervals.get(), shards.empty() ? nullptr : &shards, regions,
                         report))
    throw ExitStatus(1);

  // The walkers' view of the run's read cache; none while there is no input.
  std::unique_ptr<ReadSource> reads;
  if (run.reads) reads = std::make_unique<ReadCacheSource>(run.reads.get());
  TimerScope timer(executeTimer);
  run_shards(regions.regions, genome.contigs, genome.tids, args, run.reference.get(), reads.get(), algos,
             ctx.pool);
}

class DriverRun {
 public:
  DriverRun(int argc, char** argv) : argc_(argc), argv_(argv) { parser_.addOptions(kDriverOptions); }
  // Only a run that succeeded or answered a question gets here (a failed
  // one ends without destructors). Whatever is still open closes first,
  // while the workers still run what its close queues (a writer's last
  // blocks); then the workers stop, so that none serves forever.
  ~DriverRun() {
    objects_.reset();
    g_run_flag.store(0);
    if (pool_) pool_->stop();
  }

  // 0 after a complete run, or the status an algo gave a complete run;
  // every other outcome throws ExitStatus.
  int run() {
    // First: every thread the run starts inherits the blocked stop signals.
    watch_stop_signals();
    configure_allocator();
    install_crash_handlers();
    // A write past the file-size limit then fails as a full disk does, and
    // the writer reports it with the file's name; the signal would end the
    // process without a word, its outputs half made.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc_ < 2) {
      print_usage(argv_[0], parser_);
      return 0;
    }
    const std::string cmdline = join_command_line(argc_, argv_);
    segments_ = cut_algo_segments(argc_, argv_);
    int driverWords = segments_.empty() ? argc_ : segments_.front().first;
    try {
      args_.parse(parser_, driverWords, argv_);
    } catch (const Exception& e) {
      quit_after(e);
    }
    if (args_.mode == kModeHelp) answerHelp();
    if (segments_.empty()) {
      QM_EPRINTF("Please specify at least one algo.\n");
      print_usage(argv_[0], parser_);
      throw ExitStatus(1);
    }
    QM_EPRINTF("cmdline: %s\n", cmdline.c_str());

    startBanner();
    setUp();
    createTempDir();
    std::fputs(report_.str().c_str(), stderr);
    report_.str("");

    static TimerStat* initTimer = get_timer("init");
    static TimerStat* doneTimer = get_timer("done");
    start_workers(args_, pool_.get());
    TimerScope initScope(initTimer);
    init_read_filters(args_, ctx_, objects_->reads.get());
    try {
      for (const std::unique_ptr<Algo>& a : objects_->algos) a->start();
    } catch (const Exception& e) {
      quit_after(e);
    }
    initScope.stop();
    if (args_.mode != kModeNonTraversal) {
      run_traversal(args_, ctx_, *objects_, genome_, report_);
      // What the walk read, which filters may have dropped or algos left out.
      if (args_.count_reads) {
        const ReadCache* reads = objects_->reads.get();
        stats_["reads"].push_back(std::to_string(reads ? reads->recordsRead() : 0));
      }
    }
    try {
      TimerScope timer(doneTimer);
      for (const std::unique_ptr<Algo>& a : objects_->algos) a->finish();
    } catch (const Exception& e) {
      quit_after(e);
    }
    g_run_flag.store(0);
    pool_->stop();
    return finish();
  }

 private:
  // Help mode: each "--algo" group prints its algo's usage; with none, the driver's.
  [[noreturn]] void answerHelp() {
    if (segments_.empty()) {
      print_usage(argv_[0], parser_);
      throw ExitStatus(0);
    }
    AlgoContext help;
    help.mode = kModeHelp;
    for (size_t i = 0; i < segments_.size(); ++i) {
      if (i > 0) std::fputc('\n', stderr);
      auto [begin, end] = segments_[i];
      if (end - begin < 2) {
        QM_EPRINTF("Missing algo name\n");
        continue;
      }
      optind = 1;
      try {
        create_algo(help, end - begin - 1, argv_ + begin + 1);
      } catch (const Exception& e) {
        fail_setup(e);
      }
    }
    throw ExitStatus(0);
  }

  void startBanner() {
    report_ << "sw version: " << QM_VERSION << "\n" << system_info();
    report_ << "threads: " << args_.thread_count << " max " << get_nprocs() << "\n";
    if (const char* tag = std::getenv("QUILLMAR_JOB_TAG")) report_ << "job tag: " << tag << "\n";
  }

  void setUp() {
    ctx_.mode = args_.mode;
    ctx_.commandLine = args_.command_line;
    ctx_.tempDir = args_.temp_dir;
    pool_ = std::make_unique<thread_coop>(8, get_timer("idle"));
    ctx_.pool = pool_.get();
    objects_ = std::make_unique<RunObjects>();
    try {
      open_inputs(args_, ctx_, *objects_, stats_, genome_);
      ctx_.intervals = args_.intervals.get();
      report_ << "algo:";
      for (auto [begin, end] : segments_) {
        if (end - begin < 2) {
          QM_EPRINTF("Missing algo name\n");
          throw ExitStatus(1);
        }
        optind = 1;
        std::unique_ptr<Algo> algo = create_algo(ctx_, end - begin - 1, argv_ + begin + 1);
        if (!algo) throw ExitStatus(1);
        report_ << " " << algo->name;
        objects_->algos.push_back(std::move(algo));
      }
    } catch (const Exception& e) {
      fail_setup(e);
    }
    report_ << "\n";
  }

  // Only the last path component is made; an existing directory is reused.
  // A failed run removes it when nothing else is left in it.
  void createTempDir() {
    const std::string& dir = args_.temp_dir;
    if (dir.empty()) return;
    do {
      if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        QM_EPRINTF("Failed to create temporary directory %s: %s\n", dir.c_str(), std::strerror(errno));
        throw ExitStatus(1);
      }
    } while (!hold_temp_dir(dir));
    FailureCleanup::process().addFolder(dir);
  }

  // The algos report, everything the run made goes, then the statistics
  // and the timer report. An algo may end a complete run with a status of
  // its own (ContaminationAssessment without an estimate): every output is
  // whole and stays, and the first such status is the run's.
  int finish() {
    int status = 0;
    for (const std::unique_ptr<Algo>& a : objects_->algos) {
      try {
        a->report(stats_);
      } catch (const ExitStatus& e) {
        if (*e.what()) std::fprintf(stderr, "%s\n", e.what());
        if (status == 0) status = e.status();
      }
    }
    objects_->algos.clear();
    if (objects_->reads) objects_->reads->finishFilters();
    objects_.reset();
    // Every output is complete: another run may have them now.
    release_output_locks();
    ctx_ = AlgoContext();
    // Work counters for the benchmarks, which need the amount of work beside
    // the timers; asked for by name so that ordinary reports stay as they are.
    if (std::getenv("QUILLMAR_WORK_COUNTERS")) {
      report_ << "pairhmm cells: " << pairhmm_cells_scored() << "\n";
      report_ << "pairhmm computed cells: " << pairhmm_cells_computed() << "\n";
    }
    print_timers(report_, false);
    // Left behind when not empty: it may hold what a failed merge kept.
    if (!args_.temp_dir.empty()) rmdir(args_.temp_dir.c_str());
    for (const auto& [key, values] : stats_) {
      std::fprintf(stderr, "%s:", key.c_str());
      for (const std::string& v : values) std::fprintf(stderr, " %s", v.c_str());
      std::fputc('\n', stderr);
    }
    std::fputs(report_.str().c_str(), stderr);
    return status;
  }

  int argc_;
  char** argv_;
  OptionParser parser_;
  DriverArgs args_;
  AlgoContext ctx_;
  std::vector<std::pair<int, int>> segments_;
  std::unique_ptr<thread_coop> pool_;
  std::unique_ptr<RunObjects> objects_;
  Genome genome_;
  Stats stats_;
  std::ostringstream report_;
};

}  // namespace

int driver_main(int argc, char** argv) {
  DriverRun run(argc, argv);
  try {
    const int status = run.run();
    // A stop signal that came first is ending the run as a failed one.
    if (!claim_run_end()) wait_for_run_end();
    return status;
  } catch (const ExitStatus& e) {
    if (!claim_run_end()) wait_for_run_end();
    if (*e.what()) std::fprintf(stderr, "%s\n", e.what());
    if (e.status() == 0) return 0;
    // A failed run ends here, whatever it had begun, and without running a
    // destructor: closing an output would finish it and make it look
    // complete, and its close would wait for pool work that may never run
    // (the workers may be gone, or busy with the shards of a run that
    // will not merge them). What it made goes first: its outputs, their
    // parts and indexes, the job folder.
    FailureCleanup::process().run();
    std::fflush(stderr);  // quick_exit flushes no stream
    std::quick_exit(e.status());
  }
}
