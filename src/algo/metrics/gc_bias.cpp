// GCBias: how read coverage depends on the GC content of the reference.
// Every 100-base reference window gets a GC bin (its GC percentage); each
// read is attributed to the window at its start, and per category (all
// reads, and on request per sample, library and read group, each also
// without duplicates) the windows, read starts, bases and errors of every
// bin are counted. The end of the run turns them into normalised coverage
// per bin (detail file) and dropouts per category (summary file).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"

namespace {

constexpr int kWindow = 100;
// One bin for each whole percentage from 0 to 100 inclusive, so a computed GC value indexes the
// count arrays directly.
constexpr int kBins = 101;

// One group of output rows. A read belongs to it when its sample, library or platform unit equals
// key; uniqueOnly further drops the reads flagged as duplicates.
struct GCBiasCategory {
  std::string level;
  bool uniqueOnly = false;
  std::string key;
};

struct GCBiasDetail {
  int gc = 0;
  uint64_t windows = 0, readStarts = 0;
  int meanBaseQuality = 0;
  double normalizedCoverage = 0, errorBarWidth = 0;
};

// The arrays and the two totals are raw counts, which merge() adds up. The fields from details on
// are derived from them by computeCategoryMetrics(), and an empty details means that this has not
// happened yet.
struct GCBiasCounts {
  uint64_t windows[kBins] = {}, readStarts[kBins] = {}, bases[kBins] = {}, errors[kBins] = {};
  uint64_t totalClusters = 0, alignedReads = 0;
  std::vector<GCBiasDetail> details;
  double atDropout = 0, gcDropout = 0;
  double gcNc[5] = {};
};

struct GCBiasParams {
  bool alsoIgnoreDuplicates = false;
  std::set<std::string> levels{"ALL_READS"};
  // Has to be set before the first GCBiasMetric is made, because its constructor sizes the
  // counters by this list.
  const std::vector<GCBiasCategory>* categories = nullptr;
};

const char* sample_key(const ReadGroupInfo* rg) { return rg && rg->sample ? rg->sample : "unknown"; }
const char* library_key(const ReadGroupInfo* rg) { return rg && rg->library ? rg->library : "unknown"; }
// A read group is told by its platform unit, as the peers' tables name it;
// groups without one share the key "unknown".
const char* read_group_key(const ReadGroupInfo* rg) { return rg && rg->platformUnit ? rg->platformUnit : "unknown"; }

// The order built here is the order of the rows in both output files. With two read groups of one
// sample, level SAMPLE and duplicates also ignored, the list has four entries: all reads and the
// sample, each with and without duplicates.
std::vector<GCBiasCategory> build_gc_categories(const GCBiasParams& p, const std::vector<ReadGroupInfo>& groups) {
  std::vector<GCBiasCategory> out;
  auto add = [&](const char* level, const std::string& key) {
    out.push_back({level, false, key});
    if (p.alsoIgnoreDuplicates) out.push_back({level, true, key});
  };
  // Added whatever levels holds, so the list is never empty.
  add("ALL_READS", "All Reads");
  auto perGroup = [&](const char* level, const char* (*keyOf)(const ReadGroupInfo*)) {
    if (!p.levels.count(level)) return;
    // Several read groups can share a sample or library; without this set the same key would get
    // repeated rows.
    std::set<std::string> seen;
    for (const ReadGroupInfo& rg : groups)
      if (seen.insert(keyOf(&rg)).second) add(level, keyOf(&rg));
  };
  perGroup("SAMPLE", sample_key);
  perGroup("LIBRARY", library_key);
  perGroup("READ_GROUP", read_group_key);
  return out;
}

bool category_matches(const GCBiasCategory& c, const ReadGroupInfo* rg) {
  if (c.level == "ALL_READS") return true;
  if (c.level == "SAMPLE") return c.key == sample_key(rg);
  if (c.level == "LIBRARY") return c.key == library_key(rg);
  return c.key == read_group_key(rg);
}

// What the rolling count carries from one window to the next. The first base is kept here because
// it leaves the count on the next call, when the reference buffer may already begin after it.
struct GcWindowState {
  int n = 0, gc = 0;
  char first = 0;
  bool restart = true;
};

int base_weight(char b, int& n) {
  if (b == 'N') n += 1;
  return b == 'C' || b == 'G' ? 1 : 0;
}

// The GC bin of [start, end) of `ref` (which begins at refStart), by a rolling
// update from the previous window; -1 when more than 4 bases are N.
int calc_window_gc(const std::string& ref, Locus refStart, Locus start, Locus end, GcWindowState& s) {
  const int w = int(end - start);
  const char* win = ref.data() + (start - refStart);
  // A full count is needed when there is no previous window. Otherwise the state must come from
  // the window exactly one base earlier, since just one base is added and one removed.
  if (s.restart) {
    s.restart = false;
    s.n = s.gc = 0;
    for (int k = 0; k < w; ++k) s.gc += base_weight(win[k], s.n);
  } else {
    s.gc += base_weight(win[w - 1], s.n);
    // The leaving base is weighed into a local N count, which is then subtracted, as base_weight()
    // can only add to its counter.
    int n = 0;
    s.gc -= base_weight(s.first, n);
    s.n -= n;
  }
  s.first = win[0];
  // Tested only after the state is updated, so the rolling count stays right while it passes
  // through a stretch of N.
  if (s.n > 4) return -1;
  // The division drops the fraction, and N bases stay in the divisor: 48 G or C with 4 N in 100
  // bases gives bin 48.
  return std::min(100, s.gc * 100 / w);
}

// Byte masks for handling eight bases in one word: the lowest bit, the highest bit and the lower
// seven bits of each byte.
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = kOnes * 0x80, kLows = kOnes * 0x7F;

// Whether a byte of w is above 'Z'.
inline bool any_byte_above_z(uint64_t w) {
  // A byte is above 'Z' when its high bit is set or its low seven bits
  // plus 128 - 'Z' - 1 reach 128 (which cannot carry into the next byte).
  return ((((w & kLows) + kOnes * (127 - 'Z')) | w) & kHighs) != 0;
}

// Adding 127 to the low seven bits sets a byte's top bit unless those bits are all zero, and the
// OR with w covers a byte whose only set bit is the top one. Shifted down, each nonzero byte is a
// 1, and the multiplication sums them in the highest byte. The sum is at most 8, so it cannot
// overflow: 0x0500000000000300 gives 2.
inline int nonzero_bytes(uint64_t w) {
  const uint64_t nonzero = ((((w & kLows) + kLows) | w) & kHighs) >> 7;
  return int((nonzero * kOnes) >> 56);
}

// Sums differing bases, inserted bases and deleted bases. A read with 2 mismatches, an insertion
// of 3 and a deletion of 1 has 6 errors.
int count_mismatches_with_ins_del(Read& read, const std::string& ref, Locus refStart) {
  const uint8_t* seq = read.getBases();
  int errors = 0;
  Read::BlockIter it;
  // The range is cut at the end of the fetched reference, as the comparison below reads ref
  // without a bounds check of its own.
  read.initBlockIter(it, read.pos, std::min<Locus>(read.end, refStart + Locus(ref.size())),
                     Read::SNP | Read::INS | Read::DEL);
  while (read.nextBlock(it)) {
    if (it.type == Read::INS) {
      errors += int(it.qend - it.qstart);
    } else if (it.type == Read::DEL) {
      errors += int(it.end - it.start);
    } else {
      const uint8_t* bp = seq + it.qstart;
      const uint8_t* rp = reinterpret_cast<const uint8_t*>(ref.data()) + (it.start - refStart);
      const int count = int(it.end - it.start);
      for (int k = 0; k < count; ++k) {
        // Eight bytes at a time where neither side has a byte above 'Z'
        // (which would be compared in upper case): the errors are the bytes
        // that differ.
        if (k + 8 <= count) {
          uint64_t x, y;
          // Copied with memcpy because the two pointers need not be aligned for an eight-byte
          // load.
          std::memcpy(&x, bp + k, 8);
          std::memcpy(&y, rp + k, 8);
          if (!any_byte_above_z(x) && !any_byte_above_z(y)) {
            errors += nonzero_bytes(x ^ y);
            // Together with the loop's own increment this moves on by eight.
            k += 7;
            continue;
          }
        }
        // Handles the last bases of a block and those near a lower-case letter. Subtracting 32
        // turns 'a' (97) into 'A' (65), so case alone is no error.
        int b = bp[k], r = rp[k];
        if (b > 'Z') b -= 32;
        if (r > 'Z') r -= 32;
        if (b != r) ++errors;
      }
    }
  }
  return errors;
}

const char* level_label(const std::string& level) {
  if (level == "ALL_READS") return "All Reads";
  if (level == "SAMPLE") return "Sample";
  if (level == "LIBRARY") return "Library";
  return "Read Group";
}

// Holds one GCBiasCounts per category, at the same index as in the category list. addWindow() and
// addRead() fill them, merge() joins them, and finalize() must run before either output method,
// since both skip categories without a hasOutput_ mark.
class GCBiasMetric : public ReadMetrics {
 public:
  explicit GCBiasMetric(const GCBiasParams& p) : p_(p), counts_(p.categories->size()), hasOutput_(counts_.size(), 0) {}

