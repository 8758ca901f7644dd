// Rejoining dangling tails and heads of a k-mer graph to the reference.
#include "assembly/graph/dangling_chain_merger.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "assembly/graph/graph_test_util.h"

namespace {

using namespace graph_test;
using GRAPH::SeqKmerGraphDanglingChainMerger;

// The standard fixes what mt19937 yields for a seed, and the plain modulo avoids library-dependent
// distributions, so a seed gives the same bases everywhere.
std::string randomBases(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < n; i++) s += "ACGT"[rng() % 4];
  return s;
}

const std::string kRef = randomBases(11, 60);  // every 10-mer unique

// Each listed base is sure to change: A becomes C, anything else becomes A. Positions count from 0
// and must lie inside the string.
std::string withSnps(std::string s, const std::vector<int>& positions) {
  for (int p : positions) s[size_t(p)] = s[size_t(p)] == 'A' ? 'C' : 'A';
  return s;
}

// Every path from the reference source to the reference sink, spelled.
std::vector<std::string> sourceToSinkPaths(SeqKmerGraph& g) {
  std::vector<std::string> out;
  std::function<void(SeqKmerGraph::Vertex, std::string, int)> walk = [&](SeqKmerGraph::Vertex v, std::string s,
                                                                         int depth) {
    // Ends the recursion if the graph has a cycle. The reference path itself needs just 50 steps,
    // since 60 bases hold 51 k-mers.
    if (depth > 200) return;
    if (v == g.refSink) out.push_back(s);
    for (auto e : v->out) walk(e->target, s + SeqKmerGraph::lastBase(*e->target), depth + 1);
  };
  walk(g.refSource, SeqKmerGraph::kmerText(*g.refSource), 0);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The SNP at base 15 lies in the read k-mers starting at 6 to 11, so these six leave the reference
// after k-mer 5 and stop short of the sink. The join runs from read k-mer 6 to reference k-mer 7,
// which adds base 16.
TEST(DanglingChains, OneSnpTailIsRejoinedByOneEdge) {
  const std::string read = withSnps(kRef.substr(0, 21), {15});
  Region r;
  r.ref(kRef).read(read, 2);
  KmerBuild b(r, 10);
  auto& g = *b.graph;
  ASSERT_EQ(sourceToSinkPaths(g), std::vector<std::string>{kRef});
  size_t edges = g.num_edges();
  SeqKmerGraphDanglingChainMerger m(-1, b.factory, g);
  m.recoverDanglingTails(2, 4);
  ASSERT_EQ(g.num_edges(), edges + 1);
  auto& added = g.edges().back();
  EXPECT_EQ(SeqKmerGraph::kmerText(*added.source), read.substr(6, 10));  // ends with the SNP base
  EXPECT_EQ(SeqKmerGraph::kmerText(*added.target), kRef.substr(7, 10));  // ends just after the SNP
  EXPECT_FALSE(added.data.isRef);
  EXPECT_EQ(added.data.multiplicity, 1);
  EXPECT_EQ(added.data.pruningMultiplicity(), 1);
  std::string alt = withSnps(kRef, {15});
  EXPECT_EQ(sourceToSinkPaths(g), sorted({kRef, alt}));

  // Again: the edge exists, and keeps the count it has.
  added.data.multiplicity = 7;
  // The 7 set above differs from the 1 that the join gave, so a second run that reset or raised
  // the count would show.
  m.recoverDanglingTails(2, 4);
  EXPECT_EQ(g.num_edges(), edges + 1);
  EXPECT_EQ(added.data.multiplicity, 7);
}

// The first two cases take the read that is joined in the test above and change one setting each:
// a count of 1 under prune factor 2, or a minimum of 7 against six k-mers off the reference.
TEST(DanglingChains, TailsLeftAlone) {
  struct Case {
    const char* name;
    std::string read;
    int count, pruneFactor, minLength;
  } cases[] = {
      {"all edges below the prune factor", withSnps(kRef.substr(0, 21), {15}), 1, 2, 4},
      {"shorter than the minimum length", withSnps(kRef.substr(0, 21), {15}), 2, 2, 7},
      {"ends in an insertion", kRef.substr(0, 18) + "TTTTTTTT", 2, 2, 4},
      {"four or more cigar elements", kRef.substr(0, 16) + "GGGGGGG" + kRef.substr(16, 3) + "CCCCCCC" + kRef.substr(19, 4),
       2, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r;
    r.ref(kRef).read(c.read, c.count);
    KmerBuild b(r, 10);
    std::string before = dot(*b.graph);
    SeqKmerGraphDanglingChainMerger m(-1, b.factory, *b.graph);
    m.recoverDanglingTails(c.pruneFactor, c.minLength);
    EXPECT_EQ(dot(*b.graph), before);
  }
}

// A SNP at read base 9 is the last base of the head's first k-mer, so the reference k-mer before
// it can lead straight in. At read base 2 the SNP lies inside that k-mer, the reference k-mer
// before it no longer overlaps it by nine bases, and new vertices must bridge the gap.
TEST(DanglingChains, HeadsAreJoined) {
  struct Case {
    const char* name;
    int readStart;
    std::vector<int> snps;  // read positions
    size_t newVertices;
  } cases[] = {
      {"mismatch inside the head: direct edge", 20, {9}, 0},
      {"mismatch beyond the head: extended from the reference first", 20, {2}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string read = withSnps(kRef.substr(size_t(c.readStart), 30), c.snps);
    Region r;
    r.ref(kRef).read(read, 2);
    KmerBuild b(r, 10);
    auto& g = *b.graph;
    ASSERT_EQ(sourceToSinkPaths(g), std::vector<std::string>{kRef});
    size_t vertices = g.num_vertices();
    SeqKmerGraphDanglingChainMerger m(-1, b.factory, g);
    m.recoverDanglingHeads(0, 3);
    std::string alt = kRef;
    for (int p : c.snps) alt[size_t(c.readStart + p)] = read[size_t(p)];
    EXPECT_EQ(sourceToSinkPaths(g), sorted({kRef, alt}));
    EXPECT_EQ(g.num_vertices(), vertices + c.newVertices);
    expectDotAccepts(dot(g));
  }
}

// A SNP at read base 3 takes the k-mers starting at 0 to 3 off the reference, so a minimum of 3
// admits this head of four and 6 refuses it. A mismatch limit of -1 still refuses two mismatches
// here, while an explicit 2 accepts them.
TEST(DanglingChains, HeadsLeftAlone) {
  struct Case {
    const char* name;
    std::vector<int> snps;
    int maxMismatches, minLength;
    bool joined;
  } cases[] = {
      {"one mismatch in a short match", {3}, -1, 3, true},
      {"two mismatches in a short match", {1, 3}, -1, 3, false},
      {"two mismatches allowed when set", {1, 3}, 2, 3, true},
      {"shorter than the minimum length", {3}, -1, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string read = withSnps(kRef.substr(20, 30), c.snps);
    Region r;
    r.ref(kRef).read(read, 2);
    KmerBuild b(r, 10);
    SeqKmerGraphDanglingChainMerger m(c.maxMismatches, b.factory, *b.graph);
    m.recoverDanglingHeads(0, c.minLength);
    EXPECT_EQ(sourceToSinkPaths(*b.graph).size(), c.joined ? 2u : 1u);
  }
}

}  // namespace

namespace {

// TTT has no in-edge and so starts the head; from there the path runs ACA, CAC, AGA and back to
// ACA. Neighbouring k-mers need not overlap, as the links alone matter here.
TEST(DanglingChains, HeadLeadingIntoALoopEnds) {
  // A head whose single out-edges run round a loop never reaches the
  // reference: the walk must give up, not go round for ever.
  KmerGraph k(3, {"AAA", "CCC", "GGG", "TTT", "ACA", "CAC", "AGA"},
              {{"AAA", "CCC", 1, true}, {"CCC", "GGG", 1, true}, {"TTT", "ACA", 2, false}, {"ACA", "CAC", 2, false},
               {"CAC", "AGA", 2, false}, {"AGA", "ACA", 2, false}});
  k.g.refSource = k.at("AAA");
  k.g.refSink = k.at("GGG");
  std::string before = dot(k.g);
  SeqKmerGraphDanglingChainMerger m(-1, k.factory, k.g);
  m.recoverDanglingHeads(0, 1);
  EXPECT_EQ(dot(k.g), before);
}

}  // namespace
