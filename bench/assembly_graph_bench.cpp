// The assembly graph stages (threading, pruning, dangling-end recovery,
// conversion and simplification) for k = 10 and 25 on real regions, beside
// spoa building a partial-order graph and consensus from the same reads.
//   assembly_graph_bench REGIONS-FILE
// REGIONS-FILE (bench/assembly_regions.sh): "R <window bases>" lines, each
// followed by "Q <read bases> <read qualities>" lines. Prints the median time
// per region of both and our time over spoa's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spoa/spoa.hpp>

#include "assembly/graph/dangling_chain_merger.h"
#include "assembly/graph/graph_util.h"
#include "assembly/graph/kmer_graph_builder.h"
#include "assembly/graph/seq_graph_util.h"

namespace {

// Loads all regions first, then runs two timed jobs on each one in turn: the assembly graph stages
// and the spoa consensus. Both jobs return a size that seconds() adds to one shared sum, and main
// prints that sum so the results stay in use. File reading is outside the timed calls, while
// building the read list and freeing the graphs is inside them. The printed ratio compares the two
// medians.
struct Region {
  std::string ref;
  std::vector<std::string> bases, quals;
};

// Lines of another kind, and Q lines before the first R line, are skipped. A file that cannot be
// opened gives an empty vector, which main reports as having no regions.
std::vector<Region> loadRegions(const char* path) {
  std::vector<Region> regions;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "R") {
      regions.emplace_back();
      words >> regions.back().ref;
    } else if (kind == "Q" && !regions.empty()) {
      std::string b, q;
      words >> b >> q;
      // Bases and qualities are pushed together, so one index names the same read in both vectors.
      regions.back().bases.push_back(b);
      regions.back().quals.push_back(q);
    }
  }
  return regions;
}

// Everything one region's graphs go through; the number of sequence-graph
// vertices left, so the work cannot be optimised away.
size_t graphStages(const Region& r) {
  static const char* sample = "sample1";
  GRAPH::ReadSequenceList list;
  list.minLength = 10;
  // The qualities are handed over as the text read from the file, so the threshold is in that
  // encoding too: 10 + 33 = 43, the character '+'.
  list.minBaseQuality = 10 + 33;
  list.push("ref", sample, r.ref.c_str(), 0, int(r.ref.size()), 1, true);
  for (size_t i = 0; i < r.bases.size(); i++)
    list.addBases("read", sample, r.bases[i].c_str(), r.quals[i].c_str(), int(r.bases[i].size()));
  size_t left = 0;
  for (int k : {10, 25}) {
    // Each k gets its own factory, id counters and graph; only the read list is shared. The
    // builder and the merger use the same factory, so it is declared before both and outlives
    // them.
    GRAPH::KMerFactory factory;
    GRAPH::IdFactory kmerIds, seqIds;
    GRAPH::ReadSequenceKmerGraphBuilder builder(factory, list, k, false, false, 0, 1, false);
    auto graph = builder.buildGraph(kmerIds, 0);
    // A k with no graph or a cyclic one adds nothing to the result, and the region's time then
    // holds only the work done up to here.
    if (!graph || GRAPH::KmerGraphUtil::hasCycle(*graph)) continue;
    GRAPH::KmerGraphUtil::pruneLowWeightChains(*graph, 2);
    GRAPH::SeqKmerGraphDanglingChainMerger merger(-1, factory, *graph);
    merger.recoverDanglingTails(2, 4);
    merger.recoverDanglingHeads(2, 4);
    std::unique_ptr<GRAPH::SeqStringGraph> seq(GRAPH::toSeqStringGraph(*graph, seqIds));
    GRAPH::SeqStringGraphUtil::zipLinearChains(*seq);
    // Trimming to what is connected to the reference needs both of its ends, so it is left out
    // when either is absent.
    if (seq->get_ref_source() && seq->get_ref_sink()) GRAPH::StringGraphUtil::removePathsNotConnectedToRef(*seq);
    GRAPH::SeqStringGraphUtil::simplifyGraph(false, *seq, "", 2147483647);
    left += seq->num_vertices();
  }
  return left;
}

size_t spoaConsensus(const Region& r) {
  auto engine = spoa::AlignmentEngine::Create(spoa::AlignmentType::kNW, 5, -4, -8, -6);
  spoa::Graph graph;
  // Each read is aligned to the graph of the reads before it, the first one to an empty graph, so
  // the reads have to be added one by one.
  for (size_t i = 0; i < r.bases.size(); i++) {
    auto alignment = engine->Align(r.bases[i], graph);
    graph.AddAlignment(alignment, r.bases[i], r.quals[i]);
  }
  return graph.GenerateConsensus().size();
}

template <class F>
double seconds(F f, size_t& sink) {
  auto t0 = std::chrono::steady_clock::now();
  sink += f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The input must not be empty, which
// main ensures by returning early. For {4, 1, 3, 2} the middle values are 2 and 3, giving 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s REGIONS-FILE\n", argv[0]);
    return 1;
  }
  std::vector<Region> regions = loadRegions(argv[1]);
  if (regions.empty()) {
    fprintf(stderr, "no regions in %s\n", argv[1]);
    return 1;
  }
  std::vector<double> ours, peer;
  size_t sink = 0, reads = 0;
  for (const Region& r : regions) {
    reads += r.bases.size();
    ours.push_back(seconds([&] { return graphStages(r); }, sink));
    peer.push_back(seconds([&] { return spoaConsensus(r); }, sink));
  }
  double a = median(ours), b = median(peer);
  printf("regions %zu, reads per region %.1f (checksum %zu)\n", regions.size(), double(reads) / double(regions.size()),
         sink);
  printf("graph stages k=10,25: median %.3f ms per region\n", a * 1e3);
  printf("spoa graph+consensus: median %.3f ms per region\n", b * 1e3);
  // Below 1 means the graph stages are faster: medians of 1.2 ms and 3.0 ms print 0.400.
  printf("ratio ours/spoa: %.3f (target <= 0.5)\n", a / b);
  return 0;
}
