// Runs the phaser's working-block stages on generated regions and prints
// the time of each per region: the extension of a trusted range of three
// events in the middle of the region to the whole region, the update of the
// grown block, and its conversion to an output block with BED regions.
//   phaser_block_run EVENTS [REGIONS] [DEPTH] [READ_LEN] [SEED]
// Prints one line per stage ("stage seconds-per-region"), what the last
// region became, then the peak resident memory in MB.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "algo/phasing/evt_phase_block.h"
#include "base/sysinfo.h"
#include "support/phaser_region_gen.h"
#include "support/tool_args.h"

namespace {

using toolargs::Clock;
using toolargs::seconds;

}  // namespace

int main(int argc, char** argv) {
  phaser_gen::BenchArgs args = phaser_gen::benchArgs("phaser_block_run", argc, argv);
  phaser_gen::RegionSpec& spec = args.spec;
  const long regions = args.regions;
  const long seed = args.seed;
  if (spec.events < 3) {
    std::fprintf(stderr, "phaser_block_run: at least 3 events\n");
    return 2;
  }

  const VariantPhaser::Param param;
  double tExtend = 0, tUpdate = 0, tGenerate = 0;
  size_t reads = 0, grown = 0, kept = 0, variants = 0, bedRegions = 0;
  for (long k = 0; k < regions; ++k) {
    spec.seed = static_cast<uint32_t>(seed + k);
    phaser_gen::Region region = phaser_gen::makeRegion(spec);
    phaser_gen::attachReads(region);
    const PHASER::ReadVariantTracker tracker = phaser_gen::depthTracker(region);
    const int n = static_cast<int>(region.events.size());
    EvtPhaseBlock block{};
    block.s = n / 2 - 1;
    block.e = n / 2 + 2;
    block.ext_s = 0;
    block.ext_e = n;
    const auto t0 = Clock::now();
    block.extend(region.events, region.threads, {region.hap0, region.hap1});
    const auto t1 = Clock::now();
    grown = static_cast<size_t>(block.hc_e - block.hc_s);
    block.update(region.events, region.threads);
    const auto t2 = Clock::now();
    kept = block.hc_s < block.hc_e ? static_cast<size_t>(block.hc_e - block.hc_s) : 0;
    PhaseBlock pb;
    std::deque<PhaseRegion> bed;
    if (kept > 0) block.generatePhaseBlock(param, "chr1", region.events, region.threads, tracker, pb, bed);
    const auto t3 = Clock::now();
    tExtend += seconds(t0, t1);
    tUpdate += seconds(t1, t2);
    tGenerate += seconds(t2, t3);
    reads = region.threads.size();
    variants = pb.variants.size();
    bedRegions = bed.size();
  }
  const double n = static_cast<double>(regions);
  std::printf("extend %.6f\nupdate %.6f\ngenerate %.6f\ntotal %.6f\n", tExtend / n, tUpdate / n, tGenerate / n,
              (tExtend + tUpdate + tGenerate) / n);
  std::printf("last region: %zu events, %zu reads, %zu grown, %zu kept, %zu variants, %zu BED regions\n",
              spec.events, reads, grown, kept, variants, bedRegions);
  std::printf("peak RSS MB %ld\n", peak_rss_bytes() >> 20);
  return 0;
}
