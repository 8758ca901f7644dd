#pragma once
// Factoring shared sequence out of sibling vertices of a sequence graph:
// the common prefix and suffix of a group of siblings (diamond middles or
// branch tails), and the common suffix of a vertex's predecessors.
#include <memory>
#include <string>
#include <vector>

#include "assembly/graph/graph.h"

namespace GRAPH {

class SplitSharedSequence {
 public:
  using Vertex = SeqStringGraph::Vertex;

  // Computes the shared prefix and suffix of at least two siblings; draws
  // no vertex ids.
  SplitSharedSequence(SeqStringGraph& graph, std::vector<Vertex>& toSplits);
  virtual ~SplitSharedSequence() = default;

  // Builds the replacement in a graph of its own: a prefix vertex, a suffix
  // vertex (ids drawn in that order) and each sibling's remaining middle.
  void split();
  // Swaps the replacement in between top and bot (either may be null).
  void update(Vertex top, Vertex bot);

  const std::string& prefix() const { return prefix_; }
  const std::string& suffix() const { return suffix_; }

 private:
  SeqStringGraph& graph_;
  std::string prefix_;
  std::string suffix_;
  Vertex prefixV_ = nullptr;
  Vertex suffixV_ = nullptr;
  std::vector<Vertex>& toSplits_;
  std::unique_ptr<SeqStringGraph> splitGraph_;
  std::vector<Vertex> newMiddles_;
};

struct SplitCommonSuffix {
  // Moves the suffix shared by all predecessors of v into one new vertex per
  // predecessor placed before v; true when the graph changed.
  static bool split(SeqStringGraph& graph, SeqStringGraph::Vertex v);
};

}  // namespace GRAPH
