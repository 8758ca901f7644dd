// The multi-k-mer graph stage: the branching-vertex limit and one pass from
// size k to k + 1.
#include <gtest/gtest.h>

#include "assembly/local/multi_kmer_assembler.h"
#include "assembly/local/sim_region.h"

namespace {

using GRAPH::KmerPathGraph;

TEST(KmerPathAssembly, BranchingVertexLimitIsInclusiveAndWarns) {
  sim::Region r = sim::makeRegion(4, 400, 30, 0.0);
  auto ref = make_reference(r.ref, 0);
  GRAPH::ReadSequenceList list;
  r.fill(list, 10);
  auto run = [&](int limit) {
    MultiKmerAssembler a;
    a.minKmerSize = 10;
    a.maxKmerSize = 40;
    a.maxNonPathVertices = limit;
    return a.assembleKmerPathGraph(list, *ref)->status;
  };
  int first = -1;
  for (int limit = 0; limit < 200 && first < 0; limit++)
    if (run(limit) != AssemblyResult::FAILED) first = limit;
  ASSERT_GT(first, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(first - 1), AssemblyResult::FAILED);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to assemble chr1:1-400 due to big non_path_vertex_num " + std::to_string(first)),
            std::string::npos)
      << err;
  EXPECT_NE(run(first), AssemblyResult::FAILED);
}

// Reference ACGTTAC at k = 3: source ACG, branching CGT, sink TAC; the path
// source -> CGT has exactly K = 4 bases.
struct ShortPathGraph {
  GRAPH::ReadSequence ref{"s", "ref", "ACGTTAC", 0, 7, 1, true};
  KmerPathGraph S, T;
  std::vector<HaplotypeInfo> fragments;
  ShortPathGraph() {
    S.reset(3);
    for (int i = 0; i < 3; i++) {
      int k = S.addKmer();
      S.kmers[size_t(k)].is_ref = true;
      S.kmers[size_t(k)].ref_list = S.takeOccurrenceList(3);
    }
    const int positions[] = {0, 1, 4};
    for (int i = 0; i < 3; i++)
      S.occurrence_lists[size_t(S.kmers[size_t(i)].ref_list)].occurrences.push_back({&ref, positions[i]});
    std::string p0 = "ACGT", p1 = "CGTTAC";
    S.addPath(0, 1, p0, true);
    S.addPath(1, 2, p1, true);
    S.ref_source = 0;
    S.ref_sink = 2;
    S.set_refidx_start_end();
  }
};

TEST(KmerPathAssembly, PathOfExactlyKBasesBecomesOneKmerThatJunctionsLinkTo) {
  for (bool linkSingles : {false, true}) {
    SCOPED_TRACE(linkSingles);
    ShortPathGraph g;
    ASSERT_TRUE(fixupKmerPathGraph(g.S, g.T, g.fragments, true, false, linkSingles));
    EXPECT_EQ(g.T.kmer_size, 4);
    ASSERT_EQ(g.T.validEdgeCount(), 1);
    const KmerPathGraph::EdgeRecord* e = nullptr;
    for (const auto& x : g.T.edges)
      if (!x.not_valid) e = &x;
    EXPECT_EQ(e->bases, "ACGTTAC");
    EXPECT_TRUE(e->is_ref);
    EXPECT_EQ(e->start_kmer_id, g.T.ref_source);
    EXPECT_EQ(e->end_kmer_id, g.T.ref_sink);
    EXPECT_TRUE(g.T.kmers[size_t(g.T.ref_source)].unique_source);
    EXPECT_TRUE(g.T.kmers[size_t(g.T.ref_sink)].unique_sink);
    EXPECT_TRUE(g.fragments.empty());
  }
}

TEST(KmerPathAssembly, UnsupportedJunctionIsLinkedOnlyThroughASingleExit) {
  // A read-only branch TTCGT into the branching k-mer CGT, crossed by no
  // sequence: with linking off (a loop or long indel pending) it stays cut
  // off; with linking on, CGT's single exit joins it.
  for (bool linkSingles : {false, true}) {
    SCOPED_TRACE(linkSingles);
    ShortPathGraph g;
    int head = g.S.addKmer();
    std::string branch = "TTCGT";
    g.S.addPath(head, 1, branch, false);
    ASSERT_TRUE(fixupKmerPathGraph(g.S, g.T, g.fragments, true, false, linkSingles));
    int linked = 0;
    for (const auto& x : g.T.edges) linked += !x.not_valid && x.bases.find("TTCGTT") != std::string::npos;
    EXPECT_EQ(linked, linkSingles ? 1 : 0);
  }
}

TEST(KmerPathAssembly, PiecesLeftWithoutConnectionAreFragmentsOnlyWhenGrowing) {
  // A loose K-base path becomes one k-mer with no path at all: removed, and
  // returned as a fragment only in the growing passes.
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    ShortPathGraph g;
    int a = g.S.addKmer(), b = g.S.addKmer();
    std::string loose = "GGGA";
    g.S.addPath(a, b, loose, false);
    ASSERT_TRUE(fixupKmerPathGraph(g.S, g.T, g.fragments, grow, false, true));
    ASSERT_EQ(g.fragments.size(), grow ? 1u : 0u);
    if (grow) {
      EXPECT_EQ(g.fragments[0].bases, "GGGA");
      EXPECT_FALSE(g.fragments[0].startsAtSource || g.fragments[0].endsAtSink || g.fragments[0].isRef);
    }
    EXPECT_EQ(g.T.validEdgeCount(), 1);
    EXPECT_EQ(g.T.validKmerCount(), 2);
  }
}

}  // namespace
