// Runs the phaser's region core on generated regions and prints the time
// of each stage per region: window clustering, feature threads and graph
// building, pruning, and splitting at x shapes.
//   phaser_graph_run EVENTS [REGIONS] [DEPTH] [READ_LEN] [SEED]
// Prints one line per stage ("stage seconds-per-region") and the counts of
// the last region, then the peak resident memory in MB.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "algo/phasing/feature_thread_graph.h"
#include "algo/phasing/read_clustering.h"
#include "base/sysinfo.h"
#include "support/phaser_region_gen.h"
#include "support/tool_args.h"

namespace {

using toolargs::Clock;
using toolargs::seconds;

}  // namespace

int main(int argc, char** argv) {
  phaser_gen::BenchArgs args = phaser_gen::benchArgs("phaser_graph_run", argc, argv);
  phaser_gen::RegionSpec& spec = args.spec;
  const long regions = args.regions;
  const long seed = args.seed;

  double tCluster = 0, tGraph = 0, tPrune = 0, tSplit = 0;
  size_t reads = 0, windows = 0, vertices = 0, edges = 0, splits = 0;
  for (long k = 0; k < regions; ++k) {
    spec.seed = static_cast<uint32_t>(seed + k);
    const phaser_gen::Region region = phaser_gen::makeRegion(spec);
    const auto t0 = Clock::now();
    std::deque<PhaseBlock> blocks;
    std::vector<uint8_t> status;
    PHASER::clusterWindows(region.events, region.threads, "chr1", blocks, status);
    const auto t1 = Clock::now();
    const std::vector<PHASER::Feature> features = PHASER::windowFeatures(blocks);
    std::vector<PHASER::FeatureThread> threads;
    threads.reserve(region.threads.size());
    for (const auto& t : region.threads) threads.push_back(PHASER::readFeatureThread(blocks, t.name, t.pos, t.end));
    PHASER::FeatureThreadGraphSplit split(&features, &threads, 3, 0.15, false, "bench");
    split.initFtGraph();
    split.indexFeatureOccurrences();
    const auto t2 = Clock::now();
    split.pruneGraph();
    const auto t3 = Clock::now();
    split.after_split = [&](const PHASER::XShape&, const std::vector<PHASER::SplitLink>&) { ++splits; };
    split.splitByReadThread();
    const auto t4 = Clock::now();
    tCluster += seconds(t0, t1);
    tGraph += seconds(t1, t2);
    tPrune += seconds(t2, t3);
    tSplit += seconds(t3, t4);
    reads = region.threads.size();
    windows = blocks.size();
    vertices = split.graph->numVertices();
    edges = split.graph->numEdges();
  }
  const double n = static_cast<double>(regions);
  std::printf("clustering %.6f\ngraph %.6f\npruning %.6f\nsplitting %.6f\ntotal %.6f\n", tCluster / n, tGraph / n,
              tPrune / n, tSplit / n, (tCluster + tGraph + tPrune + tSplit) / n);
  std::printf("last region: %zu events, %zu reads, %zu windows, %zu vertices, %zu edges after splitting\n",
              spec.events, reads, windows, vertices, edges);
  std::printf("x shapes split per region %.1f\n", static_cast<double>(splits) / n);
  std::printf("peak RSS MB %ld\n", peak_rss_bytes() >> 20);
  return 0;
}
