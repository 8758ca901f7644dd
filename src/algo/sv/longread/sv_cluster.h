#pragma once
// Signature clustering: the sorted signatures are cut into independent
// groups where neighbours lie far apart, and each group is clustered on its
// own (as pool tasks when the pool has workers to spare): identical heads
// first, then greedy merges from the closest pair of clusters on, refusing
// any merge that would count one read twice.
#include <deque>
#include <utility>
#include <vector>

#include "algo/sv/longread/longread_param.h"
#include "algo/sv/longread/sv_stage_records.h"

class thread_coop;

class SvCluster {
 public:
  // Borrows everything; `debug`: 0 quiet, else the group and summary lines,
  // above 1 every merge.
  SvCluster(const std::vector<Contig>& contigs, const LongReadSvParam& param, thread_coop* pool, int debug);
  virtual ~SvCluster() = default;

  // `sigs` sorted by svHeadLess; appends the clusters of every group, group
  // by group in list order, whatever the pool. A group's failure is rethrown
  // once every group has finished (the first failing group's).
  void cluster(const std::deque<SvEdgeSignature>& sigs, std::deque<SVCandidateWithReads>& out) const;
  // Clusters [first, end) of `sigs` into `out`. Virtual so that a test can
  // make one group's task fail.
  virtual void cluster_fine(const std::deque<SvEdgeSignature>& sigs, int first, int end,
                            std::deque<SVCandidateWithReads>& out) const;
  // The groups `cluster` runs: index ranges [begin, end) in list order.
  std::vector<std::pair<int, int>> groups(const std::deque<SvEdgeSignature>& sigs) const;

  // How far apart two heads are: 1000 across contigs, orientations, link
  // flags or kinds; for breakends and pieces their read spans and positions
  // against 500 bases; for insertions and deletions their sizes and middles
  // against the larger of their sizes (not a number when that is 0, so the
  // pair is never close).
  double distance(const SvHead& a, const SvHead& b) const;

  const std::vector<Contig>& contigs() const { return contigs_; }
  const LongReadSvParam& param() const { return param_; }
  int debug() const { return debug_; }
  // The candidate or signature line without its newline, for diagnostics.
  std::string text(const SVCandidateWithReads& cand) const;
  std::string text(const SvEdgeSignature& sig) const;

 private:
  const std::vector<Contig>& contigs_;
  const LongReadSvParam& param_;
  thread_coop* pool_;
  int debug_;
};
