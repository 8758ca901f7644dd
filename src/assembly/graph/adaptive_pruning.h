#pragma once
// Adaptive pruning of the k-mer graph.
#include <vector>

#include "assembly/graph/graph_util.h"

namespace GRAPH {

// Adaptive pruning: junctions between chains are scored by the log-odds
// that a branch is real rather than an error at a rate estimated from the
// graph; chains are grown from the heaviest one and well-supported branch
// points, and every other chain without a reference edge is removed.
struct AdaptivePruning {
  using Chain = KmerGraphUtil::Chain;

  static void pruneChainsAdaptively(SeqKmerGraph& g, int maxUnprunedVariants, double initialErrorRate,
                                    double chainLogOddsThreshold, double seedLogOddsThreshold);
  // The chains judged to be errors, in list order.
  static std::vector<const Chain*> selectErrorChains(const std::vector<Chain>& chains,
                                                     int maxUnprunedVariants, double errorRate,
                                                     double chainLogOddsThreshold,
                                                     double seedLogOddsThreshold);
  // The error rate quantised to a whole phred value; 0 for a rate of 0 or
  // below.
  static double quantizedErrorRate(double rate);
  // log10 odds of a branch of count b beside branches of total count a.
  static double junctionLogOdds(int a, int b, double x);
  static double digamma(double x);
};

}  // namespace GRAPH
