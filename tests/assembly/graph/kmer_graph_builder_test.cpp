// Threading the reference and the reads of a region into a k-mer graph.
#include "assembly/graph/kmer_graph_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <regex>
#include <set>

#include "assembly/graph/graph_test_util.h"
#include "assembly/graph/graph_util.h"

namespace {

using namespace graph_test;

const std::string kRef = "ACGTTGCAAGTCCATGGA";  // every 5-mer unique

int refEdgeWeightSum(SeqKmerGraph& g) {
  int s = 0;
  for (auto& e : g.edges()) s += e.data.isRef ? e.data.multiplicity : 0;
  return s;
}

TEST(KmerGraphBuilder, ReferenceAloneIsOneChain) {
  Region r;
  r.ref(kRef);
  KmerBuild b(r, 5);
  ASSERT_TRUE(b.graph);
  auto& g = *b.graph;
  EXPECT_EQ(g.num_vertices(), kRef.size() - 4);
  EXPECT_EQ(g.num_edges(), kRef.size() - 5);
  EXPECT_EQ(SeqKmerGraph::kmerText(*g.refSource), kRef.substr(0, 5));
  EXPECT_EQ(SeqKmerGraph::kmerText(*g.refSink), kRef.substr(kRef.size() - 5));
  EXPECT_EQ(g.refSourceKmerIndex, g.refSource->data.kmerIndex);
  EXPECT_EQ(g.refSinkKmerIndex, g.refSink->data.kmerIndex);
  for (auto& v : g.vertices()) {
    EXPECT_TRUE(v.data.isRef);
    EXPECT_EQ(v.data.tag, '+');  // unique k-mers are merge points
  }
}

TEST(KmerGraphBuilder, RepeatedReferenceKmer) {
  const std::string ref = "ACGTTACGTTGCA";  // ACGTT twice
  Region r;
  r.ref(ref);
  EXPECT_EQ(KmerBuild(r, 5).graph, nullptr);
  KmerBuild allowed(r, 5, {.allowNonUniqueRef = true});
  ASSERT_TRUE(allowed.graph);
  EXPECT_EQ(countKmerVertices(*allowed.graph, "ACGTT"), 2);
  EXPECT_EQ(allowed.graph->num_vertices(), ref.size() - 4);
  EXPECT_FALSE(GRAPH::KmerGraphUtil::hasCycle(*allowed.graph));
  // A repeat in a read alone does not stop the build.
  Region reads;
  reads.ref(kRef).read("GGATCGGATCGGA");
  EXPECT_NE(KmerBuild(reads, 5).graph, nullptr);
}

// A run of N repeats its k-mer in the reference, yet reads are cut at N and
// never meet it: only repeats a read could thread make the size unusable.
TEST(KmerGraphBuilder, ReferenceNRunIsNoRepeat) {
  struct Case {
    const char* ref;
    bool built;
  };
  const Case cases[] = {
      {"ACGTTGCANNNNNNNNNNGTCCATGGA", true},  // NNNNN several times
      {"ACGTTGCANNNNNNNNNNACGTTGCA", false},  // ACGTT twice besides the run
      {"ACGTTGNNNNNACGTTG", false},           // ACGTT twice, N between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    Region r;
    r.ref(c.ref);
    KmerBuild b(r, 5);
    ASSERT_EQ(b.graph != nullptr, c.built);
    if (!c.built) continue;
    // One vertex per reference position: the run is a plain chain.
    EXPECT_EQ(b.graph->num_vertices(), std::strlen(c.ref) - 4);
    EXPECT_EQ(countKmerVertices(*b.graph, "NNNNN"), 6);
    EXPECT_FALSE(GRAPH::KmerGraphUtil::hasCycle(*b.graph));
  }
  // A read beside the run still threads into the reference chain.
  std::string ref = "ACGTTGCANNNNNNNNNNGTCCATGGA", alt = ref;
  alt[6] = 'T';
  Region r;
  r.ref(ref).read(alt.substr(0, 8), 2);
  KmerBuild b(r, 5);
  ASSERT_TRUE(b.graph);
  EXPECT_NE(kmerVertex(*b.graph, "GTTGT"), nullptr);
}

TEST(KmerGraphBuilder, ReadEqualToReferenceOnlyAddsWeight) {
  Region r;
  r.ref(kRef).read(kRef, 3);
  KmerBuild b(r, 5);
  auto& g = *b.graph;
  EXPECT_EQ(g.num_vertices(), kRef.size() - 4);
  for (auto& e : g.edges()) {
    EXPECT_TRUE(e.data.isRef);
    EXPECT_EQ(e.data.multiplicity, 4);
  }
}

TEST(KmerGraphBuilder, SnpReadMakesABubble) {
  std::string alt = kRef;
  alt[9] = 'A';  // G -> A
  Region r;
  r.ref(kRef).read(alt, 2);
  KmerBuild b(r, 5);
  auto& g = *b.graph;
  // Five k-mers cover the SNP; the read leaves and rejoins the reference.
  EXPECT_EQ(g.num_vertices(), kRef.size() - 4 + 5);
  int nonRef = 0;
  for (auto& e : g.edges())
    if (!e.data.isRef) {
      nonRef++;
      EXPECT_EQ(e.data.multiplicity, 2);
    }
  EXPECT_EQ(nonRef, 6);
  // The read crosses 7 of the 13 reference edges; the 6 around the SNP it
  // bypasses.
  EXPECT_EQ(refEdgeWeightSum(g), 13 + 2 * 7);
}

TEST(KmerGraphBuilder, ReadsThatCannotThread) {
  struct Case {
    const char* name;
    std::string read;
    bool startAtExisting;
  } cases[] = {
      {"exactly k usable bases", "TTTTT", false},
      {"exactly k bases of the reference", kRef.substr(3, 5), false},
      {"no k-mer with a vertex", "GGGGGGGGGGGG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region alone, with;
    alone.ref(kRef);
    with.ref(kRef).read(c.read, 7);
    KmerBuild a(alone, 5, {.startAtExisting = c.startAtExisting});
    KmerBuild b(with, 5, {.startAtExisting = c.startAtExisting});
    EXPECT_EQ(dot(*b.graph), dot(*a.graph));
  }
}

TEST(KmerGraphBuilder, ReadStartingMidwayCountsBackwards) {
  // The read starts at reference k-mer 6. It would have crossed the k - 1
  // reference edges before it whose bases it holds: those get its weight
  // too, the two before them do not.
  Region r;
  r.ref(kRef).read(kRef.substr(6), 1);
  KmerBuild b(r, 5);
  auto& g = *b.graph;
  std::vector<int> weights;
  for (auto v = g.refSource; !v->out.empty(); v = v->out[0]->target) weights.push_back(v->out[0]->data.multiplicity);
  std::vector<int> expected(13, 2);
  expected[0] = expected[1] = 1;
  EXPECT_EQ(weights, expected);
}

TEST(KmerGraphBuilder, ReadMayStartAtTheSourceButNotMergeLater) {
  const std::string source = kRef.substr(0, 5);
  {
    // Its only unique k-mer among the first is the source's: it starts
    // there and branches off.
    Region r;
    r.ref(kRef).read(source + "AAAAAAA");
    KmerBuild b(r, 5);
    EXPECT_EQ(countKmerVertices(*b.graph, source), 1);
    EXPECT_NE(kmerEdge(*b.graph, source, "CGTTA"), nullptr);
  }
  {
    // Reaching the source's k-mer later in the chain makes a new vertex.
    Region r;
    r.ref(kRef).read("TTTTT" + kRef.substr(0, 8));
    KmerBuild b(r, 5);
    EXPECT_EQ(countKmerVertices(*b.graph, source), 2);
    EXPECT_TRUE(b.graph->refSource->in.empty());
    EXPECT_FALSE(GRAPH::KmerGraphUtil::hasCycle(*b.graph));
  }
}

TEST(KmerGraphBuilder, PerSampleHeapsKeepTheLargestSampleCount) {
  std::string alt = kRef;
  alt[9] = 'A';
  Region r;
  r.ref(kRef).read(alt, 1, "S1").read(alt, 1, "S1").read(alt, 1, "S2").read(kRef, 5, "S2");
  struct Case {
    int samples;
    int pruning;  // of the SNP branch's edges
  } cases[] = {{1, 2}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    KmerBuild b(r, 5, {.samples = c.samples});
    for (auto& e : b.graph->edges())
      if (!e.data.isRef) {
        EXPECT_EQ(e.data.multiplicity, 3);
        EXPECT_EQ(e.data.pruningMultiplicity(), c.pruning);
      }
  }
}

TEST(KmerGraphBuilder, ThreadingDumpsOnDebugFlag) {
  std::string alt = kRef;
  alt[9] = 'A';
  Region r;
  r.ref(kRef).read(alt);
  testing::internal::CaptureStderr();
  KmerBuild b(r, 5, {.debugFlags = 0x20});
  std::string err = testing::internal::GetCapturedStderr();
  const std::string name1 = "threading_5.0.S1.ref_0_18.dot\n", name2 = "threading_5.1.S1.read_0_18.dot\n";
  ASSERT_EQ(err.substr(0, name1.size()), name1);
  size_t second = err.find(name2);
  ASSERT_NE(second, std::string::npos);
  std::string afterRef = err.substr(name1.size(), second - name1.size());
  std::string afterRead = err.substr(second + name2.size());
  expectDotAccepts(afterRef);
  // Merge-point tags come only when the build ends, and the per-sample
  // counts (after the slash) when the sample's last sequence is threaded.
  auto untagged = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), '+'), t.end());
    return std::regex_replace(t, std::regex("/[0-9]+\""), "\"");
  };
  expectDotAccepts(afterRead);
  EXPECT_EQ(untagged(afterRead), untagged(dot(*b.graph)));
  EXPECT_NE(afterRead.find("[label=\"2/1\"]"), std::string::npos);
  EXPECT_NE(dot(*b.graph).find("[label=\"2/2\"]"), std::string::npos);
  // Dumps never dot an edge, whatever its weight.
  EXPECT_EQ(afterRef.find("dotted"), std::string::npos);
  Region refOnly;
  refOnly.ref(kRef);
  EXPECT_EQ(untagged(afterRef), untagged(dot(*KmerBuild(refOnly, 5).graph)));
  testing::internal::CaptureStderr();
  KmerBuild quiet(r, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(KmerGraphBuilder, KmerOccurrencesForThePathGraph) {
  std::string alt = kRef;
  alt[9] = 'A';
  Region r;
  r.ref(kRef).read(kRef.substr(3, 10)).read(alt);
  GRAPH::KMerFactory f;
  GRAPH::ReadSequenceKmerGraphBuilder b(f, r.list, 5, false, false, 0, 1, true);
  GRAPH::IdFactory ids;
  auto g = b.buildGraphForPathGraph(ids, 0);
  ASSERT_TRUE(g);
  // Reference k-mer 3 is path-graph k-mer 0; other sequences file their
  // occurrences one slot further on.
  std::vector<int> nodeOfKmer(size_t(f.size()), -1);
  nodeOfKmer[size_t(kmerVertex(*g, kRef.substr(3, 5))->data.kmerIndex)] = 0;
  std::deque<GRAPH::KmerThreadingInfo> infos(2);
  b.collectKmerOccurrences(nodeOfKmer.data(), infos, 1);
  ASSERT_EQ(infos[0].occurrences.size(), 1u);
  EXPECT_TRUE(infos[0].occurrences[0].sequence->sequenceForKmers->isRef);
  EXPECT_EQ(infos[0].occurrences[0].position, 3);
  ASSERT_EQ(infos[1].occurrences.size(), 2u);
  EXPECT_EQ(infos[1].occurrences[0].position, 0);
  EXPECT_EQ(infos[1].occurrences[1].position, 3);

  // Evidence against a set of k-mers: every read position whose k-mer is
  // not in it (the reference is never evidence).
  std::set<int> refIds;
  for (auto& v : g->vertices())
    if (v.data.isRef) refIds.insert(v.data.kmerIndex);
  GRAPH::KmerThreadingInfo info;
  b.getInvEvidence(refIds, info);
  EXPECT_EQ(info.value, 5);
  std::vector<int> positions;
  for (auto& o : info.occurrences) positions.push_back(o.position);
  EXPECT_EQ(positions, (std::vector<int>{5, 6, 7, 8, 9}));  // the SNP read's k-mers over position 9
}

// Per k-mer, the number of sequences that repeat it: a sequence counts
// once however often it repeats the k-mer, a k-mer met once in each of
// many sequences is no repeat, and the k-mers before a read's usable start
// count too.
TEST(KmerGraphBuilder, RepeatCountsPerSequence) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    int start;  // usable start of every read
    std::vector<std::pair<std::string, int>> counts;
  } cases[] = {
      {"three times in one read", {"AACCAACCAACC"}, 0, {{"AACC", 1}, {"CCAA", 1}, {"ACCA", 1}, {"CAAC", 1}}},
      {"once in each of two reads", {"AACCGT", "TTAACCG"}, 0, {{"AACC", 0}, {"ACCG", 0}}},
      {"repeated in two reads", {"AACCAACC", "GAACCAACCT"}, 0, {{"AACC", 2}, {"ACCA", 0}, {"CAAC", 0}}},
      {"before the usable start", {"AACCTAACCG"}, 5, {{"AACC", 1}, {"ACCG", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r;
    r.ref("GTGTCATGCATTGTAG");
    for (const std::string& read : c.reads) {
      r.read(read);
      r.list.sequences.back().start = c.start;
    }
    GRAPH::KMerFactory f;
    GRAPH::ReadSequenceKmerGraphBuilder b(f, r.list, 4, false, false, 0, 1, true);
    GRAPH::IdFactory ids;
    ASSERT_TRUE(b.buildGraph(ids, 0));
    for (const auto& [kmer, want] : c.counts) {
      SCOPED_TRACE(kmer);
      int id = f.intern(kmer.c_str(), 4, GRAPH::KMerFactory::hashOf(kmer.c_str(), 4));
      ASSERT_LT(size_t(id), b.nonUniqueCountsView().size());
      EXPECT_EQ(b.nonUniqueCountsView()[size_t(id)], want);
    }
  }
}

TEST(KmerGraphBuilder, TextForm) {
  GRAPH::KMerFactory f;
  Region r;
  r.ref(kRef);
  GRAPH::ReadSequenceKmerGraphBuilder b(f, r.list, 25, false, false, 0, 1, false);
  EXPECT_EQ(b.toString(), "ReadThreadingAssembler{kmerSize=25}");
}

}  // namespace
