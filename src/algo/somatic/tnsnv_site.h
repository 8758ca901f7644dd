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
  // The dbSNP record whose ID the site's calls carry, and the panel record.
  const VCFCache::Event* dbsnp_record = nullptr;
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

// Failure reasons of a candidate, in output order.
enum TNsnvFailure : int32_t {
  kFstarTumorLod = 0x1,
  kNearbyGapEvents = 0x2,
  kPossibleContamination = 0x4,
  kGermlineRisk = 0x8,
  kNormalLod = 0x10,
  kAltAlleleInNormal = 0x20,
  kClusteredReadPosition = 0x40,
  kStrandArtifact = 0x80,
  kPoorMappingRegionMapq0 = 0x100,
  kPoorMappingRegionAltMapq = 0x200,
  kSeenInPanelOfNormals = 0x400,
  kTriallelicSite = 0x800,
};
constexpr int kNumTNsnvFailures = 12;
// The names of the bits above, lowest bit first.
extern const char* const kTNsnvFailureNames[kNumTNsnvFailures];

// One alternate base of a site under test.
struct TNsnvCandidate {
  int32_t allele_state = 0;
  int32_t failure_reasons = 0;
  char alt_allele = 'N';
  double tumor_f = 0;
  double init_t_lod = 0;
  double t_lod_fstar = 0;
  double t_lod_fstar_margin = 0;
  double contaminant_lod = 0;
  double tumor_f_forward = 0, tumor_f_reverse = 0;
  double t_lod_fstar_forward = 0;
  double t_lod_fstar_reverse = 0;
  double power_to_detect_positive_strand_artifact = 0;
  double power_to_detect_negative_strand_artifact = 0;
  double normal_f = 0;
  double init_n_lod = 0;
  double init_n_lod_margin = 0;
  uint64_t t2_depth = 0;
  uint64_t t_alt_count = 0, t_ref_count = 0, t_alt_sum = 0, t_ref_sum = 0;
  uint64_t n_alt_count = 0, n_ref_count = 0, n_alt_sum = 0, n_ref_sum = 0;
  uint8_t t_ref_max_mapq = 0, t_alt_max_mapq = 0;
  double tumor_alt_fpir_median = -1, tumor_alt_fpir_mad = -1;
  double tumor_alt_rpir_median = -1, tumor_alt_rpir_mad = -1;
  uint64_t strand_bias_counts[4] = {0, 0, 0, 0};
  int normal_best_gt = 0;
};
