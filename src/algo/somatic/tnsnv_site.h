#pragma once
// The state of one reference position while the pileup somatic caller
// screens and tests it; fields are named after the call-stats columns.
#include <cstdint>

#include "algo/somatic/tnsnv_kernels.h"
#include "vcf/vcf_cache.h"

struct TNsnvSite : TNsnvAlleles {
  // Bits of flags.
  enum : uint8_t { kInDbsnp = 1, kInCosmic = 2, kInPon = 4, kCovered = 8, kTouched = 16 };

  int32_t position = 0;  // 0-based
  int32_t site_debug_level = 0;
  char ref_allele = 'N';
  uint8_t flags = 0;
  const char* dbsnp_id = nullptr;
  const VCFCache::Event* pon_record = nullptr;

  uint64_t tumor_base_counts[4] = {0, 0, 0, 0};
  // The screen's counts first (the wiggle tracks show these), the final
  // view's once the position is tested.
  uint64_t tumor_depth = 0;
  uint64_t normal_depth = 0;
  uint64_t t_q20_count = 0;
  uint64_t n_q20_count = 0;

  int32_t t_del_count = 0;
  int32_t t_ins_count = 0;
  uint64_t t_kept_bases = 0, n_kept_bases = 0;
  uint64_t t_qual_bases = 0, n_qual_bases = 0;
  uint64_t t_mapq0_bases = 0, n_mapq0_bases = 0;
  uint64_t t_noisy_bases = 0, n_noisy_bases = 0;
  uint64_t total_reads = 0;
  uint64_t map_Q0_reads = 0;

  double power = 0;
  double tumor_power = 0;
  double normal_power = 0;
  double normal_power_nsp = 0;
  double normal_power_wsp = 0;
};
