#pragma once
// Simplification of a sequence graph: unbranched stretches become single
// vertices and sibling branches lose the sequence they share, until the
// transforms find nothing more to do.
#include <memory>
#include <string>

#include "assembly/graph/graph.h"

namespace GRAPH {

struct SeqStringGraphUtil {
  using Vertex = SeqStringGraph::Vertex;
  // One simplification cycle; true when it changed the graph.
  using CycleFn = bool (*)(SeqStringGraph&, int cycle, const std::string& prefix, bool debug);

  // Simplifies in place; false when 101 cycles all changed the graph (a
  // simplification that does not converge). `cycleFn` replaces one cycle
  // (tests drive the guard with a cycle that never settles).
  static bool simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& prefix, int maxCycles,
                            CycleFn cycleFn = simplifyGraphOnce);
  static bool simplifyGraphOnce(SeqStringGraph& graph, int cycle, const std::string& prefix, bool debug);
  static bool zipLinearChains(SeqStringGraph& graph);
  static bool mergeCommonSuffix(SeqStringGraph& graph, Vertex bottom);
  static bool mergeTails(SeqStringGraph& graph, Vertex top);
  static bool mergeDiamonds(SeqStringGraph& graph);
  static void printGraphSimplification(const SeqStringGraph& graph, const std::string& name, bool debug);

  // Structure only: sizes, vertex ids in list order, edge ends, counts and
  // reference flags in edge order.
  static bool graphEquals(const SeqStringGraph& a, const SeqStringGraph& b);
  static std::unique_ptr<SeqStringGraph> copyGraph(const SeqStringGraph& g);
};

}  // namespace GRAPH