  // A read can be counted only with the GC table of its surroundings, so the engine calls
  // addRead() instead.
  void handleRead(Read&, const std::string&, Locus) override {
    throw RuntimeError(ERRTXT("Not support handleRead in GCBiasMetric"));
  }
  // Both sides must be built from the same category list, as counters are paired by index. Derived
  // values are not merged, so finalize() belongs after the last merge.
  void merge(const ReadMetrics& other) override {
    const auto& o = dynamic_cast<const GCBiasMetric&>(other);
    for (size_t c = 0; c < counts_.size(); ++c) {
      GCBiasCounts& a = counts_[c];
      const GCBiasCounts& b = o.counts_[c];
      for (int g = 0; g < kBins; ++g) {
        a.windows[g] += b.windows[g];
        a.readStarts[g] += b.readStarts[g];
        a.bases[g] += b.bases[g];
        a.errors[g] += b.errors[g];
      }
      a.totalClusters += b.totalClusters;
      a.alignedReads += b.alignedReads;
    }
  }
  void reset() override {}
  // A category that already has details is left alone, which makes a repeated call harmless. One
  // without any read start stays unmarked and gets no rows.
  void finalize() override {
    for (size_t c = 0; c < counts_.size(); ++c)
      if (counts_[c].details.empty() && computeCategoryMetrics(counts_[c])) hasOutput_[c] = 1;
  }
  int getNumTypes() const override { return 1; }
  void getTitles(std::vector<std::string>& titles) const override {
    titles = {
        "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\t"
        "ERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP"};
  }
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    lines.assign(1, {});
    char buf[2048];
    for (size_t c = 0; c < counts_.size(); ++c) {
      if (!hasOutput_[c]) continue;
      const GCBiasCategory& cat = (*p_.categories)[c];
      std::string cols[3];
      columns(cat, cols);
      for (const GCBiasDetail& d : counts_[c].details) {
        std::snprintf(buf, sizeof buf, "%s\t%s\t%d\t%ld\t%ld\t%d\t%lf\t%lf\t%s\t%s\t%s", level_label(cat.level),
                      cat.uniqueOnly ? "UNIQUE" : "ALL", d.gc, long(d.windows), long(d.readStarts), d.meanBaseQuality,
                      d.normalizedCoverage, d.errorBarWidth, cols[0].c_str(), cols[1].c_str(), cols[2].c_str());
        lines[0].push_back(buf);
      }
    }
  }
  long getReadCount() const override { return 0; }

