#include "algo/tumor_normal.h"

#include <vector>

#include "base/exception.h"
#include "genome/interval_list.h"
#include "sam/bam_handle.h"
#include "sam/read_header.h"

void check_inputs_cover_run(const std::string& algo, const ReadHeader& header, const IntervalList* intervals) {
  auto covered = [&](const char* contig) {
    if (!intervals) return true;
    const int id = intervals->contigId(contig);
    return id >= 0 && !intervals->intervals(static_cast<size_t>(id)).empty();
  };
  for (size_t c = 0; c < header.contigs.size(); ++c) {
    bool held = false;
    for (const std::vector<int32_t>& tids : header.inputContigTids) held = held || tids[c] >= 0;
    if (!held || !covered(header.contigs[c].name)) continue;
    for (size_t i = 0; i < header.inputContigTids.size(); ++i)
      if (header.inputContigTids[i][c] < 0)
        throw InvalidArgument(algo + ": input " + header.inputs[i]->path() + " has no contig " +
                              header.contigs[c].name + ", which the run covers");
  }
}
