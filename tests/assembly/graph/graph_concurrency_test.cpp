// Graph building, cleaning and simplification on many pool threads at once:
// each task has its own factory, ids and graphs, and must get what a lone
// thread gets, every time.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "assembly/graph/dangling_chain_merger.h"
#include "assembly/graph/graph_test_util.h"
#include "assembly/graph/graph_util.h"
#include "assembly/graph/seq_graph_util.h"
#include "support/test_pool.h"

namespace {

using namespace graph_test;

// One region: a reference, reads with a SNP, an insertion and errors, all
// graph stages; the dot text of every stage.
std::string regionGraphs(unsigned seed) {
  std::mt19937 rng(seed);
  std::string ref;
  for (int i = 0; i < 200; i++) ref += "ACGT"[rng() % 4];
  std::string alt = ref;
  alt[100] = alt[100] == 'A' ? 'G' : 'A';
  alt.insert(140, "TTG");
  Region r;
  r.ref(ref);
  for (int i = 0; i < 40; i++) {
    const std::string& src = i % 2 ? alt : ref;
    int start = int(rng() % (src.size() - 60));
    std::string read = src.substr(size_t(start), 60);
    if (rng() % 4 == 0) read[rng() % read.size()] = "ACGT"[rng() % 4];
    r.read(read);
  }
  std::string text;
  for (int k : {10, 25}) {
    KmerBuild b(r, k);
    if (!b.graph) continue;
    GRAPH::KmerGraphUtil::pruneLowWeightChains(*b.graph, 2);
    GRAPH::SeqKmerGraphDanglingChainMerger m(-1, b.factory, *b.graph);
    m.recoverDanglingTails(2, 4);
    m.recoverDanglingHeads(2, 4);
    text += dot(*b.graph);
    GRAPH::IdFactory ids;
    std::unique_ptr<SeqStringGraph> s(GRAPH::toSeqStringGraph(*b.graph, ids));
    GRAPH::StringGraphUtil::removePathsNotConnectedToRef(*s);
    GRAPH::SeqStringGraphUtil::simplifyGraph(false, *s, "", 2147483647);
    text += dot(*s);
  }
  return text;
}

TEST(AssemblyGraphConcurrency, SameInputSameDotText) {
  constexpr int kTasks = 32;
  std::vector<std::string> alone(kTasks), together(kTasks);
  for (int i = 0; i < kTasks; i++) alone[size_t(i)] = regionGraphs(unsigned(i % 4));
  {
    TestPool pool(8);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; i++) {
      thread_coop::task_type t([&together, i] { together[size_t(i)] = regionGraphs(unsigned(i % 4)); });
      done.push_back(t.get_future());
      pool.pool.enqueue(std::move(t));
    }
    for (auto& f : done) f.get();
  }
  for (int i = 0; i < kTasks; i++) EXPECT_EQ(together[size_t(i)], alone[size_t(i)]) << i;
  EXPECT_NE(alone[0], alone[1]);
  EXPECT_NE(alone[0].find("digraph"), std::string::npos);
}

}  // namespace
