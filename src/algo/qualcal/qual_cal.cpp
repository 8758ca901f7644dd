/*
 * Counts base-quality errors over aligned reads into a recalibration table, and also merges
 * partial tables or writes a plot file from finished ones. The constructor parses the options and
 * settles which job runs; for counting it registers read groups in master and opens the known-site
 * files before an Engine looks them up. Engine::exec gathers reads, reference bases and known
 * sites for one step and passes them to countChunk, which adds to an accumulator private to the
 * calling thread. finish() sums those accumulators into master and writes the table, so it must
 * run after counting has ended.
 */
#include "algo/qualcal/qual_cal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <unordered_map>
#include <utility>

#include "algo/option_parser.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"
#include "vcf/vcf_cache.h"

namespace {

// The atomic post-increment in the constructor gives concurrently built algos distinct numbers,
// starting at 0.
std::atomic<int> g_instances{0};

// Only known_sites has a short code, which getopt returns as 'k'. The other rows return 0 and are
// told apart by the row name found through idx. The row with a null name ends the table.
const OptionDef kQualCalOptions[] = {
    {"known_sites", required_argument, 'k', "VCF file of known polymorphic sites"},
    {"merge", no_argument, 0, nullptr},
    {"plot", no_argument, 0, "Plot mode"},
    {"chunk_size", required_argument, 0, nullptr},
    {"cycle_val_max", required_argument, 0, "Maximum value allowed for cycle"},
    {"before", required_argument, 0, "'before' calibration table (plot mode only)"},
    {"after", required_argument, 0, "'after' calibration table (plot mode only)"},
    {"qcal", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Each of these bits is also set in the default readFlagMask; the default 0x3E0704 has 0x500 on
// top of them.
constexpr int kFixedFlagBits = 0x3E0204;

// A decimal value within [min, max]; anything else ends the set-up.
int32_t parse_option_int(const std::string& algo, const char* option, const char* text, int64_t min) {
  // Parsing is done in 64 bits with INT32_MAX as the upper bound, and callers pass a min of
  // INT32_MIN or 1, so the narrowing cast below loses nothing.
  int64_t v = 0;
  if (parse_integer(text, 10, min, INT32_MAX, &v) != 0)
    throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", algo.c_str(), option, text));
  return static_cast<int32_t>(v);
}

}  // namespace

class QualCal::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, QualCal& algo) : Algo::Engine(ctx, algo), owner_(algo) {
    // Each engine gets its own copies because prepare() and exec() move them to a contig and a
    // window, and other engines may be at a different place.
    for (const auto& k : algo.knownSites) known_.push_back(std::make_unique<VCFCache>(*k));
    if (ctx->reads && ctx->reads->header()) {
      const ReadHeader& h = *ctx->reads->header();
      // Slots follow the header's read group order, and -1 stays where a group has no id.
      // std::as_const picks the const overload of getRGId, unlike setUpTraversal, which uses the
      // non-const one to register groups.
      rgIndex_.assign(h.readGroups.size(), -1);
      for (size_t i = 0; i < h.readGroups.size(); i++) {
        const ReadGroupInfo& g = h.readGroups[i];
        if (g.id) rgIndex_[i] = std::as_const(algo.master).getRGId(g.id, g.platformUnit, g.platform);
      }
    }
  }
  ~Engine() override {
    // Copies go before the readers they were made from.
    known_.clear();
  }

  // The contig has to be set here because exec() queries the known sites by position alone.
  void prepare() override {
    Algo::Engine::prepare();
    for (auto& k : known_) k->setContig(ctx->shard.contig);
  }
  void exec(Locus begin, Locus end) override;
  // Counts reach the algo through threadCounts_ and not through a Result, which is also why
  // QualCal::merge is empty.
  std::unique_ptr<Result> done() override { return nullptr; }

 private:
  QualCal& owner_;
  // Maps a read group's position in the header to its index in master.
  std::vector<int> rgIndex_;
  // Flat list of start, end pairs, both relative to the lowest read start of the step.
  std::vector<int> sites_;
  std::vector<std::unique_ptr<VCFCache>> known_;
  std::list<Read*> reads_;
  // Reference bases of the current step. Pool tasks read this buffer, sites_ and rgIndex_
  // directly, so none may change until their futures are done.
  std::vector<unsigned char> ref_;
  std::vector<const VCFCache::Event*> events_;
};