  // The column order must match the format string in getSummaryTextOutputs().
  static const char* summaryTitle() {
    return "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\t"
           "GC_NC_0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\tGC_NC_80_100\tSAMPLE\tLIBRARY\tREAD_GROUP";
  }
  void getSummaryTextOutputs(std::vector<std::string>& out) const {
    char buf[2048];
    for (size_t c = 0; c < counts_.size(); ++c) {
      if (!hasOutput_[c]) continue;
      const GCBiasCategory& cat = (*p_.categories)[c];
      const GCBiasCounts& k = counts_[c];
      std::string cols[3];
      columns(cat, cols);
      std::snprintf(buf, sizeof buf, "%s\t%s\t%d\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%s\t%s\t%s",
                    level_label(cat.level), cat.uniqueOnly ? "UNIQUE" : "ALL", kWindow, long(k.totalClusters),
                    long(k.alignedReads), k.atDropout, k.gcDropout, k.gcNc[0], k.gcNc[1], k.gcNc[2], k.gcNc[3],
                    k.gcNc[4], cols[0].c_str(), cols[1].c_str(), cols[2].c_str());
      out.push_back(buf);
    }
  }

  // Counts a window of GC bin g in every category.
  void addWindow(int g) {
    // The reference is the same for all categories, so their window counts agree and only their
    // reads differ.
    for (GCBiasCounts& k : counts_) k.windows[g] += 1;
  }

