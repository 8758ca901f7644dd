// Cleaning and pruning of the assembly graphs.
#include "assembly/graph/graph_util.h"

#include <gtest/gtest.h>

#include "assembly/graph/graph_test_util.h"
#include "assembly/hap_test_util.h"

namespace {

using namespace graph_test;
using GRAPH::KmerGraphUtil;
using GRAPH::StringGraphUtil;

using Kmers = std::vector<std::string>;

// The rows turn on the difference between meeting a vertex again and closing a loop. In the
// diamond, TTT is reached through both CCC and GGG, yet no path returns to where it has been, so
// the answer is false. In the last row AAA lies outside the loop CCC -> GGG -> TTT -> CCC, so a
// search that begins at AAA has to find a loop that doesn't include its own start.
TEST(GraphCleaning, CycleTest) {
  struct Case {
    const char* name;
    Kmers kmers;
    std::vector<KmerEdgeSpec> edges;
    bool cycle;
  } cases[] = {
      {"empty", {}, {}, false},
      {"chain", {"AAA", "CCC", "GGG"}, {{"AAA", "CCC", 1, false}, {"CCC", "GGG", 1, false}}, false},
      {"diamond", {"AAA", "CCC", "GGG", "TTT"},
       {{"AAA", "CCC", 1, false}, {"AAA", "GGG", 1, false}, {"CCC", "TTT", 1, false}, {"GGG", "TTT", 1, false}}, false},
      {"self-loop", {"AAA", "CCC"}, {{"AAA", "CCC", 1, false}, {"CCC", "CCC", 1, false}}, true},
      {"cycle after a branch", {"AAA", "CCC", "GGG", "TTT"},
       {{"AAA", "CCC", 1, false}, {"CCC", "GGG", 1, false}, {"GGG", "TTT", 1, false}, {"TTT", "CCC", 1, false}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KmerGraph k(3, c.kmers, c.edges);
    EXPECT_EQ(KmerGraphUtil::hasCycle(k.g), c.cycle);
  }
}

// A k-mer graph: reference AAA -> CCC -> GGG -> TTT and branches off it.
std::vector<KmerEdgeSpec> refChain() {
  // Each reference edge has weight 1, below the factor 2 used in the tests here, so only the
  // reference flag can keep this chain.
  return {{"AAA", "CCC", 1, true}, {"CCC", "GGG", 1, true}, {"GGG", "TTT", 1, true}};
}
// Takes the first list by value and appends to that copy, so the caller's list is unchanged and
// its elements stay in front.
template <class T>
std::vector<T> plus(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GraphCleaning, FixedThresholdPruning) {
  const Kmers refKmers{"AAA", "CCC", "GGG", "TTT"};
  struct Case {
    const char* name;
    Kmers kmers;
    std::vector<KmerEdgeSpec> edges;
    // A chain stays when its heaviest edge reaches this value: at factor 2, weights 1 and 1 go,
    // while 1 and 2 stay.
    int pruneFactor;
    // Compared as a vector, so the order of the surviving vertices counts as well as their names.
    Kmers left;
  } cases[] = {
      {"pure cycle yields no chains", {"ACA", "CAC", "AGA"},
       {{"ACA", "CAC", 1, false}, {"CAC", "AGA", 1, false}, {"AGA", "ACA", 1, false}}, 5, {"ACA", "CAC", "AGA"}},
      {"prune factor 0 keeps every chain", plus(refKmers, Kmers{"ACA", "CAC"}),
       plus(refChain(), std::vector<KmerEdgeSpec>{{"CCC", "ACA", 1, false}, {"ACA", "CAC", 1, false}}), 0,
       {"AAA", "CCC", "GGG", "TTT", "ACA", "CAC"}},
      {"weak branch goes, weak reference stays", plus(refKmers, Kmers{"ACA", "CAC"}),
       plus(refChain(), std::vector<KmerEdgeSpec>{{"CCC", "ACA", 1, false}, {"ACA", "CAC", 1, false}}), 2, {"AAA", "CCC", "GGG", "TTT"}},
      {"one strong edge saves its chain", plus(refKmers, Kmers{"ACA", "CAC"}),
       plus(refChain(), std::vector<KmerEdgeSpec>{{"CCC", "ACA", 1, false}, {"ACA", "CAC", 2, false}}), 2,
       {"AAA", "CCC", "GGG", "TTT", "ACA", "CAC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KmerGraph k(3, c.kmers, c.edges);
    // In the pure cycle no vertex can begin a chain, so its edges of weight 1 stay even at factor
    // 5.
    KmerGraphUtil::pruneLowWeightChains(k.g, c.pruneFactor);
    EXPECT_EQ(k.kmers(), c.left);
  }
  // With the source cached, it survives though left without edges.
  KmerGraph k(3, {"AAA", "ACA"}, {{"AAA", "ACA", 1, false}});
  k.g.refSource = k.at("AAA");
  // The only edge has weight 1 and is not a reference edge, so it goes and takes ACA with it.
  KmerGraphUtil::pruneLowWeightChains(k.g, 2);
  EXPECT_EQ(k.kmers(), Kmers{"AAA"});
}

TEST(GraphCleaning, KeptChainMarking) {
  // A weak bubble branch and a weak dead end off the reference; one chain of
  // the bubble holds a strong edge.
  KmerGraph k(3, {"AAA", "CCC", "GGG", "TTT", "ACA", "CAC", "AGA", "GAG"},
              plus(refChain(), std::vector<KmerEdgeSpec>{{"CCC", "ACA", 1, false},
                                {"ACA", "CAC", 3, false},
                                {"CAC", "GGG", 1, false},
                                {"CCC", "AGA", 1, false},
                                {"AGA", "GAG", 1, false}}));
  KmerGraphUtil::clearEdgeColors(k.g);
  // The bubble CCC -> ACA -> CAC -> GGG has weights 1, 3 and 1: its maximum of 3 reaches 2 and
  // marks all three edges. CCC -> AGA -> GAG peaks at 1 and stays unmarked.
  KmerGraphUtil::markKeptChains(k.g, 2);
  std::vector<std::string> kept;
  for (auto& e : k.g.edges())
    if (e.color == GRAPH::BLACK) kept.push_back(SeqKmerGraph::kmerText(*e.source) + ">" + SeqKmerGraph::kmerText(*e.target));
  EXPECT_EQ(kept, (std::vector<std::string>{"AAA>CCC", "CCC>GGG", "GGG>TTT", "CCC>ACA", "ACA>CAC", "CAC>GGG"}));
}

TEST(GraphCleaning, OrphanRemoval) {
  {
    GRAPH::IdFactory ids;
    SeqStringGraph g(3, ids);
    // A vertex without edges is kept when it is the whole graph.
    g.newVertex("ACG");
    StringGraphUtil::removeSingletonOrphanVertices(g);
    EXPECT_EQ(g.num_vertices(), 1u);
  }
  // Only C -> G is joined, so A and T are the orphans.
  StringGraph s({"A", "C", "G", "T"}, {{1, 2, 1, false}});
  StringGraphUtil::removeSingletonOrphanVertices(s.g);
  EXPECT_EQ(s.g.num_vertices(), 2u);
}

TEST(GraphCleaning, PathsNotConnectedToReference) {
  // Reference 0 -> 1 -> 2 -> 3; bubble 1 -> 4 -> 2; dead end 2 -> 5;
  // dangling head 6 -> 2; an island 7 -> 8.
  StringGraph s({"R0", "R1", "R2", "R3", "B", "DE", "DH", "I1", "I2"},
                {{0, 1, 1, true}, {1, 2, 1, true}, {2, 3, 1, true}, {1, 4, 1, false}, {4, 2, 1, false},
                 {2, 5, 1, false}, {6, 2, 1, false}, {7, 8, 1, false}});
  // Being linked to the reference on one side is not enough: DE can be reached from R0 but never
  // gets to R3, and DH leads to R3 but cannot be reached from R0. B has both.
  StringGraphUtil::removePathsNotConnectedToRef(s.g);
  std::vector<std::string> left;
  for (auto& v : s.g.vertices()) left.push_back(v.data.seq);
  EXPECT_EQ(left, (std::vector<std::string>{"R0", "R1", "R2", "R3", "B"}));
  // Three of the eight edges go with their vertices: 2 -> 5, 6 -> 2 and 7 -> 8.
  EXPECT_EQ(s.g.num_edges(), 5u);
}

TEST(GraphCleaning, TrimNonReferenceFlanks) {
  // An upstream diamond X -> {A, B} -> M -> source, a downstream tail off
  // the sink, and a bubble inside the reference that stays.
  StringGraph s({"S", "K", "X", "A", "B", "M", "T1", "T2", "BB"},
                {{0, 1, 1, true}, {2, 3, 1, false}, {2, 4, 1, false}, {3, 5, 1, false}, {4, 5, 1, false},
                 {5, 0, 1, false}, {1, 6, 1, false}, {6, 7, 1, false}, {0, 8, 1, false}, {8, 1, 1, false}});
  // Going upstream from S, X is met twice, once through A and once through B, so removal has to
  // cope with a shared ancestor. Five edges go above S and two below K, which leaves three of the
  // ten.
  StringGraphUtil::trimNonRefFlanks(s.g);
  std::vector<std::string> left;
  for (auto& v : s.g.vertices()) left.push_back(v.data.seq);
  EXPECT_EQ(left, (std::vector<std::string>{"S", "K", "BB"}));
  EXPECT_EQ(s.g.num_edges(), 3u);
  // Without reference ends nothing changes.
  StringGraph plain({"A", "C"}, {{0, 1, 1, false}});
  StringGraphUtil::trimNonRefFlanks(plain.g);
  EXPECT_EQ(plain.g.num_edges(), 1u);
}

TEST(GraphCleaning, KmerGraphToSequenceGraph) {
  Region r;
  r.ref("ACGTTGC");
  KmerBuild b(r, 5);
  // Starting at 40 shows that the new vertices draw their ids from this factory: three vertices
  // take 40 to 42, and next ends at 43.
  GRAPH::IdFactory ids{40};
  std::unique_ptr<SeqStringGraph> s(GRAPH::toSeqStringGraph(*b.graph, ids));
  std::vector<std::string> seqs;
  for (auto& v : s->vertices()) {
    seqs.push_back(v.data.seq);
    EXPECT_TRUE(v.data.isRef);
    EXPECT_EQ(v.data.tag, '+');
  }
  // The source carries its whole k-mer and each later vertex only the last base of its own: ACGTT,
  // CGTTG and GTTGC become ACGTT, G and C, which join up to the reference again.
  EXPECT_EQ(seqs, (std::vector<std::string>{"ACGTT", "G", "C"}));
  EXPECT_EQ(s->vertices().front().data.id, 40);
  EXPECT_EQ(ids.next, 43);
  ASSERT_EQ(s->num_edges(), 2u);
  for (auto& e : s->edges()) EXPECT_TRUE(e.data.isRef);
  // Conversion leaves the cached source null, so code that needs the source of a converted graph
  // must ask get_ref_source() and not read the field.
  EXPECT_EQ(s->refSource, nullptr);
  EXPECT_EQ(s->get_ref_source()->data.seq, "ACGTT");
  expectDotAccepts(dot(*s));
  EXPECT_EQ(b.graph->num_vertices(), 3u);  // the k-mer graph is untouched

  auto ref = make_reference("ACGTTGC", 0);
  EXPECT_TRUE(GRAPH::sanityCheckReferenceGraph(*s, *ref));
  auto other = make_reference("ACGTTGA", 0);
  EXPECT_FALSE(GRAPH::sanityCheckReferenceGraph(*s, *other));
  auto longer = make_reference("ACGTTGCA", 0);
  // The graph spells only the first seven of these eight bases, so matching a prefix of the
  // reference does not pass.
  EXPECT_FALSE(GRAPH::sanityCheckReferenceGraph(*s, *longer));
}

}  // namespace