QualCal::QualCal(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]), instance_(g_instances++) {
  modes = 1u << kModeTraversal;
  OptionParser parser;
  parser.addOptions(kQualCalOptions);
  // Help returns before the output argument and the inputs are checked, so it works with no other
  // arguments.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s (calibration mode):\n  driver -i input.bam -r reference.fasta [driver_options] "
                        "\\\n         --algo %s [algo_options] output.txt\nor in plot mode,\n  driver --algo %s --plot "
                        "[plot_options] plot.txt\n\n"),
                 name.c_str(), name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  bool merge = false, plotMode = false;
  std::string before, after, qcal;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'k') {
      knownSitePaths.push_back(option_path(name, "known_sites", optarg));
      claimInput(optarg, "known sites file");
      // A throwaway reader compares contigs during set-up, so an incompatible file fails before
      // any counting. Without a reference there is nothing to compare with.
      if (ctx->reference) {
        VCFCache check(optarg, GenomeIndex::Param());
        std::vector<Contig> contigs;
        std::map<std::string, int> ids;
        ctx->reference->getContigs(contigs, ids);
        if (!check.checkContigs(contigs, ids, false))
          throw InvalidArgument(name + ": Contigs in vcf " + optarg + " are not compatible with reference");
      }
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    if (opt == "merge") {
      merge = true;
    } else if (opt == "plot") {
      plotMode = true;
    } else if (opt == "chunk_size") {
      // Zero and negative values are accepted; exec() then counts the whole step in one call
      // without using the pool.
      chunkSize = parse_option_int(name, "chunk_size", optarg, INT32_MIN);
    } else if (opt == "cycle_val_max") {
      // This must reach master during set-up, because the thread accumulators are later cloned
      // from its layout.
      master.setMaxCycle(parse_option_int(name, "cycle_val_max", optarg, 1));
    } else if (opt == "before") {
      before = option_path(name, "before", optarg);
    } else if (opt == "after") {
      after = option_path(name, "after", optarg);
    } else if (opt == "qcal") {
      qcal = option_path(name, "qcal", optarg);
    } else if (opt == "read_flag_mask") {
      // The mask builds on its previous value, so a repeated option adds to the effect of the
      // earlier one.
      readFlagMask = apply_read_flag_mask(readFlagMask, optarg, kFixedFlagBits);
    }
  }
  // After the option loop, optind is at the first plain argument. That is the output, and with
  // --merge the arguments after it are the partial tables.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc && !merge) throw InvalidArgument(name + ": extra argument after output");
  output = option_path(name, "output", argv[optind]);
  modes |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;

  if (ctx->mode == kModeNonTraversal) {
    if (merge && plotMode) throw InvalidArgument(name + ": --merge and --plot options are mutally exclusive");
    if (merge) {
      if (optind + 1 >= argc) throw InvalidArgument(name + ": no partial files for merge");
      for (int i = optind + 1; i < argc; ++i) claimInput(argv[i], "partial file");
      claimOutput(output);
      // Merging is complete before the constructor returns. finish() then finds no thread
      // accumulators and just writes master.
      mergePartials(argc, argv, optind + 1);
    } else if (plotMode) {
      // At least one input must be given, since a non-empty plotInputs is what makes finish() plot
      // instead of writing a table.
      if (!before.empty()) plotInputs.emplace_back(before, "Before");
      if (!after.empty()) plotInputs.emplace_back(after, "After");
      if (!qcal.empty()) plotInputs.emplace_back(qcal, "QCal");
      if (plotInputs.empty()) throw InvalidArgument(name + ": no input for plot");
      for (const auto& [path, label] : plotInputs) claimInput(path, "calibration table");
      claimOutput(output);
    } else {
      throw InvalidArgument(name + ": --merge or --plot option is expected, or missing input reference and bam files");
    }
    return;
  }
  if (merge) throw InvalidArgument(name + ": --merge must not have input reference or bam files");
  if (plotMode) throw InvalidArgument(name + ": --plot must not have input reference or bam files");
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  claimOutput(output);
  setUpTraversal();
}

// Defined here because destroying knownSites needs the full VCFCache type, which the header only
// forward-declares.
QualCal::~QualCal() = default;

// Registers the read groups first, then opens the known sites. Missing read groups, platforms or
// known sites produce a message and not an error.
void QualCal::setUpTraversal() {
  const ReadHeader* h = ctx->reads->header();
  if (!h || h->readGroups.empty()) {
    std::fprintf(stderr, QM_FMT("%s: No read group in input bam files, skipped\n"), name.c_str());
    return;
  }
  for (const ReadGroupInfo& g : h->readGroups) {
    if (!g.platform) {
      std::fprintf(stderr, QM_FMT("%s: No platform information for read group %s, ignored\n"), name.c_str(), g.id);
      continue;
    }
    // The returned index is dropped; the call is made for its effect on master, and engines look
    // the index up again later.
    master.getRGId(g.id, g.platformUnit, g.platform);
  }
  if (knownSitePaths.empty()) {
    std::fprintf(stderr, QM_FMT("%s: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n"),
                 name.c_str());
    return;
  }
  for (const std::string& p : knownSitePaths) {
    knownSites.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param()));
    knownSites.back()->refuseUnsoundHeader();
    knownSites.back()->skipSampleColumns();
  }
}

