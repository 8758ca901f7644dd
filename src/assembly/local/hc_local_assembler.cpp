/*
 * Assembles the haplotypes of one window: reads are threaded into a k-mer graph for each
 * configured size, the graphs are cleaned, and their best paths are aligned to the reference.
 * runLocalAssembly drives this and puts the reference into the result set first. assemble picks
 * the k-mer sizes, createGraph builds and filters one graph, and cleanupSeqGraph simplifies it and
 * sets the status that decides whether findBestPaths sees it. add_aligned_candidates is the last
 * step, and the code that places dangling candidates uses it too.
 */
#include "assembly/local/hc_local_assembler.h"

#include <cstdio>

#include "assembly/cigar_utils.h"
#include "assembly/graph/adaptive_pruning.h"
#include "assembly/graph/dangling_chain_merger.h"
#include "assembly/graph/graph_util.h"
#include "assembly/graph/kmer_graph_builder.h"
#include "assembly/graph/seq_graph_util.h"
#include "assembly/local/best_paths.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "base/logger.h"
#include "base/timer.h"

namespace {

// The span must also equal the whole window, so in effect this turns away alternates in windows
// shorter than 30 bases.
constexpr int kMinAlignedReferenceLength = 30;

}  // namespace

HCLocalAssembler::HCLocalAssembler(const std::vector<int>* sizes) : kmerSizes(sizes) {
  // assemble() dereferences the list without a test, and an empty one would leave the fallback
  // sizes with nothing to start from.
  if (!kmerSizes || kmerSizes->empty())
    throw InvalidArgument(ERRTXT("The list of k-mer sizes of the local assembler is empty"));
}

GRAPH::ReadSequenceList* HCLocalAssembler::buildReadSequenceList(std::vector<ReadClip>& clips,
                                                                 const Haplotype& refHaplotype,
                                                                 const std::vector<Haplotype*>& givenAlleles,
                                                                 FILE* debugFile, int minLength) {
  TimerScope t(QM_ASSEMBLY_TIMER("assemble_addRead"));
  return fillReadSequenceList(clips, refHaplotype, givenAlleles, debugFile, minLength);
}

void HCLocalAssembler::runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype,
                                        AssemblyResultSet& resultSet) {
  resultSet.add(&refHaplotype);
  // Declared outside the timed block because it owns the graphs that findBestPaths later reads
  // through raw pointers.
  std::vector<std::unique_ptr<AssemblyResult>> results;
  {
    TimerScope t(QM_ASSEMBLY_TIMER("assemble"));
    results = assemble(list, refHaplotype);
  }
  std::vector<GRAPH::SeqStringGraph*> graphs;
  {
    TimerScope t(QM_ASSEMBLY_TIMER("checkGraph"));
    for (auto& r : results) {
      // Graphs that failed cleanup or hold only the reference add no haplotypes and are skipped
      // before the reference check.
      if (r->status != AssemblyResult::HAS_VARIATION) continue;
      GRAPH::sanityCheckReferenceGraph(*r->graph, refHaplotype);
      graphs.push_back(r->graph.get());
    }
  }
  TimerScope t(QM_ASSEMBLY_TIMER("findHaplotype"));
  findBestPaths(graphs, refHaplotype, resultSet);
}

std::vector<std::unique_ptr<AssemblyResult>> HCLocalAssembler::assemble(GRAPH::ReadSequenceList& list,
                                                                        const Haplotype& refHaplotype) {
  std::vector<std::unique_ptr<AssemblyResult>> results;
  int largest = 0;
  for (int k : *kmerSizes) {
    largest = std::max(largest, k);
    auto r = createGraph(list, refHaplotype, k, fixedKmerSizes, allowNonUniqueKmersInRef, cycleCheckAfterPruning);
    // Null means this size was rejected. A result without variation is not null, so it counts here
    // and keeps the larger fallback sizes from being tried.
    if (r) results.push_back(std::move(r));
  }
  if (!results.empty() || fixedKmerSizes) return results;
  // Fallback when all configured sizes were rejected: with 10 and 25 configured it tries 35, 45
  // and so on up to 85, and stops at the first size that gives a result.
  int k = largest + 10;
  for (int attempt = 1; attempt <= 6; attempt++, k += 10) {
    bool last = attempt == 6;
    // The last attempt accepts low complexity and non-unique reference k-mers, but a cycle still
    // rejects it.
    auto r = createGraph(list, refHaplotype, k, last, last || allowNonUniqueKmersInRef, cycleCheckAfterPruning);
    if (r) {
      results.push_back(std::move(r));
      break;
    }
  }
  return results;
}

