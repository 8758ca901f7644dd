/*
 * Counts how often reads lengthen or shorten the short tandem repeats of the reference, and writes
 * gap qualities fitted to those counts. For each step an engine fetches the reference with a
 * margin, marks where repeats start, tallies the reads against those sites and adds the accepted
 * sites to its own table, keyed by unit and copy count. done hands that table over, merge adds it
 * to the algo's, and finish writes the result. A detail file can store the merged counts, or stand
 * in for the reads in a later run.
 */
#include "algo/repeat/repeat_stat.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>

#include "algo/metrics/metrics_file.h"
#include "algo/option_parser.h"
#include "algo/repeat/repeat_fit.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"

namespace {

const OptionDef kOptions[] = {
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 3)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 3)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 20)"},
    {"min_depth", required_argument, 0, "Minimum depth (default: 1)"},
    {"max_allele_frac", required_argument, 0, "Maximum allele fraction (default: 0.1)"},
    {"detail", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Each step fetches max_repeat_unit_size x max_repeat_count bases past its
// end, and every unit seen keeps max_repeat_count rows: these bounds keep
// that look-ahead within a million bases and the tables small. Units longer
// than a hundred bases are beyond what the gap model describes.
constexpr int64_t kMaxRepeatUnitSize = 100;
constexpr int64_t kMaxRepeatCount = 10000;

// Reads that never count: unmapped, secondary, QC failures, duplicates.
constexpr uint32_t kSkippedReads = 0x704;

// The order of the fifteen counters on a detail line: deletions of 7+ down
// to 1 unit, the reference length, insertions of 1 up to 7+ units.
constexpr int kDetailOrder[15] = {15, 14, 13, 12, 11, 10, 9, 1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

// ---- collection ----

void find_repeat_sites(const char* ref, Locus s, Locus e, Locus a, Locus b, const RepeatStat::Param& param,
                       RepeatStat::RepeatSite* sites) {
  // ref[0] is position s, and sites[0] is position a. The scan starts before a so that a repeat
  // running into the step is met there and passed over, instead of its tail being recorded as a
  // new site.
  const uint64_t E = e, minCount = param.min_repeat_count;
  for (uint64_t p = s; p < b && p < E;) {
    const char* at = ref + (p - s);
    if (*at == 'N' || param.max_repeat_unit_size == 0 || p + minCount > E) {
      ++p;
      continue;
    }
    uint64_t next = p + 1;
    // Shorter units are tried first and the first hit wins, so AAAAAA is six copies of A, not
    // three of AA.
    for (uint64_t L = 1; L <= param.max_repeat_unit_size && p + minCount * L <= E; ++L) {
      // The copy at p is the first; the later ones are each compared with it, and a partial copy
      // at the end is not counted.
      uint64_t c = 1;
      if (p + 2 * L <= E)
        while (p + (c + 1) * L <= E && std::memcmp(at, at + c * L, L) == 0) ++c;
      // One copy is no repeat, even when min_repeat_count is 0 or 1.
      if (c >= 2 && c >= minCount) {
        if (p >= a) sites[p - a] = {static_cast<uint32_t>(L), static_cast<uint32_t>(std::min<uint64_t>(c, UINT32_MAX))};
        // Five copies of a two-base unit at 100 fill 100 to 109; the scan resumes at 108, the
        // start of the last copy, or at 109. With at least two copies next is always past p.
        next = p + L * (c - 1) + (param.resume_at_last_copy ? 0 : 1);
        break;
      }
    }
    p = next;
  }
}

void tally_read_at_repeats(const Read& read, Locus a, Locus b, const RepeatStat::RepeatSite* sites,
                           RepeatStat::Counts* rows) {
  // The full range, which clipAdapterSpan may narrow; blocks are then walked within it.
  unsigned from = 0, to = std::numeric_limits<unsigned>::max();
  read.clipAdapterSpan(from, to);
  Read::BlockIter it;
  read.initBlockIter(it, from, to, Read::SNP | Read::INS | Read::DEL);
  while (read.nextBlock(it)) {
    const Locus bs = it.start, be = it.end;
    // An insertion has no reference span: the step that holds its position
    // takes it, so that no step boundary loses one.
    if (it.type == Read::INS ? bs < a : be <= a) continue;
    if (bs >= b) break;
    if (it.type == Read::SNP) {
      for (Locus g = std::max(bs, a), stop = std::min(be, b); g < stop; ++g) {
        // A read shows the reference length only if one aligned block covers the whole repeat and
        // a base on either side. For ten bases starting at 100 the block must start at 99 or
        // earlier and end at 111 or later, its end being exclusive.
        const RepeatStat::RepeatSite& site = sites[g - a];
        if (site.unitLength && bs < g && uint64_t(be) > uint64_t(g) + uint64_t(site.unitLength) * site.count)
          rows[g - a].c[1] += 1;
      }
      continue;
    }
    // A deletion that began before the step is left to the step holding its start.
    if (bs < a) continue;
    // Indels count only when they start exactly where the repeat does; one placed further inside
    // finds no site here.
    const RepeatStat::RepeatSite& site = sites[bs - a];
    if (!site.unitLength) continue;
    if (it.type == Read::DEL) {
      // A deletion cut by the adapter clip shows only part of its length.
      if (it.prev_type == Read::DEL || it.next_type == Read::DEL) continue;
      const uint32_t w = be - bs;
      // Changes that are not whole units are ignored. For a two-base unit a deletion of 4 bases is
      // 2 units and goes to c[10], one of 3 bases is dropped.
      if (w % site.unitLength) continue;
      const uint32_t units = w / site.unitLength;
      rows[bs - a].c[8 + std::min<uint32_t>(units, 7)] += 1;
      // The net change takes the full number of units, even where the counter above stops at 7. It
      // can drop below zero and wrap; the detail file prints it as signed.
      rows[bs - a].c[0] -= units;
    } else {
      const uint32_t w = it.qend - it.qstart;
      if (w % site.unitLength) continue;
      const uint32_t units = w / site.unitLength;
      // Insertions of 1 to 7 or more units use c[2] to c[8], just below the deletions in c[9] to
      // c[15].
      rows[bs - a].c[1 + std::min<uint32_t>(units, 7)] += 1;
      rows[bs - a].c[0] += units;
    }
  }
}

// With 200 reads at the reference length and a fraction of 0.1 the limit is about 220: a total of
// 215 passes, 230 does not. A site where no read has the reference length is always refused, as
// its limit is 0.
bool accept_repeat_site(const RepeatStat::Counts& row, const RepeatStat::Param& param) {
  const uint64_t total = row.total();
  return double(total) < double(row.c[1]) * (1 + param.max_allele_frac) && total >= param.min_depth;
}

// The first table to bring a unit gives up its rows by move, later ones are added row by row.
// Engine tables have max_repeat_count rows for every unit, so the shorter-length bound cuts
// nothing there.
void merge_stat_maps(RepeatStat::StatMap& to, RepeatStat::StatMap&& from) {
  for (auto& [unit, rows] : from) {
    std::vector<RepeatStat::Counts>& mine = to[unit];
    if (mine.empty()) {
      mine = std::move(rows);
      continue;
    }
    for (size_t r = 0; r < rows.size() && r < mine.size(); ++r) mine[r].add(rows[r]);
  }
}

// ---- engine ----

class RepeatStat::Result : public Algo::Result {
 public:
  explicit Result(StatMap&& s) : stats(std::move(s)) {}
  StatMap stats;
};

// Scans one step per exec call and gathers counts in stats_ until done is called. The other
// containers are per-step work space, kept as members so that their storage can be reused. param_
// points into the algo, which must outlive the engine.
class RepeatStat::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, RepeatStat& algo) : Algo::Engine(ctx, algo), param_(&algo.param()) {}

  void exec(Locus a, Locus b) override;

  std::unique_ptr<Algo::Result> done() override {
    StatMap shard;
    // The swap leaves stats_ empty, so counts of this shard cannot enter the next result.
    shard.swap(stats_);
    return std::make_unique<Result>(std::move(shard));
  }

 private:
  const Param* param_;
  StatMap stats_;
  std::vector<char> ref_;
  std::list<Read*> reads_;
  std::vector<RepeatSite> sites_;
  std::vector<Counts> rows_;
};

