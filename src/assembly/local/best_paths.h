#pragma once
// The best-scoring paths of a sequence graph from its reference source to
// its reference sink. A path's score is the sum over its edges of
// log10(w / total w of the out-edges of the edge's source), with w the
// edge's multiplicity or 0.5 below 1; out-edges that cannot reach the sink
// carry no weight.
#include <vector>

#include "assembly/graph/graph.h"
#include "assembly/local/kmer_path_graph.h"

namespace GRAPH {

// Replaces `out` with at most n paths, best first (scores compared as
// round(score * 1e8)). No path when the graph has no source or no sink.
// The vertices' scratch fields are overwritten with their list positions.
void findKBestPaths(SeqStringGraph& graph, int n, std::vector<HaplotypeInfo>& out, bool debug);

}  // namespace GRAPH
