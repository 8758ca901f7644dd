// The diploid haplotypes of a region's feature thread graph by dynamic
// programming over its windows: every pair of vertices of a window is a
// state, reached from the best state of the window before; the pair of
// paths that most read threads follow wins, if the threads of one
// haplotype alone are split between the two evenly enough for a sample
// that carries both.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "algo/phasing/feature_thread_graph.h"
#include "base/invariant.h"

namespace PHASER {

namespace {

using Split = FeatureThreadGraphSplit;

// Above this many standard deviations of a fair split of the threads of one
// haplotype alone, the pair is taken for one haplotype called twice.
constexpr double kMaxImbalance = 3.0;

bool sameFeature(const Feature& a, const Feature& b) { return a.locus == b.locus && a.center == b.center; }

// Threads followed by a haplotype: those matched to their end and those
// still being followed.
void collectThreads(const Split::HaplotypeInfo& h, std::vector<int32_t>& out) {
  out.insert(out.end(), h.matched.begin(), h.matched.end());
  for (const auto& tp : h.thread_pos) out.push_back(tp.first);
}

std::set<int> threadSet(const Split::HaplotypeInfo& h) {
  std::vector<int32_t> ids;
  collectThreads(h, ids);
  return std::set<int>(ids.begin(), ids.end());
}

// The windows of the region: their loci, feature counts, the threads that
// start in each and the vertices of each.
struct Windows {
  // The four vectors run in parallel: index i is the i-th window in the order of the feature list,
  // and callDipoldyByDP walks them all by that index.
  std::vector<Locus> loci;
  std::vector<int> nFeatures;
  std::vector<std::vector<int>> threadsAt;
  std::vector<std::vector<Split::Vertex>> verticesAt;
};

// Relies on the features of one window standing next to each other, as a window opens whenever the
// locus differs from the last one. Loci 100, 100, 250 give windows 0 and 1 with 2 and 1 features.
Windows indexWindows(const Split& split) {
  Windows w;
  std::map<Locus, int> loc2Varidx;
  for (const Feature& f : *split.features) {
    if (w.loci.empty() || f.locus != w.loci.back()) {
      loc2Varidx[f.locus] = static_cast<int>(w.loci.size());
      w.loci.push_back(f.locus);
      w.nFeatures.push_back(0);
    }
    ++w.nFeatures.back();
  }
  w.threadsAt.resize(w.loci.size());
  w.verticesAt.resize(w.loci.size());
  const std::vector<FeatureThread>& threads = *split.threads;
  for (size_t t = 0; t < threads.size(); ++t) {
    // A thread without features has no window to start in, and features[0] below would not exist.
    if (threads[t].features.empty()) continue;
    const Locus loc = threads[t].features[0].locus;
    QM_REQUIRE(loc2Varidx.find(loc) != loc2Varidx.end());
    // A thread is filed under its first window alone; from there on its progress is carried in the
    // thread_pos of the haplotypes that follow it.
    w.threadsAt[static_cast<size_t>(loc2Varidx[loc])].push_back(static_cast<int>(t));
  }
  const FeatureThreadGraph& g = *split.graph;
  for (Split::Vertex v = 0; v < g.numVertices(); ++v) {
    const Locus loc = g.v2features[v].locus;
    QM_REQUIRE(loc2Varidx.find(loc) != loc2Varidx.end());
    w.verticesAt[static_cast<size_t>(loc2Varidx[loc])].push_back(v);
  }
  return w;
}

}  // namespace

// Sorting puts a thread that both haplotypes follow side by side, so that unique counts it once:
// threads {1, 2, 5} and {2, 7} give 4. A pair therefore gains nothing by having the same thread on
// both sides.
int32_t Split::DynamicProgrammingNode::totalMatch() const {
  std::vector<int32_t> ids;
  collectThreads(haps.first, ids);
  collectThreads(haps.second, ids);
  std::sort(ids.begin(), ids.end());
  return static_cast<int32_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// Needs a reached node: on an unreached one vss is empty and has no back() to compare.
// callDipoldyByDP tests reached() before it calls.
void Split::DynamicProgrammingNode::debugPrint() const {
  const HaplotypeInfo& h0 = haps.first;
  const HaplotypeInfo& h1 = haps.second;
  std::fprintf(stderr, "(V%d M%d T%d P%d, V%d M%d T%d P%d) TotalMatch=%d, Score=%d ", static_cast<int>(vs.first),
               static_cast<int>(h0.matched.size()), static_cast<int>(h0.thread_pos.size()), h0.penalty,
               static_cast<int>(vs.second), static_cast<int>(h1.matched.size()),
               static_cast<int>(h1.thread_pos.size()), h1.penalty, totalMatch(), score());
  QM_REQUIRE(haps.first.hap.size() == haps.second.hap.size());
  QM_REQUIRE(vs.first == haps.first.vss.back());
  QM_REQUIRE(vs.second == haps.second.vss.back());
  for (size_t w = 0; w < h0.hap.size(); ++w)
    std::fprintf(stderr, "%d/%d/%d,", static_cast<int>(h0.hap[w].locus), h0.hap[w].center, h1.hap[w].center);
  std::fputc(' ', stderr);
  for (const HaplotypeInfo* h : {&h0, &h1}) {
    std::fprintf(stderr, "\nThread_pos%d:", h == &h0 ? 0 : 1);
    for (size_t i = 0; i < h->thread_pos.size(); ++i)
      std::fprintf(stderr, " %d:R%d:%d", static_cast<int>(i), h->thread_pos[i].first, h->thread_pos[i].second);
  }
  std::fputs(" \n", stderr);
}

bool Split::hasEdge(Vertex a, Vertex b) const {
  for (size_t i = 0; i < graph->outDegree(a); ++i)
    if (graph->outTarget(a, i) == b) return true;
  return false;
}

// Besides a real edge, a jump is allowed where a path breaks off or another begins, so that a gap
// in the graph does not end the haplotypes. The caller tells the two cases apart with hasEdge and
// charges the jump.
bool Split::connectable(Vertex a, Vertex b) const {
  return hasEdge(a, b) || graph->outDegree(a) == 0 || graph->inDegree(b) == 0;
}

// Depth-first search that moves one thread feature and one edge at a time, so the thread and the
// path must stay in the same window at each step. A center of -1 on either side fits anything,
// which lets the search try each branch behind it. Where the path has no way out, the rest of the
// thread cannot be contradicted and counts as a match.
bool Split::fullMatch(Vertex v, const FeatureThread& ft, size_t p) const {
  if (p >= ft.size()) return true;
  const Feature& curr_uid = ft[p];
  const Feature& graph_uid = graph->v2features[v];
  QM_REQUIRE(curr_uid.locus == graph_uid.locus);
  if (curr_uid.center != graph_uid.center && curr_uid.center != -1 && graph_uid.center != -1) return false;
  if (p + 1 == ft.size() || graph->outDegree(v) == 0) return true;
  for (size_t i = 0; i < graph->outDegree(v); ++i)
    if (fullMatch(graph->outTarget(v, i), ft, p + 1)) return true;
  return false;
}

void Split::updateHaplotypeInfo(const HaplotypeInfo& in, Vertex v, const Feature& f, HaplotypeInfo& out) const {
  out.vss = in.vss;
  out.vss.push_back(v);
  out.hap = in.hap;
  out.hap.push_back(f);
  out.matched = in.matched;
  out.penalty = in.penalty;
  out.thread_pos.clear();
  // A position is that of the last feature matched, so the thread's next feature is tested against
  // f. With three features and position 1, feature 2 is tested: if it fits, the position becomes
  // 2, and the window after that moves the thread to matched. A thread that does not fit enters
  // neither list and no longer counts in the score.
  for (const std::pair<int32_t, int32_t>& r_pos : in.thread_pos) {
    const FeatureThread& ft = (*threads)[static_cast<size_t>(r_pos.first)];
    QM_REQUIRE(r_pos.second < (int)ft.size());
    const size_t d = static_cast<size_t>(r_pos.second);
    if (d + 1 == ft.size()) {
      out.matched.push_back(r_pos.first);
    } else if (sameFeature(ft[d + 1], f) || ft[d + 1].center == -1) {
      out.thread_pos.emplace_back(r_pos.first, r_pos.second + 1);
    }
  }
}

bool Split::callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& sameVertex,
                            std::vector<std::set<int>>& threadSets) const {
  const Windows w = indexWindows(*this);
  const std::vector<FeatureThread>& ts = *threads;
  if (debug) {
    for (size_t i = 0; i < w.loci.size(); ++i) {
      std::fprintf(stderr, "idx %d loc %d nFeature %d nThread %d nV %d : ", static_cast<int>(i),
                   static_cast<int>(w.loci[i]), w.nFeatures[i], static_cast<int>(w.threadsAt[i].size()),
                   static_cast<int>(w.verticesAt[i].size()));
      for (int t : w.threadsAt[i]) std::fprintf(stderr, " R%d", t);
      std::fputc('\n', stderr);
    }
  }
  haps.clear();
  if (w.loci.empty()) return false;

  std::vector<DynamicProgrammingNode> prev, nodes;
  for (size_t i = 0; i < w.loci.size(); ++i) {
    const std::vector<Vertex>& V = w.verticesAt[i];
    nodes.clear();
    // Starting b at a makes each unordered pair once, including a vertex paired with itself: 3
    // vertices give 6 nodes.
    for (size_t a = 0; a < V.size(); ++a)
      for (size_t b = a; b < V.size(); ++b) {
        nodes.emplace_back();
        nodes.back().vs = {V[a], V[b]};
      }
    if (debug)
      std::fprintf(stderr, "Dynamic programming for varidx %d Loc %d nV %d Node %d\n", static_cast<int>(i),
                   static_cast<int>(w.loci[i]), static_cast<int>(V.size()), static_cast<int>(nodes.size()));
    // Threads starting here that fit a feature, for the price of a jump.
    auto startingOn = [&](const Feature& f) {
      int32_t c = 0;
      for (int t : w.threadsAt[i]) {
        const Feature& g = ts[static_cast<size_t>(t)].features[0];
        if (sameFeature(g, f) || g.center == -1) ++c;
      }
      return c;
    };
    for (size_t ni = 0; ni < nodes.size(); ++ni) {
      DynamicProgrammingNode& N = nodes[ni];
      const Vertex x = N.vs.first, y = N.vs.second;
      const Feature& fx = graph->v2features[x];
      const Feature& fy = graph->v2features[y];
      // The first window has nothing to extend, so each pair simply begins its two haplotypes,
      // without penalty; their threads are added further down.
      if (prev.empty()) {
        N.haps.first.vss = {x};
        N.haps.first.hap = {fx};
        N.haps.second.vss = {y};
        N.haps.second.hap = {fy};
        continue;
      }
      if (debug)
        std::fprintf(stderr, "Update node %d (V%d %d/%d,V%d %d/%d) :\n ", static_cast<int>(ni), static_cast<int>(x),
                     static_cast<int>(fx.locus), fx.center, static_cast<int>(y), static_cast<int>(fy.locus),
                     fy.center);
      const int32_t cx = startingOn(fx), cy = startingOn(fy);
      int32_t kept = 0;
      // Nodes are unordered pairs, so each previous node is tried both ways round: k = 6 is node 3
      // with its haplotypes exchanged, k = 7 the same node as it stands.
      for (size_t k = 0; k < 2 * prev.size(); ++k) {
        const DynamicProgrammingNode& P = prev[k / 2];
        if (!P.reached()) continue;
        const bool exchanged = k % 2 == 0;
        const Vertex p0 = exchanged ? P.vs.second : P.vs.first;
        const Vertex p1 = exchanged ? P.vs.first : P.vs.second;
        const HaplotypeInfo& h0 = exchanged ? P.haps.second : P.haps.first;
        const HaplotypeInfo& h1 = exchanged ? P.haps.first : P.haps.second;
        if (!connectable(p0, x) || !connectable(p1, y)) continue;
        DynamicProgrammingNode T;
        T.vs = {x, y};
        updateHaplotypeInfo(h0, x, fx, T.haps.first);
        updateHaplotypeInfo(h1, y, fy, T.haps.second);
        // A jump costs the smaller of two numbers: the open threads of the weaker previous
        // haplotype and the threads that start on the new feature. With 5 and 3 open threads and 4
        // starting, m is 3 and the penalty grows by 3. It adds to the penalty copied from the
        // previous haplotype, so jumps accumulate along a path.
        const int32_t m = static_cast<int32_t>(std::min(h0.thread_pos.size(), h1.thread_pos.size()));
        if (!hasEdge(p0, x)) T.haps.first.penalty += std::min(m, cx);
        if (!hasEdge(p1, y)) T.haps.second.penalty += std::min(m, cy);
        const int32_t score = T.score();
        // The first candidate is taken whatever its score, even a negative one, since `kept` means
        // nothing until the node is reached. Later ones must be strictly better, so a tie stays
        // with the earlier k.
        const bool accept = !N.reached() || score > kept;
        if (debug)
          std::fprintf(stderr, "check linked node %d%c (V%d ,V%d) matches=%d, penalty=%d/%d, score=%d%s",
                       static_cast<int>(k / 2), exchanged ? '*' : ' ', static_cast<int>(p0), static_cast<int>(p1),
                       T.totalMatch(), T.haps.first.penalty, T.haps.second.penalty, score,
                       accept ? " accept\n" : " skip\n");
        if (accept) {
          N = std::move(T);
          kept = score;
        }
      }
    }
    // Threads that start in this window join only now, after the best predecessor is chosen. They
    // depend on the node's own two vertices alone, so they would add the same to every candidate.
    // One that fits both haplotypes joins both, and one that fullMatch cannot follow through the
    // graph is left out.
    for (DynamicProgrammingNode& N : nodes) {
      if (!N.reached()) continue;
      for (int t : w.threadsAt[i]) {
        const FeatureThread& ft = ts[static_cast<size_t>(t)];
        const Feature& g = ft.features[0];
        if ((sameFeature(g, N.haps.first.hap.back()) || g.center == -1) &&
            (ft.size() == 1 || fullMatch(N.vs.first, ft, 0)))
          N.haps.first.thread_pos.emplace_back(t, 0);
        if ((sameFeature(g, N.haps.second.hap.back()) || g.center == -1) &&
            (ft.size() == 1 || fullMatch(N.vs.second, ft, 0)))
          N.haps.second.thread_pos.emplace_back(t, 0);
      }
    }
    if (debug) {
      std::fprintf(stderr, "After update vardix %d Loc %d node %d: \n", static_cast<int>(i),
                   static_cast<int>(w.loci[i]), static_cast<int>(nodes.size()));
      for (size_t ni = 0; ni < nodes.size(); ++ni) {
        std::fprintf(stderr, "Node %d : ", static_cast<int>(ni));
        if (nodes[ni].reached())
          nodes[ni].debugPrint();
        else
          std::fputs("unreached\n", stderr);
      }
    }
    // One window of history is enough, because each node carries its whole paths and no way back
    // has to be traced.
    prev.swap(nodes);
  }

  const DynamicProgrammingNode* best = nullptr;
  int32_t bestScore = 0;
  for (const DynamicProgrammingNode& N : prev) {
    if (!N.reached()) continue;
    const int32_t score = N.score();
    // The last window's nodes hold complete haplotypes. A pair whose penalties eat up all its
    // threads is no call, and the first of equal scores wins.
    if (score >= 1 && (!best || score > bestScore)) {
      best = &N;
      bestScore = score;
    }
  }
  if (!best) return false;
  const std::set<int> A = threadSet(best->haps.first);
  const std::set<int> B = threadSet(best->haps.second);
  std::set<int> both;
  std::set_union(A.begin(), A.end(), B.begin(), B.end(), std::inserter(both, both.end()));
  // |A| + |B| - |A or B| is the number of shared threads; a and b are what each haplotype has to
  // itself. Shared threads say nothing about the balance and are left out.
  const int o = static_cast<int>(A.size() + B.size() - both.size());
  const int a = static_cast<int>(A.size()) - o, b = static_cast<int>(B.size()) - o;
  // |a - b|, one less when a + b is odd, against the spread of a fair split.
  const double x = 2.0 * ((a + b) / 2 - std::min(a, b));
  // For n threads split fairly, |a - b| has a standard deviation of sqrt(n). With a = 30 and b =
  // 10, x is 20 and 20 / sqrt(40) is about 3.16, so the pair is refused; 28 and 12 give about 2.53
  // and pass. The negated form matters when a + b is 0: 0 / 0 is not a number, the comparison is
  // false, and two haplotypes with exactly the same threads are refused as well.
  if (!(x / std::sqrt(static_cast<double>(a + b)) < kMaxImbalance)) return false;
  const HaplotypeInfo& h0 = best->haps.first;
  const HaplotypeInfo& h1 = best->haps.second;
  sameVertex.assign(h0.vss.size(), 0);
  for (size_t i = 0; i < h0.vss.size(); ++i) sameVertex[i] = h0.vss[i] == h1.vss[i] ? 1 : 0;
  haps = {h0.hap, h1.hap};
  threadSets.resize(2);
  threadSets[0].insert(A.begin(), A.end());
  threadSets[1].insert(B.begin(), B.end());
  return true;
}

}  // namespace PHASER
