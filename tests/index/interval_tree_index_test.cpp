// The interval-tree contig index of the linear index file.
#include "index/interval_tree_index.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::vector<interval_tree::Interval> intervals(const IntervalTreeChrIndex& ci) {
  return std::vector<interval_tree::Interval>(ci.tree.begin(), ci.tree.end());
}

// Writes and reads back, as a reader of the saved file sees it.
std::unique_ptr<IntervalTreeChrIndex> roundTrip(const IntervalTreeChrIndex& ci) {
  IndexEncoder enc;
  ci.write(enc);
  auto back = std::make_unique<IntervalTreeChrIndex>("");
  IndexDecoder dec(enc.bytes().data(), enc.bytes().size());
  EXPECT_TRUE(back->read(dec));
  return back;
}

TEST(IntervalTreeChrIndex, RecordsGroupIntoIntervalsOf600) {
  std::pair<int, std::vector<int>> cases[] = {{1500, {600, 600, 300}}, {1200, {600, 600}}, {0, {}}, {1, {1}}};
  for (const auto& [n, sizes] : cases) {
    SCOPED_TRACE(n);
    IntervalTreeChrIndex ci("c");
    ci.begin(0);
    for (int i = 0; i < n; ++i) ci.add(i * 10, i * 10 + 5, (i + 1) * 100);
    ci.finish();
    std::vector<interval_tree::Interval> v = intervals(ci);
    ASSERT_EQ(v.size(), sizes.size());
    int64_t first = 0;
    for (size_t k = 0; k < v.size(); ++k) {
      // Each interval holds exactly its records' stretch of the file.
      EXPECT_EQ(v[k].startOffset, first * 100);
      first += sizes[k];
      EXPECT_EQ(v[k].endOffset, first * 100);
    }
    EXPECT_EQ(ci.count, n);
  }
}

// An interval whose first record is a long deletion keeps the deletion's end,
// so a window past the later records still finds it, also after saving.
TEST(IntervalTreeChrIndex, IntervalKeepsTheLargestEnd) {
  IntervalTreeChrIndex ci("c");
  ci.begin(0);
  ci.add(100, 5000, 10);   // long deletion
  ci.add(200, 201, 20);
  ci.add(2999, 3000, 30);  // last record ends at 3000
  ci.finish();
  ASSERT_EQ(intervals(ci).size(), 1u);
  EXPECT_EQ(intervals(ci)[0].end, 5000u);
  std::unique_ptr<IntervalTreeChrIndex> back = roundTrip(ci);
  for (const IntervalTreeChrIndex* idx : {&ci, back.get()}) {
    std::vector<IndexChunk> chunks;
    ASSERT_TRUE(idx->query(4000, 4100, chunks));
    EXPECT_EQ(chunks, (std::vector<IndexChunk>{{0, 30}}));
    chunks.clear();
    EXPECT_FALSE(idx->query(5000, 6000, chunks));
  }
}

TEST(IntervalTreeChrIndex, QueryMergesTouchingStretches) {
  IntervalTreeChrIndex ci("c");
  interval_tree::Interval a, b, far;
  a.start = 0, a.end = 150, a.startOffset = 0, a.endOffset = 40;
  b.start = 150, b.end = 300, b.startOffset = 40, b.endOffset = 90;
  far.start = 1000, far.end = 1100, far.startOffset = 90, far.endOffset = 120;
  for (const interval_tree::Interval& v : {far, a, b}) ci.tree.insertCopy(v);
  ci.tree.updateMaxEnd();
  struct Case {
    Locus s, e;
    std::vector<IndexChunk> want;
  } cases[] = {
      {100, 200, {{0, 90}}},
      {160, 170, {{40, 90}}},
      {0, 2000, {{0, 120}}},
      {300, 1000, {}},
      {1099, 1100, {{90, 120}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    std::vector<IndexChunk> chunks;
    EXPECT_EQ(ci.query(c.s, c.e, chunks), !c.want.empty());
    EXPECT_EQ(chunks, c.want);
  }
}

TEST(IntervalTreeChrIndex, FileRecordStoresOneBasedStart) {
  IntervalTreeChrIndex ci("chrM");
  ci.begin(7);
  ci.add(0, 10, 50);
  ci.finish();
  IndexEncoder enc;
  ci.write(enc);
  const std::string& b = enc.bytes();
  ASSERT_EQ(b.size(), 5u + 4 + 20);
  uint32_t start1;
  memcpy(&start1, b.data() + 9, 4);
  EXPECT_EQ(start1, 1u);
  std::unique_ptr<IntervalTreeChrIndex> back = roundTrip(ci);
  EXPECT_EQ(back->name, "chrM");
  EXPECT_EQ(intervals(*back)[0].start, 0u);
  EXPECT_EQ(back->startOffset, 7);
  EXPECT_EQ(back->endOffset, 50);
  EXPECT_EQ(back->count, 1);  // a loaded index counts intervals
}

TEST(IntervalTreeChrIndex, AppendAndTrim) {
  IntervalTreeChrIndex piece("c");
  piece.begin(0);
  for (int i = 0; i < 700; ++i) piece.add(i, i + 1, (i + 1) * 10);
  piece.finish();
  IntervalTreeChrIndex whole("c");
  whole.begin(500);
  whole.add(*static_cast<const GenomeIndex::ContigIndex*>(&piece), BlockMap{{0, 500}});
  std::vector<interval_tree::Interval> v = intervals(whole);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].startOffset, 500);
  EXPECT_EQ(v[1].endOffset, 7500);
  EXPECT_EQ(whole.endOffset, 7500);
  EXPECT_EQ(whole.count, 700);
  // Inside the first stretch: it is clipped.
  whole.trimFront(3, 530);
  v = intervals(whole);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].startOffset, 530);
  // Past it: it goes.
  whole.trimFront(600, 6600);
  v = intervals(whole);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].startOffset, 6600);
  EXPECT_EQ(whole.count, 97);
  // Cut before the end: the last stretch ends there; a stretch wholly past
  // the cut goes.
  EXPECT_EQ(whole.lastWindowOffset(), 6600);
  whole.trimBack(7000);
  v = intervals(whole);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].endOffset, 7000);
  EXPECT_EQ(whole.endOffset, 7000);
  whole.trimBack(6600);
  EXPECT_TRUE(intervals(whole).empty());
  LinearChrIndex other("c", 8000);
  EXPECT_THROW(whole.add(other, BlockMap()), std::bad_cast);
}

}  // namespace
