#pragma once
// The tuning values of LongReadSV: options and fixed values, copied whole
// into every engine and handed to the clustering and calling objects.
#include <cstdint>

struct LongReadSvParam {
  int32_t stage = -1;
  int32_t debug = 0;
  int32_t min_map_qual = 20;
  int32_t read_flag_mask = 0x360704;
  int32_t read_flag_fixed = 0x360204;
  int32_t min_sv_size = 25;
  int32_t max_sv_size = 20000;
  int32_t max_bnd_off_dist = 5000;
  int32_t min_bridge = 1000;
  int32_t cluster_group_min = 1000;
  int32_t cluster_group_gap = 10000;
  double cluster_merge_dist = 3.0;
  int32_t min_sv_cluster = 3;
  int32_t min_dp = 2;
  double min_af = 0.15;
  int32_t max_var_size_bndf = 300;
  int32_t max_depth = 500;
  bool indel_ignore_bnd = true;
  int32_t call_group_pad = 1000;
  int32_t call_group_max_span = 10000;
  int32_t call_group_max_count = 1000;
  int32_t group_shard_size = 100000;
  int32_t clip_max_gap = 10;
  double clip_match_ratio = 0.95;
  int32_t region_back_overlap = 25;
  bool ignore_bnd = true;
};