  // ref begins at refStart, and gcTable[0] is the bin of the window that starts at base. The
  // checks go from wide to narrow: a read can count as a cluster without being aligned, and as
  // aligned without having a usable window.
  void addRead(Read& read, const std::string& ref, Locus refStart, const std::vector<int>& gcTable, Locus base) {
    const auto& cats = *p_.categories;
    // Negative means not counted yet. The number is the same for every category, so it is worked
    // out at most once per read, and only if some category needs it.
    int errors = -1;
    for (size_t c = 0; c < cats.size(); ++c) {
      if (!category_matches(cats[c], read.rg)) continue;
      if (cats[c].uniqueOnly && (read.flag & 0x400)) continue;
      if (read.len == 0) continue;
      GCBiasCounts& k = counts_[c];
      // Passes unpaired reads and the first read of a pair, so a pair counts once: flag 0x41 is
      // counted, 0x81 leaves 0x1 and is not. Unmapped reads are included, as their test comes
      // after.
      if ((read.flag & 0x41) != 0x1) k.totalClusters += 1;
      if (read.flag & 0x4) continue;
      // The start of the read's window. A forward read at pos 5000 uses the window starting at
      // 5001; a reverse read with end 5100 uses the one starting at 5000, which covers its last
      // 100 reference bases. The signed type lets a reverse read ending before base 100 give a
      // negative start, dropped below.
      const int64_t e = (read.flag & 0x10) ? int64_t(read.end) - kWindow : int64_t(read.pos) + 1;
      k.alignedReads += 1;
      const int64_t at = e - int64_t(base);
      // Start 0 is refused here just as handleReads() leaves window 0 uncounted, so read starts
      // and windows cover the same positions.
      if (e < 1 || at < 0 || at >= int64_t(gcTable.size())) continue;
      const int g = gcTable[at];
      if (g < 0) continue;
      if (errors < 0) errors = count_mismatches_with_ins_del(read, ref, refStart);
      k.bases[g] += uint64_t(read.len);
      k.readStarts[g] += 1;
      k.errors[g] += uint64_t(errors);
    }
  }

 private:
  // Fills the one column that fits the level and leaves the others empty; for ALL_READS all three
  // stay empty.
  static void columns(const GCBiasCategory& cat, std::string cols[3]) {
    if (cat.level == "SAMPLE")
      cols[0] = cat.key;
    else if (cat.level == "LIBRARY")
      cols[1] = cat.key;
    else if (cat.level != "ALL_READS")
      cols[2] = cat.key;
  }

