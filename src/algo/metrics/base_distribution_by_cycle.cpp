// BaseDistributionByCycle: the share of A, C, G, T and other bases at every
// cycle (position along the read as sequenced), first and second reads of
// pairs apart, second reads numbered after the first.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "reads/read.h"

namespace {

// Counts bases by sequencing cycle for the two read ends and prints them as percentages. The
// algo's constructor fills the options inside a factory, whose accumulators read them through a
// pointer. handleRead filters a read, grows the tables to its length and adds its bases; merge
// sums the tables of two accumulators. Percentages are worked out only when the text is written,
// so the stored values remain plain sums.
struct BaseDistributionOptions {
  bool alignedReadsOnly = false;
  bool pfReadsOnly = false;
};

int base_class(uint8_t b) {
  switch (b) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

class BaseDistributionByCycleMetrics : public ReadMetrics {
 public:
  explicit BaseDistributionByCycleMetrics(const BaseDistributionOptions* options) : options_(options) {}

  // Nothing here compares with the reference, and handleRead ignores its last two arguments.
  bool wantsRef() const override { return false; }
  void handleRead(Read& read, const std::string& ref, Locus refStart) override {
    (void)ref;
    (void)refStart;
    // The filters come before readCount_, so getReadCount reports only reads that were taken,
    // including those without bases.
    if ((read.flag & 0x200) && options_->pfReadsOnly) return;
    if ((read.flag & 0x4) && options_->alignedReadsOnly) return;
    if (read.flag & 0x900) return;
    readCount_++;
    const int len = read.len > 0 ? read.len : 0;
    grow(size_t(len));
    if (len == 0) return;
    // Both bits are required, paired (0x1) and second of pair (0x80); unpaired reads therefore
    // share the first table.
    End& e = ends_[(read.flag & 0x81) == 0x81 ? 1 : 0];
    const bool reverse = read.flag & 0x10;
    const uint8_t* b = read.getBases();
    for (int k = 0; k < len; ++k) {
      // Reverse-strand reads are stored reversed, so offset 0 of a 100-base read is index 99, its
      // last cycle.
      const int c = reverse ? len - 1 - k : k;
      e.counts[base_class(b[k])][c] += 1;
      e.totals[c]++;
    }
  }

  void merge(const ReadMetrics& other) override {
    const auto& o = dynamic_cast<const BaseDistributionByCycleMetrics&>(other);
    readCount_ += o.readCount_;
    // Must precede the sums, which index this object's tables up to the other's length.
    grow(o.cycles());
    for (int end = 0; end < 2; ++end)
      for (size_t c = 0; c < o.cycles(); ++c) {
        for (int k = 0; k < 5; ++k) ends_[end].counts[k][c] += o.ends_[end].counts[k][c];
        ends_[end].totals[c] += o.ends_[end].totals[c];
      }
  }

  void reset() override {
    ends_ = {};
    readCount_ = 0;
  }

  // Nothing to derive: getTextOutputs divides the counts itself and changes no state.
  void finalize() override {}
  int getNumTypes() const override { return 1; }

  void getTitles(std::vector<std::string>& titles) const override {
    titles.emplace_back("READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N");
  }

  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    lines.emplace_back();
    const size_t n = cycles();
    bool second = false;
    // Second-end rows are printed only if that end has at least one base, as grow gives both ends
    // equally long tables even for unpaired input.
    for (int64_t t : ends_[1].totals) second |= t > 0;
    char buf[1024];
    for (int end = 0; end < (second ? 2 : 1); ++end) {
      const End& e = ends_[end];
      for (size_t c = 0; c < n; ++c) {
        const double total = double(e.totals[c]);
        // Second-end cycles continue after the longest read of either end: with n = 100, its first
        // row is cycle 101.
        std::snprintf(buf, sizeof buf, "%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf", end + 1, int(end * n + c + 1),
                      100.0 * e.counts[0][c] / total, 100.0 * e.counts[1][c] / total, 100.0 * e.counts[2][c] / total,
                      100.0 * e.counts[3][c] / total, 100.0 * e.counts[4][c] / total);
        lines.back().emplace_back(buf);
      }
    }
  }

  long getReadCount() const override { return long(readCount_); }

 private:
  struct End {
    std::array<std::vector<double>, 5> counts;  // A, C, G, T, other, per cycle
    std::vector<int64_t> totals;
  };

  // Valid for both ends and all their vectors, because grow resizes them together.
  size_t cycles() const { return ends_[0].totals.size(); }

  void grow(size_t n) {
    // Tables never shrink; new slots start at zero, so earlier counts keep their place.
    if (n <= cycles()) return;
    for (End& e : ends_) {
      for (auto& v : e.counts) v.resize(n);
      e.totals.resize(n);
    }
  }

  const BaseDistributionOptions* options_;
  std::array<End, 2> ends_;
  int64_t readCount_ = 0;
};

class BaseDistributionByCycleMetricsBuilder : public ReadMetricsFactory {
 public:
  std::unique_ptr<ReadMetrics> create() const override {
    // The object keeps this pointer, so the builder must outlive it.
    return std::make_unique<BaseDistributionByCycleMetrics>(&options);
  }
  BaseDistributionOptions options;
};

const OptionDef kOptions[] = {
    {"aligned_reads_only", required_argument, 0, "Calculate the base distribution over aligned reads only\n(default: false)"},
    {"pf_reads_only", required_argument, 0, "Calculate the base distribution over PF reads only\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

class BaseDistributionByCycle : public ReadMetricsAlgo {
 public:
  BaseDistributionByCycle(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    auto factory = std::make_unique<BaseDistributionByCycleMetricsBuilder>();
    // Refers to the options inside the heap object, so values parsed during setUp are in place
    // when the factory is handed over below.
    BaseDistributionOptions& o = factory->options;
    auto handler = [&](const OptionDef& row, const char* value) {
      if (!std::strcmp(row.name, "aligned_reads_only"))
        o.alignedReadsOnly = metrics_bool_option(name, row.name, value);
      else if (!std::strcmp(row.name, "pf_reads_only"))
        o.pfReadsOnly = metrics_bool_option(name, row.name, value);
      else
        return false;
      return true;
    };
    // On false the constructor ends without adding a factory.
    if (!setUp(argc, argv, kOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                      "bd_metrics.txt\n\n"),
               handler))
      return;
    addFactory(std::move(factory));
  }
};

TemplateAlgoBuilder<BaseDistributionByCycle> g_baseDistributionByCycleBuilder("BaseDistributionByCycle");

}  // namespace
