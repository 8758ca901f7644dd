/*
 * Turns read signatures of structural variants into candidates by bottom-up merging. The input
 * list must be sorted, since it is cut into groups at wide gaps between neighbours and identical
 * heads are folded only when adjacent. Within a group, pairs of clusters join in order of rising
 * distance unless they share a read, and the surviving tree roots become candidates. Groups share
 * no clusters, so they may run on a pool, and their results are joined in group order.
 */
#include "algo/sv/longread/sv_cluster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include "base/coop/run_chunked.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"

namespace {

double abs_diff(int64_t a, int64_t b) { return double(a > b ? a - b : b - a); }

bool same_head(const SvHead& a, const SvHead& b) {
  for (int e = 0; e < 2; ++e)
    if (a.bnds[e].tid != b.bnds[e].tid || a.bnds[e].pos != b.bnds[e].pos || a.bnds[e].forward != b.bnds[e].forward)
      return false;
  return a.readSpan == b.readSpan && a.isLink == b.isLink;
}

SVCandidateWithReads first_cluster(const SvEdgeSignature& sig) {
  SVCandidateWithReads c;
  static_cast<SvHead&>(c) = sig;
  c.support = 1;
  c.pos1Min = c.pos1Max = int32_t(sig.bnds[0].pos);
  c.pos2Min = c.pos2Max = int32_t(sig.bnds[1].pos);
  c.readNames.insert(sig.readName);
  return c;
}

// Bounds are positions: compared unsigned.
int32_t lower(int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b) ? a : b; }
int32_t upper(int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b) ? b : a; }

struct ClusterPair {
  int a, b;
  double dist;
};

