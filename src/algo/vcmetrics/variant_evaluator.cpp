/*
 * Pairs evaluation and comparison variants that start at the same position, counts the pairs per
 * combination of stratifier states, and writes the totals as one table per evaluator. The
 * constructor parses options and opens the tracks, and start() builds the stratifiers and
 * evaluators and fixes the number of slots, so it must run before an engine prepares. Each engine
 * fills its own slots through exec and hands them over in done; merge folds them into the totals,
 * and finish writes the report. Evaluation, merging and reporting share one layout: combination
 * times number of evaluators plus evaluator index.
 */
#include "algo/vcmetrics/variant_evaluator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"

using Pair = VariantEvaluator::RecordPair;

namespace {

// Rows with a short letter are recognised by that letter and the others by their index, so the
// constructor looks the name up in the parser's rows. The null row ends the table.
const OptionDef kOptions[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"known", required_argument, 'k', "Known variants file"},
    {"comp", required_argument, 0, "Comparison file"},
    {"eval", required_argument, 0, "Evaluation file (required)"},
    {"name", required_argument, 0, "Track name for the next comp or eval file"},
    {nullptr, 0, 0, nullptr},
};

// Stratifies by one of the two track kinds: the pair's track of that kind.
class TrackStratifier : public VariantEvaluator::Stratifier {
 public:
  TrackStratifier(const char* name, std::vector<std::string> tracks, bool comp)
      : name_(name), states_(std::move(tracks)), comp_(comp) {}
  const char* name() const override { return name_; }
  const std::vector<std::string>& states() const override { return states_; }
  // Sets at most one bit. A track number outside the list leaves all bits clear, which drops the
  // pair from every combination; exec therefore fills in the track number even on a side that has
  // no record.
  void stratify(const Pair& pair, std::vector<char>& bits, int) const override {
    bits.assign(states_.size(), 0);
    const int t = comp_ ? pair.comp.track : pair.eval.track;
    if (t >= 0 && size_t(t) < bits.size()) bits[t] = 1;
  }

 private:
  const char* name_;
  std::vector<std::string> states_;
  bool comp_;
};

// Has one state that is set for each pair, so it adds a report column without multiplying the
// slots.
class JexlExpression : public VariantEvaluator::Stratifier {
 public:
  const char* name() const override { return "JexlExpression"; }
  const std::vector<std::string>& states() const override {
    static const std::vector<std::string> s = {"none"};
    return s;
  }
  void stratify(const Pair&, std::vector<char>& bits, int) const override { bits.assign(1, 1); }
};

// Sets two bits for each pair, "all" and either "known" or "novel", so each pair is counted twice
// in the report.
class Novelty : public VariantEvaluator::Stratifier {
 public:
  explicit Novelty(const std::set<int>* known) : known_(known) {}
  const char* name() const override { return "Novelty"; }
  const std::vector<std::string>& states() const override {
    static const std::vector<std::string> s = {"all", "known", "novel"};
    return s;
  }
  void stratify(const Pair& pair, std::vector<char>& bits, int) const override {
    bits.assign(3, 0);
    bits[0] = 1;
    // Needs a record on both sides and a comparison track listed as known. A comparison record
    // without an evaluation partner is therefore "novel", even on a known track.
    const bool known = pair.eval.event && pair.comp.event && known_->count(pair.comp.track);
    bits[known ? 1 : 2] = 1;
  }

 private:
  // Indexes of comparison tracks, owned by the VariantEvaluator.
  const std::set<int>* known_;
};

}  // namespace

// ---- Result and engine ----

class VariantEvaluator::Result : public Algo::Result {
 public:
  uint64_t nProcessedLoci = 0;
  // A null entry means nothing was counted for that combination and evaluator; merge and the
  // report skip it.
  std::vector<std::unique_ptr<Evaluation>> slots;
};

