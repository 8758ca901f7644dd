/*
 * Turns examined positions into fixed-step wiggle text, one value per open track. A shard starts
 * with reset, then write runs in position order and keeps first_pos and next_pos as the bounds of
 * its data. The first value gets no block line here; needsHeader settles that from those bounds
 * when shards are joined.
 */
#include "algo/somatic/tnsnv_wiggle.h"

// Positions are 0-based but wiggle starts are 1-based, so position 99 prints start=100.
void print_fixed_step(FILE* out, const std::string& contig, int32_t position) {
  std::fprintf(out, "fixedStep chrom=%s start=%d step=1\n", contig.c_str(), position + 1);
}

bool WiggleSeam::needsHeader(const std::string& first_contig, int32_t first_pos, const std::string& last_contig,
                             int32_t next_pos, bool verbose) {
  const bool needed = first_merge || merged_contig != first_contig || first_pos != merged_next_pos;
  // The seam moves on even when verbose forces the answer, because the next shard is compared with
  // this one: after data ending at next_pos 500, a shard starting at 500 on that contig continues
  // it.
  first_merge = false;
  merged_contig = last_contig;
  merged_next_pos = next_pos;
  return needed || verbose;
}

void TNsnvWiggle::reset(const char* contig, FILE* const files[kNumWiggleTracks]) {
  for (int i = 0; i < kNumWiggleTracks; ++i) files_[i] = files[i];
  no_wiggle_data = true;
  first_contig = last_contig = contig ? contig : "";
  first_pos = next_pos = -1;
}

double TNsnvWiggle::power(const TNsnvSite& site) const {
  double p = cache_.tumor_power_table.getPower(static_cast<int>(site.tumor_depth));
  if (!hasNormal_) return p;
  const bool dbsnpOnly = (site.flags & TNsnvSite::kInDbsnp) && !(site.flags & TNsnvSite::kInCosmic);
  const NormalPowerTable& normal = dbsnpOnly ? cache_.dbsnp_normal_power_table : cache_.normal_power_table;
  return p * normal.get(static_cast<int>(site.normal_depth));
}

void TNsnvWiggle::write(const TNsnvSite& site) {
  const int32_t p = site.position;
  bool fixedStep = false;
  if (no_wiggle_data) {
    // The merge decides whether the shard's first line needs a block start.
    no_wiggle_data = false;
    first_pos = p;
  } else {
    // After position 10 next_pos is 11, so a next call at 15 opens a block with start=16.
    fixedStep = p != next_pos || verbose_;
  }
  for (int i = 0; i < kNumWiggleTracks; ++i) {
    FILE* f = files_[i];
    if (!f) continue;
    if (fixedStep) print_fixed_step(f, last_contig, p);
    switch (i) {
      case 0:
        std::fputs(site.flags & TNsnvSite::kCovered ? "1\n" : "0\n", f);
        break;
      case 1:
        // Without a normal its count stays 0, so the track is all 0.
        std::fputs(site.t_q20_count >= 20 && site.n_q20_count >= 20 ? "1\n" : "0\n", f);
        break;
      case 2:
        std::fprintf(f, "%.6f\n", power(site));
        break;
      case 3:
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(site.tumor_depth));
        break;
      default:
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(site.normal_depth));
        break;
    }
  }
  next_pos = p + 1;
}
