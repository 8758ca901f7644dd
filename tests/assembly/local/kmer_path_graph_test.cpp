// The path graph's own operations on graphs made by hand.
#include "assembly/local/kmer_path_graph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using GRAPH::KmerPathGraph;

struct PathSpec {
  int from, to;
  // Holds both end k-mers in full, so edges that meet share k bases.
  std::string bases;
  bool isRef;
};

// A graph of size k with `n` k-mers and the listed edges in order.
void build(KmerPathGraph& g, int k, int n, const std::vector<PathSpec>& paths, int source, int sink) {
  g.reset(k);
  for (int i = 0; i < n; i++) g.addKmer();
  for (PathSpec p : paths) g.addPath(p.from, p.to, p.bases, p.isRef);
  g.ref_source = source;
  g.ref_sink = sink;
}

std::string dumpText(const KmerPathGraph& g) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  g.dump(f);
  // The buffer and its length are only sure to be current after a flush or close, and the buffer
  // is the caller's to free.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  return text;
}

// Edges overlap by k = 3 bases, so ACGT, CGTA and GTAC join as ACGT + A + C. The merged path lands
// in the edge of lowest index, 0, whichever end of the chain that edge was on.
TEST(KmerPathGraph, ChainOfPassThroughKmersCollapsesIntoTheSmallestEdge) {
  struct Case {
    const char* name;
    std::vector<PathSpec> paths;  // source 0 -> x 1 -> y 2 -> sink 3, in some edge order
    int survivor;
  };
  const std::vector<Case> cases = {
      {"in order", {{0, 1, "ACGT", true}, {1, 2, "CGTA", true}, {2, 3, "GTAC", false}}, 0},
      {"reverse order", {{2, 3, "GTAC", true}, {1, 2, "CGTA", true}, {0, 1, "ACGT", true}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KmerPathGraph g;
    build(g, 3, 4, c.paths, 0, 3);
    g.mergePassThroughKmers();
    ASSERT_EQ(g.validEdgeCount(), 1);
    ASSERT_EQ(g.validKmerCount(), 2);
    const auto& e = g.edges[size_t(c.survivor)];
    EXPECT_FALSE(e.not_valid);
    EXPECT_EQ(e.bases, "ACGTAC");
    EXPECT_EQ(e.start_kmer_id, 0);
    EXPECT_EQ(e.end_kmer_id, 3);
    // The merged edge is reference only if all its parts were, and the first case has a
    // non-reference last edge.
    EXPECT_EQ(e.is_ref, c.name == std::string("reverse order"));
    // The end k-mers' lists must follow the merge: in the reverse case k-mer 0 was left by edge 2
    // before it.
    EXPECT_EQ(g.kmers[0].out_edges, std::vector<int>{c.survivor});
    EXPECT_EQ(g.kmers[3].in_edges, std::vector<int>{c.survivor});
  }
}

TEST(KmerPathGraph, ReferenceEndsAreNeverMergedAway) {
  KmerPathGraph g;
  // K-mer 1 has one edge in and one out, like those merged above, but it is the source.
  build(g, 3, 3, {{0, 1, "ACGT", true}, {1, 2, "CGTA", true}}, 1, 2);
  g.mergePassThroughKmers();
  EXPECT_EQ(g.validEdgeCount(), 2);
}

TEST(KmerPathGraph, BackEdgeIsALoopAndMarkedInTheDump) {
  KmerPathGraph g;
  build(g, 3, 4, {{0, 1, "ACGT", true}, {1, 2, "CGTT", false}, {2, 1, "GTTCGT", false}, {1, 3, "CGTA", true}}, 0, 3);
  EXPECT_TRUE(g.hasLoop());
  EXPECT_TRUE(g.edges[2].in_loop);
  EXPECT_FALSE(g.edges[1].in_loop);
  std::string text = dumpText(g);
  EXPECT_NE(text.find("P2[2(-1) GTTCGT 1(-1)] L\n"), std::string::npos) << text;
  EXPECT_NE(text.find("P3[1(-1) CGTA 3(-1)]R \n"), std::string::npos) << text;

  KmerPathGraph acyclic;
  build(acyclic, 3, 3, {{0, 1, "ACGT", true}, {1, 2, "CGTA", true}}, 0, 2);
  EXPECT_FALSE(acyclic.hasLoop());
  KmerPathGraph empty;
  EXPECT_FALSE(empty.hasLoop());
}

TEST(KmerPathGraph, LongIndelToleranceIsInclusive) {
  struct Case {
    int extra;  // bases the bubble has beyond the reference segment
    int tolerance;
    bool longIndel;
  };
  // The reference segment is 16 bases, and 5 extra make the bubble 21. A difference of 5 exceeds a
  // tolerance of 4 but not one of 5, and a shorter bubble is judged the same way.
  const std::vector<Case> cases = {{5, 4, true}, {5, 5, false}, {-5, 4, true}, {-5, 5, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.extra) + " tolerance " + std::to_string(c.tolerance));
    KmerPathGraph g;
    std::string ref = "ACG" + std::string(10, 'T') + "GCA";  // k-mers ACG at 0 and GCA at 13
    std::string alt = "ACG" + std::string(size_t(10 + c.extra), 'C') + "GCA";
    build(g, 3, 2, {{0, 1, ref, true}, {0, 1, alt, false}}, 0, 1);
    g.kmers[0].is_ref = g.kmers[1].is_ref = true;
    g.kmers[0].refidx = 0;
    g.kmers[1].refidx = 13;
    EXPECT_EQ(g.hasLongIndel(c.tolerance), c.longIndel);
  }
}

TEST(KmerPathGraph, UniqueSourceAndSinkNeedOneReferenceOccurrence) {
  struct Case {
    int sourceOccurrences;
    bool marked;
  };
  GRAPH::ReadSequence ref{nullptr, "ref", "ACGTACGTTT", 0, 10, 1, true};
  for (Case c : std::vector<Case>{{1, true}, {2, false}}) {
    SCOPED_TRACE(c.sourceOccurrences);
    KmerPathGraph g;
    build(g, 3, 2, {{0, 1, "ACGTACGTTT", true}}, 0, 1);
    for (int i = 0; i < 2; i++) {
      int l = g.takeOccurrenceList(3);
      g.kmers[size_t(i)].ref_list = l;
      g.kmers[size_t(i)].is_ref = true;
    }
    g.occurrence_lists[size_t(g.kmers[0].ref_list)].occurrences.push_back({&ref, 0});
    // ACG occurs in the reference at 0 and at 4; with both listed the source no longer counts as
    // unique.
    if (c.sourceOccurrences == 2) g.occurrence_lists[size_t(g.kmers[0].ref_list)].occurrences.push_back({&ref, 4});
    g.occurrence_lists[size_t(g.kmers[1].ref_list)].occurrences.push_back({&ref, 7});
    // Runs after the lists are filled, since refidx and the unique marks depend on the occurrences
    // in them.
    g.set_refidx_start_end();
    EXPECT_EQ(g.kmers[0].unique_source, c.marked);
    EXPECT_TRUE(g.kmers[1].unique_sink);
    EXPECT_EQ(g.kmers[1].refidx, 7);
    std::string text = dumpText(g);
    // The flags begin 13 characters after the start of the V0 entry: 4 for its arrow and name, 9
    // for the two bracketed fields.
    EXPECT_EQ(text.find("R" + std::string(c.marked ? "S" : "") + " >"), text.find("> V0") + 13) << text;
  }
}

TEST(KmerPathGraph, DumpCountsAndListsOnlyValidRecords) {
  KmerPathGraph g;
  build(g, 3, 4, {{0, 1, "ACGT", true}, {1, 2, "CGTA", true}, {0, 3, "ACGGG", false}}, 0, 2);
  g.kmers[3].not_valid = true;
  g.edges[2].not_valid = true;
  // Setting not_valid leaves the adjacency lists alone, so edge 2, the last one added to k-mer 0,
  // is taken out by hand.
  g.kmers[0].out_edges.pop_back();
  // K-mer lines put incoming edge ids before the first arrow and outgoing ones after the second.
  // KC and EC count 3 of the 4 k-mers and 2 of the 3 edges.
  EXPECT_EQ(dumpText(g),
            "PathGraph_K3_KC3_EC2_RS0_RE2{\n"
            "P0[0(-1) ACGT 1(-1)]R \n"
            "P1[1(-1) CGTA 2(-1)]R \n"
            "> V0(-1)[-1,-1] > 0\n"
            "0 > V1(-1)[-1,-1] > 1\n"
            "1 > V2(-1)[-1,-1] >\n"
            "}\n");
}

// The heads are 0 and 3. Each further edge adds its bases past the shared k = 3, as in ACGTAGT +
// TT. In the text R needs all edges on the reference, S a start at the unique source and E an end
// at the unique sink.
TEST(KmerPathGraph, EnumerationFollowsEveryChainFromEveryHead) {
  KmerPathGraph g;
  // source 0 -> 1 by reference and by a SNP bubble, 1 -> sink 2; a dangling
  // head 3 -> 1.
  build(g, 3, 4, {{0, 1, "ACGTAGT", true}, {0, 1, "ACGCAGT", false}, {1, 2, "AGTTT", true}, {3, 1, "CCAGT", false}},
        0, 2);
  for (int i : {0, 1, 2}) g.kmers[size_t(i)].is_ref = true;
  g.kmers[0].unique_source = true;
  g.kmers[2].unique_sink = true;
  std::vector<HaplotypeInfo> haps;
  g.enumerateHaplotypes(haps, false);
  ASSERT_EQ(haps.size(), 3u);
  EXPECT_EQ(haplotype_info_text(haps[0]), "bases=ACGTAGTTT,RSE,score=0*.00000001");
  EXPECT_EQ(haplotype_info_text(haps[1]), "bases=ACGCAGTTT,SE,score=0*.00000001");
  EXPECT_EQ(haplotype_info_text(haps[2]), "bases=CCAGTTT,E,score=0*.00000001");
}

}  // namespace
