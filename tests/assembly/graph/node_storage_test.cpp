// The graphs' arena-backed lists and inline lists, held against the
// standard containers on the same operations.
#include "assembly/graph/node_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using GRAPH::ArenaAllocator;
using GRAPH::ArenaList;
using GRAPH::InlineList;
using GRAPH::NodeArena;

template <class T, size_t N>
std::vector<T> contents(const InlineList<T, N>& l) {
  return std::vector<T>(l.begin(), l.end());
}

// Random pushes, pops and order-keeping removals across the inline/heap
// boundary both ways, with copies taken on the way.
template <class T, size_t N>
void followVectorThroughRandomEdits(unsigned seed) {
  std::mt19937 rng(seed);
  InlineList<T, N> list;
  std::vector<T> want;
  for (int step = 0; step < 2000; step++) {
    unsigned op = rng() % 10;
    if (op < 5 || want.empty()) {
      T v = T(rng() % 1000);
      list.push_back(v);
      want.push_back(v);
    } else if (op < 7) {
      size_t i = rng() % want.size();
      list.eraseAt(i);
      want.erase(want.begin() + long(i));
    } else if (op < 9) {
      list.pop_back();
      want.pop_back();
    } else {
      InlineList<T, N> copy(list);
      list.clear();
      ASSERT_TRUE(list.empty());
      list = copy;  // back from the copy
    }
    ASSERT_EQ(contents(list), want) << "step " << step;
    ASSERT_EQ(list.size(), want.size());
    if (!want.empty()) {
      ASSERT_EQ(list.front(), want.front());
      ASSERT_EQ(list.back(), want.back());
    }
  }
}

TEST(InlineList, FollowsVectorThroughRandomEdits) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    followVectorThroughRandomEdits<int, 2>(seed);
    followVectorThroughRandomEdits<size_t, 3>(seed);
  }
}

// The counts heap of an edge: std heap operations over the list's range.
TEST(InlineList, ServesAsAHeap) {
  InlineList<size_t, 3> heap;
  std::vector<size_t> want;
  std::mt19937 rng(9);
  for (int i = 0; i < 200; i++) {
    size_t v = rng() % 50;
    heap.push_back(v);
    std::push_heap(heap.begin(), heap.end(), std::greater<size_t>());
    want.push_back(v);
    std::push_heap(want.begin(), want.end(), std::greater<size_t>());
    if (heap.size() > 2) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<size_t>());
      heap.pop_back();
      std::pop_heap(want.begin(), want.end(), std::greater<size_t>());
      want.pop_back();
    }
    ASSERT_EQ(contents(heap), want) << i;
  }
}

TEST(InlineList, CopiesAreIndependent) {
  struct Case {
    const char* name;
    int n;
  } cases[] = {{"empty", 0}, {"inline", 2}, {"spilled", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InlineList<int> a;
    for (int i = 0; i < c.n; i++) a.push_back(i);
    InlineList<int> b(a);
    InlineList<int> d;
    d.push_back(-1);
    d = a;
    const InlineList<int>& same = a;
    a = same;  // self-assignment keeps the contents
    b.push_back(100);
    d.push_back(200);
    if (c.n) a[0] = 50;
    std::vector<int> base;
    for (int i = 0; i < c.n; i++) base.push_back(i);
    std::vector<int> wantA = base, wantB = base, wantD = base;
    if (c.n) wantA[0] = 50;
    wantB.push_back(100);
    wantD.push_back(200);
    EXPECT_EQ(contents(a), wantA);
    EXPECT_EQ(contents(b), wantB);
    EXPECT_EQ(contents(d), wantD);
  }
}

// Two lists of different node sizes share one arena, as a graph's vertex
// and edge lists do: each must keep its own elements through interleaved
// inserts and erasures, with erased nodes handed out again.
struct Big {
  long a[9];
  std::string text;
};

TEST(ArenaList, FollowsStdListThroughInterleavedEdits) {
  NodeArena arena;
  ArenaList<int> small{ArenaAllocator<int>(&arena)};
  ArenaList<Big> big{ArenaAllocator<Big>(&arena)};
  std::list<int> wantSmall;
  std::list<std::string> wantBig;
  std::mt19937 rng(11);
  for (int step = 0; step < 5000; step++) {
    unsigned op = rng() % 6;
    int v = int(rng() % 100000);
    if (op == 0 || op == 1) {
      small.push_back(v);
      wantSmall.push_back(v);
    } else if (op == 2) {
      std::string t = std::to_string(v) + std::string(v % 40, 'x');  // some beyond the inline string buffer
      big.push_back(Big{{v}, t});
      wantBig.push_back(t);
    } else if (op == 3 && !small.empty()) {
      size_t i = rng() % small.size();
      small.erase(std::next(small.begin(), long(i)));
      wantSmall.erase(std::next(wantSmall.begin(), long(i)));
    } else if (op == 4 && !big.empty()) {
      size_t i = rng() % big.size();
      big.erase(std::next(big.begin(), long(i)));
      wantBig.erase(std::next(wantBig.begin(), long(i)));
    } else if (op == 5 && !small.empty()) {
      small.pop_front();
      wantSmall.pop_front();
    }
  }
  ASSERT_EQ(std::vector<int>(small.begin(), small.end()), std::vector<int>(wantSmall.begin(), wantSmall.end()));
  std::vector<std::string> texts;
  for (const Big& b : big) texts.push_back(b.text);
  EXPECT_EQ(texts, std::vector<std::string>(wantBig.begin(), wantBig.end()));
}

TEST(ArenaList, ErasedNodeIsReused) {
  NodeArena arena;
  ArenaList<long> l{ArenaAllocator<long>(&arena)};
  for (long i = 0; i < 100; i++) l.push_back(i);
  auto it = std::next(l.begin(), 40);
  const long* freed = &*it;
  l.erase(it);
  l.push_back(1000);
  EXPECT_EQ(&l.back(), freed);
  EXPECT_EQ(l.size(), 100u);
}

TEST(ArenaList, NodesAreAlignedForTheirType) {
  NodeArena arena;
  struct alignas(16) Wide {
    long double v;
  };
  ArenaList<char> chars{ArenaAllocator<char>(&arena)};
  ArenaList<Wide> wide{ArenaAllocator<Wide>(&arena)};
  for (int i = 0; i < 300; i++) {
    chars.push_back(char(i));
    wide.push_back(Wide{static_cast<long double>(i)});
  }
  for (const Wide& w : wide) EXPECT_EQ(reinterpret_cast<uintptr_t>(&w) % alignof(Wide), 0u);
}

// More node sizes than the arena keeps classes for fall back to the heap,
// and still come back right.
TEST(NodeArena, SizesBeyondItsClassesUseTheHeap) {
  NodeArena arena;
  std::vector<std::pair<void*, size_t>> taken;
  for (int round = 0; round < 3; round++)
    for (size_t bytes : {8u, 24u, 40u, 56u, 72u, 88u}) {
      void* p = arena.take(bytes);
      std::memset(p, 0xab, bytes);
      taken.emplace_back(p, bytes);
    }
  for (size_t i = 0; i < taken.size(); i++)
    for (size_t j = i + 1; j < taken.size(); j++) ASSERT_NE(taken[i].first, taken[j].first);
  for (auto& [p, bytes] : taken) arena.give(p, bytes);
}

}  // namespace