void HCLocalAssembler::dumpStage(const GRAPH::SeqKmerGraph& g, const Haplotype& ref, const char* suffix) const {
  if (!dumping()) return;
  char name[1024];
  snprintf(name, sizeof name, "%s-sequenceGraph.%d.%s", ref.genomeLoc.toString().c_str(), g.kmerSize, suffix);
  dumpGraph(g, name);
}

void HCLocalAssembler::dumpStage(const GRAPH::SeqStringGraph& g, const Haplotype& ref, const char* suffix) const {
  if (!dumping()) return;
  char name[1024];
  snprintf(name, sizeof name, "%s-sequenceGraph.%d.%s", ref.genomeLoc.toString().c_str(), g.kmerSize, suffix);
  dumpGraph(g, name);
}

void HCLocalAssembler::dumpClean(const GRAPH::SeqStringGraph& g, const char* suffix) const {
  if (!dumping()) return;
  char name[1024];
  snprintf(name, sizeof name, "sequenceGraph.%d.%s", g.kmerSize, suffix);
  dumpGraph(g, name);
}

// Returns null when k is unsuitable and another size may do better, and otherwise a result whose
// status tells whether its graph is worth searching. The checks run on the k-mer graph, before the
// costlier conversion and cleanup of the sequence graph.
std::unique_ptr<AssemblyResult> HCLocalAssembler::createGraph(GRAPH::ReadSequenceList& list,
                                                              const Haplotype& refHaplotype, int k,
                                                              bool allowLowComplexity, bool allowNonUniqueRef,
                                                              bool cycleAfterPruning) {
  // The reference holds no k-mer of this size, so there is nothing to thread. Larger sizes would
  // fare no better, and the result is deliberately not null.
  if (refHaplotype.len < static_cast<size_t>(k)) return std::make_unique<AssemblyResult>();
  GRAPH::KMerFactory factory;
  GRAPH::ReadSequenceKmerGraphBuilder builder(factory, list, k, !recoverDanglingBranches, false, 0,
                                              numPruningSamples, allowNonUniqueRef);
  std::unique_ptr<GRAPH::SeqKmerGraph> graph;
  {
    TimerScope t(QM_ASSEMBLY_TIMER("assemble_buildGraph"));
    graph = builder.buildGraph(kmerGraphIds, debugFlags);
  }
  if (!graph) return nullptr;
  dumpStage(*graph, refHaplotype, "0.0.raw_readthreading_graph.dot");

  // Doubles as flag and message: once set, the remaining filter and repair steps are skipped, and
  // the text is a format string that takes k.
  const char* rejection = nullptr;
  {
    TimerScope t(QM_ASSEMBLY_TIMER("assemble_kg_op1"));
    // With cycleAfterPruning the test waits until weak chains are gone, so a cycle that pruning
    // breaks does not cost the whole k-mer size.
    if (!cycleAfterPruning && GRAPH::KmerGraphUtil::hasCycle(*graph))
      rejection = QM_FMT("Not using kmer size of %d in read threading assembler because it contains a cycle");
    if (!rejection && !allowLowComplexity) {
      long nonUnique = 0, unique = 0;
      for (int c : builder.nonUniqueCountsView()) nonUnique += c != 0;
      for (auto v : builder.uniqueKmersView()) unique += v != nullptr;
      // Rejects when non-unique k-mers exceed a quarter of the unique ones: against 100 unique, 25
      // pass (100 > 100 is false) and 26 do not (104 > 100).
      if (4 * nonUnique > unique)
        rejection = QM_FMT(
            "Not using kmer size of %d in read threading assembler because it does not produce a graph with "
            "enough complexity");
    }
    if (!rejection) {
      if (adaptivePruning)
        GRAPH::AdaptivePruning::pruneChainsAdaptively(*graph, maxUnprunedVariants, initialErrorRate,
                                                      chainLogOddsThreshold, seedLogOddsThreshold);
      else
        GRAPH::KmerGraphUtil::pruneLowWeightChains(*graph, pruneFactor);
      dumpStage(*graph, refHaplotype, "0.0.pruneLowWeightChains.dot");
      if (cycleAfterPruning && GRAPH::KmerGraphUtil::hasCycle(*graph))
        rejection = QM_FMT("Not using kmer size of %d in read threading assembler because it contains a cycle");
    }
    if (rejection && debug) assembler_logger().logf(Logger::INFO, rejection, k);
  }
  if (!rejection && recoverDanglingBranches) {
    TimerScope t(QM_ASSEMBLY_TIMER("assemble_kg_op2"));
    // Runs after pruning, so that only surviving branches are joined back, and before unreachable
    // parts are removed, which could otherwise discard branches that can still be joined. It
    // shares the k-mer factory with the builder.
    GRAPH::SeqKmerGraphDanglingChainMerger merger(-1, factory, *graph);
    merger.recoverDanglingTails(pruneFactor, minDanglingBranchLength);
    dumpStage(*graph, refHaplotype, "0.0.recoverDanglingTails.dot");
    merger.recoverDanglingHeads(pruneFactor, minDanglingBranchLength);
    dumpStage(*graph, refHaplotype, "0.0.recoverDanglingHeads.dot");
  }
  {
    TimerScope t(QM_ASSEMBLY_TIMER("assemble_kg_op3"));
    // Rejected graphs leave here, inside the timer scope, so this stage is timed for them as well.
    if (rejection) return nullptr;
    if (removeUnreachableKmers) {
      GRAPH::KmerGraphUtil::removePathsNotConnectedToRef(*graph);
      dumpStage(*graph, refHaplotype, "0.1.cleaned_readthreading_graph.dot");
    }
  }
  std::unique_ptr<GRAPH::SeqStringGraph> seqGraph;
  {
    TimerScope t(QM_ASSEMBLY_TIMER("assemble_sg_create"));
    seqGraph.reset(GRAPH::toSeqStringGraph(*graph, seqGraphIds));
    dumpStage(*seqGraph, refHaplotype, "0.1.initial_seqgraph.dot");
  }
  // The raw graph skips trimming and cleanup, and is reported as having variation without a check.
  if (returnRawSeqGraph) return std::make_unique<AssemblyResult>(AssemblyResult::HAS_VARIATION, std::move(seqGraph));
  TimerScope t(QM_ASSEMBLY_TIMER("assemble_sg_clean"));
  if (debug) {
    char line[256];
    snprintf(line, sizeof line, QM_FMT("Using kmer size of %d in read threading assembler"), graph->kmerSize);
    assembler_logger().info(line);
  }
  dumpStage(*seqGraph, refHaplotype, "0.2.initial_seqgraph.dot");
  GRAPH::StringGraphUtil::trimNonRefFlanks(*seqGraph);
  AssemblyResult::AssemblyStatus status = cleanupSeqGraph(*seqGraph);
  return std::make_unique<AssemblyResult>(status, std::move(seqGraph));
}