// Works on its own copies of the caches and its own slots. Stratifiers and evaluators are shared
// between engines and are used through const methods.
class VariantEvaluator::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, VariantEvaluator& algo) : Algo::Engine(ctx, algo), owner_(algo) {
    for (const auto& c : algo.evalCaches_) evalCaches_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& c : algo.compCaches_) compCaches_.push_back(std::make_unique<VCFCache>(*c));
    evalRecords_.resize(evalCaches_.size());
    compRecords_.resize(compCaches_.size());
  }

  void prepare() override {
    Algo::Engine::prepare();
    for (auto& c : evalCaches_) c->setContig(ctx->shard.contig);
    for (auto& c : compCaches_) c->setContig(ctx->shard.contig);
    loci_ = 0;
    slots_.clear();
    // Relies on slotCount_ from start(). Clearing first makes each entry null, so no counts carry
    // over from an earlier shard.
    slots_.resize(owner_.slotCount_);
  }

  void exec(Locus stepBegin, Locus stepEnd) override;

  std::unique_ptr<Algo::Result> done() override {
    auto r = std::make_unique<Result>();
    r->nProcessedLoci = loci_;
    r->slots = std::move(slots_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly. prepare must
    // size it again before the next exec.
    slots_.clear();
    return r;
  }

 private:
  // Reads the records of every track of one kind that start in the step.
  void fetch(std::vector<std::unique_ptr<VCFCache>>& caches, std::vector<std::vector<Pair>>& records, bool comp,
             Locus stepBegin, Locus stepEnd);
  void evaluate(const Pair& pair);

  VariantEvaluator& owner_;
  std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
  std::vector<std::vector<Pair>> evalRecords_, compRecords_;  // per track, in file order
  // This and the four members below are scratch space, kept between calls to reuse their memory.
  std::vector<const VCFCache::Event*> fetched_;
  std::vector<Locus> positions_;
  std::vector<std::vector<char>> bits_;
  std::vector<int> combos_, next_;
  uint64_t loci_ = 0;
  std::vector<std::unique_ptr<Evaluation>> slots_;
};

// Appends the start of each kept record to positions_ without clearing it, because exec calls this
// for both kinds and needs the union.
void VariantEvaluator::Engine::fetch(std::vector<std::unique_ptr<VCFCache>>& caches,
                                     std::vector<std::vector<Pair>>& records, bool comp, Locus stepBegin,
                                     Locus stepEnd) {
  for (size_t t = 0; t < caches.size(); ++t) {
    records[t].clear();
    fetched_.clear();
    caches[t]->advance(stepBegin, stepEnd);
    caches[t]->fetch(stepBegin, stepEnd, fetched_);
    for (const VCFCache::Event* ev : fetched_) {
      // A record belongs to the step that holds its start.
      if (ev->start < stepBegin || ev->start >= stepEnd) continue;
      // Fills one side; exec sets the other side when it pairs the records.
      Pair p;
      (comp ? p.comp : p.eval) = buildAlleleInfo(ev, int(t));
      records[t].push_back(p);
      positions_.push_back(ev->start);
    }
  }
}

void VariantEvaluator::Engine::evaluate(const Pair& pair) {
  const auto& strats = owner_.stratifiers_;
  bits_.resize(strats.size());
  for (size_t s = 0; s < strats.size(); ++s) strats[s]->stratify(pair, bits_[s], int(s));
  // Every combination of one set state per stratifier, first stratifier
  // most significant.
  combos_.assign(1, 0);
  // Builds mixed-radix numbers. With 2 comparison tracks, 1 evaluation track, 1 expression state
  // and 3 novelty states, a known pair on comparison track 1 goes from 1 to 1 to 1, then to 1 * 3
  // + 0 = 3 and 1 * 3 + 1 = 4. If a stratifier sets no bit, the list becomes empty and nothing is
  // counted.
  for (size_t s = 0; s < strats.size(); ++s) {
    next_.clear();
    const int n = int(bits_[s].size());
    for (int c : combos_)
      for (int k = 0; k < n; ++k)
        if (bits_[s][k]) next_.push_back(c * n + k);
    combos_.swap(next_);
  }
  // The evaluator index varies fastest: with 8 evaluators, combination 4 and evaluator 2 use slot
  // 34.
  const auto& evals = owner_.evaluators_;
  const size_t ne = evals.size();
  for (int c : combos_)
    for (size_t e = 0; e < ne; ++e) evals[e]->update(slots_[c * ne + e], pair);
}

