#pragma once
// Prepares flow-based sequencing reads for the indel-aware likelihood
// engines: per-base insertion and deletion qualities (BI, BD) derived from
// the flow tags tp (homopolymer-length error signal) and t0 (quality of a
// zero-length call), and rewritten base qualities; or, with use_oq, base
// qualities taken back from OQ. Edits reads in place.
#include <cstdint>
#include <cstdio>

#include "reads/read_filter.h"

// Room for tagBytes more aux bytes in a read's record, whose decoded bases
// (n of them) stay in the last n bytes of the buffer: true when the buffer
// had to move (the read must then be bound to it again).
bool reserve_tag_room(bam1_t* b, int n, int64_t tagBytes);

// Base qualities taken back from the record's OQ tag (when it has one),
// then OQ and BI/BD removed as asked; the read's cached tag positions are
// reset. Throws RuntimeError for an OQ text of another length than the read.
void restore_original_qualities(BAMRead* read, bool removeOq, bool removeBiBd);

class UltimaReadFilter : public ReadFilter {
 public:
  enum : int32_t { KEEP_OQ = 1, USE_OQ = 2, REMOVE_BI_BD = 4, REMOVE_OQ = 8 };

  int32_t flat_base_qual = -1;  // -1: min(BI, BD); 0: leave; above 0: that value
  int32_t flat_ins_qual = 40;
  int32_t flat_del_qual = 40;
  int32_t flags = 0;

  // Throws RuntimeError when the read's per-base tags disagree with its length.
  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  int extraSize(const ReadGroupInfo* group, const bam1_t* record) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

 private:
  void useOriginalQuals(BAMRead* read);
  void deriveGapQuals(BAMRead* read);
};