// Works on the graph in place. The order matters: chains are zipped and stray vertices dropped
// before the first simplification, and the reference ends are tested again after it, because
// merging can change the vertices.
AssemblyResult::AssemblyStatus HCLocalAssembler::cleanupSeqGraph(GRAPH::SeqStringGraph& g) {
  using Util = GRAPH::SeqStringGraphUtil;
  std::string prefix = "sequenceGraph." + std::to_string(g.kmerSize) + ".";
  dumpClean(g, "1.dot");
  Util::zipLinearChains(g);
  dumpClean(g, "2.zipped.dot");
  GRAPH::StringGraphUtil::removeSingletonOrphanVertices(g);
  dumpClean(g, "3.removeSingletonOrphanVertices.dot");
  GRAPH::SeqStringGraph::Vertex source = g.get_ref_source();
  if (source) {
    // Colours what can be reached from the reference source; vertices left in another colour than
    // black are removed below. Without a source the graph is emptied, and unless simplification
    // fails the status becomes REFERENCE_ONLY.
    g.markReachable(source, true, true);
    for (auto it = g.vertices().begin(); it != g.vertices().end();) {
      auto v = &*it;
      // Advanced before the removal, which would invalidate an iterator still standing on v.
      ++it;
      if (v->color != GRAPH::BLACK) g.removeVertex(v);
    }
  } else {
    while (!g.vertices().empty()) g.removeVertex(&g.vertices().front());
  }
  dumpClean(g, "3.pruned.dot");
  bool trace = debugFlags & 4;
  if (!Util::simplifyGraph(trace, g, prefix + "1_", 2147483647)) return AssemblyResult::FAILED;
  dumpClean(g, "4.merged.dot");
  if (!g.get_ref_source() || !g.get_ref_sink()) return AssemblyResult::REFERENCE_ONLY;
  GRAPH::StringGraphUtil::removePathsNotConnectedToRef(g);
  // Removing paths can leave new chains and mergeable vertices, hence a second pass.
  if (!Util::simplifyGraph(trace, g, prefix + "2_", 2147483647)) return AssemblyResult::FAILED;
  // A lone vertex has no edge for a path to run along. An empty sink gives it one without changing
  // the sequence, and as the only out-edge it scores log10(1) = 0.
  if (g.num_vertices() == 1) {
    auto only = &g.vertices().front();
    auto sink = g.newVertex("");
    g.add_edge(only, sink, GRAPH::SimpleEdge(0, true));
    only->data.isRef = true;
    sink->data.isRef = true;
  }
  dumpClean(g, "5.final.dot");
  return AssemblyResult::HAS_VARIATION;
}

