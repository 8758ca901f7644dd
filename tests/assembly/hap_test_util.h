#pragma once
// Haplotypes for the assembly tests, made from text.
#include <memory>
#include <string>

#include "assembly/cigar_utils.h"
#include "assembly/haplotype.h"

inline const char* kTestContig = "chr1";

// A haplotype owning a copy of `bases`, aligned by `cigar` from `start`.
inline std::unique_ptr<Haplotype> make_haplotype(const std::string& bases, int start,
                                                 const std::string& cigar, bool isRef = false) {
  auto h = std::make_unique<Haplotype>();
  h->bases = copy_haplotype_bases(bases.data(), bases.size());
  h->ownsBases = true;
  h->len = bases.size();
  h->cigar = CigarUtils::fromString(cigar);
  h->genomeLoc = {start, start + int(cigar_ref_length(h->cigar)), kTestContig};
  h->isRef = isRef;
  return h;
}

inline std::unique_ptr<Haplotype> make_reference(const std::string& bases, int start) {
  return make_haplotype(bases, start, std::to_string(bases.size()) + "M", true);
}

inline std::string hap_bases(const Haplotype& h) { return std::string(h.bases, h.len); }
