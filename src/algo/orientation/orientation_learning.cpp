// EM learning of the per-context state priors. Reference-only and
// one-alt-read sites arrive as depth histograms and are evaluated once per
// bin, weighted by its count; sites with more alt reads arrive as records,
// which are grouped into classes of equal counts once, before the first
// iteration, with their likelihoods kept in linear form, so that an E-step
// costs a few multiplications per class and no logarithm or power.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/orientation_model.h"
#include "base/logger.h"

namespace orientation {

namespace {

// Added to the expected count of each permitted state in every iteration, so a state that no site
// supports keeps a small positive prior and a finite logarithm.
constexpr double kPseudoCount = 0.1;
// Low enough that std::exp of it is 0 in a double, yet finite in the starting priors.
constexpr double kImpossibleLogPrior = -1000000.0;

const Logger& logger() {
  static const Logger log("OrientationBias");
  return log;
}

// Sites of one context with equal alt base and counts.
struct SiteClass {
  char alt;
  int altCount;
  int altF1R2Count;
  int depth;
  // How many records the class stands for; it scales the class's share in expectCached.
  double weight;
};

bool counts_valid(int altCount, int altF1R2Count, int depth) {
  // Together the tests give 0 <= altF1R2Count <= altCount <= depth, so a negative depth fails too.
  return altCount >= 0 && altCount <= depth && altF1R2Count >= 0 && altF1R2Count <= altCount;
}

// The records of each context grouped into classes. A record whose counts
// contradict each other (more alt reads than its depth, say) would turn the
// context's priors into NaN; such records take no part.
std::map<std::string, std::vector<SiteClass>> group_alt_sites(const AltSiteMap& altSites) {
  std::map<std::string, std::vector<SiteClass>> grouped;
  for (const auto& [context, records] : altSites) {
    std::vector<SiteClass> all;
    all.reserve(records.size());
    for (const SiteCounts& r : records)
      if (counts_valid(r.altCount, r.altF1R2Count, r.depth))
        all.push_back({r.altBase, r.altCount, r.altF1R2Count, r.depth, 1.0});
    auto key = [](const SiteClass& c) { return std::make_tuple(c.alt, c.altCount, c.altF1R2Count, c.depth); };
    // Sorting puts equal records side by side, so the loop below needs to compare only with the
    // last class. Three records with alt T, 2 alt reads, 1 of them F1R2, and depth 30 become one
    // class of weight 3.
    std::sort(all.begin(), all.end(), [&](const SiteClass& a, const SiteClass& b) { return key(a) < key(b); });
    std::vector<SiteClass>& out = grouped[context];
    for (const SiteClass& c : all) {
      if (!out.empty() && key(out.back()) == key(c)) {
        out.back().weight += 1.0;
      } else {
        out.push_back(c);
      }
    }
  }
  return grouped;
}

}  // namespace

// Must run before learn, which reads the priors and pseudocounts of each context with at(). It is
// needed again before another run, since learn shrinks the context list and adds to altSiteCount.
// The list is filled first because initPriors loops over it.
void OrientationModel::initLearning() {
  contexts = canonical_contexts();
  initPriors();
  initDistributions();
  for (const std::string& c : contexts) {
    altSiteCount[c] = 0;
    refSiteCount[c] = 0;
    siteCount[c] = 0;
  }
}

void OrientationModel::initPriors() {
  for (const std::string& c : contexts) {
    const int r = base_index(c[1]);
    StateVector p(kNumOrientationStates, kPseudoCount);
    StateVector lp(kNumOrientationStates, std::log(kPseudoCount));
    if (r < 4) {
      // States r and r + 4 would be artifacts whose alt base is the reference base itself. For ACG
      // the middle base C has index 1, so states 1 and 5 start at zero, and their zero pseudocount
      // adds nothing later. The other entries are not scaled to sum to 1; expectCached divides by
      // its total, which cancels a common factor.
      p[r] = p[r + 4] = 0;
      lp[r] = lp[r + 4] = kImpossibleLogPrior;
    }
    pseudoCounts[c] = p;
    priors[c] = p;
    logPriors[c] = lp;
  }
}

// Sums, for each context still being learned, the expected number of reference-only sites in each
// state. A context without a histogram keeps a vector of zeros.
std::map<std::string, OrientationModel::StateVector> OrientationModel::expectRefSites(
    const DepthHistogramSet& refSet) const {
  std::map<std::string, StateVector> sums;
  double v[kNumOrientationStates];
  for (const std::string& c : contexts) {
    StateVector& sum = sums[c];
    sum.assign(kNumOrientationStates, 0.0);
    auto h = refSet.histograms.find(c);
    if (h == refSet.histograms.end()) continue;
    const int r = base_index(c[1]);
    const StateVector& lp = logPriors.at(c);
    for (size_t b = 0; b < h->second.counts.size() && b < refSet.bins->edges.size(); ++b) {
      const int32_t n = h->second.counts[b];
      if (n == 0) continue;
      posterior(lp, siteTerms(r, c[1], 0, 0, refSet.bins->edges[b]), false, v);
      // The posterior of one site counts for all n sites of the bin: 40 sites with a posterior of
      // 0.9 add 36 to that state.
      for (int s = 0; s < kNumOrientationStates; ++s) sum[s] += n * v[s];
    }
  }
  return sums;
}

// The one-alt counterpart of expectRefSites. The contexts are canonical, so altSet must have been
// through pool_alt_histograms first; a key of a reverse-complement context would match none of
// them and its sites would be left out of the sums.
std::map<std::string, OrientationModel::StateVector> OrientationModel::expectAltHistogramSites(
    const DepthHistogramSet& altSet) const {
  std::map<std::string, StateVector> sums;
  double v[kNumOrientationStates];
  for (const std::string& c : contexts) {
    StateVector& sum = sums[c];
    sum.assign(kNumOrientationStates, 0.0);
    const int r = base_index(c[1]);
    const StateVector& lp = logPriors.at(c);
    for (const std::string& key : altSet.keys) {
      // The length test comes first because key[4] and the orientation suffix are read by
      // position.
      if (key.size() < 10 || key.compare(0, 3, c) != 0 || key[4] == c[1]) continue;
      auto h = altSet.histograms.find(key);
      if (h == altSet.histograms.end()) continue;
      // With a single alt read the F1R2 count is 1 or 0, so the orientation in the key gives it
      // directly.
      const int o = key.compare(key.size() - 4, 4, "F1R2") == 0 ? 1 : 0;
      for (size_t b = 0; b < h->second.counts.size() && b < altSet.bins->edges.size(); ++b) {
        const int32_t n = h->second.counts[b];
        if (n == 0) continue;
        posterior(lp, siteTerms(r, key[4], 1, o, altSet.bins->edges[b]), false, v);
        for (int s = 0; s < kNumOrientationStates; ++s) sum[s] += n * v[s];
      }
    }
  }
  return sums;
}

// Computes the part of the E-step that does not depend on the priors, so learn needs it only once.
// The slots of lik must keep the order of the states array in expectCached.
std::map<std::string, std::vector<OrientationModel::WeightedTerms>> OrientationModel::cacheAltSites(
    const AltSiteMap& altSites) const {
  std::map<std::string, std::vector<WeightedTerms>> cache;
  for (const auto& [c, classes] : group_alt_sites(altSites)) {
    if (c.size() != 3) continue;  // a context outside the 64 takes no part
    const int r = base_index(c[1]);
    std::vector<WeightedTerms>& out = cache[c];
    out.reserve(classes.size());
    for (const SiteClass& k : classes) {
      const SiteTerms t = siteTerms(r, k.alt, k.altCount, k.altF1R2Count, k.depth);
      WeightedTerms w{k.weight, t.artifact, {0, 0, 0, 0, 0, 0}};
      // A negative artifact index means that the class has no artifact states; slots 0 and 1 then
      // stay 0 and are skipped here and in expectCached.
      const int first = t.artifact >= 0 ? 0 : 2;
      double top = -std::numeric_limits<double>::infinity();
      // Subtracting the largest log term makes the best likelihood 1. Without it, terms such as
      // -1000 and -1002 would both become 0 in linear form and expectCached would divide 0 by 0;
      // with it they become 1 and about 0.135. The common factor cancels when the shares are
      // normalized.
      for (int i = first; i < 6; ++i) top = std::max(top, t.af[i] + t.f1r2[i]);
      for (int i = first; i < 6; ++i) w.lik[i] = std::exp(t.af[i] + t.f1r2[i] - top);
      out.push_back(w);
    }
  }
  return cache;
}

std::map<std::string, OrientationModel::StateVector> OrientationModel::expectCached(
    const std::map<std::string, std::vector<WeightedTerms>>& cache) const {
  std::map<std::string, StateVector> sums;
  for (const std::string& c : contexts) {
    auto g = cache.find(c);
    // Such a context gets no entry at all; sumOf in learn supplies zeros for it.
    if (g == cache.end()) continue;
    StateVector& sum = sums[c];
    sum.assign(kNumOrientationStates, 0.0);
    double prior[kNumOrientationStates];
    // The only exponentials of this step: one per state and context, however many classes follow.
    for (int s = 0; s < kNumOrientationStates; ++s) prior[s] = std::exp(logPriors.at(c)[s]);
    for (const WeightedTerms& k : g->second) {
      double q[6];
      // Only these six states can share a class; artifact states of other alt bases get nothing
      // from it. With a negative artifact the first two indexes are not valid, so both loops start
      // at first.
      int states[6] = {k.artifact, k.artifact + 4, kHomRef, kGermlineHet, kSomaticHet, kHomVar};
      const int first = k.artifact >= 0 ? 0 : 2;
      double total = 0;
      for (int i = first; i < 6; ++i) total += (q[i] = prior[states[i]] * k.lik[i]);
      // Each state receives its share of the class weight: products of 0.02 and 0.06 with the rest
      // at zero split a weight of 4 into 1 and 3.
      for (int i = first; i < 6; ++i) sum[states[i]] += k.weight * (q[i] / total);
    }
  }
  return sums;
}

std::map<std::string, OrientationModel::StateVector> OrientationModel::expectAltSites(
    const AltSiteMap& altSites) const {
  // Builds the cache anew on each call, whereas learn keeps one cache across its iterations.
  return expectCached(cacheAltSites(altSites));
}

// Runs EM until every context has settled or maxIterations is reached. Each round computes the
// expected state counts from the current priors, adds the pseudocounts and normalizes them into
// new priors. A settled context leaves the list and keeps its last priors, so later rounds work
// only on the others.
void OrientationModel::learn(const DepthHistogramSet& refSet, const DepthHistogramSet& altSet,
                             const AltSiteMap& altSites) {
  for (const std::string& key : refSet.keys) {
    auto h = refSet.histograms.find(key);
    if (h != refSet.histograms.end()) refSiteCount[key] = h->second.total;
  }
  for (const std::string& key : altSet.keys) {
    auto h = altSet.histograms.find(key);
    // Added up rather than assigned, because several alt keys share one context.
    if (h != altSet.histograms.end()) altSiteCount[key.substr(0, 3)] += h->second.total;
  }
  // Counts every record, including those that group_alt_sites leaves out of the learning.
  for (const auto& [c, records] : altSites) altSiteCount[c] += static_cast<int32_t>(records.size());
  for (const std::string& c : contexts) siteCount[c] = altSiteCount[c] + refSiteCount[c];

  const auto cache = cacheAltSites(altSites);
  const StateVector zeros(kNumOrientationStates, 0.0);
  auto sumOf = [&](const std::map<std::string, StateVector>& m, const std::string& c) -> const StateVector& {
    auto it = m.find(c);
    return it == m.end() ? zeros : it->second;
  };
  // Taken before the loop, which shrinks the list, so that the warning can give the starting
  // number.
  const size_t learning = contexts.size();
  for (int32_t i = 0; i < maxIterations && !contexts.empty(); ++i) {
    const auto refSums = expectRefSites(refSet);
    const auto altSums = expectAltHistogramSites(altSet);
    const auto recordSums = expectCached(cache);
    std::vector<std::string> moving;
    for (const std::string& c : contexts) {
      const StateVector& a = sumOf(refSums, c);
      const StateVector& b = sumOf(altSums, c);
      const StateVector& d = sumOf(recordSums, c);
      const StateVector& pc = pseudoCounts.at(c);
      StateVector next(kNumOrientationStates);
      double total = 0;
      for (int s = 0; s < kNumOrientationStates; ++s) {
        next[s] = a[s] + b[s] + d[s] + pc[s];
        total += next[s];
      }
      // The total is above zero even for a context without sites, thanks to the pseudocounts.
      for (double& x : next) x /= total;
      const StateVector& prev = priors.at(c);
      double squares = 0;
      for (int s = 0; s < kNumOrientationStates; ++s) squares += (next[s] - prev[s]) * (next[s] - prev[s]);
      StateVector logs(kNumOrientationStates);
      // A state with zero probability gets minus infinity here, which std::exp turns back into 0
      // in the next round.
      for (int s = 0; s < kNumOrientationStates; ++s) logs[s] = std::log(next[s]);
      // prev refers to this same map entry and the logarithms are read from next, so both the
      // distance and the logs must be finished before this move.
      priors[c] = std::move(next);
      logPriors[c] = std::move(logs);
      // The test is on the Euclidean distance between old and new priors: changes of 0.003 and
      // 0.004 in two states give 0.005.
      if (std::sqrt(squares) > convergenceThreshold) moving.push_back(c);
    }
    contexts = std::move(moving);
  }
  // The table is still written with the last priors; a context that kept
  // moving is worth a look, not a failed run. Small data leave many such
  // contexts: one line names the first few and counts them all.
  if (contexts.empty()) return;
  constexpr size_t kNamed = 5;
  std::string named;
  for (size_t k = 0; k < contexts.size() && k < kNamed; ++k) named += (k ? ", " : "") + contexts[k];
  if (contexts.size() > kNamed) named += ", ...";
  logger().logf(Logger::WARN, "%zu of %zu reference contexts failed to converge in %d iterations: %s",
                contexts.size(), learning, maxIterations, named.c_str());
}

}  // namespace orientation
