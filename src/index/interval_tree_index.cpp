/*
 * Groups a contig's records, as they arrive in start order, into intervals of up to 600 and
 * answers window queries from a tree of those intervals. add fills the pending interval and copies
 * it into the tree when it is full; finish moves the remainder and then computes the subtree
 * maxima by which a query skips branches. Appending, trimming and reading end with the same
 * computation, so queries belong after finish, not between calls of add. write and read convert
 * between the tree and its record in the index file.
 */
#include "index/interval_tree_index.h"

#include <algorithm>
#include <climits>
#include <typeinfo>

bool interval_tree::Interval::operator<(const interval_tree::Interval& o) const {
  if (start != o.start) return start < o.start;
  if (end != o.end) return end < o.end;
  if (startOffset != o.startOffset) return startOffset < o.startOffset;
  return endOffset < o.endOffset;
}

namespace {
using NodeTraits = IntervalTree::node_traits;
using NodePtr = NodeTraits::node_ptr;
using ConstNodePtr = NodeTraits::const_node_ptr;

const interval_tree::Interval& valueOf(ConstNodePtr n) { return *IntervalTree::value_traits::to_value_ptr(n); }
interval_tree::Interval& valueOf(NodePtr n) { return *IntervalTree::value_traits::to_value_ptr(n); }

// Children are settled before their parent. A missing child yields 0, which cannot raise an
// unsigned maximum.
uint32_t fixMaxEnd(NodePtr n) {
  if (!n) return 0;
  interval_tree::Interval& v = valueOf(n);
  v.maxEnd = std::max({v.end, fixMaxEnd(NodeTraits::get_left(n)), fixMaxEnd(NodeTraits::get_right(n))});
  return v.maxEnd;
}

// Recurses to the left and loops to the right, so stretches come out in tree order. For the window
// [500, 600), a node [300, 450) with maxEnd 700 is not reported itself, but both its subtrees are
// still searched, since one of them holds the end 700.
void visit(ConstNodePtr n, Locus start, Locus end, std::vector<IndexChunk>& out) {
  while (n) {
    const interval_tree::Interval& v = valueOf(n);
    // Nothing in this subtree reaches the window.
    if (!(start < v.maxEnd)) return;
    visit(NodeTraits::get_left(n), start, end, out);
    // Every node from here on to the right starts at or after the window's end.
    if (v.start >= end) return;
    if (start < v.end) out.push_back(IndexChunk{v.startOffset, v.endOffset});
    n = NodeTraits::get_right(n);
  }
}
}  // namespace

IntervalTree::~IntervalTree() { clear_and_dispose([](interval_tree::Interval* v) { delete v; }); }

void IntervalTree::updateMaxEnd() {
  if (!empty()) fixMaxEnd(root().pointed_node());
}

void IntervalTree::collect(Locus start, Locus end, std::vector<IndexChunk>& out) const {
  if (!empty()) visit(root().pointed_node(), start, end, out);
}

void IntervalTreeChrIndex::begin(int64_t offset) {
  startOffset = endOffset = offset;
  pending.startOffset = pending.endOffset = offset;
  pending.count = 0;
}

void IntervalTreeChrIndex::add(uint32_t s, uint32_t e, off_t offset) {
  // pending.start is taken from the first record alone, so it is the smallest start of the group
  // only while starts never decrease. Equal starts are accepted.
  QM_INDEX_CHECK(s >= pos);
  ++count;
  if (pending.count == 0) {
    pending.start = s;
    pending.end = e;
    pending.endOffset = offset;
    pending.count = 1;
  } else {
    // The largest end, not the last record's: a long record early in the
    // interval must still be found by windows past the later records.
    pending.end = std::max(pending.end, e);
    pending.endOffset = offset;
    if (++pending.count == kRecordsPerInterval) {
      tree.insertCopy(pending);
      pending.count = 0;
      // The next interval begins where this one ended, so consecutive intervals leave no gap in
      // the data.
      pending.startOffset = pending.endOffset;
    }
  }
  endOffset = offset;
  pos = s;
}

void IntervalTreeChrIndex::finish() {
  if (pending.count > 0) {
    tree.insertCopy(pending);
    pending.count = 0;
    pending.startOffset = pending.endOffset;
  }
  // The copies that add inserts carry maxEnd 0, at which visit would turn back.
  tree.updateMaxEnd();
}