  // Example: bin 40 has 80 windows and 10 read starts, bin 60 has 20 and 10. The mean is 20 / 100
  // = 0.2 reads per window, so the coverages are 0.125 / 0.2 = 0.625 and 0.5 / 0.2 = 2.5. Bin 40
  // holds 80% of the windows but 50% of the reads and adds 30 to the AT dropout; bin 60 has a
  // surplus and adds nothing.
  static int computeCategoryMetrics(GCBiasCounts& k) {
    uint64_t totalWindows = 0, totalReads = 0;
    for (int g = 0; g < kBins; ++g) {
      totalWindows += k.windows[g];
      totalReads += k.readStarts[g];
    }
    // The mean would be zero, and every value below is divided by it.
    if (totalReads == 0) return 0;
    const double mean = double(totalReads) / double(totalWindows);
    k.details.clear();
    k.atDropout = k.gcDropout = 0;
    for (int g = 0; g < kBins; ++g) {
      if (k.windows[g] == 0) continue;
      GCBiasDetail d;
      d.gc = g;
      d.windows = k.windows[g];
      d.readStarts = k.readStarts[g];
      // A Phred-scaled error rate: 1 error in 1000 bases gives 30. The logarithm has no value for
      // a rate of zero, so a bin without errors keeps 0.
      if (k.errors[g] != 0) {
        const double rate = std::max(double(k.errors[g]) / double(k.bases[g]), 1e-20);
        d.meanBaseQuality = int(std::round(-10 * std::log10(rate)));
      }
      d.normalizedCoverage = (double(d.readStarts) / double(d.windows)) / mean;
      // The square root of the count is its expected random spread, scaled like the coverage: with
      // 100 read starts the bar is a tenth of the normalised coverage.
      d.errorBarWidth = std::sqrt(double(d.readStarts)) / double(d.windows) / mean;
      k.details.push_back(d);
      const double drop = (double(d.windows) / double(totalWindows) - double(d.readStarts) / double(totalReads)) * 100;
      if (drop > 0) {
        // Bin 50 lies in the middle and counts towards both dropouts.
        if (g <= 50) k.atDropout += drop;
        if (g >= 50) k.gcDropout += drop;
      }
    }
    const int ranges[5][2] = {{0, 19}, {20, 39}, {40, 59}, {60, 79}, {80, 100}};
    for (int r = 0; r < 5; ++r) {
      uint64_t reads = 0, windows = 0;
      for (int g = ranges[r][0]; g <= ranges[r][1]; ++g) {
        if (k.windows[g] == 0) continue;
        reads += k.readStarts[g];
        windows += k.windows[g];
      }
      // Pools the counts of the range before dividing, so bins with many windows weigh more than
      // in an average of the bins' coverages.
      k.gcNc[r] = windows ? double(reads) / (double(windows) * mean) : 0;
    }
    return 1;
  }

  // Refers to the params inside the builder, which must therefore outlive the metrics it creates.
  const GCBiasParams& p_;
  // Declared before hasOutput_, because the constructor takes the size of hasOutput_ from it.
  std::vector<GCBiasCounts> counts_;
  std::vector<int> hasOutput_;
};

class GCBiasMetricMetricBuilder : public ReadMetricsFactory {
 public:
  std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<GCBiasMetric>(params); }
  GCBiasParams params;
};

// The names must match those compared in the GCBias constructor; the null row marks the end.
const OptionDef kOptions[] = {
    {"summary", required_argument, 0, "GCBias summary metrics file"},
    {"accum_level", required_argument, 0,
     "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}"},
    {"also_ignore_duplicates", no_argument, 0, "output metrics when only unique reads are used"},
    {nullptr, 0, 0, nullptr},
};

class GCBias : public ReadMetricsAlgo {
 public:
  class Engine;

