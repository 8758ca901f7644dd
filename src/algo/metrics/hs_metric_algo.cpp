// HsMetricAlgo: capture-efficiency metrics of a hybrid-selection experiment
// over its target and bait interval lists, one row of fifty values and a
// histogram of target-base coverage and in-target base qualities.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/hs_metric.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"

namespace {

// Owns the setup that the metrics it creates share. TargetMetric keeps only a reference to it, so
// this builder has to outlive them, and the setup must be complete before metrics are created.
class HsMetricBuilder : public ReadMetricsFactory {
 public:
  std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<HsMetric>(setup); }
  HsMetricSetup setup;
};

// The handler in the constructor matches these names as strings, so a new row also needs a branch
// there. The null row ends the table.
const OptionDef kOptions[] = {
    {"targets_list", required_argument, 0, "Targets location interval list file"},
    {"baits_list", required_argument, 0, "Baits location interval list file"},
    {"clip_overlapping_reads", required_argument, 0, "Clip overlapping reads (default: true)"},
    {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"coverage_cap", required_argument, 0, "Maximum coverage limit for histogram"},
    {nullptr, 0, 0, nullptr},
};

class HsMetricAlgo : public ReadMetricsAlgo {
 public:
  // Does the whole preparation in order: options go into the builder's params, the lists are
  // loaded and checked against the reference, and the figures derived from them are stored before
  // the builder is handed over. Bad options and unusable lists leave as exceptions.
  HsMetricAlgo(AlgoContext* ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
    auto builder = std::make_unique<HsMetricBuilder>();
    HsMetricParams& p = builder->setup.params;
    auto handler = [&](const OptionDef& row, const char* value) {
      const std::string option = row.name;
      if (option == "targets_list") {
        targetsPath_ = option_path(name, "targets_list", value);
        claimInput(value, "targets list");
      } else if (option == "baits_list") {
        baitsPath_ = option_path(name, "baits_list", value);
        claimInput(value, "baits list");
      } else if (option == "clip_overlapping_reads") {
        // Letter case is ignored, so "TRUE" passes, while "yes" or "1" throws.
        if (!strcasecmp(value, "true"))
          p.clip_overlapping_reads = true;
        else if (!strcasecmp(value, "false"))
          p.clip_overlapping_reads = false;
        else
          throw InvalidArgument("HsMetricAlgo: clip_overlapping_reads possible values: {true, false} ");
      } else if (option == "min_map_qual") {
        p.min_map_qual = option_int32(name, "min_map_qual", value, 0, 255);
      } else if (option == "min_base_qual") {
        p.min_base_qual = option_int32(name, "min_base_qual", value, 0, 255);
      } else if (option == "coverage_cap") {
        // The histogram and the per-base depths are 16-bit: a cap outside
        // [1, 32767] cannot be honoured.
        p.coverage_cap = int16_t(option_int32(name, "coverage_cap", value, 1, 32767));
      } else {
        return false;
      }
      return true;
    };
    // When setUp returns false, the constructor ends with no list read and no factory added.
    if (!setUp(argc, argv, kOptions,
               QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                      "--targets_list targets --baits_list baits \\\n         hs_metrics.txt\n\n"),
               handler, true))
      return;
    HsMetricSetup& s = builder->setup;
    // Both paths have to be set by now; checkOptions fills the second when only one list was
    // given.
    loadList(targetsPath_, targets_, s.targets);
    loadList(baitsPath_, baits_, s.baits);
    // Counted after loadList has merged the lists, so the figures stand for merged intervals, not
    // for entries of the files.
    s.targetCount = int64_t(targets_.count());
    s.baitCount = int64_t(baits_.count());
    std::vector<Contig> contigs;
    std::map<std::string, int> ids;
    ctx->reference->getContigs(contigs, ids);
    if (targets_.checkContigs(contigs) != 1)
      throw RuntimeError(name + ": the contigs in target list don't match the reference");
    if (baits_.checkContigs(contigs) != 1)
      throw RuntimeError(name + ": the contigs in baits list don't match the reference");
    // Needs both maps filled, and looks contigs up by the names just checked against the
    // reference.
    buildBaitSetInfo(s, contigs);
    // Only the pointer moves. The builder stays at its address, so references to its setup remain
    // valid.
    addFactory(std::move(builder));
  }

 private:
  std::string openFailure(const std::string& path, int err) const override {
    return name + ": cannot open file " + path + ", " + std::strerror(err);
  }

  void checkOptions() override {
    if (targetsPath_.empty() && baitsPath_.empty())
      throw InvalidArgument(name + ": missing options --targets_list and --baits_list");
    // With one list given, it serves as both: baits alone also become the targets, and the
    // reverse. Both empty was refused above, so at most one of these two lines changes anything.
    if (targetsPath_.empty()) targetsPath_ = baitsPath_;
    if (baitsPath_.empty()) baitsPath_ = targetsPath_;
  }

  void loadList(const std::string& path, IntervalList& list, NamedIntervalMap& map) {
    // A list of interval strings names contigs as the reference does.
    if (!list.load(path.c_str(), contig_names_of(ctx->reference->index().names())))
      throw InvalidArgument(name + ": cannot open interval list file " + path);
    // Merging comes before the map is made, because the territories, GC fractions and coverage
    // targets are all taken from the map.
    list.merge();
    if (!list.toNamedMap(map)) throw InvalidArgument(name + ": invalid interval list file " + path);
  }

  void buildBaitSetInfo(HsMetricSetup& s, const std::vector<Contig>& contigs) {
    BaitSetInfo& info = s.info;
    info.name = bait_set_name(baitsPath_);
    std::map<std::string, Locus> lengths;
    for (const Contig& c : contigs) {
      info.genomeSize += int64_t(c.end) - c.start;
      lengths[c.name] = c.end;
    }
    // Intervals are half-open: a target from 100 to 220 adds 120 bases. The sum is 64-bit, as is
    // each difference.
    for (const auto& [contig, list] : s.targets)
      for (const NamedInterval& t : list) info.targetTerritory += int64_t(t.end) - t.start;
    for (const auto& [contig, list] : s.baits)
      for (const NamedInterval& b : list) info.baitTerritory += int64_t(b.end) - b.start;
    std::string buf;
    for (const auto& [contig, list] : s.targets) {
      std::vector<double>& gc = info.gcFractions[contig];
      // Every target starts at 0.5, the value gc_fraction gives for no bases. Targets skipped
      // below keep it, so entry i still belongs to target i of the contig.
      gc.assign(list.size(), 0.5);
      auto len = lengths.find(contig);
      if (len == lengths.end()) continue;
      for (size_t i = 0; i < list.size(); ++i) {
        // Cuts the target at the contig's end: 900 to 1100 on a contig ending at 1000 becomes 900
        // to 1000. One lying wholly beyond it becomes empty and is skipped.
        const Locus start = std::min(list[i].start, len->second), end = std::min(list[i].end, len->second);
        if (start >= end) continue;
        // The buffer must have its full length first, since fetch receives only a pointer into it.
        buf.assign(end - start, '\0');
        (void)ctx->reference->fetch(contig.c_str(), start, end, buf.data());
        gc[i] = gc_fraction(buf);
      }
    }
  }

  std::string targetsPath_, baitsPath_;
  IntervalList targets_, baits_;
};

TemplateAlgoBuilder<HsMetricAlgo> g_hsMetricAlgoBuilder("HsMetricAlgo");

}  // namespace