void VariantEvaluator::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* evalTimer = get_timer("eval");
  begin = stepEnd;
  positions_.clear();
  {
    TimerScope t(fetchTimer);
    fetch(evalCaches_, evalRecords_, false, stepBegin, stepEnd);
    fetch(compCaches_, compRecords_, true, stepBegin, stepEnd);
  }
  // Counted before the early return, so stretches without variants still enter the processed loci.
  loci_ += stepEnd - stepBegin;
  if (positions_.empty()) return;
  TimerScope t(evalTimer);
  // std::unique removes adjacent duplicates, hence the sort. A position left in twice would be
  // visited again after the cursors had moved past it.
  std::sort(positions_.begin(), positions_.end());
  positions_.erase(std::unique(positions_.begin(), positions_.end()), positions_.end());
  // The records of each track at the current position: [from, to) of its list.
  std::vector<size_t> evalFrom(evalRecords_.size(), 0), compFrom(compRecords_.size(), 0);
  // Returns the end of the run that starts at from and lies at pos. It scans forward and so relies
  // on each list being ordered by start.
  auto range = [](const std::vector<Pair>& list, size_t from, Locus pos, bool comp) {
    size_t to = from;
    while (to < list.size() && (comp ? list[to].comp : list[to].eval).event->start == pos) ++to;
    return to;
  };
  for (Locus pos : positions_) {
    for (size_t i = 0; i < evalRecords_.size(); ++i) {
      std::vector<Pair>& evals = evalRecords_[i];
      const size_t e0 = evalFrom[i], e1 = range(evals, e0, pos, false);
      for (size_t j = 0; j < compRecords_.size(); ++j) {
        std::vector<Pair>& comps = compRecords_[j];
        const size_t c0 = compFrom[j], c1 = range(comps, c0, pos, true);
        // Undoes the pairing with the previous evaluation track. An empty event marks the record
        // as unmatched, while the track number keeps it countable under track i.
        for (size_t c = c0; c < c1; ++c) {
          comps[c].eval = AlleleInfo();
          comps[c].eval.track = int(i);
        }
        for (size_t e = e0; e < e1; ++e) {
          Pair& ep = evals[e];
          ep.comp = AlleleInfo();
          ep.comp.track = int(j);
          // Quality of the match held so far: 0 for none, 1 for a compatible record at the
          // position, 2 for identical alleles.
          int held = 0;
          for (size_t c = c0; c < c1; ++c) {
            Pair& cp = comps[c];
            const unsigned et = ep.eval.type, ct = cp.comp.type;
            // Two different nonzero types do not pair. A zero type on either side is compatible
            // with anything, but can reach level 1 at most.
            if (et && ct && et != ct) continue;
            // The lengths are compared before the bytes, so memcmp stays within both alleles. Only
            // the first alternate is considered.
            const bool same = et && et == ct && ep.eval.refLen == cp.comp.refLen &&
                              ep.eval.alt1Len == cp.comp.alt1Len &&
                              !std::memcmp(ep.eval.ref, cp.comp.ref, ep.eval.refLen) &&
                              !std::memcmp(ep.eval.alt1, cp.comp.alt1, ep.eval.alt1Len);
            const int level = same ? 2 : 1;
            // The first compatible record is taken, and later the first identical one replaces it.
            // For A to G against A to C followed by A to G, the held record moves from the former
            // to the latter; further identical records change nothing.
            if ((level == 2 && held < 2) || !ep.comp.event) {
              ep.comp = cp.comp;
              held = level;
            }
            // Marks the comparison record as paired even if ep.comp holds a different one, so it
            // is not counted as unmatched below.
            cp.eval = ep.eval;
          }
        }
        // Runs after the pairing is complete, since the unmatched test below depends on it, and
        // before the next comparison track overwrites ep.comp. An evaluation record is thus
        // counted once per comparison track.
        for (size_t e = e0; e < e1; ++e) evaluate(evals[e]);
        for (size_t c = c0; c < c1; ++c)
          if (!comps[c].eval.event) evaluate(comps[c]);
      }
      // With no comparison track the evaluation records pair with nothing.
    }
    // Cursors move after all track combinations are done, because the comparison ranges are needed
    // again for each evaluation track.
    for (size_t i = 0; i < evalRecords_.size(); ++i) evalFrom[i] = range(evalRecords_[i], evalFrom[i], pos, false);
    for (size_t j = 0; j < compRecords_.size(); ++j) compFrom[j] = range(compRecords_[j], compFrom[j], pos, true);
  }
}

// ---- Algo ----