  // Parses the options into the builder's params, opens the summary file, and completes the params
  // with the categories before the builder is handed over.
  GCBias(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    auto builder = std::make_unique<GCBiasMetricMetricBuilder>();
    GCBiasParams& p = builder->params;
    auto handler = [&](const OptionDef& row, const char* value) {
      const std::string option = row.name;
      if (option == "summary") {
        summaryPath_ = option_path(name, "summary", value);
      } else if (option == "accum_level") {
        // The given list replaces the default instead of adding to it. "SAMPLE,LIBRARY" is cut at
        // the comma into two entries.
        p.levels.clear();
        std::string v = value;
        size_t from = 0;
        for (;;) {
          const size_t comma = v.find(',', from);
          p.levels.insert(v.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
        // Unknown words are passed over, as they always were; a list of
        // nothing but such words would leave the summary without a row.
        bool known = false;
        for (const char* level : {"ALL_READS", "SAMPLE", "LIBRARY", "READ_GROUP"}) known = known || p.levels.count(level);
        if (!known)
          throw InvalidArgument(ERRFMT("%s: invalid accum_level %s (one or more of ALL_READS, SAMPLE, LIBRARY, "
                                       "READ_GROUP)",
                                       name.c_str(), *value ? value : "''"));
      } else if (option == "also_ignore_duplicates") {
        p.alsoIgnoreDuplicates = true;
      } else {
        return false;
      }
      return true;
    };
    if (!setUp(argc, argv, kOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s --summary "
                      "gc_summary.txt gc_metrics.txt\n\n"),
               handler, true))
      return;
    // Opened before any read is processed, so an unusable path fails at once and not after the
    // whole run.
    summary_ = std::fopen(summaryPath_.c_str(), "w");
    if (!summary_) throw InvalidArgument(openFailure(summaryPath_, errno));
    std::fprintf(summary_, "%s\n", headerLine_.c_str());
    // Kept in a member because the params store only its address. The list must not change
    // afterwards, as each metric has sized its counters by it.
    categories_ = build_gc_categories(p, ctx->reads->header()->readGroups);
    p.categories = &categories_;
    addFactory(std::move(builder));
  }

  ~GCBias() override {
    if (summary_) std::fclose(summary_);
  }

  // Writes the summary from the joined counts, then leaves the rest to the base class. Finalizing
  // here is needed because the summary rows are derived values.
  void finish() override {
    if (summary_ && !totals().empty()) {
      auto& total = dynamic_cast<GCBiasMetric&>(*totals()[0]);
      total.finalize();
      std::fprintf(summary_, "%s\n", GCBiasMetric::summaryTitle());
      std::vector<std::string> lines;
      total.getSummaryTextOutputs(lines);
      for (const std::string& line : lines) std::fprintf(summary_, "%s\n", line.c_str());
      std::fputc('\n', summary_);
      // Buffered output may fail only when it is flushed at closing, so the result is checked. The
      // pointer is cleared before the throw to keep the destructor from closing the file again.
      const int err = metrics_close(summary_);
      summary_ = nullptr;
      if (err)
        throw RuntimeError(
            ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), summaryPath_.c_str(), std::strerror(err)));
    }
    ReadMetricsAlgo::finish();
  }

  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

 private:
  void checkOptions() override {
    if (summaryPath_.empty()) throw InvalidArgument(name + ": missing option --summary");
    // Before the metrics file is opened and begun.
    claimOutput(summaryPath_);
  }

  std::string summaryPath_;
  FILE* summary_ = nullptr;
  std::vector<GCBiasCategory> categories_;
};

