/*
 * Builds the repeat error model from aligned reads. An engine walks its shard step by step: it
 * finds the reference repeats, drops those at known variants, tallies where the reads disagree
 * with the reference, and then asks the reads that span a repeat how many copies they show. Counts
 * from accepted repeats gather in the engine's table, which done() hands over as a Result and
 * merge() adds to the algorithm's own. finish() writes that table as an optional detail file and
 * fits the model from it. Options and input checks come first, in the constructor, and start()
 * opens the known sites before engines copy them.
 */
#include "algo/hifihp/hifihp_modeler.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <string_view>

#include "algo/hifihp/repeat_key.h"
#include "algo/hifihp/repeat_model_fit.h"
#include "algo/metrics/metrics_file.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "vcf/vcf_cache.h"

namespace {

const OptionDef kOptions[] = {
    {"detail", required_argument, 0, nullptr},
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 2)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 4)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"min_decay", required_argument, 0, nullptr},
    {"min_group_count", required_argument, 0, nullptr},
    {"phased", optional_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"known_sites", required_argument, 'k', nullptr},
    {nullptr, 0, 0, nullptr},
};

// A step fetches max_repeat_unit_size x max_repeat_count bases past its end:
// this bound keeps that look-ahead within 100,000 bases.
constexpr int64_t kMaxRepeatCountOption = 10000;
// A ratio of read counts; beyond a million no repeat could pass.
constexpr double kMaxMinDecay = 1e6;

}  // namespace

// ---- engine ----

class HiFiHPModeler::Result : public Algo::Result {
 public:
  explicit Result(RepeatModelStats&& s) : stats(std::move(s)) {}
  RepeatModelStats stats;
};

// Holds the buffers of one step, which are reused from step to step, and the counts of one shard.
// The parameters are read through a pointer into the algorithm, so the algorithm must outlive its
// engines. The known-site readers are the engine's own copies, because setContig, advance and
// fetch are called on them as this engine moves along its shard.
class HiFiHPModeler::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, HiFiHPModeler& algo, const std::vector<std::unique_ptr<VCFCache>>& knownSites)
      : Algo::Engine(ctx, algo), param_(&algo.param()) {
    for (const auto& vcf : knownSites) knownSites_.push_back(std::make_unique<VCFCache>(*vcf));
  }

  void prepare() override {
    Algo::Engine::prepare();
    for (auto& vcf : knownSites_) vcf->setContig(ctx->shard.contig);
  }
  void exec(Locus d, Locus e) override;
  std::unique_ptr<Algo::Result> done() override {
    RepeatModelStats shard;
    // The swap leaves stats_ empty, so counts already handed over cannot be added again by a later
    // done().
    shard.swap(stats_);
    return std::make_unique<Result>(std::move(shard));
  }

 private:
  void removeKnownSites(Locus d, Locus e);
  void countRepeats(Locus W, Locus d);

  const RepeatModelParam* param_;
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  std::vector<char> ref_;
  std::list<Read*> fetched_;
  // A selected read, the span it covers and where its walk stands.
  struct ReadState {
    Read* read;
    Locus pos, end;
    // Moves only to the right, so repeats must be measured in ascending order of their first base.
    RepeatReadCursor cursor;
  };
  std::vector<ReadState> reads_;
  // Slot i stands for anchor d + i, the base before a repeat that begins at d + i + 1; a
  // unitLength of 0 means no repeat.
  std::vector<RepeatStat::RepeatSite> slots_;
  LocusSpans spans_;
  // Disagreements with the reference per position, indexed from W like ref_, and filled only
  // inside spans_.
  std::vector<uint32_t> err_;
  std::vector<const VCFCache::Event*> events_;
  AnchorEvidence evidence_;
  RepeatModelStats stats_;
};