VariantEvaluator::VariantEvaluator(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  OptionParser parser;
  parser.addOptions(kOptions);
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                        "[algo_options] --eval eval.vcf report.txt\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  // Keyed by track name: a later file under the same name replaces the earlier path, and tracks
  // are numbered in name order, not command-line order.
  std::map<std::string, std::string> evals, comps;
  std::set<std::string> knownNames;
  std::string pending;
  auto check = [&](const std::string& path, bool strict) {
    if (!checkVcfContigs(ctx->reference, path.c_str(), strict))
      throw InvalidArgument(name + ": Contigs in vcf " + path + " are not compatible with reference");
  };
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // Maps short letters to their long names. Any other code becomes an empty string and ends in
    // the unknown option error.
    const std::string opt = c == 'd' ? "dbsnp" : c == 'k' ? "known" : c == 0 ? parser.rows()[idx].name : "";
    if (opt == "name") {
      pending = optarg;
    } else if (opt == "comp" || opt == "eval") {
      const bool comp = opt == "comp";
      (comp ? comps : evals)[pending.empty() ? (comp ? "comp" : "eval") : pending] = optarg;
      claimInput(optarg, comp ? "comparison file" : "evaluation file");
      check(optarg, true);
    } else if (opt == "dbsnp") {
      comps["dbsnp"] = optarg;
      claimInput(optarg, "dbSNP file");
      check(optarg, false);
    } else if (opt == "known") {
      knownNames.insert(optarg);
      // The value names a comparison track; its file is checked.
      auto it = comps.find(optarg);
      if (it != comps.end()) check(it->second, false);
    } else {
      throw InvalidArgument(name + ": unknown option");
    }
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  reportPath_ = option_path(name, "output", argv[optind]);
  if (evals.empty()) throw InvalidArgument(name + ": no evaluation track");
  claimOutput(reportPath_);
  int index = 0;
  // Known names are resolved after all options are read, so --known may come before its --comp. A
  // name that matches no track has no effect.
  for (const auto& [track, path] : comps) {
    if (knownNames.count(track)) known_.insert(index);
    compNames_.push_back(track);
    compPaths_.push_back(path);
    ++index;
  }
  for (const auto& [track, path] : evals) {
    evalNames_.push_back(track);
    evalPaths_.push_back(path);
  }
  // Opened in the order of the names, since the cache position is used as the track number for the
  // stratifiers.
  for (const std::string& p : evalPaths_) evalCaches_.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param()));
  for (const std::string& p : compPaths_) compCaches_.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param()));
}

VariantEvaluator::~VariantEvaluator() = default;

void VariantEvaluator::start() {
  if (ctx->mode == kModeHelp) return;
  // An empty CompRod state list makes slotCount_ zero. That is harmless because exec evaluates
  // inside its loop over comparison tracks, which then has no iterations.
  if (compNames_.empty())
    std::fprintf(stderr, QM_FMT("%s: no comparison track given, nothing is compared; the report has no rows\n"),
                 name.c_str());
  // The order of these calls fixes both the report columns and the digit order of the combination
  // numbers.
  stratifiers_.push_back(std::make_unique<TrackStratifier>("CompRod", compNames_, true));
  stratifiers_.push_back(std::make_unique<TrackStratifier>("EvalRod", evalNames_, false));
  stratifiers_.push_back(std::make_unique<JexlExpression>());
  stratifiers_.push_back(std::make_unique<Novelty>(&known_));
  evaluators_.push_back(makeCompOverlap());
  // The address is passed because the total is still growing; the evaluators that divide by it
  // read it while printing, after the merges.
  evaluators_.push_back(makeCountVariants(&totalLoci_));
  evaluators_.push_back(makeIndelLengthHistogram());
  evaluators_.push_back(makeIndelSummary());
  evaluators_.push_back(makeMultiallelicSummary(&totalLoci_));
  evaluators_.push_back(makeTiTvVariantEvaluator());
  evaluators_.push_back(makeValidationReport());
  evaluators_.push_back(makeVariantSummary(&totalLoci_));
  // One slot per evaluator and combination: 8 evaluators with 2, 1, 1 and 3 states need 48.
  slotCount_ = int(evaluators_.size());
  for (const auto& s : stratifiers_) {
    stateNames_.push_back(s->states());
    slotCount_ *= int(s->states().size());
  }
  totals_.clear();
  totals_.resize(slotCount_);
}

std::unique_ptr<Algo::Engine> VariantEvaluator::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

