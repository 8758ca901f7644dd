// QualDistribution: how many bases carry each quality value. A second kind
// stands for original qualities, which are not recorded: it prints an empty
// section.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "reads/read.h"

namespace {

struct QualDistributionSettings {
  bool skipUnmapped;
  bool skipQcFailed;
  bool includeNoCalls;
  bool originalQualities;
};

class QualityDistributionMetric : public ReadMetrics {
 public:
  explicit QualityDistributionMetric(const QualDistributionSettings* settings) : settings_(settings) {}

  bool wantsRef() const override { return false; }
  void handleRead(Read& read, const std::string& ref, Locus refStart) override {
    (void)ref;
    (void)refStart;
    // 0x200 marks a read that failed quality checks, 0x4 an unmapped one, and 0x900 joins
    // secondary (0x100) and supplementary (0x800). The kind for original qualities leaves here
    // too, so its readCount_ stays 0.
    if ((read.flag & 0x200) && settings_->skipQcFailed) return;
    if ((read.flag & 0x4) && settings_->skipUnmapped) return;
    if ((read.flag & 0x900) || settings_->originalQualities) return;
    // Counted before the qualities are looked at, so a read without any still raises the read
    // count.
    readCount_++;
    const int len = read.len > 0 ? read.len : 0;
    const uint8_t* q = read.getQuals();
    // A record stored without qualities has none to count.
    if (len == 0 || !q || q[0] == 0xFF) return;
    // Every quality byte has its slot: a damaged or unusual value is
    // counted, never written out of bounds.
    int64_t* h = histogram_.data();
    // A null b means that no base needs testing. Otherwise has_no_call scans the read first, and
    // the slower loop with a test per base runs only when it finds something.
    const uint8_t* b = settings_->includeNoCalls ? nullptr : read.getBases();
    if (!b || !has_no_call(b, len)) {
      for (int i = 0; i < len; ++i) h[q[i]]++;
      return;
    }
    for (int i = 0; i < len; ++i)
      if (!is_no_call(b[i])) h[q[i]]++;
  }

  void merge(const ReadMetrics& other) override {
    // The cast to a reference throws std::bad_cast if the other accumulator is of a different
    // kind.
    const auto& o = dynamic_cast<const QualityDistributionMetric&>(other);
    readCount_ += o.readCount_;
    for (size_t i = 0; i < histogram_.size(); ++i) histogram_[i] += o.histogram_[i];
  }

  void reset() override {
    // Assigning the same size keeps all 256 slots, which handleRead indexes without a check.
    histogram_.assign(histogram_.size(), 0);
    readCount_ = 0;
  }

  void finalize() override {}
  int getNumTypes() const override { return 1; }

  void getTitles(std::vector<std::string>& titles) const override {
    if (!settings_->originalQualities)
      titles.emplace_back("QUALITY\tCOUNT_OF_Q");
    else
      titles.emplace_back(readCount_ ? "QUALITY\tCOUNT_OF_OQ" : "");
  }

  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    // The list is added before the early return, because ReadMetricsAlgo::finish throws unless
    // there are as many lists as getNumTypes says, here 1.
    lines.emplace_back();
    if (settings_->originalQualities && readCount_ == 0) return;
    char buf[1024];
    for (size_t q = 0; q < histogram_.size(); ++q) {
      // Values that never occurred get no line: qualities 2, 30, 30 print "2 1" and "30 2",
      // tab-separated.
      if (!histogram_[q]) continue;
      std::snprintf(buf, sizeof buf, "%lu\t%ld", static_cast<unsigned long>(q), long(histogram_[q]));
      lines.back().emplace_back(buf);
    }
  }

  long getReadCount() const override { return long(readCount_); }

 private:
  // Points into the builder that made this accumulator, so the builder must outlive every use of
  // it.
  const QualDistributionSettings* settings_;
  std::vector<int64_t> histogram_ = std::vector<int64_t>(256, 0);
  int64_t readCount_ = 0;
};

class QualityDistributionMetricBuilder : public ReadMetricsFactory {
 public:
  explicit QualityDistributionMetricBuilder(QualDistributionSettings settings) : settings(settings) {}
  std::unique_ptr<ReadMetrics> create() const override {
    return std::make_unique<QualityDistributionMetric>(&settings);
  }
  const QualDistributionSettings settings;
};

// Holds only the end row, so the algo takes no options of its own.
const OptionDef kNoOptions[] = {{nullptr, 0, 0, nullptr}};

class QualDistribution : public ReadMetricsAlgo {
 public:
  QualDistribution(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    if (!setUp(argc, argv, kNoOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                      "qd_metrics.txt\n\n"),
               [](const OptionDef&, const char*) { return false; }))
      return;
    // Both kinds keep unmapped reads and drop failed reads and no-call bases; they differ only in
    // the last field. The order of addition is the order of the sections in the output.
    addFactory(std::make_unique<QualityDistributionMetricBuilder>(QualDistributionSettings{false, true, false, false}));
    addFactory(std::make_unique<QualityDistributionMetricBuilder>(QualDistributionSettings{false, true, false, true}));
  }
};

TemplateAlgoBuilder<QualDistribution> g_qualDistributionBuilder("QualDistribution");

}  // namespace
