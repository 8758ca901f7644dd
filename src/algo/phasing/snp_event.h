#pragma once
// One single-base variant site as the variant phaser sees it: read from the
// pileup, loaded from the input VCF, or carried by a phase block.
#include <cstdint>
#include <string>
#include <string_view>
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

// The first sample's GT value; empty when FORMAT has no GT or the sample no
// value for it.
std::string getGenotypeText(const VCFCache::Event& record);

// True when the first sample's GT holds exactly two alleles that differ and
// the variant has at most two alternates. Alleles are cut at '/' and at '|':
// a call its caller already phased is heterozygous too. A piece that is not
// a number ('.') counts as the reference allele.
bool isHetGenotype(const SNPEvent& ev, const VCFCache::Event& record);

// The allele indices of a GT value, in their order ('/' or '|' between
// them); false when one is missing ('.') or not a number.
bool genotypeAlleles(std::string_view gt, std::vector<int>& alleles);

}  // namespace PHASER