void QualCal::mergePartials(int argc, char** argv, int first) {
  // The second argument is true for the first file only: with partials a, b and c it is true,
  // false, false.
  for (int i = first; i < argc; i++) {
    // A partial that cannot be read would silently leave its shard out.
    if (!master.readPartialTable(argv[i], i == first))
      throw RuntimeError(ERRFMT("%s: Failed to merge partial table %s\n", name.c_str(), argv[i]));
  }
}

std::unique_ptr<Algo::Engine> QualCal::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

void QualCal::merge(const Shard&, std::unique_ptr<Result>) {}

// May run on several pool threads at once. The mutex is taken only on a thread's first call for
// this instance; later calls find the accumulator through the thread-local pointer and count
// without locking.
int QualCal::countChunk(uint32_t windowStart, uint32_t refEnd, uint32_t refOffset, const unsigned char* reference,
                        const int* knownSites, int knownSiteCount, std::list<Read*>::const_iterator first,
                        std::list<Read*>::const_iterator last, int maxCigarOps, uint32_t contigLength,
                        const std::vector<int>& rgIndex) {
  static TimerStat* updateTimer = get_timer("update");
  // Instance numbers are never reused, so a pointer left by an algo that is
  // gone is never looked at again.
  thread_local std::vector<AlignQualBase*> mine;
  // Instance 2 on a thread with an empty vector grows it to three slots, with 0 and 1 left null.
  if (mine.size() <= static_cast<size_t>(instance_)) mine.resize(instance_ + 1, nullptr);
  AlignQualBase*& acc = mine[instance_];
  if (!acc) {
    // This reads master without the lock, which relies on master staying unchanged from the end of
    // set-up until finish().
    std::unique_ptr<AlignQualBase> fresh = AlignQualBase::cloneLayout(master);
    acc = fresh.get();
    // The lock covers only the shared vector. Growing that vector moves the unique_ptrs but not
    // the objects they own, so acc stays valid.
    std::lock_guard<std::mutex> lock(mutex_);
    threadCounts_.push_back(std::move(fresh));
  }
  TimerScope t(updateTimer);
  return acc->countReads(windowStart, refEnd, refOffset, reference, knownSites, knownSiteCount, first, last,
                         maxCigarOps, contigLength, rgIndex);
}

void QualCal::finish() {
  if (!plotInputs.empty()) {
    plot();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& acc : threadCounts_) master.mergeFrom(*acc);
  // This frees the objects that thread-local pointers still name, so countChunk must not be called
  // for this instance afterwards.
  threadCounts_.clear();
  master.writeTable(output, ctx->mode == kModeShardedTraversal);
}

