#include "assembly/graph/adaptive_pruning.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace GRAPH {

namespace {

using Chain = AdaptivePruning::Chain;
using KVertex = SeqKmerGraph::Vertex;

// Byte order of the k-mers, a proper prefix first.
int compare_kmers(KVertex a, KVertex b) {
  const Kmer* x = a->data.kmer;
  const Kmer* y = b->data.kmer;
  long n = std::min(x->length, y->length);
  int c = memcmp(x->bases, y->bases, static_cast<size_t>(n));
  if (c) return c;
  return x->length < y->length ? -1 : x->length > y->length ? 1 : 0;
}

int max_multiplicity(const Chain& c) {
  int m = 0;
  for (auto e : c.edges) m = std::max(m, e->data.multiplicity);
  return m;
}

const Chain* heaviest_chain(const std::vector<Chain>& chains) {
  const Chain* best = &chains.front();
  int bestMax = max_multiplicity(*best);
  for (const Chain& c : chains) {
    int m = max_multiplicity(c);
    bool better = m > bestMax ||
                  (m == bestMax && (c.edges.size() > best->edges.size() ||
                                    (c.edges.size() == best->edges.size() && compare_kmers(c.first(), best->first()) > 0)));
    if (better) {
      best = &c;
      bestMax = m;
    }
  }
  return best;
}

struct Candidate {
  const Chain* chain;
  double score;
};

struct ServeOrder {
  // True when b is served before a.
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.score != b.score) return a.score < b.score;
    return compare_kmers(a.chain->first(), b.chain->first()) > 0;
  }
};

int sum_out(KVertex v) {
  int s = 0;
  for (auto e : v->out) s += e->data.multiplicity;
  return s;
}
int sum_in(KVertex v) {
  int s = 0;
  for (auto e : v->in) s += e->data.multiplicity;
  return s;
}

}  // namespace

double AdaptivePruning::digamma(double x) {
  QM_REQUIRE(x > 0.);
  double shift = 0;
  while (true) {
    if (x <= 1e-5) return shift - 0.5772156649015329 - 1 / x;
    if (x >= 49) {
      double d = 1 / (x * x);
      return shift + std::log(x) - 0.5 / x - d * (1.0 / 12 - d * (1.0 / 120 - d / 252));
    }
    shift -= 1 / x;
    x += 1;
  }
}

namespace {

// digamma(n + 1) and lgamma(n + 1) of the small counts that junctions see,
// computed once per thread: the digamma series steps up to 49 times, and a
// graph of a deep region scores thousands of junctions twice over. The
// values are those of the direct calls, bit for bit.
class CountFunctions {
 public:
  double digamma(int n) { return n >= 0 && n < kSize ? row(n).digamma : AdaptivePruning::digamma(n + 1.0); }
  double lgamma(int n) {
    if (n >= 0 && n < kSize) return row(n).lgamma;
    int sign;
    return lgamma_r(n + 1.0, &sign);
  }

 private:
  static constexpr int kSize = 4096;
  struct Row {
    double digamma, lgamma;
  };
  const Row& row(int n) {
    while (static_cast<int>(rows_.size()) <= n) {
      const double x = static_cast<double>(rows_.size()) + 1.0;
      int sign;
      rows_.push_back({AdaptivePruning::digamma(x), lgamma_r(x, &sign)});
    }
    return rows_[static_cast<size_t>(n)];
  }
  std::vector<Row> rows_;
};

CountFunctions& count_functions() {
  thread_local CountFunctions f;
  return f;
}

}  // namespace

double AdaptivePruning::junctionLogOdds(int a, int b, double x) {
  CountFunctions& f = count_functions();
  double g0 = std::exp(f.digamma(a) - f.digamma(b));
  double g = (1 - x) / (1 - (1 - g0) * x);
  double t = g * (1 - g);
  double L = b * (11 + 33 * t) * t / (20 * t + 2) + b * g * (std::log1p(-x) - std::log(x)) + f.lgamma(a) +
             f.lgamma(b) - f.lgamma(a + b + 1);
  return L * 0.4342944819032518;
}

double AdaptivePruning::quantizedErrorRate(double rate) {
  // A clean graph measures a rate of 0; its phred value does not exist, and
  // a wrapped integer would make every log-odds NaN and prune real branches.
  if (!(rate > 0)) return 0;
  double q = std::floor(0.5 - 10 * std::log10(rate));
  return std::exp(-q * std::log(10.0) * 0.1);
}

