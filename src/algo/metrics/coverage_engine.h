#pragma once
// The per-thread counting of CoverageMetrics: per shard, the depth of every
// read group at every position (and its base counts when they are printed),
// written as per-locus lines into a part file (the run's first shard: into
// the per-locus file itself) and gathered into the shard's histograms.
#include <cstdio>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "algo/metrics/coverage_metrics.h"
#include "reads/read.h"

class CoverageMetrics::Result : public Algo::Result {
 public:
  std::string partFile;  // empty when no per-locus lines are written
  CoverageStats stats;
};

class CoverageMetrics::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, CoverageMetrics& algo);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  // One read's walk over the step: its aligned and deletion blocks, with
  // the current block narrowed from `from` on.
  struct Walk {
    Read* read = nullptr;
    Read::BlockIter it{};
    bool has = false;
    Locus from = 0;
    uint32_t q = 0;  // query offset at `from`
    bool start(Read* r, Locus begin, Locus limit);
    bool next();
    void skipTo(Locus z);
  };

  bool passesMapQual(const Read& r) const;
  template <class Reads>
  void countReads(const Reads& reads, Locus begin, Locus limit);
  void countMatePairs(const std::list<Read*>& pairs, Locus begin, Locus limit);
  // Counts [from, to) of the walk's current block into its read group.
  void countBlock(const Walk& w, Locus from, Locus to);
  void countBlockBases(const Walk& w, Locus from, Locus to);
  void countOverlap(const Walk& a, const Walk& b, Locus from, Locus to);
  // The depth differences of read group rg (depths once the step is counted).
  int32_t* depthRow(size_t rg) { return depth_.data() + rg * stride_; }
  // Turns the counts of the step into depths per read group, per group of
  // every partition and in all.
  void gatherDepths(size_t width);
  // The depths of the groups of every partition of more groups than one;
  // `differences`: the rows hold depth differences, to be summed.
  void sumGroupDepths(size_t width, bool differences);
  // The depths of partition pi's groups, group k from k * width on.
  const int32_t* groupDepths(size_t pi) const {
    if (owner_.keys_.size() == 1) return depth_.data();
    return owner_.partitions()[pi].groups.size() == 1 ? totalDepth_.data() : groupDepth_[pi].data();
  }
  // The step's first `width` positions: lines and histograms.
  void emitPositions(size_t width);
  void bindHistograms();
  // The histograms of the positions of runs_, group by group.
  void addHistograms(size_t width);
  // Whether partition p's rank histograms are left uncounted, to be copied
  // from its group histograms when the shard is done: the one rank of a
  // single group is that group's depth.
  static bool ranksCopyHistogram(const Partition& p) { return p.groups.size() == 1; }
  void sumGroupBases(size_t i);
  // The lines of the positions of runs_.
  void writeLines();
  // The fields of the line of step position i, from its first tab to its
  // newline; a partition of one group prints the total as its depth and
  // its mean.
  char* writeFields(char* o, size_t i, int64_t total);
  // Fills tails_ when the fields of a line follow from its total alone:
  // every partition of one group and no base counts.
  void bindTails();
  void flushLines(bool all);

  // Short texts are copied as whole words of this size: every text buffer
  // holds that many bytes, and a line's room reaches that far past its end.
  static constexpr size_t kCopyRoom = 32;
  // Lines the line buffer is made room for at once.
  static constexpr size_t kLineBatch = 256;

  CoverageMetrics& owner_;
  Locus begin_ = 0;  // first position of the step
  bool baseCounts_ = false;  // the lines print base counts: count base by base
  size_t stride_ = 0;  // positions of one read group's row in depth_: the step and one past it
  std::vector<int32_t> depth_;  // per read group, per step position
  std::vector<std::vector<SiteCounts>> sites_;  // per read group, per step position (base counts only)
  std::vector<std::vector<int32_t>> groupDepth_;  // per partition, per group, per step position (of more read groups than one)
  std::vector<int64_t> total_;  // per step position
  std::vector<int32_t> totalDepth_;  // total_ as a partition's one group's depths (of more read groups than one)
  std::vector<std::vector<SiteCounts>> groupSites_;  // per partition, per group (one position)
  // The shard's histograms of each partition, bound at the first position
  // the shard counts.
  std::vector<std::vector<DepthHistogram>*> hists_, ranks_;
  std::vector<int32_t> rankDepths_;
  std::vector<char> ref_;
  std::vector<Read*> readRow_;
  std::list<Read*> reads_, pairs_;
  CoverageStats stats_;
  std::string partFile_;
  FILE* part_ = nullptr;
  bool direct_ = false;  // part_ is the per-locus file itself (the first shard)
  // The step positions counted, as [from, to) runs: all but those of
  // reference N unless they count.
  std::vector<std::pair<size_t, size_t>> runs_;
  size_t lineBound_ = 0;  // longest line a position can print, and room for whole-word copies
  // "contig:" and the text of the last position written after it, with
  // room for whole-word copies past the end.
  std::vector<char> head_;
  size_t contigLength_ = 0;  // of head_, with its ':'
  // The fields of the lines of totals below kTails, each in a slot of
  // tailRoom_ bytes (whole words), and their lengths; empty when lines
  // print more than their total.
  static constexpr int64_t kTails = 1024;
  static constexpr size_t kTailRoomMax = 256;
  bool tailsBound_ = false;
  std::vector<char> tails_;
  std::vector<uint8_t> tailLength_;
  size_t tailRoom_ = 0;
  std::vector<char> lines_;
  size_t used_ = 0;  // bytes of lines_ waiting to be written
};