void RepeatStat::Engine::exec(Locus a, Locus b) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* repeatTimer = get_timer("repeat");
  static TimerStat* statTimer = get_timer("stat");
  // Set ahead of the early returns, so a step with nothing to count still advances.
  begin = b;
  if (!ctx->reads || !ctx->reference || b <= a) return;
  const Param& p = *param_;
  // One longest unit of look-back, stopped at the contig start because Locus arithmetic must not
  // go below 0.
  const Locus s = a > p.max_repeat_unit_size ? a - p.max_repeat_unit_size : 0;
  // Far enough past the step to see a repeat that starts in it through its
  // max_repeat_count-th copy; never past the contig, whatever the options.
  uint64_t e = uint64_t(b) + uint64_t(p.max_repeat_unit_size) * p.max_repeat_count;
  if (ctx->contig && ctx->contig->end > b) e = std::min<uint64_t>(e, ctx->contig->end);
  // The sum is formed in 64 bits and cut back here, so the cast to Locus below cannot overflow.
  e = std::min<uint64_t>(e, std::numeric_limits<Locus>::max());
  ref_.resize(size_t(e - s));
  int n;
  {
    TimerScope t(refTimer);
    n = ctx->reference->fetch(ctx->shard.contig, s, static_cast<Locus>(e), ref_.data());
  }
  if (n <= 0) return;
  // The end of the bases really fetched, which may lie before e; the repeat scan must not read
  // past it.
  const Locus E = s + static_cast<Locus>(n);
  reads_.clear();
  {
    TimerScope t(fetchTimer);
    ctx->reads->getReads(a, b, kSkippedReads, reads_);
  }
  if (reads_.empty()) return;
  const size_t width = b - a;
  // One entry per position of the step, reset each time because the tallies add to what is there.
  sites_.assign(width, RepeatSite());
  rows_.assign(width, Counts());
  {
    TimerScope t(repeatTimer);
    find_repeat_sites(ref_.data(), s, E, a, b, p, sites_.data());
  }
  TimerScope t(statTimer);
  for (Read* r : reads_)
    if (r->mapq >= p.min_map_qual) tally_read_at_repeats(*r, a, b, sites_.data(), rows_.data());
  // Acceptance is decided per site, before pooling, so a position where many reads differ adds
  // nothing to the table.
  for (size_t i = 0; i < width; ++i) {
    const RepeatSite& site = sites_[i];
    if (!site.unitLength || !accept_repeat_site(rows_[i], p)) continue;
    // The unit is read from the reference as it stands at the site; rotations and strands are
    // pooled later, when the table is written.
    std::vector<Counts>& rows = stats_[std::string(ref_.data() + (a - s) + i, site.unitLength)];
    if (rows.empty()) rows.resize(p.max_repeat_count);
    // Row r holds r + 1 copies, and longer repeats share the last row: with a maximum of 100, a
    // site of 140 copies goes to row 99.
    rows[std::min(site.count, p.max_repeat_count) - 1].add(rows_[i]);
  }
}

