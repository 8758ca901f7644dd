#pragma once
// The five per-position wiggle tracks of the pileup somatic caller, as one
// engine writes them into its shard's pieces: one value line per examined
// position, and a "fixedStep" line where the positions stop running on.
// The merge writes the line that starts each shard's data when the data
// merged before it does not run on into it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "algo/somatic/tnsnv_cache.h"
#include "algo/somatic/tnsnv_site.h"

// "fixedStep chrom=CONTIG start=POSITION+1 step=1".
void print_fixed_step(FILE* out, const std::string& contig, int32_t position);

// Where the merged wiggle tracks left off, across shards in genome order.
struct WiggleSeam {
  std::string merged_contig;
  int32_t merged_next_pos = 0;
  bool first_merge = true;

  // Whether a shard whose value lines run from first_contig:first_pos to
  // last_contig:next_pos (exclusive) needs a "fixedStep" line before them:
  // it is the first, or it does not continue the data merged last; verbose
  // always does. Moves the seam past the shard. Shards without value lines
  // are not offered.
  bool needsHeader(const std::string& first_contig, int32_t first_pos, const std::string& last_contig,
                   int32_t next_pos, bool verbose);
};

// The tracks in output order: standard coverage, Q20 coverage, power,
// tumour depth, normal depth.
constexpr int kNumWiggleTracks = 5;

class TNsnvWiggle {
 public:
  TNsnvWiggle(const TNsnvCache& cache, bool has_normal, bool verbose)
      : cache_(cache), hasNormal_(has_normal), verbose_(verbose) {}

  // A new shard on `contig`: no data yet. files: the shard's open pieces
  // of the tracks, in track order (null for a track not written).
  void reset(const char* contig, FILE* const files[kNumWiggleTracks]);
  // The value lines of one examined position.
  void write(const TNsnvSite& site);
  // The position's detection power: the tumour's at its depth, times the
  // normal's when there is a normal (the dbSNP table at dbSNP sites that
  // are not COSMIC sites).
  double power(const TNsnvSite& site) const;

  // Where the shard's data starts and ends.
  bool no_wiggle_data = true;
  std::string first_contig;
  int32_t first_pos = -1;
  std::string last_contig;
  int32_t next_pos = -1;

 private:
  const TNsnvCache& cache_;
  bool hasNormal_;
  bool verbose_;
  FILE* files_[kNumWiggleTracks] = {};
};
