#pragma once
// Helpers of the metrics runs: hand-written SAM sorted into an indexed BAM,
// and the cells of a tab-separated line.
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace metricsrun {

// DIR/in.bam (sorted, as the driver needs) and its index from SAM text.
inline bool write_sorted_bam(const std::string& dir, const std::string& sam) {
  write_file(dir + "/in.sam", sam);
  return run_shell("cd " + samrun::q(dir) + " && samtools sort -o in.bam in.sam 2>/dev/null && samtools index in.bam")
             .status == 0;
}

// The cells of a line; a trailing tab ends it with an empty cell.
inline std::vector<std::string> tab_cells(const std::string& line) {
  std::vector<std::string> cells;
  size_t from = 0;
  for (;;) {
    const size_t tab = line.find('\t', from);
    cells.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  return cells;
}

}  // namespace metricsrun