// Keeps the GC table and rolling count from one step to the next, so that windows shared by
// neighbouring steps are not computed twice.
class GCBias::Engine : public ReadMetricsAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, GCBias& algo) : ReadMetricsAlgo::Engine(ctx, algo) {}

  void prepare() override {
    ReadMetricsAlgo::Engine::prepare();
    gcTable_.clear();
    tableBase_ = 0;
    state_ = GcWindowState();
    fresh_ = true;
    stepBegin_ = 0;
  }

  // Stores the step's start, which handleReads() needs but does not receive.
  void exec(Locus stepBegin, Locus stepEnd) override {
    stepBegin_ = stepBegin;
    ReadMetricsAlgo::Engine::exec(stepBegin, stepEnd);
  }

  // Fetches the reference around the step, extends the GC table to cover it, and only then counts
  // the reads, which look up their windows in that table.
  void handleReads(std::vector<Read*>& list, Locus lo, Locus end, Locus hi) override {
    // The windows a step needs begin one window before its first read or
    // its own start, whichever comes first: at the first step of a deep
    // region that is far from the contig's first base, where lo may lie.
    Locus first = std::max(lo, stepBegin_);
    for (const Read* r : list) first = std::min(first, r->pos);
    // A reverse read's window can start up to 100 bases before the read: with the first read at
    // 5000 the table must begin at 4900.
    const Locus m = first >= Locus(kWindow) ? first - kWindow : 0;
    const Locus d = std::max(hi, end);
    // One window more than the table covers, so that the window starting at d - 1 still has all
    // its bases.
    ref.assign(size_t(d) + kWindow - m, '\0');
    const char* contig = ctx->shard.contig;
    if (ctx->reference && contig && std::strcmp(contig, "NO_COOR") != 0) {
      static TimerStat* refTimer = get_timer("fetch_ref");
      TimerScope t(refTimer, kStepTimerPeriod);
      const int n = ctx->reference->fetch(contig, m, d + kWindow, ref.data());
      if (n < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + contig);
      // Fewer bases come back near the contig's end; the shorter length then stops the window loop
      // below.
      if (size_t(n) < ref.size()) ref.resize(size_t(n));
    }
    const Locus len = Locus(ref.size());
    Locus i;
    if (fresh_) {
      fresh_ = false;
      gcTable_.assign(d - m, -1);
      i = m;
    } else {
      // The first window start not yet computed. If the table covers 4900 to 5899 and the new m is
      // 5400 with d 6900, i is 5900: 500 entries are dropped at the front, 500 are kept, and the
      // table grows to 1500 with the loop filling the last 1000.
      i = tableBase_ + Locus(gcTable_.size());
      if (i < m) {
        // Nothing computed so far is of use: start the rolling count afresh.
        gcTable_.clear();
        tableBase_ = i = m;
        state_.restart = true;
      }
      const size_t keep = i > m ? size_t(i - m) : 0;
      if (m > tableBase_)
        gcTable_.erase(gcTable_.begin(), gcTable_.begin() + std::min<size_t>(m - tableBase_, gcTable_.size()));
      gcTable_.resize(std::max<size_t>(keep, d > m ? d - m : 0), -1);
    }
    tableBase_ = m;
    auto& metric = dynamic_cast<GCBiasMetric&>(*metrics[0]);
    const Locus shardStart = ctx->shard.start, shardEnd = ctx->shard.end;
    // Windows that would reach the end of a shortened reference are left out and keep the -1 set
    // by the resize.
    for (; i < d && i + kWindow < m + len; ++i) {
      const int g = calc_window_gc(ref, m, i, i + kWindow, state_);
      gcTable_[i - m] = g;
      // Windows outside the shard are computed because reads may need them, but counted only where
      // they start inside it; otherwise neighbouring shards would count them twice.
      if (g != -1 && i >= shardStart && i < shardEnd && i != 0) metric.addWindow(g);
    }
    static TimerStat* gcTimer = get_timer("gc_handle");
    TimerScope t(gcTimer, kStepTimerPeriod);
    for (Read* r : list) metric.addRead(*r, ref, m, gcTable_, m);
  }

 private:
  // Entry k is the bin of the window starting at tableBase_ + k, or -1 where there is none.
  std::vector<int> gcTable_;
  Locus tableBase_ = 0;
  GcWindowState state_;
  bool fresh_ = true;
  Locus stepBegin_ = 0;
};

std::unique_ptr<Algo::Engine> GCBias::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

TemplateAlgoBuilder<GCBias> g_gcBiasBuilder("GCBias");

}  // namespace