bool IntervalTreeChrIndex::query(Locus start, Locus end, std::vector<IndexChunk>& chunks) const {
  if (tree.empty()) return false;
  size_t before = chunks.size();
  tree.collect(start, end, chunks);
  if (chunks.size() == before) return false;
  // Shift 0 compares exact offsets: [0, 100) and [100, 250) become [0, 250). Chunks the caller
  // already had in the vector are sorted and merged along with the new ones.
  GenomeIndex::mergeChunks(chunks, 0);
  return true;
}

void IntervalTreeChrIndex::add(const ContigIndex& other, const BlockMap& map) {
  const IntervalTreeChrIndex& ci = dynamic_cast<const IntervalTreeChrIndex&>(other);
  if (ci.count <= 0) return;
  // Built before endOffset moves, because with an empty map the shift is endOffset -
  // ci.startOffset: 5000 - 200 = 4800 sends [200, 900) to [5000, 5700). Only the other index's
  // tree is copied, so its finish must have run.
  OffsetTranslator tr = translator(ci, map);
  count += ci.count;
  for (const interval_tree::Interval& v : ci.tree) {
    // Copying a linked node is allowed: the Boost hook of the copy starts out unlinked.
    interval_tree::Interval copy(v);
    copy.startOffset = tr(v.startOffset);
    copy.endOffset = tr(v.endOffset);
    tree.insertCopy(copy);
  }
  endOffset = tr(ci.endOffset);
  tree.updateMaxEnd();
}

void IntervalTreeChrIndex::trimFront(int n, int64_t offset) {
  dropFront(n, offset);
  // With offset 500, [0, 400) is deleted, [400, 900) becomes [500, 900), and the loop stops at the
  // interval that begins at 900. The genome range of a cut interval stays as it was, so it may be
  // wider than its remaining records.
  for (auto it = tree.begin(); it != tree.end() && it->startOffset < offset;) {
    if (offset < it->endOffset) {
      // The key changes, but raising startOffset of the first intervals keeps
      // the order: the later ones begin at or after their ends.
      it->startOffset = offset;
      ++it;
    } else {
      it = tree.erase_and_dispose(it, [](interval_tree::Interval* v) { delete v; });
    }
  }
  startOffset = offset;
  tree.updateMaxEnd();
}

void IntervalTreeChrIndex::trimBack(int64_t offset) {
  for (auto it = tree.begin(); it != tree.end();) {
    // An interval that begins exactly at the offset would be left empty, so it goes too.
    if (it->startOffset >= offset) {
      it = tree.erase_and_dispose(it, [](interval_tree::Interval* v) { delete v; });
      continue;
    }
    // Only the last intervals change, keeping their places in the order.
    it->endOffset = std::min(it->endOffset, offset);
    ++it;
  }
  endOffset = offset;
  tree.updateMaxEnd();
}

int64_t IntervalTreeChrIndex::lastWindowOffset() const {
  // The result for an empty tree.
  int64_t at = startOffset;
  for (const interval_tree::Interval& v : tree) at = std::max(at, v.startOffset);
  return at;
}

void IntervalTreeChrIndex::write(IndexEncoder& out) const {
  out.str(name);
  out.i32(static_cast<int32_t>(tree.size()));
  for (const interval_tree::Interval& v : tree) {
    // The file holds 1-based inclusive positions, so only the start shifts: [99, 200) is written
    // as 100 and 200. maxEnd is not stored; read computes it again.
    out.u32(v.start + 1);
    out.u32(v.end);
    out.i64(v.startOffset);
    out.i32(static_cast<int32_t>(v.endOffset - v.startOffset));
  }
}

bool IntervalTreeChrIndex::read(IndexDecoder& in) {
  int32_t n;
  if (!in.str(name) || !in.i32(n) || n < 0) return false;
  startOffset = INT64_MAX;
  endOffset = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t start1, end;
    int64_t offset;
    int32_t size;
    if (!in.u32(start1) || !in.u32(end) || !in.i64(offset) || !in.i32(size)) return false;
    interval_tree::Interval v;
    v.start = start1 - 1;
    v.end = end;
    v.startOffset = offset;
    v.endOffset = offset + size;
    tree.insertCopy(v);
    startOffset = std::min(startOffset, v.startOffset);
    endOffset = std::max(endOffset, v.endOffset);
  }
  tree.updateMaxEnd();
  // Three full intervals give a count of 3 here, not 1800.
  count = n;
  return true;
}
