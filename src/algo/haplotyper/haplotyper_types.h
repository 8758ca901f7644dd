#pragma once
// Records shared by the Haplotyper's steps: the site map that region
// genotyping fills from haplotype events (and the given alleles), and the
// assembly histograms that the assembly task and region genotyping count.

#include <cstdint>
#include <map>
#include <vector>

#include "vcf/vcf_record.h"

namespace qm {

// One allele at a site: the haplotype carrying it (-1 for a given allele),
// its reference bases and its alternate bases. An alt length of 0 only marks
// the position. Bit 31 of alt.flags marks an insertion or deletion whose
// first base is the reference anchor.
struct VarRecord {
  int32_t haplotype = -1;
  Allele ref;
  Allele alt;
  // A breakend from a soft clip of the haplotype: its new sequence lies
  // before the anchor base (kBreakendBefore) or after it (kBreakendAfter).
  int32_t breakend = 0;
};

inline constexpr int32_t kBreakendBefore = 2;
inline constexpr int32_t kBreakendAfter = 3;

inline constexpr uint32_t kIndelEventFlag = 0x80000000u;

// Records by 0-based genome position, ascending.
using VarMap = std::map<uint32_t, std::vector<VarRecord>>;

// Counts kept only with --output_assemble_metric: haplotypes per region
// before and after genotyping (capped at 128) and two per-region percentages.
struct AssemblyHistograms {
  std::vector<int64_t> org_hcnt = std::vector<int64_t>(129, 0);
  std::vector<int64_t> unmatched_read_ratio = std::vector<int64_t>(101, 0);
  std::vector<int64_t> hcnt = std::vector<int64_t>(129, 0);
  std::vector<int64_t> poor_read_ratio = std::vector<int64_t>(101, 0);

  void add(const AssemblyHistograms& o) {
    auto sum = [](std::vector<int64_t>& a, const std::vector<int64_t>& b) {
      for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
    };
    sum(org_hcnt, o.org_hcnt);
    sum(unmatched_read_ratio, o.unmatched_read_ratio);
    sum(hcnt, o.hcnt);
    sum(poor_read_ratio, o.poor_read_ratio);
  }
};

}  // namespace qm
