/*
 * Gathers error probabilities per contig and turns them into one pass threshold. Selectors are
 * merged first; select then pools and sorts the values, as both threshold functions need them
 * ascending. The constant strategy keeps the given threshold.
 */
#include "algo/tnfilter/threshold_selector.h"

#include <algorithm>

void ThresholdSelector::merge(const ThresholdSelector& other, const std::vector<Contig>& contigs) {
  merge(ThresholdSelector(other), contigs);
}

void ThresholdSelector::merge(ThresholdSelector&& other, const std::vector<Contig>& contigs) {
  for (const Contig& c : contigs) {
    auto from = other.probabilities.find(c.name);
    if (from == other.probabilities.end()) continue;
    // A multimap's merge puts each moved entry behind the entries of equal
    // position already held and keeps the moved ones in their order.
    probabilities[c.name].merge(from->second);
  }
  // Entries on contigs outside the list are dropped here.
  other.probabilities.clear();
}

void ThresholdSelector::select(const std::vector<Contig>& contigs) {
  if (probabilities.empty()) return;
  std::vector<double> all;
  for (const Contig& c : contigs) {
    auto it = probabilities.find(c.name);
    if (it == probabilities.end()) continue;
    for (const auto& [pos, p] : it->second) all.push_back(p);
  }
  std::sort(all.begin(), all.end());
  if (strategy == kFScore)
    threshold = fScoreThreshold(all, fScoreBeta);
  else if (strategy == kPrecision)
    threshold = precisionThreshold(all, maxFpRate);
}

double fScoreThreshold(const std::vector<double>& sorted, double beta) {
  const double b = beta * beta;
  double fn = 0, tp = 0, fp = 0, best = 0;
  for (double p : sorted) fn += 1 - p;
  size_t n = sorted.size(), k = n;  // k = n: no cut yet
  for (size_t i = 0; i < n; ++i) {
    fp += sorted[i];
    tp += 1 - sorted[i];
    fn -= 1 - sorted[i];
    // Expected counts: an allele passed at p adds p to fp and 1 - p to tp. For 0.1,0.9 and beta 1
    // the cuts score 0.9 and 0.67, so 0.1 is returned.
    double f = (1 + b) * tp / ((1 + b) * tp + b * fn + fp);
    // A later cut wins a tie.
    if (f >= best) {
      best = f;
      k = i;
    }
  }
  if (k == n) return 0;
  return k == n - 1 ? 1.0 : sorted[k];
}

double precisionThreshold(const std::vector<double>& sorted, double maxFpRate) {
  double sum = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    sum += sorted[i];
    // For 0.01,0.03,0.2 and a limit of 0.05 the means are 0.01, 0.02 and 0.08, so 0.03 is
    // returned.
    if (sum / static_cast<double>(i + 1) > maxFpRate) return i == 0 ? 0 : sorted[i - 1];
  }
  return 1.0;
}
