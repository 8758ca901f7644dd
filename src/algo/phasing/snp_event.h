#pragma once
// One single-base variant site as the variant phaser sees it: read from the
// pileup, loaded from the input VCF, or carried by a phase block.
#include <cstdint>
#include <string>
#include <vector>

#include "vcf/vcf_cache.h"

namespace PHASER {

struct SNPEvent {
  std::string chr;
  int32_t pos = 0;  // 0-based
  char ref = 'N';
  uint8_t flags = 0;  // 1: seen in the pileup, 2: from the input VCF
  std::vector<char> alts;
};

// Fills chr, pos, ref and alts from a record; false when the record is not
// an SNP record (REF of one base, ALT "." or single bases joined by ',').
// flags is left alone.
bool assignSNPEvent(SNPEvent& ev, const VCFCache::Event& record);

}  // namespace PHASER