void HiFiHPModeler::Engine::exec(Locus d, Locus e) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* repeatTimer = get_timer("repeat");
  static TimerStat* statTimer = get_timer("stat");
  // Set ahead of the early returns, so a step with nothing to count still moves on.
  begin = e;
  if (!ctx->reads || !ctx->reference || e <= d) return;
  const RepeatModelParam& p = *param_;
  const Locus U = Locus(p.max_repeat_unit_size);
  // The window starts one largest unit before the step, or at 0 when d is smaller than that: with
  // U = 2, d = 100 gives 98 and d = 1 gives 0.
  const Locus W = d >= U ? d - U : 0;
  // Summed in 64 bits and capped, since the look-ahead could overflow a Locus. With e = 1000, U =
  // 2 and a maximum count of 100, the window is asked to reach 1200.
  const uint64_t want =
      std::min<uint64_t>(uint64_t(e) + uint64_t(U) * uint64_t(p.max_repeat_count), std::numeric_limits<Locus>::max());
  ref_.resize(size_t(want - W));
  int n;
  {
    TimerScope t(refTimer);
    n = ctx->reference->fetch(ctx->shard.contig, W, Locus(want), ref_.data());
  }
  if (n <= 0) return;
  // The fetch may return fewer bases than asked for; from here on E and n, not want, bound what
  // may be read from ref_.
  const Locus E = W + Locus(n);
  fetched_.clear();
  {
    TimerScope t(fetchTimer);
    ctx->reads->getReads(d, e, p.read_flag_mask, fetched_);
  }
  {
    TimerScope t(repeatTimer);
    // True when the contig goes on past E or its end is unknown. A repeat too close to E may then
    // be longer than the window shows and is dropped: with E = 1200, a unit of 2 seen 5 times from
    // 1190 would need 1190 + 2 x 6 = 1202.
    const bool windowCut = !ctx->contig || E < ctx->contig->end;
    find_anchor_repeats(ref_.data(), W, E, d, e, windowCut, p, slots_);
  }
  // Has to precede repeat_spans, so that removed repeats take no part in the error tally.
  removeKnownSites(d, e);
  TimerScope t(statTimer);
  reads_.clear();
  for (Read* r : fetched_) {
    // In phased mode this also demands an HP tag of 1.
    if (!repeat_model_uses_read(*r, p)) continue;
    reads_.push_back({r, r->pos, r->end, RepeatReadCursor()});
    reads_.back().cursor.reset(*r);
  }
  if (reads_.empty()) return;
  // Only the counts inside repeats are ever looked at.
  repeat_spans(slots_, d, spans_);
  if (spans_.empty()) return;
  err_.assign(size_t(n), 0);
  // All reads are tallied before any is measured: a mismatch rejects a read only where the count
  // exceeds 1, that is, where another read disagrees too.
  for (ReadState& r : reads_) add_read_errors(*r.read, ref_.data(), W, E, spans_, err_.data());
  countRepeats(W, d);
}

// Clears the repeats whose anchor is the start of a known event, whatever the event's alleles, so
// that real variation is not learned as read error. With d = 1000, an event at 1004 clears slot 4,
// the repeat that begins at 1005. The range test also keeps the slot index within bounds when
// fetch returns an event that starts outside the step.
void HiFiHPModeler::Engine::removeKnownSites(Locus d, Locus e) {
  for (auto& vcf : knownSites_) {
    vcf->advance(d, e);
    events_.clear();
    vcf->fetch(d, e, events_);
    for (const VCFCache::Event* ev : events_)
      if (ev->start >= d && ev->start < e) slots_[ev->start - d] = RepeatStat::RepeatSite();
  }
}

// Measures each remaining repeat in all reads that span it and adds its counts to stats_ only if
// the evidence as a whole is accepted. Slots are visited in ascending order, as the read cursors
// require.
void HiFiHPModeler::Engine::countRepeats(Locus W, Locus d) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const RepeatStat::RepeatSite& site = slots_[i];
    if (!site.unitLength) continue;
    const Locus P = d + Locus(i) + 1;
    const uint32_t v = site.unitLength, c = site.count;
    // One past the repeat's last base: with d = 1000, i = 4 and a unit of 2 seen 6 times, P is
    // 1005 and R is 1017.
    const Locus R = P + v * c;
    const char* unit = ref_.data() + (P - W);
    const std::optional<uint32_t> key = repeatKey(std::string_view(unit, v), c);
    if (!key) continue;
    evidence_.clear();
    for (ReadState& r : reads_) {
      // The read must cover all of [P, R), but needs no base beyond either end. Reads that fall
      // short count neither for nor against the repeat.
      if (r.pos > P || r.end < R) continue;
      const int64_t k = observed_repeat_count(*r.read, ref_.data(), W, err_.data(), P, unit, v, c, &r.cursor);
      // A negative count means the read was rejected. It still weighs on the anchor: unphased, 20
      // accepted reads tolerate 2 rejected ones but not 3.
      if (k < 0)
        ++evidence_.rejected;
      else
        evidence_.add(uint32_t(k));
    }
    if (accept_anchor(evidence_, c, *param_)) add_anchor_counts(stats_, *key, v, c, evidence_);
  }
}

// ---- algo ----

HiFiHPModeler::HiFiHPModeler(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  // Help needs no inputs, so it returns before options and files are checked.
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                     "[algo_options]\n\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  for (const std::string& path : knownSitesPaths_) claimInput(path, "known sites file");
  claimOutput(outputPath_);
  if (!detailPath_.empty()) claimOutput(detailPath_);
}

// Defined here, where VCFCache is complete; the header only declares it, and the unique_ptr
// members need the full type to destroy it.
HiFiHPModeler::~HiFiHPModeler() = default;

