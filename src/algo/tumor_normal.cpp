/*
 * Each check throws InvalidArgument at the first violation and returns silently otherwise. The
 * names and the indexes found for them are tested apart, so the name comparison needs no read
 * group search before it. The contig check walks the tables of ReadHeader, where a row of
 * inputContigTids belongs to the input of the same index and a negative entry means that input
 * lacks the contig.
 */
#include "algo/tumor_normal.h"

#include <vector>

#include "base/exception.h"
#include "genome/interval_list.h"
#include "sam/bam_handle.h"
#include "sam/read_header.h"

void check_tumor_normal_differ(const std::string& algo, const std::string& tumor, const std::string& normal) {
  if (!normal.empty() && tumor == normal)
    throw InvalidArgument(algo + ": the tumor and normal samples must differ, but both are named \"" + tumor + "\"");
}

void check_read_group_named(const std::string& algo, const ReadGroupInfo& rg) {
  if (rg.sample && *rg.sample) return;
  std::string from;
  if (rg.header && rg.input >= 0 && static_cast<size_t>(rg.input) < rg.header->inputs.size())
    from = " of input " + rg.header->inputs[static_cast<size_t>(rg.input)]->path();
  throw InvalidArgument(algo + ": read group \"" + (rg.id ? rg.id : "") + "\"" + from +
                        " has an empty SM tag: its reads belong to no sample");
}

void check_samples_present(const std::string& algo, const std::string& tumor, int32_t tumorIndex,
                           const std::string& normal, int32_t normalIndex) {
  auto missing = [&](const char* role, const std::string& sample) {
    return InvalidArgument(algo + ": " + role + " sample SM tag \"" + sample + "\" is not present in the bam file");
  };
  if (tumorIndex == -1) throw missing("tumor", tumor);
  if (!normal.empty() && normalIndex == -1) throw missing("normal", normal);
}

void check_inputs_cover_run(const std::string& algo, const ReadHeader& header, const IntervalList* intervals) {
  auto covered = [&](const char* contig) {
    if (!intervals) return true;
    const int id = intervals->contigId(contig);
    // A contig the list does not know has a negative id, which must be tested before the cast to
    // size_t.
    return id >= 0 && !intervals->intervals(static_cast<size_t>(id)).empty();
  };
  for (size_t c = 0; c < header.contigs.size(); ++c) {
    bool held = false;
    for (const std::vector<int32_t>& tids : header.inputContigTids) held = held || tids[c] >= 0;
    // A contig that no input holds is passed over. With entries 3 and -1 it is held, and the
    // second input is reported.
    if (!held || !covered(header.contigs[c].name)) continue;
    for (size_t i = 0; i < header.inputContigTids.size(); ++i)
      if (header.inputContigTids[i][c] < 0)
        throw InvalidArgument(algo + ": input " + header.inputs[i]->path() + " has no contig " +
                              header.contigs[c].name + ", which the run covers");
  }
}
