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

#include "assembly/graph/dangling_chain_merger.h"
#include "assembly/graph/graph_util.h"
#include "assembly/graph/kmer_graph_builder.h"
#include "assembly/graph/seq_graph_util.h"
#include "spoa_runner.h"

namespace {

struct Region {
  std::string ref;
  std::vector<std::string> bases, quals;
};

void parseLine(const std::string& kind, std::istringstream& words, std::vector<Region>& regions) {
  if (kind == "R") {
    regions.emplace_back();
    words >> regions.back().ref;
  } else if (kind == "Q" && !regions.empty()) {
    std::string b, q;
    words >> b >> q;
    regions.back().bases.push_back(b);
    regions.back().quals.push_back(q);
  }
}

// Everything one region's graphs go through; the number of sequence-graph
// vertices left, so the work cannot be optimised away.
size_t graphStages(const Region& r) {
  static const char* sample = "sample1";
  GRAPH::ReadSequenceList list;
  list.minLength = 10;
  list.minBaseQuality = 10 + 33;
  list.push("ref", sample, r.ref.c_str(), 0, int(r.ref.size()), 1, true);
  for (size_t i = 0; i < r.bases.size(); i++)
    list.addBases("read", sample, r.bases[i].c_str(), r.quals[i].c_str(), int(r.bases[i].size()));
  size_t left = 0;
  for (int k : {10, 25}) {
    GRAPH::KMerFactory factory;
    GRAPH::IdFactory kmerIds, seqIds;
    GRAPH::ReadSequenceKmerGraphBuilder builder(factory, list, k, false, false, 0, 1, false);
    auto graph = builder.buildGraph(kmerIds, 0);
    if (!graph || GRAPH::KmerGraphUtil::hasCycle(*graph)) continue;
    GRAPH::KmerGraphUtil::pruneLowWeightChains(*graph, 2);
    GRAPH::SeqKmerGraphDanglingChainMerger merger(-1, factory, *graph);
    merger.recoverDanglingTails(2, 4);
    merger.recoverDanglingHeads(2, 4);
    std::unique_ptr<GRAPH::SeqStringGraph> seq(GRAPH::toSeqStringGraph(*graph, seqIds));
    GRAPH::SeqStringGraphUtil::zipLinearChains(*seq);
    if (seq->get_ref_source() && seq->get_ref_sink()) GRAPH::StringGraphUtil::removePathsNotConnectedToRef(*seq);
    GRAPH::SeqStringGraphUtil::simplifyGraph(false, *seq, "", 2147483647);
    left += seq->num_vertices();
  }
  return left;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Region> regions = bench_load_regions<Region>(argc, argv, parseLine);
  if (regions.empty()) return 1;
  std::vector<double> ours, peer;
  size_t sink = 0, reads = 0;
  for (const Region& r : regions) {
    reads += r.bases.size();
    ours.push_back(bench_seconds([&] { return graphStages(r); }, sink));
    peer.push_back(bench_seconds([&] { return spoa_consensus(r.bases, r.quals); }, sink));
  }
  double a = bench_median(ours), b = bench_median(peer);
  printf("regions %zu, reads per region %.1f (checksum %zu)\n", regions.size(), double(reads) / double(regions.size()),
         sink);
  printf("graph stages k=10,25: median %.3f ms per region\n", a * 1e3);
  printf("spoa graph+consensus: median %.3f ms per region\n", b * 1e3);
  printf("ratio ours/spoa: %.3f (target <= 0.5)\n", a / b);
  return 0;
}
