// MeanQualityByCycle: the mean base quality at every cycle, in the order the
// sequencer read the bases, second reads of pairs numbered after the others.
// A second kind stands for original qualities, which are not recorded: it
// prints an empty section.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "reads/read.h"

namespace {

struct MeanQualitySettings {
  bool skipUnmapped;
  bool skipQcFailed;
  bool originalQualities;
};

class MeanQualityByCycleMetric : public ReadMetrics {
 public:
  explicit MeanQualityByCycleMetric(const MeanQualitySettings* settings) : settings_(settings) {}

  bool wantsRef() const override { return false; }
  void handleRead(Read& read, const std::string& ref, Locus refStart) override {
    (void)ref;
    (void)refStart;
    if ((read.flag & 0x200) && settings_->skipQcFailed) return;
    if ((read.flag & 0x4) && settings_->skipUnmapped) return;
    if (read.flag & 0x900) return;
    readCount_++;
    if (settings_->originalQualities) return;
    const int len = read.len > 0 ? read.len : 0;
    const uint8_t* q = read.getQuals();
    // A record stored without qualities has none to average.
    if (len == 0 || !q || q[0] == 0xFF) return;
    grow(size_t(len));
    const bool second = (read.flag & 0x81) == 0x81;
    int64_t* sums = second ? sums2_.data() : sums1_.data();
    // Every cycle below a read's length gets one of its bases: the counts
    // per cycle follow from the counts of reads per length.
    (second ? lengths2_ : lengths1_)[size_t(len)]++;
    if (read.flag & 0x10) {
      int64_t* last = sums + len - 1;
      for (int i = 0; i < len; ++i) last[-i] += q[i];
    } else {
      for (int i = 0; i < len; ++i) sums[i] += q[i];
    }
  }

  void merge(const ReadMetrics& other) override {
    const auto& o = dynamic_cast<const MeanQualityByCycleMetric&>(other);
    readCount_ += o.readCount_;
    grow(o.sums1_.size());
    for (size_t c = 0; c < o.sums1_.size(); ++c) {
      sums1_[c] += o.sums1_[c];
      sums2_[c] += o.sums2_[c];
    }
    for (size_t l = 0; l < o.lengths1_.size(); ++l) {
      lengths1_[l] += o.lengths1_[l];
      lengths2_[l] += o.lengths2_[l];
    }
  }

  void reset() override {
    sums1_.clear();
    sums2_.clear();
    lengths1_.clear();
    lengths2_.clear();
    readCount_ = 0;
  }

  void finalize() override {}
  int getNumTypes() const override { return 1; }

  void getTitles(std::vector<std::string>& titles) const override {
    if (!settings_->originalQualities)
      titles.emplace_back("CYCLE\tMEAN_QUALITY");
    else
      titles.emplace_back(sums1_.empty() ? "" : "CYCLE\tMEAN_ORIGINAL_QUALITY");
  }

  void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
    lines.emplace_back();
    std::vector<std::string>& out = lines.back();
    const size_t n = sums1_.size();
    const std::vector<int64_t> counts1 = basesPerCycle(lengths1_, n), counts2 = basesPerCycle(lengths2_, n);
    // The sums are whole numbers far below 2^53, so their quotients are
    // those of sums kept as doubles.
    char buf[1024];
    for (size_t c = 0; c < n; ++c) {
      std::snprintf(buf, sizeof buf, "%d\t%lf", int(c + 1), double(sums1_[c]) / double(counts1[c]));
      out.emplace_back(buf);
    }
    bool anySecond = false;
    for (int64_t k : counts2) anySecond |= k > 0;
    if (!anySecond) return;
    for (size_t c = 0; c < n; ++c) {
      std::snprintf(buf, sizeof buf, "%d\t%lf", int(n + c + 1), double(sums2_[c]) / double(counts2[c]));
      out.emplace_back(buf);
    }
  }

  long getReadCount() const override { return long(readCount_); }

 private:
  void grow(size_t n) {
    if (n <= sums1_.size()) return;
    sums1_.resize(n);
    sums2_.resize(n);
    lengths1_.resize(n + 1);
    lengths2_.resize(n + 1);
  }

  // Bases at each of the first n cycles, from the reads per length.
  static std::vector<int64_t> basesPerCycle(const std::vector<int64_t>& lengths, size_t n) {
    std::vector<int64_t> counts(n);
    int64_t longer = 0;
    for (size_t c = lengths.size(); c-- > 0;) {
      if (c < n) counts[c] = longer;
      longer += lengths[c];
    }
    return counts;
  }

  const MeanQualitySettings* settings_;
  std::vector<int64_t> sums1_, sums2_;        // quality sums per cycle
  std::vector<int64_t> lengths1_, lengths2_;  // reads per length
  int64_t readCount_ = 0;
};

class MeanQualityByCycleMetricBuilder : public ReadMetricsFactory {
 public:
  explicit MeanQualityByCycleMetricBuilder(MeanQualitySettings settings) : settings(settings) {}
  std::unique_ptr<ReadMetrics> create() const override {
    return std::make_unique<MeanQualityByCycleMetric>(&settings);
  }
  const MeanQualitySettings settings;
};

const OptionDef kNoOptions[] = {{nullptr, 0, 0, nullptr}};

class MeanQualityByCycle : public ReadMetricsAlgo {
 public:
  MeanQualityByCycle(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    if (!setUp(argc, argv, kNoOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                      "mq_metrics.txt\n\n"),
               [](const OptionDef&, const char*) { return false; }))
      return;
    addFactory(std::make_unique<MeanQualityByCycleMetricBuilder>(MeanQualitySettings{false, true, false}));
    addFactory(std::make_unique<MeanQualityByCycleMetricBuilder>(MeanQualitySettings{false, true, true}));
  }
};

TemplateAlgoBuilder<MeanQualityByCycle> g_meanQualityByCycleBuilder("MeanQualityByCycle");

}  // namespace
