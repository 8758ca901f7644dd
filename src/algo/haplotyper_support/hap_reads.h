#pragma once
// The pseudo-reads of the haplotype BAM: a candidate haplotype shown as a
// read aligned by its CIGAR, and a read realigned to its best haplotype (or
// cut to an active region in its own alignment).
#include <cstdint>
#include <vector>

#include "reads/read.h"
#include "reads/read_clip.h"
#include "reads/realigned_read.h"

class Haplotype;

// Points at the haplotype's bases and CIGAR, which must outlive it.
class HapRead : public Read {
 public:
  // tid, mate tid, read group and input index come from templ.
  HapRead(const Haplotype& hap, const Read& templ);

 private:
  std::vector<uint8_t> ownQuals;
};