std::string chomp(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

SvCluster::SvCluster(const std::vector<Contig>& contigs, const LongReadSvParam& param, thread_coop* pool, int debug)
    : contigs_(contigs), param_(param), pool_(pool), debug_(debug) {}

std::string SvCluster::text(const SVCandidateWithReads& cand) const { return chomp(candidate_line(cand, contigs_)); }
std::string SvCluster::text(const SvEdgeSignature& sig) const { return chomp(signature_line(sig, contigs_)); }

// A result of 1000 stands for unrelated and keeps such heads apart as long as cluster_merge_dist
// is below it.
double SvCluster::distance(const SvHead& a, const SvHead& b) const {
  if (a.bnds[0].tid != b.bnds[0].tid || a.bnds[1].tid != b.bnds[1].tid || a.bnds[0].forward != b.bnds[0].forward ||
      a.bnds[1].forward != b.bnds[1].forward || a.isLink != b.isLink)
    return 1000;
  const int kind = svType(a, param_.max_sv_size).kind;
  if (kind != svType(b, param_.max_sv_size).kind) return 1000;
  const double spans = abs_diff(a.readSpan, b.readSpan);
  // Fixed scale: read spans 50 apart and ends 100 and 150 apart give 50 / 500 * 10 + 250 * 0.5 /
  // 500 = 1.25, so a differing read span weighs far more than shifted ends.
  if (kind == kSvBnd || kind == kSvPiece)
    return spans / 500 * 10 +
           (abs_diff(a.bnds[0].pos, b.bnds[0].pos) + abs_diff(a.bnds[1].pos, b.bnds[1].pos)) * 0.5 / 500;
  auto span = [](const SvHead& x) { return abs_diff(x.bnds[1].pos, x.bnds[0].pos); };
  // The middle wraps as the 32-bit sum it is.
  auto mid = [](const SvHead& x) { return int64_t(uint32_t(x.bnds[0].pos + x.bnds[1].pos) >> 1); };
  // Scaled by the larger event: read spans of 300 and 280 with no reference span and middles 30
  // apart give 20 * 0.5 / 300 * 10 + 30 / 300, about 0.43. When all four lengths are zero the
  // division gives NaN.
  const double m = std::max({double(a.readSpan), span(a), double(b.readSpan), span(b)});
  return (spans + abs_diff(int64_t(span(a)), int64_t(span(b)))) * 0.5 / m * 10 + abs_diff(mid(a), mid(b)) / m;
}

// Returns half-open index ranges covering the list in order, or none when it is too short to form
// a cluster.
std::vector<std::pair<int, int>> SvCluster::groups(const std::deque<SvEdgeSignature>& sigs) const {
  std::vector<std::pair<int, int>> out;
  const int n = int(sigs.size());
  if (n < param_.min_sv_cluster || n == 0) return out;
  int start = 0;
  for (int g = 1; g < n; ++g) {
    // A group is not cut until it holds cluster_group_min signatures, so a wide gap before that
    // stays inside it. The last group can still be smaller.
    if (g - start < param_.cluster_group_min) continue;
    const SvEdgeSignature& a = sigs[size_t(g - 1)];
    const SvEdgeSignature& b = sigs[size_t(g)];
    // Neighbours are compared, not the group's ends: with a gap limit of 1000, positions 100, 900
    // and 1800 chain together, and 2801 starts a new group.
    if (a.bnds[0].tid != b.bnds[0].tid || a.bnds[1].tid != b.bnds[1].tid || a.isLink != b.isLink ||
        abs_diff(a.bnds[0].pos, b.bnds[0].pos) > param_.cluster_group_gap ||
        abs_diff(a.bnds[1].pos, b.bnds[1].pos) > param_.cluster_group_gap) {
      out.emplace_back(start, g);
      start = g;
    }
  }
  out.emplace_back(start, n);
  return out;
}

void SvCluster::cluster(const std::deque<SvEdgeSignature>& sigs, std::deque<SVCandidateWithReads>& out) const {
  const std::vector<std::pair<int, int>> cuts = groups(sigs);
  if (cuts.empty()) return;
  if (debug_ != 0) std::fprintf(stderr, QM_FMT("SvCluster::cluster : %d groups\n"), int(cuts.size()));
  if (!pool_ || pool_->thread_count() <= 1) {
    for (const auto& [first, end] : cuts) cluster_fine(sigs, first, end, out);
    return;
  }
  // Each group clusters into a list of its own; the lists are joined in
  // group order, so the result does not depend on which worker ran what.
  std::vector<std::deque<SVCandidateWithReads>> parts(cuts.size());
  run_chunked(pool_, cuts.size(), 1, [&](unsigned from, unsigned to) {
    for (unsigned i = from; i < to; ++i) cluster_fine(sigs, cuts[i].first, cuts[i].second, parts[i]);
  });
  for (auto& part : parts)
    for (SVCandidateWithReads& c : part) out.push_back(std::move(c));
}

void SvCluster::cluster_fine(const std::deque<SvEdgeSignature>& sigs, int first, int end,
                             std::deque<SVCandidateWithReads>& out) const {
  const int n = end - first;
  const std::string ends =
      debug_ != 0 ? text(sigs[size_t(first)]) + " ===> " + text(sigs[size_t(end - 1)]) : std::string();
  if (debug_ != 0) std::fprintf(stderr, QM_FMT("cluster_fine %d signatures : %s\n"), n, ends.c_str());
  if (n < param_.min_sv_cluster) {
    if (debug_ > 1) std::fputs("Skip due to low cov\n", stderr);
    return;
  }
  // Identical heads (neighbours once sorted) make one cluster at once.
  std::vector<SVCandidateWithReads> clusters;
  for (int i = first; i < end; ++i) {
    const SvEdgeSignature& sig = sigs[size_t(i)];
    // Looks at the last cluster alone, so equal heads that are not adjacent stay separate until
    // the distance merge.
    if (!clusters.empty() && same_head(clusters.back(), sig)) {
      clusters.back().support += 1;
      clusters.back().readNames.insert(sig.readName);
    } else {
      clusters.push_back(first_cluster(sig));
    }
  }
  const int m = int(clusters.size());
  // A union-find forest without path compression: the groups are small.
  std::vector<int> parent(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) parent[size_t(i)] = i;
  auto root = [&](int i) {
    while (parent[size_t(i)] != i) i = parent[size_t(i)];
    return i;
  };
  std::vector<ClusterPair> pairs;
  for (int a = 0; m > 1 && a < m; ++a)
    for (int b = a + 1; b < m; ++b) {
      const double d = distance(clusters[size_t(a)], clusters[size_t(b)]);
      if (d <= param_.cluster_merge_dist) pairs.push_back({a, b, d});
    }
  // Stable: pairs of one distance stay in (a, b) order on every platform.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ClusterPair& x, const ClusterPair& y) { return x.dist < y.dist; });
  std::set<std::pair<int, int>> refused;
  for (const ClusterPair& pair : pairs) {
    // Earlier merges may have replaced either end, so the roots are judged, not the original pair,
    // and their distance is measured afresh.
    const int p = root(pair.a), o = root(pair.b);
    if (p == o || refused.count({p, o})) continue;
    // NaN (two empty insertions or deletions) counts as too far.
    if (!(distance(clusters[size_t(p)], clusters[size_t(o)]) <= param_.cluster_merge_dist)) continue;
    if (debug_ > 1)
      std::fprintf(stderr, QM_FMT("Merge %s and %s"), text(clusters[size_t(p)]).c_str(), text(clusters[size_t(o)]).c_str());
    // These references point into clusters and may go stale at the push_back below, so nothing may
    // read them after it.
    const SVCandidateWithReads& cp = clusters[size_t(p)];
    const SVCandidateWithReads& co = clusters[size_t(o)];
    bool shared = false;
    for (const std::string& name : co.readNames)
      if (cp.readNames.count(name)) {
        shared = true;
        break;
      }
    if (shared) {
      // Stored both ways because later pairs may reach the same two roots in either order. A
      // merged cluster has a new number and is checked anew.
      refused.insert({p, o});
      refused.insert({o, p});
      if (debug_ > 1) std::fputs(" failed due to readname check\n", stderr);
      continue;
    }
    // The better supported head represents the merge, a tie keeping cp; bounds and names then
    // cover both.
    SVCandidateWithReads merged = co.support > cp.support ? co : cp;
    merged.pos1Min = lower(cp.pos1Min, co.pos1Min);
    merged.pos2Min = lower(cp.pos2Min, co.pos2Min);
    merged.pos1Max = upper(cp.pos1Max, co.pos1Max);
    merged.pos2Max = upper(cp.pos2Max, co.pos2Max);
    merged.readNames = cp.readNames;
    merged.readNames.insert(co.readNames.begin(), co.readNames.end());
    // The two name sets are disjoint here, so reads {r1, r2} and {r3} give 3.
    merged.support = int32_t(merged.readNames.size());
    const int id = int(clusters.size());
    clusters.push_back(std::move(merged));
    // Both roots now hang under the new node, whose parent is itself; parent and clusters must
    // grow together.
    parent[size_t(p)] = id;
    parent[size_t(o)] = id;
    parent.push_back(id);
    if (debug_ > 1)
      std::fprintf(stderr, QM_FMT(" to %s by dist %f\n"), text(clusters[size_t(id)]).c_str(), pair.dist);
  }
  int kept = 0;
  const size_t before = out.size();
  // Roots come out in index order, so unmerged clusters precede merged ones whatever their
  // positions. Support is not filtered here: a single-signature cluster is kept too.
  for (int i = 0; i < int(clusters.size()); ++i)
    if (parent[size_t(i)] == i) {
      out.push_back(clusters[size_t(i)]);
      ++kept;
    }
  if (debug_ != 0)
    std::fprintf(stderr,
                 QM_FMT("cluster_fine done %d signatures : %s%d org candidates, %d dist, %d tree nodes and %d final "
                        "candidates\n"),
                 n, ends.c_str(), m, int(pairs.size()), int(parent.size()), kept);
  if (debug_ > 1)
    for (size_t i = before; i < out.size(); ++i) std::fprintf(stderr, QM_FMT("%s\n"), text(out[i]).c_str());
}
