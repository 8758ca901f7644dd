// QualityYield: reads, bases, bases at quality 20 and 30 and the
// Q20-equivalent yield (sum of qualities / 20), for all reads and for those
// passing quality checks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "reads/read.h"

namespace {

// Both kinds of extra alignment are left out by default, so a read with several alignments is not
// counted once for each.
struct QualityYieldOptions {
  bool includeSecondary = false;
  bool includeSupplementary = false;
};

class QualityYieldMetrics : public ReadMetrics {
 public:
  explicit QualityYieldMetrics(const QualityYieldOptions* options) : options_(options) {}

  bool wantsRef() const override { return false; }
  void handleRead(Read& read, const std::string& ref, Locus refStart) override {
    (void)ref;
    (void)refStart;
    // The two bits are tested apart, so a record carrying both 0x100 and 0x800 needs both options
    // to be counted.
    if ((read.flag & 0x100) && !options_->includeSecondary) return;
    if ((read.flag & 0x800) && !options_->includeSupplementary) return;
    const int64_t len = read.len > 0 ? read.len : 0;
    // Bit 0x200 marks a read that failed quality checks. The pf counters are thus a subset of the
    // totals.
    const bool pf = !(read.flag & 0x200);
    c_.totalReads++;
    c_.totalBases += len;
    if (pf) {
      c_.pfReads++;
      c_.pfBases += len;
    }
    if (len == 0) return;
    const uint8_t* q = read.getQuals();
    // A record stored without qualities (all 0xFF) has none: its bases
    // count, but it adds nothing to the quality columns.
    if (!q || q[0] == 0xFF) return;
    // Summed once per read, then added to both sets of columns. A comparison adds 0 or 1, so
    // qualities 10, 20 and 35 give sum 65, q20 2 and q30 1.
    int64_t sum = 0, q20 = 0, q30 = 0;
    for (int64_t i = 0; i < len; ++i) {
      sum += q[i];
      q20 += q[i] >= 20;
      q30 += q[i] >= 30;
    }
    // Holds the plain sum of qualities until finalize divides it.
    c_.q20EquivalentYield += sum;
    c_.q20Bases += q20;
    c_.q30Bases += q30;
    if (pf) {
      c_.pfQ20EquivalentYield += sum;
      c_.pfQ20Bases += q20;
      c_.pfQ30Bases += q30;
    }
  }

  void merge(const ReadMetrics& other) override {
    const Counters& o = dynamic_cast<const QualityYieldMetrics&>(other).c_;
    c_.totalReads += o.totalReads;
    c_.pfReads += o.pfReads;
    // Only finalize sets readLength, so this adds 0 while shards are being merged.
    c_.readLength += o.readLength;
    c_.totalBases += o.totalBases;
    c_.pfBases += o.pfBases;
    c_.q20Bases += o.q20Bases;
    c_.pfQ20Bases += o.pfQ20Bases;
    c_.q30Bases += o.q30Bases;
    c_.pfQ30Bases += o.pfQ30Bases;
    c_.q20EquivalentYield += o.q20EquivalentYield;
    c_.pfQ20EquivalentYield += o.pfQ20EquivalentYield;
  }

  void reset() override { c_ = Counters(); }

  // Must run once, after the last merge: a second call would divide the yields by 20 again.
  // Dividing late also loses less to rounding, since shard sums of 65 and 15 give 80 / 20 = 4,
  // while dividing each first would give 3 + 0.
  void finalize() override {
    // Whole-number mean over all counted reads, 0 when there are none; 301 bases in 3 reads give
    // 100.
    c_.readLength = c_.totalReads ? c_.totalBases / c_.totalReads : 0;
    c_.q20EquivalentYield /= 20;
    c_.pfQ20EquivalentYield /= 20;
  }

  int getNumTypes() const override { return 1; }

  void getTitles(std::vector<std::string>& titles) const override {
    titles.emplace_back(
        "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
        "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD");
  }

  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    char buf[1024];
    // The values must stay in the order of the columns in getTitles. Eleven numbers of at most 20
    // characters and their tabs fit well within the buffer.
    std::snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", long(c_.totalReads),
                  long(c_.pfReads), long(c_.readLength), long(c_.totalBases), long(c_.pfBases), long(c_.q20Bases),
                  long(c_.pfQ20Bases), long(c_.q30Bases), long(c_.pfQ30Bases), long(c_.q20EquivalentYield),
                  long(c_.pfQ20EquivalentYield));
    lines.push_back({buf});
  }

  long getReadCount() const override { return long(c_.totalReads); }

 private:
  struct Counters {
    int64_t totalReads = 0, pfReads = 0, readLength = 0, totalBases = 0, pfBases = 0;
    int64_t q20Bases = 0, pfQ20Bases = 0, q30Bases = 0, pfQ30Bases = 0;
    int64_t q20EquivalentYield = 0, pfQ20EquivalentYield = 0;
  };
  // Points at the options member of the builder, which must outlive the accumulator.
  const QualityYieldOptions* options_;
  Counters c_;
};

class QualityYieldMetricsBuilder : public ReadMetricsFactory {
 public:
  std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<QualityYieldMetrics>(&options); }
  QualityYieldOptions options;
};

const OptionDef kOptions[] = {
    {"include_secondary", required_argument, 0, "Include bases from secondary alignments in metrics\n(default: false)"},
    {"include_supplementary", required_argument, 0,
     "Include bases from supplementary alignments in metrics\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

class QualityYield : public ReadMetricsAlgo {
 public:
  QualityYield(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    // The factory is made before setUp so that the handler can write the option values straight
    // into it. Moving the pointer later leaves the object where it is, so the address create hands
    // out stays valid.
    auto factory = std::make_unique<QualityYieldMetricsBuilder>();
    QualityYieldOptions& o = factory->options;
    auto handler = [&](const OptionDef& row, const char* value) {
      if (!std::strcmp(row.name, "include_secondary"))
        o.includeSecondary = metrics_bool_option(name, row.name, value);
      else if (!std::strcmp(row.name, "include_supplementary"))
        o.includeSupplementary = metrics_bool_option(name, row.name, value);
      else
        return false;
      return true;
    };
    if (!setUp(argc, argv, kOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                      "qy_metrics.txt\n\n"),
               handler))
      return;
    // Runs after setUp because addFactory creates the running total at once. In help mode no kind
    // is added.
    addFactory(std::move(factory));
  }
};

TemplateAlgoBuilder<QualityYield> g_qualityYieldBuilder("QualityYield");

}  // namespace