// ---- algo ----

RepeatStat::RepeatStat(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  OptionParser parser;
  parser.addOptions(kOptions);
  // Help returns before parsing, so it needs neither an output path nor input.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                        "[algo_options]\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0) throw InvalidArgument(name + ": invalid option");
    // The branches below compare names, and the last one takes whatever is left as the detail
    // path. A new option needs its own branch above it.
    const std::string option = parser.rows()[idx].name;
    const char* o = option.c_str();
    if (option == "max_repeat_unit_size")
      param_.max_repeat_unit_size = uint32_t(option_integer(name, o, optarg, 0, kMaxRepeatUnitSize));
    else if (option == "min_repeat_count")
      param_.min_repeat_count = uint32_t(option_integer(name, o, optarg, 0, kMaxRepeatCount));
    else if (option == "max_repeat_count")
      param_.max_repeat_count = uint32_t(option_integer(name, o, optarg, INT32_MIN, kMaxRepeatCount));
    else if (option == "min_map_qual")
      param_.min_map_qual = uint32_t(option_integer(name, o, optarg, 0, 255));
    else if (option == "min_depth")
      param_.min_depth = uint32_t(option_integer(name, o, optarg, 0, INT32_MAX));
    else if (option == "max_allele_frac")
      param_.max_allele_frac = option_real(name, o, optarg, 0, 1);
    else
      detailPath_ = option_path(name, o, optarg);
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath_ = option_path(name, "output", argv[optind]);
  // Without reads the detail file is the input, so one of the two must be given.
  if (!ctx->reads && detailPath_.empty()) throw InvalidArgument(name + ": missing bam input");
  // 0 and below leave the table without a row to fill.
  if (int32_t(param_.max_repeat_count) < 1)
    throw InvalidArgument(ERRFMT("%s: max_repeat_count must be at least 1", name.c_str()));
  claimOutput(outputPath_);
  // The detail path is claimed only when this run writes it; without reads it is opened for
  // reading.
  if (ctx->reads && !detailPath_.empty()) claimOutput(detailPath_);
}