std::vector<const Chain*> AdaptivePruning::selectErrorChains(const std::vector<Chain>& chains,
                                                             int maxUnprunedVariants, double errorRate,
                                                             double chainLogOddsThreshold,
                                                             double seedLogOddsThreshold) {
  std::vector<const Chain*> errors;
  if (chains.empty()) return errors;
  double x = quantizedErrorRate(errorRate);
  std::unordered_map<KVertex, std::vector<Candidate>> outgoing, incoming;
  std::map<int, std::pair<KVertex, int>> seeds;  // by vertex id
  for (const Chain& k : chains) {
    KVertex first = k.first();
    int mFirst = k.edges.front()->data.multiplicity;
    int mLast = k.edges.back()->data.multiplicity;
    double left = first->in.empty() ? 0 : junctionLogOdds(sum_out(first) - mFirst, mFirst, x);
    double right = k.last->out.empty() ? 0 : junctionLogOdds(sum_in(k.last) - mLast, mLast, x);
    if (left >= chainLogOddsThreshold) outgoing[first].push_back({&k, left});
    if (right >= chainLogOddsThreshold) incoming[k.last].push_back({&k, right});
    if (left >= seedLogOddsThreshold && right >= seedLogOddsThreshold) {
      for (KVertex v : {first, k.last}) {
        auto& s = seeds[v->data.id];
        s.first = v;
        s.second++;
      }
    }
  }
  std::priority_queue<Candidate, std::vector<Candidate>, ServeOrder> queue;
  std::unordered_set<const Chain*> good;
  std::unordered_set<KVertex> processed, firsts;
  auto expand = [&](KVertex v) {
    for (const Candidate& c : outgoing[v]) queue.push(c);
    for (const Candidate& c : incoming[v]) queue.push(c);
    processed.insert(v);
  };
  queue.push({heaviest_chain(chains), DBL_MAX});
  for (auto& [id, s] : seeds)
    if (s.second > 2) expand(s.first);
  int variants = 0;
  if (maxUnprunedVariants >= 0) {
    while (!queue.empty() && variants <= maxUnprunedVariants) {
      const Chain* k = queue.top().chain;
      queue.pop();
      if (!good.insert(k).second) continue;
      if (!firsts.insert(k->first()).second) variants++;
      for (KVertex v : {k->first(), k->last})
        if (!processed.count(v)) expand(v);
    }
  }
  for (const Chain& k : chains)
    if (!good.count(&k)) errors.push_back(&k);
  return errors;
}

void AdaptivePruning::pruneChainsAdaptively(SeqKmerGraph& g, int maxUnprunedVariants, double initialErrorRate,
                                            double chainLogOddsThreshold, double seedLogOddsThreshold) {
  std::vector<Chain> chains = KmerGraphUtil::collectChains(g);
  auto first = selectErrorChains(chains, maxUnprunedVariants, initialErrorRate, chainLogOddsThreshold,
                                 seedLogOddsThreshold);
  long errorCount = 0, total = 0;
  for (const Chain* c : first) errorCount += c->edges.back()->data.multiplicity;
  for (const Chain& c : chains)
    for (auto e : c.edges) total += e->data.multiplicity;
  double rate = static_cast<double>(errorCount) / static_cast<double>(std::max(total, 1L));
  // The choice depends on the rate only through its quantised value: when
  // the measured rate quantises as the initial one did, the second pass
  // would choose the same chains again.
  auto second = quantizedErrorRate(rate) == quantizedErrorRate(initialErrorRate)
                    ? first
                    : selectErrorChains(chains, maxUnprunedVariants, rate, chainLogOddsThreshold,
                                        seedLogOddsThreshold);
  KmerGraphUtil::clearEdgeColors(g);
  for (const Chain* c : second) {
    bool ref = false;
    for (auto e : c->edges) ref = ref || e->data.isRef;
    if (!ref)
      for (auto e : c->edges) e->color = BLACK;
  }
  KmerGraphUtil::removeMarkedEdges(g);
  KmerGraphUtil::removeSingletonOrphanVertices(g);
}

}  // namespace GRAPH
