#include "algo/calling/read_support.h"

#include <algorithm>
#include <cmath>

#include "reads/read.h"

int best_allele_column(const double* row, size_t cols, const std::vector<Allele>& alts, bool retainedOnly,
                       double& gap) {
  int best = -1;
  double bestV = -INFINITY, second = -INFINITY;
  for (size_t j = 0; j < cols; ++j) {
    if (retainedOnly && j > 0 && alts[j - 1].len == 0) continue;
    if (best < 0 || row[j] > bestV) {
      if (best >= 0) second = bestV;
      bestV = row[j];
      best = static_cast<int>(j);
    } else {
      second = std::max(second, row[j]);
    }
  }
  gap = bestV - second;
  return best;
}

int fragment_offset_at(const Read& read, Locus pos, int mask) {
  unsigned s = 0, e = 0xFFFFFFFFu;
  read.clipAdapterSpan(s, e);
  if (pos < s || pos >= e) return -1;
  Read::BlockIter it;
  read.initBlockIter(it, s, e, mask);
  while (read.nextBlock(it)) {
    if (it.start > pos) break;
    if (it.end <= pos) continue;
    if (it.qstart == it.qend) return static_cast<int>(it.qend);  // a deletion: the base after it
    return static_cast<int>(it.qstart + (pos - it.start));
  }
  return -1;
}