// Changes the totals without a lock, so calls must not overlap. A result of another type makes the
// reference cast throw std::bad_cast.
void VariantEvaluator::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  if (!result) return;
  auto& r = dynamic_cast<Result&>(*result);
  totalLoci_ += r.nProcessedLoci;
  const size_t ne = evaluators_.size();
  for (size_t i = 0; i < r.slots.size() && i < totals_.size(); ++i) {
    if (!r.slots[i]) continue;
    // The first result for a slot is taken over whole, so the evaluators' merge gets two filled
    // slots from here. i % ne recovers the evaluator: slot 34 with 8 evaluators belongs to
    // evaluator 2.
    if (!totals_[i])
      totals_[i] = std::move(r.slots[i]);
    else
      evaluators_[i % ne]->merge(totals_[i], r.slots[i]);
    r.slots[i].reset();
  }
}

void VariantEvaluator::finish() {
  if (ctx->mode == kModeHelp) return;
  writeReport();
  evalCaches_.clear();
  compCaches_.clear();
}

void VariantEvaluator::writeReport() {
  FILE* out = std::fopen(reportPath_.c_str(), "w");
  if (!out) {
    std::perror(reportPath_.c_str());
    throw InvalidArgument(name + ": failed to open output file");
  }
  const size_t ne = evaluators_.size();
  const int combos = ne ? slotCount_ / int(ne) : 0;
  std::fprintf(out, "#:GATKReport.v1.1:%zu\n", ne);
  for (size_t e = 0; e < ne; ++e) {
    const Evaluator& ev = *evaluators_[e];
    // The header states the number of rows, so they are counted before anything is printed.
    int rows = 0;
    for (int c = 0; c < combos; ++c)
      if (totals_[c * ne + e]) rows += ev.rowsPerEvaluation();
    const auto& cols = ev.columns();
    // The 1 stands for the leading column with the evaluator's name; the histogram has 1 + 4 + 2 =
    // 7 columns. The loop below runs to <= for the same reason.
    std::fprintf(out, "#:GATKTable:%d:%d:", int(1 + stratifiers_.size() + cols.size()), rows);
    for (size_t s = 0; s <= stratifiers_.size(); ++s) std::fputs("%s:", out);
    for (const ColumnDef& col : cols) std::fprintf(out, "%s:", col.format);
    std::fprintf(out, ";\n#:GATKTable:%s:%s\n%s", ev.name(), ev.description(), ev.name());
    for (const auto& s : stratifiers_) std::fprintf(out, "\t%s", s->name());
    for (const ColumnDef& col : cols) std::fprintf(out, "\t%s", col.name);
    std::fputc('\n', out);
    for (int c = 0; c < combos; ++c) {
      const Evaluation* total = totals_[c * ne + e].get();
      if (!total) continue;
      // The state of each stratifier in the combination, last one least significant.
      std::vector<int> state(stateNames_.size());
      // Reverses the numbering in evaluate by peeling off the last stratifier first. With 2, 1, 1
      // and 3 states, combination 4 gives 4 % 3 = 1, then 0, 0 and 1.
      for (int s = int(stateNames_.size()) - 1, rest = c; s >= 0; --s) {
        const int n = int(stateNames_[s].size());
        state[s] = rest % n;
        rest /= n;
      }
      for (int row = 0; row < ev.rowsPerEvaluation(); ++row) {
        std::fputs(ev.name(), out);
        for (size_t s = 0; s < state.size(); ++s) std::fprintf(out, "\t%s", stateNames_[s][state[s]].c_str());
        ev.print(out, *total, row);
        std::fputc('\n', out);
      }
    }
    std::fputc('\n', out);
  }
  // A write that failed on the way (a full disk) leaves the stream's error
  // set; the close reports it too, so nothing half-written passes as done.
  const bool failed = std::ferror(out) != 0;
  const int closed = std::fclose(out);
  // Saved at once, before later calls can change errno. If a write failed but the close succeeded,
  // this value need not describe the failure, so the message uses EIO.
  const int err = errno;
  if (failed || closed != 0)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), reportPath_.c_str(),
                              std::strerror(failed && closed == 0 ? EIO : err)));
}

namespace {
// Created by name, but not listed in the algo help.
TemplateAlgoBuilder<VariantEvaluator> g_variantEvaluatorBuilder("VariantEvaluator", false);
}  // namespace
