// The summary files of CoverageMetrics, written at the end of the run from
// the run-wide, per-interval and per-gene histograms.
#include <cstdio>
#include <vector>

#include "algo/metrics/coverage_metrics.h"

// The titles have to stay in step with writeGroupColumns(): total, mean, three quantiles, then one
// column per threshold, repeated for each group in partition order.
void CoverageMetrics::writeGroupTitles(FILE* f, const Partition& p) const {
  for (const PartitionKey& key : p.groups) {
    const char* g = nullptr;
    // The named string owns the characters g points to; taking c_str() from the temporary
    // groupName() returns would leave g dangling.
    const std::string label = groupName(key, p.mask);
    g = label.c_str();
    std::fprintf(f, "\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3", g, g, g, g, g);
    for (int32_t t : thresholds_) std::fprintf(f, "\t%s_%%_above_%d", g, t);
  }
}

// For a gene the mean is over the loci this group's own histogram counted, and `loci` is ignored;
// otherwise it is over the loci passed in. A total of 90 with 30 loci in the histogram and 40
// passed prints 3.00 for a gene and 2.25 otherwise. Testing for a zero total first keeps a
// histogram never fed from dividing 0 by 0.
void CoverageMetrics::writeGroupColumns(FILE* f, const DepthHistogram& h, int64_t loci, bool gene) const {
  double mean;
  if (gene)
    mean = h.total == 0 ? 1e-12 : double(h.total) / double(h.loci) + 1e-12;
  else
    mean = h.total == 0 ? 0 : double(h.total) / double(loci) + 1e-12;
  std::fprintf(f, "\t%ld\t%.2f\t%s\t%s\t%s", long(h.total), mean, h.granular(0.25).c_str(), h.granular(0.5).c_str(),
               h.granular(0.75).c_str());
  for (int32_t t : thresholds_) std::fprintf(f, "\t%.1f", h.percentAbove(t));
}

void CoverageMetrics::writeSummary() {
  if (settings_.omitSampleStat) return;
  for (const auto& [mask, hists] : runStats_.groups) {
    const Partition& p = partition(mask);
    const std::string path = outputName(mask, "summary");
    FILE* f = create(path);
    std::fputs("sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3", f);
    for (int32_t t : thresholds_) std::fprintf(f, "\t%%_bases_above_%d", t);
    std::fputc('\n', f);
    for (size_t g = 0; g < hists.size(); ++g) {
      std::fputs(groupName(p.groups[g], mask).c_str(), f);
      // Every group is divided by the same run-wide loci, which keeps the group means comparable
      // with each other and with the Total row.
      writeGroupColumns(f, hists[g], runStats_.loci, false);
      std::fputc('\n', f);
    }
    // Quantiles need a histogram, and CoverageStats keeps them only per group and per rank, none
    // for all groups together.
    std::fprintf(f, "%s\t%ld\t%.2f\tN/A\tN/A\tN/A\n", "Total", long(runStats_.total),
                 double(runStats_.total) / double(runStats_.loci) + 1e-12);
    close(f, path);
  }
}

void CoverageMetrics::writeStatistics() {
  if (settings_.omitSampleStat) return;
  for (const auto& [mask, hists] : runStats_.groups) {
    if (hists.empty()) continue;
    const Partition& p = partition(mask);
    const std::string path = outputName(mask, "statistics");
    FILE* f = create(path);
    const size_t n = hists[0].counts.size();
    std::fputs("Source_of_reads", f);
    // n slots make n - 1 half-open ranges plus one open-ended: edges 0, 1, 2 are titled
    // from_0_to_1), from_1_to_2) and from_2_to_inf.
    for (size_t i = 1; i < n; ++i) std::fprintf(f, "\tfrom_%d_to_%d)", bins_.edge(i - 1), bins_.edge(i));
    std::fprintf(f, "\tfrom_%d_to_inf\n", bins_.edge(n - 1));
    for (size_t g = 0; g < hists.size(); ++g) {
      std::fprintf(f, "sample_%s", groupName(p.groups[g], mask).c_str());
      for (int64_t c : hists[g].counts) std::fprintf(f, "\t%ld", long(c));
      std::fputc('\n', f);
    }
    close(f, path);
  }
}