// Runs one step: select reads, find the window they span, fetch its reference and known sites,
// then count directly or in chunks on the pool.
void QualCal::Engine::exec(Locus begin, Locus end) {
  static TimerStat* readsTimer = get_timer("fetch_reads");
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* vcfTimer = get_timer("fetch_vcf");
  // Reads ending before this step are never asked for again: the read
  // window may let them go instead of being scanned at every step.
  this->begin = end;
  const Shard& shard = ctx->shard;
  // A read crossing a step boundary is counted once, in the step where it starts. With steps
  // 0-1000 and 1000-2000, a read at 990 is dropped from the second because 990 is below 1000. A
  // shard's first step takes its bound from ownedFrom() instead.
  const Locus countFrom = begin == shard.start ? shard.ownedFrom() : begin;
  const uint32_t contigLength = ctx->contig ? ctx->contig->end : UINT32_MAX;
  // The bounds start inverted, so if no read survives the filter, lo >= hi holds and the step ends
  // early.
  int64_t lo = end, hi = begin, refLo = INT64_MAX, refHi = 0;
  int maxCigarOps = 0;
  {
    TimerScope t(readsTimer);
    reads_.clear();
    ctx->reads->getReads(begin, end, owner_.readFlagMask, reads_);
    for (auto it = reads_.begin(); it != reads_.end();) {
      Read* r = *it;
      bool gap = false;
      // CIGAR operation 3 is N, a skipped stretch of reference; reads containing one are left out.
      for (int i = 0; i < r->n_cigar; i++) gap = gap || bam_cigar_op(r->cigar[i]) == 3;
      if (r->pos < countFrom || r->mapq == 0 || r->mapq == 255 || gap) {
        it = reads_.erase(it);
        continue;
      }
      lo = std::min<int64_t>(lo, r->pos);
      hi = std::max<int64_t>(hi, r->end);
      // The model window reaches a few bases (and a leading or trailing
      // insertion) past the aligned span.
      int lead = 0, trail = 0;
      if (r->n_cigar > 0 && bam_cigar_op(r->cigar[0]) == 1) lead = bam_cigar_oplen(r->cigar[0]);
      if (r->n_cigar > 0 && bam_cigar_op(r->cigar[r->n_cigar - 1]) == 1) trail = bam_cigar_oplen(r->cigar[r->n_cigar - 1]);
      // A read covering 100 to 200 with a leading 5-base insertion needs reference from 100 - 3 -
      // 5 = 92 to 203. Both ends are clamped to the contig.
      refLo = std::min<int64_t>(refLo, std::max<int64_t>(0, int64_t(r->pos) - 3 - lead));
      refHi = std::max<int64_t>(refHi, std::min<int64_t>(contigLength, int64_t(r->end) + 3 + trail));
      maxCigarOps = std::max(maxCigarOps, r->n_cigar);
      ++it;
    }
  }
  if (lo >= hi) return;
  // Keeps the read span inside the fetched window, so refOffset cannot go negative and clamping at
  // the contig end cannot cut hi off.
  refLo = std::min(refLo, lo);
  refHi = std::max(refHi, hi);
  int fetched = 0;
  {
    TimerScope t(refTimer);
    ref_.assign(refHi - refLo, 0);
    fetched = ctx->reference->fetch(shard.contig, static_cast<uint32_t>(refLo), static_cast<uint32_t>(refHi),
                                    reinterpret_cast<char*>(ref_.data()));
  }
  // A fetch may deliver fewer bases than asked for, so refEnd is taken from the returned count and
  // not from refHi.
  if (fetched < 1) return;
  const uint32_t refEnd = static_cast<uint32_t>(refLo + fetched);
  {
    TimerScope t(vcfTimer);
    sites_.clear();
    // The query reaches one base beyond the window on both sides, except at position 0.
    const int64_t kLo = lo > 0 ? lo - 1 : 0, kHi = int64_t(refEnd) + 1;
    for (auto& k : known_) {
      events_.clear();
      k->advance(static_cast<Locus>(kLo), static_cast<Locus>(kHi));
      k->fetch(static_cast<Locus>(kLo), static_cast<Locus>(kHi), events_);
      for (const VCFCache::Event* ev : events_) {
        // Events are clipped to the query range, then made relative to lo. With lo = 1000, an
        // event at 990-1001 is clipped to 999-1001 and stored as -1, 1. Pairs are appended file by
        // file, so they may overlap or be out of order.
        const int64_t s = std::max<int64_t>(ev->start, kLo), e = std::min<int64_t>(ev->end, kHi);
        if (s >= e) continue;
        sites_.push_back(static_cast<int>(s - lo));
        sites_.push_back(static_cast<int>(e - lo));
      }
    }
  }
  const uint32_t refOffset = static_cast<uint32_t>(lo - refLo);
  const int nSites = static_cast<int>(sites_.size() / 2);
  const int chunk = owner_.chunkSize;
  // With a chunk size of 1000, 2500 reads become chunks of 1000, 1000 and 500, while exactly 1000
  // reads take the direct path.
  if (chunk > 0 && ctx->pool && reads_.size() > static_cast<size_t>(chunk)) {
    std::vector<std::future<void>> futures;
    auto first = reads_.cbegin();
    while (first != reads_.cend()) {
      auto last = first;
      for (int i = 0; i < chunk && last != reads_.cend(); i++) ++last;
      futures.push_back(ctx->pool->submit([=, this] {
        owner_.countChunk(static_cast<uint32_t>(lo), refEnd, refOffset, ref_.data(), sites_.data(), nSites, first,
                          last, maxCigarOps, contigLength, rgIndex_);
      }));
      first = last;
    }
    // All futures are waited for even after one fails, because the remaining tasks still read this
    // engine's buffers. The first exception is kept and rethrown at the end.
    std::exception_ptr failure;
    for (auto& f : futures) {
      thread_coop::work(ctx->pool, 0);
      try {
        f.get();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  } else {
    owner_.countChunk(static_cast<uint32_t>(lo), refEnd, refOffset, ref_.data(), sites_.data(), nSites,
                      reads_.cbegin(), reads_.cend(), maxCigarOps, contigLength, rgIndex_);
  }
  reads_.clear();
}

static TemplateAlgoBuilder<QualCal> qual_cal_builder("QualCal");
