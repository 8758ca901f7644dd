#pragma once
// The type 2 contig index of the linear index file: consecutive records
// grouped into intervals of at most 600, kept in an AVL interval tree so that
// a query finds every interval overlapping a window.
#include <boost/intrusive/avl_set.hpp>
#include <cstdint>

#include "index/linear_index.h"

// Named apart from the run-wide Interval (contig, start, end): this one is a
// node of the index tree.
namespace interval_tree {

struct Interval : public boost::intrusive::avl_set_base_hook<
                      boost::intrusive::link_mode<boost::intrusive::safe_link>> {
  uint32_t start = 0;     // start of the interval's first record
  uint32_t end = 0;       // largest end of the interval's records
  uint32_t maxEnd = 0;    // largest end in the node's subtree
  int32_t count = 0;      // records, while the interval is being filled
  int64_t startOffset = 0;
  int64_t endOffset = 0;  // data file stretch [startOffset, endOffset)

  bool operator<(const Interval& o) const;
};

}  // namespace interval_tree

// Owns its nodes, ordered by (start, end, startOffset, endOffset); equal
// intervals are kept, a new one after the ones equal to it.
class IntervalTree : public boost::intrusive::avl_multiset<interval_tree::Interval> {
 public:
  IntervalTree() = default;
  IntervalTree(const IntervalTree&) = delete;
  IntervalTree& operator=(const IntervalTree&) = delete;
  virtual ~IntervalTree();
  void insertCopy(const interval_tree::Interval& v) { insert(*new interval_tree::Interval(v)); }
  // Recomputes every node's maxEnd, bottom-up; needed after any change
  // before a query.
  void updateMaxEnd();
  // Appends the stretches of the intervals overlapping [start, end).
  void collect(Locus start, Locus end, std::vector<IndexChunk>& out) const;
};

class IntervalTreeChrIndex : public ChrIndex {
 public:
  static constexpr int32_t kRecordsPerInterval = 600;

  explicit IntervalTreeChrIndex(const char* name) : ChrIndex(name) {}

  bool query(Locus start, Locus end, std::vector<IndexChunk>& chunks) const override;
  void begin(int64_t offset) override;
  void finish() override;
  void add(uint32_t s, uint32_t e, off_t offset) override;
  void add(const ContigIndex& other, const BlockMap& map) override;
  void trimFront(int n, int64_t offset) override;
  void trimBack(int64_t offset) override;
  int64_t lastWindowOffset() const override;
  void optimize(double) override {}
  bool read(IndexDecoder& in) override;
  void write(IndexEncoder& out) const override;

  IntervalTree tree;
  interval_tree::Interval pending;  // the interval being filled by add
};