void RepeatStat::start() {
  modes |= 1u << kModeNonTraversal;
  Algo::start();
}

std::unique_ptr<Algo::Engine> RepeatStat::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

void RepeatStat::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  // A null result, or one of another type, gives null here and is ignored.
  auto* r = dynamic_cast<Result*>(result.get());
  if (r) merge_stat_maps(stats_, std::move(r->stats));
}

// ---- detail file ----

void write_repeat_detail(FILE* out, const RepeatStat::StatMap& stats) {
  for (const auto& [unit, rows] : stats) {
    for (size_t r = 0; r < rows.size(); ++r) {
      const RepeatStat::Counts& row = rows[r];
      // An accepted site has at least one read at the reference length, so a zero here means that
      // no site reached this row.
      if (row.c[1] == 0) continue;
      std::fprintf(out, "%s\t%u\t%ld", unit.c_str(), unsigned(r + 1), static_cast<long>(row.c[0]));
      for (int i : kDetailOrder) std::fprintf(out, "\t%lu", static_cast<unsigned long>(row.c[i]));
      std::fputc('\n', out);
    }
  }
}

void read_repeat_detail(FILE* in, uint32_t maxRepeatCount, RepeatStat::StatMap& stats) {
  char line[4096];
  while (std::fgets(line, sizeof line, in)) {
    int n = 0;
    unsigned count = 0;
    long net = 0;
    unsigned long v[15];
    // The skipped unit and %n do not count as conversions, so a full line gives 17: copy count,
    // net change and 15 counters. n is the offset just behind the unit.
    const int got = std::sscanf(line, "%*s%n%u%ld%lu%lu%lu%lu%lu%lu%lu%lu%lu%lu%lu%lu%lu%lu%lu", &n, &count, &net,
                                &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11],
                                &v[12], &v[13], &v[14]);
    // Short or malformed lines and copy counts above this run's maximum are passed over without an
    // error.
    if (got != 17 || count == 0 || count > maxRepeatCount) continue;
    std::vector<RepeatStat::Counts>& rows = stats[std::string(line, size_t(n))];
    if (rows.empty()) rows.resize(maxRepeatCount);
    RepeatStat::Counts row;
    row.c[0] = static_cast<uint64_t>(net);
    for (int i = 0; i < 15; ++i) row.c[kDetailOrder[i]] = v[i];
    // Assigned, not added: a second line for the same unit and count replaces the first.
    rows[count - 1] = row;
  }
}

void RepeatStat::saveOrLoadDetail() {
  const bool writing = ctx->reads != nullptr;
  FILE* f = std::fopen(detailPath_.c_str(), writing ? "w" : "r");
  if (!f)
    throw RuntimeError(
        ERRFMT("%s: Failed open detail file %s: %s", name.c_str(), detailPath_.c_str(), std::strerror(errno)));
  if (writing)
    write_repeat_detail(f, stats_);
  else
    read_repeat_detail(f, param_.max_repeat_count, stats_);
  // Closing is checked too, since buffered output may fail only at this point.
  if (int err = metrics_close(f))
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), detailPath_.c_str(),
                              std::strerror(err)));
}

void RepeatStat::finish() {
  // Must come before the table is written: in a run without reads this call is what fills stats_.
  if (!detailPath_.empty()) saveOrLoadDetail();
  FILE* out = std::fopen(outputPath_.c_str(), "w");
  if (!out)
    throw RuntimeError(
        ERRFMT("%s: Failed open output file %s: %s", name.c_str(), outputPath_.c_str(), std::strerror(errno)));
  // Closes the file if the fit throws, then passes the exception on; what was written so far stays
  // on disk.
  try {
    write_gap_qual_table(out, stats_);
  } catch (...) {
    std::fclose(out);
    throw;
  }
  if (int err = metrics_close(out))
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), outputPath_.c_str(),
                              std::strerror(err)));
}

namespace {
TemplateAlgoBuilder<RepeatStat> g_repeatStatBuilder("RepeatStat");
}  // namespace