void HiFiHPModeler::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'k') {
      knownSitesPaths_.push_back(option_path(name, "known_sites", optarg));
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": invalid option");
    // Long options come back as 0, so the row index tells which one was given.
    const std::string option = parser.rows()[idx].name;
    const char* o = option.c_str();
    // A bare phased switches the mode on, and only a value that begins with 0 switches it off.
    if (option == "detail")
      detailPath_ = option_path(name, o, optarg);
    else if (option == "max_repeat_unit_size")
      // A repeat key holds units of at most 10 bases.
      param_.max_repeat_unit_size = option_int32(name, o, optarg, 1, int32_t(kMaxKeyUnitLength));
    else if (option == "min_repeat_count")
      // Nor does it hold 256 copies or more.
      param_.min_repeat_count = option_int32(name, o, optarg, 3, int32_t(kMaxKeyCount));
    else if (option == "max_repeat_count")
      param_.max_repeat_count = option_int32(name, o, optarg, 3, kMaxRepeatCountOption);
    else if (option == "min_map_qual")
      param_.min_map_qual = option_int32(name, o, optarg, 0, 255);
    else if (option == "min_decay")
      param_.min_decay = option_real(name, o, optarg, 1.0, kMaxMinDecay);
    else if (option == "min_group_count")
      param_.min_group_count = option_int32(name, o, optarg, 0, INT32_MAX);
    else if (option == "phased")
      param_.phased = !optarg || optarg[0] != '0';
    else if (option == "read_flag_mask")
      param_.read_flag_mask = uint32_t(
          apply_read_flag_mask(int(param_.read_flag_mask), optarg, int(param_.fixed_mask_bits)));
    else
      knownSitesPaths_.push_back(option_path(name, o, optarg));
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath_ = option_path(name, "output", argv[optind]);
  // Checked after the loop because the two options may come in either order and one may keep its
  // default: a minimum of 150 alone fails against the default maximum of 100.
  if (param_.max_repeat_count < param_.min_repeat_count)
    throw InvalidArgument(ERRFMT("%s: max_repeat_count smaller than min_repeat_count (%u < %u)", name.c_str(),
                                 unsigned(param_.max_repeat_count), unsigned(param_.min_repeat_count)));
}

// Opens the known-site files and refuses any whose contigs do not fit the reference. This must be
// done before newEngine runs, since engines copy the readers they find in knownSites_.
void HiFiHPModeler::start() {
  Algo::start();
  if (knownSitesPaths_.empty()) return;
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  for (const std::string& path : knownSitesPaths_) {
    auto vcf = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param{});
    vcf->refuseUnsoundHeader();
    if (!vcf->checkContigs(contigs, ids, false))
      throw InvalidArgument(name + ": contigs in vcf " + path + " are not compatible with the reference");
    knownSites_.push_back(std::move(vcf));
  }
}

std::unique_ptr<Algo::Engine> HiFiHPModeler::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this, knownSites_);
}

void HiFiHPModeler::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  // A result that is null or of another type adds nothing. Counters are summed per key, so the
  // order in which shards arrive does not change the totals.
  if (auto* r = dynamic_cast<Result*>(result.get())) merge_repeat_model_stats(stats_, std::move(r->stats));
}

template <class Write>
void HiFiHPModeler::writeFile(const std::string& path, const char* what, Write write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    throw RuntimeError(
        ERRFMT("%s: Failed open %s file %s: %s", name.c_str(), what, path.c_str(), std::strerror(errno)));
  try {
    write(f);
  } catch (...) {
    // The file is closed on this path too, before the writer's exception goes on to the caller.
    std::fclose(f);
    throw;
  }
  // A full disk shows at the latest here: no truncated model passes as done.
  if (int err = metrics_close(f))
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s", name.c_str(), path.c_str(), std::strerror(err)));
}

// The detail file is written before the check for model lines, so the raw counts remain available
// when the fit is refused. In that case the model's output file is not opened at all.
void HiFiHPModeler::finish() {
  if (!detailPath_.empty())
    writeFile(detailPath_, "detail", [&](FILE* f) { write_repeat_model_detail(f, stats_); });
  // An empty model would pass for one that has nothing to correct.
  if (!repeat_model_has_lines(stats_, param_.min_decay, param_.min_group_count)) {
    // Sums observations, not distinct reads: a read counted at three repeats adds three. Likewise
    // stats_.size() is the number of distinct keys, not of places in the genome.
    uint64_t reads = 0;
    for (const auto& [key, counters] : stats_)
      for (uint32_t n : counters) reads += n;
    throw RuntimeError(ERRFMT("%s: too few repeat sites to fit a model (repeats counted: %zu, reads: %llu); a "
                              "model line needs %d reads spread around one repeat's reference count",
                              name.c_str(), stats_.size(), static_cast<unsigned long long>(reads),
                              param_.min_group_count));
  }
  writeFile(outputPath_, "output",
            [&](FILE* f) { write_repeat_model(f, stats_, param_.min_decay, param_.min_group_count); });
}

namespace {
// Constructed at program load, which makes the algorithm known under this name.
TemplateAlgoBuilder<HiFiHPModeler> g_repeatModelBuilder("RepeatModel");
}  // namespace