// Adds reference paths directly and aligns the others in one call. An alternate is kept only if
// its alignment spans the whole window, so dangling sequences must be completed beforehand.
void add_aligned_candidates(const std::vector<HaplotypeInfo>& candidates, const Haplotype& refHaplotype,
                            AssemblyResultSet& resultSet, bool logAdded, int kmerSize) {
  std::vector<CigarUtils::AltSeq> altSeqs;
  std::vector<const HaplotypeInfo*> alts;
  for (const HaplotypeInfo& c : candidates) {
    if (c.isRef) {
      // A reference path of another length than the reference is not the
      // reference (a repeat the threading went round); it is not placed.
      if (refHaplotype.len != c.bases.size()) continue;
      Haplotype h;
      h.bases = c.bases.data();
      h.len = c.bases.size();
      h.genomeLoc = refHaplotype.genomeLoc;
      h.isRef = true;
      h.score = c.score;
      cigar_append(h.cigar, BAM_CMATCH, static_cast<uint32_t>(h.len));
      resultSet.add(&h);
    } else if (!c.bases.empty()) {
      // Points into the candidate's own string, so the candidates must stay unchanged until the
      // function returns.
      altSeqs.emplace_back(c.bases.data(), c.bases.size());
      alts.push_back(&c);
    }
  }
  if (alts.empty()) return;
  // Another graph or kmer size often finds a haplotype the set holds
  // already; the set would refuse it, so it is not aligned again (unless
  // its line is logged). The rest keep the path of the whole list.
  const bool multiple = altSeqs.size() >= CigarUtils::kMultipleAlignmentMin;
  if (!logAdded) {
    size_t kept = 0;
    for (size_t i = 0; i < alts.size(); ++i) {
      if (resultSet.holds(altSeqs[i].first, altSeqs[i].second)) continue;
      // Compacts in place; kept is at most i, so no unread entry is overwritten. Both lists move
      // together because the loop below pairs alts[i] with cigars[i].
      altSeqs[kept] = altSeqs[i];
      alts[kept++] = alts[i];
    }
    altSeqs.resize(kept);
    alts.resize(kept);
  }
  std::vector<Cigar> cigars = CigarUtils::calculateCigars(refHaplotype.bases, refHaplotype.len, altSeqs, multiple);
  QM_REQUIRE(altSeqs.size() == cigars.size());
  for (size_t i = 0; i < alts.size(); i++) {
    const Cigar& cigar = cigars[i];
    bool hasN = false;
    for (uint32_t w : cigar) hasN = hasN || bam_cigar_op(w) == BAM_CREF_SKIP;
    int64_t refLen = cigar_ref_length(cigar);
    // In a 300-base window 150M5I150M consumes 300 reference bases and is kept, while 290M
    // consumes 290 and is dropped. This is why the haplotype below can take the reference location
    // unchanged.
    if (hasN || refLen < kMinAlignedReferenceLength || refLen != static_cast<int64_t>(refHaplotype.len)) continue;
    Haplotype h;
    h.bases = alts[i]->bases.data();
    h.len = alts[i]->bases.size();
    h.genomeLoc = refHaplotype.genomeLoc;
    h.score = alts[i]->score;
    h.cigar = cigar;
    resultSet.add(&h);
    if (logAdded) {
      char line[2048];
      snprintf(line, sizeof line, QM_FMT("Adding haplotype %s from graph with kmer %d"),
               CigarUtils::toString(cigar).c_str(), kmerSize);
      assembler_logger().info(line);
    }
  }
}

void HCLocalAssembler::findBestPaths(const std::vector<GRAPH::SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                                     AssemblyResultSet& resultSet) {
  if (refHaplotype.len == 0) {
    assembler_logger().warn(QM_FMT("Warning in Smith-Waterman: zero ref length"));
    return;
  }
  std::vector<HaplotypeInfo> paths;
  for (GRAPH::SeqStringGraph* g : graphs) {
    // Replaces the contents of `paths`, so one vector serves all graphs and paths of an earlier
    // graph are not aligned again.
    GRAPH::findKBestPaths(*g, maxPathsPerGraph, paths, false);
    TimerScope t(QM_ASSEMBLY_TIMER("assemble_computecigar"));
    // Asking for the log also turns off the filter for haplotypes the set already holds, so those
    // are aligned again and logged with this graph's k-mer size.
    add_aligned_candidates(paths, refHaplotype, resultSet, debug || (debugFlags & 4), g->kmerSize);
  }
}