namespace {

// `item` is a printf format that must hold exactly one %d; the tab callers put at its start leaves
// the row label column blank.
void write_edges_title(FILE* f, const DepthBins& bins, size_t n, const char* item) {
  for (size_t i = 0; i < n; ++i) std::fprintf(f, item, bins.edge(i));
  std::fputc('\n', f);
}

// One row per rank, `label` numbering it from 1, with the loci (or
// intervals) at each slot's edge or above.
void write_rank_rows(FILE* f, const std::vector<DepthHistogram>& ranks, size_t n, const char* label) {
  for (size_t r = 0; r < ranks.size(); ++r) {
    std::fprintf(f, label, static_cast<unsigned long>(r + 1));
    // Rank r holds the (r + 1)th highest group depth, so reaching an edge there means at least r +
    // 1 groups reach it. A locus with group depths 30, 12 and 5 counts at edge 10 in rows 1 and 2,
    // but not in row 3.
    for (size_t i = 0; i < n; ++i) std::fprintf(f, "\t%ld", long(ranks[r].atOrAbove(i)));
    std::fputc('\n', f);
  }
}

}  // namespace

void CoverageMetrics::writeCumulativeCoverage() {
  if (settings_.omitLocusStat) return;
  for (const auto& [mask, ranks] : runStats_.ranks) {
    if (ranks.empty()) continue;
    const std::string path = outputName(mask, "cumulative_coverage_counts");
    FILE* f = create(path);
    const size_t n = ranks[0].counts.size();
    write_edges_title(f, bins_, n, "\tgte_%d");
    write_rank_rows(f, ranks, n, "NSamples_%lu");
    close(f, path);
  }
  for (const auto& [mask, hists] : runStats_.groups) {
    if (hists.empty()) continue;
    const Partition& p = partition(mask);
    const std::string path = outputName(mask, "cumulative_coverage_proportions");
    FILE* f = create(path);
    const size_t n = hists[0].counts.size();
    write_edges_title(f, bins_, n, "\tgte_%d");
    for (size_t g = 0; g < hists.size(); ++g) {
      std::fputs(groupName(p.groups[g], mask).c_str(), f);
      // Slot 0 and above is the whole histogram, so proportions start at 1.00 and never rise:
      // counts 2, 3, 5 print 1.00, 0.80, 0.50.
      const double all = double(hists[g].atOrAbove(0));
      for (size_t i = 0; i < n; ++i) std::fprintf(f, "\t%.2f", double(hists[g].atOrAbove(i)) / all);
      std::fputc('\n', f);
    }
    close(f, path);
  }
}

void CoverageMetrics::writeIntervalStatistics() {
  if (settings_.omitIntervalStat) return;
  // These histograms come from intervalRanks_, not runStats_, so the row counts are intervals
  // rather than loci.
  for (const auto& [mask, ranks] : intervalRanks_) {
    if (ranks.empty()) continue;
    const std::string path = outputName(mask, "interval_statistics");
    FILE* f = create(path);
    const size_t n = ranks[0].counts.size();
    std::fputc('\t', f);
    write_edges_title(f, bins_, n, "\tdepth>=%d");
    write_rank_rows(f, ranks, n, "At_least_%lu_samples");
    close(f, path);
  }
}

// Writes one row per gene into each partition's file. The loop runs over genes first, so the files
// of all masks stay open together until the last gene is done.
void CoverageMetrics::writeGeneSummary() {
  if (!genes_) return;
  std::map<int, std::pair<std::string, FILE*>> files;
  try {
    for (const GeneCoverage& entry : geneStats_) {
      const CoverageStats& s = entry.stats;
      for (const auto& [mask, hists] : s.groups) {
        auto it = files.find(mask);
        // A file is created, with its title line, when the first gene holding that mask turns up;
        // a mask no gene has gets no file.
        if (it == files.end()) {
          const std::string path = outputName(mask, "gene_summary");
          it = files.emplace(mask, std::make_pair(path, create(path))).first;
          std::fputs("Gene\ttotal_coverage\taverage_coverage", it->second.second);
          writeGroupTitles(it->second.second, partition(mask));
          std::fputc('\n', it->second.second);
        }
        FILE* f = it->second.second;
        // The zero test also covers a gene without loci, which prints 0.00 instead of dividing by
        // zero.
        std::fprintf(f, "%s\t%ld\t%.2f", entry.name.c_str(), long(s.total),
                     s.total == 0 ? 0.0 : double(s.total) / double(s.loci) + 1e-12);
        for (const DepthHistogram& h : hists) writeGroupColumns(f, h, s.loci, true);
        std::fputc('\n', f);
      }
    }
  } catch (...) {
    // Files already opened are closed with plain fclose before the original exception goes on; the
    // normal path uses close(), which needs the path stored beside each stream.
    for (auto& [mask, file] : files) std::fclose(file.second);
    throw;
  }
  for (auto& [mask, file] : files) close(file.second, file.first);
}
