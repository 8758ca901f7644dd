#include "assembly/graph/adaptive_pruning.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <queue>
#include <utility>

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

// The log-odds of a junction with the rate's own term, log(1 - x) - log(x),
// given: one selection scores every chain at one rate.
double junction_log_odds(CountFunctions& f, int a, int b, double x, double rateTerm) {
  double g0 = std::exp(f.digamma(a) - f.digamma(b));
  double g = (1 - x) / (1 - (1 - g0) * x);
  double t = g * (1 - g);
  double L = b * (11 + 33 * t) * t / (20 * t + 2) + b * g * rateTerm + f.lgamma(a) + f.lgamma(b) -
             f.lgamma(a + b + 1);
  return L * 0.4342944819032518;
}

double rate_term(double x) { return std::log1p(-x) - std::log(x); }

}  // namespace

double AdaptivePruning::junctionLogOdds(int a, int b, double x) {
  return junction_log_odds(count_functions(), a, b, x, rate_term(x));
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
  const double x = quantizedErrorRate(errorRate);
  const double term = rate_term(x);
  CountFunctions& f = count_functions();
  // The chain ends get dense numbers in their scratch field, so that every
  // per-vertex set and list below is a flat array.
  constexpr uint64_t kUnnumbered = ~uint64_t{0};
  for (const Chain& k : chains) k.first()->scratch = k.last->scratch = kUnnumbered;
  std::vector<KVertex> vertexOf;
  vertexOf.reserve(2 * chains.size());
  auto number = [&](KVertex v) {
    if (v->scratch == kUnnumbered) {
      v->scratch = vertexOf.size();
      vertexOf.push_back(v);
    }
    return static_cast<size_t>(v->scratch);
  };
  const size_t nChains = chains.size();
  std::vector<double> left(nChains), right(nChains);
  std::vector<size_t> firstOf(nChains), lastOf(nChains);
  for (size_t c = 0; c < nChains; c++) {
    const Chain& k = chains[c];
    KVertex first = k.first();
    firstOf[c] = number(first);
    lastOf[c] = number(k.last);
    int mFirst = k.edges.front()->data.multiplicity;
    int mLast = k.edges.back()->data.multiplicity;
    left[c] = first->in.empty() ? 0 : junction_log_odds(f, sum_out(first) - mFirst, mFirst, x, term);
    right[c] = k.last->out.empty() ? 0 : junction_log_odds(f, sum_in(k.last) - mLast, mLast, x, term);
  }
  const size_t nVertices = vertexOf.size();
  // Candidates leaving each vertex (chains starting there) and entering it
  // (chains ending there), each in chain order, as offsets into one array.
  std::vector<size_t> outStart(nVertices + 1, 0), inStart(nVertices + 1, 0);
  std::vector<int> seedCount(nVertices, 0);
  for (size_t c = 0; c < nChains; c++) {
    if (left[c] >= chainLogOddsThreshold) outStart[firstOf[c] + 1]++;
    if (right[c] >= chainLogOddsThreshold) inStart[lastOf[c] + 1]++;
    if (left[c] >= seedLogOddsThreshold && right[c] >= seedLogOddsThreshold) {
      seedCount[firstOf[c]]++;
      seedCount[lastOf[c]]++;
    }
  }
  for (size_t v = 0; v < nVertices; v++) {
    outStart[v + 1] += outStart[v];
    inStart[v + 1] += inStart[v];
  }
  std::vector<Candidate> outgoing(outStart[nVertices]), incoming(inStart[nVertices]);
  {
    std::vector<size_t> outFill(outStart.begin(), outStart.end() - 1), inFill(inStart.begin(), inStart.end() - 1);
    for (size_t c = 0; c < nChains; c++) {
      if (left[c] >= chainLogOddsThreshold) outgoing[outFill[firstOf[c]]++] = {&chains[c], left[c]};
      if (right[c] >= chainLogOddsThreshold) incoming[inFill[lastOf[c]]++] = {&chains[c], right[c]};
    }
  }
  // Seeds are served by vertex id.
  std::vector<std::pair<int, size_t>> seeds;
  for (size_t v = 0; v < nVertices; v++)
    if (seedCount[v] > 2) seeds.emplace_back(vertexOf[v]->data.id, v);
  std::sort(seeds.begin(), seeds.end());

  std::vector<Candidate> heap;
  heap.reserve(outgoing.size() + incoming.size() + 1);
  std::priority_queue<Candidate, std::vector<Candidate>, ServeOrder> queue(ServeOrder(), std::move(heap));
  std::vector<char> good(nChains, 0), processed(nVertices, 0), isFirst(nVertices, 0);
  auto expand = [&](size_t v) {
    for (size_t i = outStart[v]; i < outStart[v + 1]; i++) queue.push(outgoing[i]);
    for (size_t i = inStart[v]; i < inStart[v + 1]; i++) queue.push(incoming[i]);
    processed[v] = 1;
  };
  queue.push({heaviest_chain(chains), DBL_MAX});
  for (const auto& seed : seeds) expand(seed.second);
  int variants = 0;
  if (maxUnprunedVariants >= 0) {
    while (!queue.empty() && variants <= maxUnprunedVariants) {
      const size_t c = static_cast<size_t>(queue.top().chain - chains.data());
      queue.pop();
      if (good[c]) continue;
      good[c] = 1;
      if (isFirst[firstOf[c]])
        variants++;
      else
        isFirst[firstOf[c]] = 1;
      for (size_t v : {firstOf[c], lastOf[c]})
        if (!processed[v]) expand(v);
    }
  }
  for (size_t c = 0; c < nChains; c++)
    if (!good[c]) errors.push_back(&chains[c]);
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
