/*
 * Prints the model's results as tab-separated text into files the caller has opened, passing
 * numbers through as they come apart from turning 0-based positions into 1-based ones. The pileup
 * writer ends by closing its own file, so its caller must not close it again.
 */
#include "algo/contamination/contamination_tables.h"

#include <cstring>

#include "algo/metrics/metrics_file.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace contamination {

void writePileupTable(FILE* file, const std::string& path, const std::string& sample,
                      const std::vector<PileupRecord>& records) {
  if (!file) return;
  std::fprintf(file, "#<METADATA>SAMPLE=%s\n", sample.c_str());
  std::fputs("contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n", file);
  for (const PileupRecord& r : records) {
    // A site with filtered reads alone still gets a row, with 0 in all three count columns.
    if (r.ref_count + r.alt_count + r.other_alt_count + r.filtered_count == 0) continue;
    std::fprintf(file, "%s\t%u\t%d\t%d\t%d\t%.3g\n", r.contig, r.position + 1, r.ref_count, r.alt_count,
                 r.other_alt_count, r.allele_frequency);
  }
  closeTable(file, path);
}

void writeSegmentTable(const Contamination& model, FILE* file, const std::string& sample) {
  std::fprintf(file, "#<METADATA>SAMPLE=%s\n", sample.c_str());
  std::fputs("contig\tstart\tend\tminor_allele_fraction\n", file);
  const auto& lists = model.segmentation.segmentRecords;
  // Needs a fraction for each segment at the same index, and no empty segment, since front() and
  // back() are read unchecked. Positions 99 to 199 print as 100 and 200.
  for (size_t s = 0; s < lists.size(); ++s)
    std::fprintf(file, "%s\t%u\t%u\t%.10g\n", lists[s].front().contig, lists[s].front().position + 1,
                 lists[s].back().position + 1, model.segmentFractions[s]);
}

void writeContaminationTable(FILE* file, const std::string& sample, double contamination, double error) {
  std::fputs("sample\tcontamination\terror\n", file);
  std::fprintf(file, "%s\t%.10g\t%.10g\n", sample.c_str(), contamination, error);
}

void closeTable(FILE* file, const std::string& path) {
  if (const int err = metrics_close(file))
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(err)));
}

}  // namespace contamination
