// Population checks of a joint call: the inbreeding coefficient against the
// Hardy-Weinberg expectation and the exact test for excess heterozygosity.
#include <algorithm>
#include <cmath>
#include <utility>

#include "algo/calling/annotator_kinds.h"
#include "base/math/log_math.h"

// Turns the genotype likelihoods of diploid samples into probabilities and sums them over a joint
// call. annotate drops zero-length ALTs, lets tally_sample add sample after sample to one Tallies,
// and derives the statistics once that loop is done. The inbreeding coefficients use the
// fractional sums and need ten samples; the excess-heterozygosity test uses the rounded counts and
// needs one. That test may swap the homozygote counts in the caller's array, so counts[0] need not
// be hom-REF afterwards.
double InbreedingAnnotator::excessHetPValue(int32_t* counts) {
  if (counts[0] > counts[2]) std::swap(counts[0], counts[2]);
  // 64-bit counts: rare x common overflows 32 bits from about 23,000 samples
  const int64_t rareHom = counts[0], het = counts[1], commonHom = counts[2];
  const int64_t n = rareHom + het + commonHom;
  const int64_t rare = het + 2 * rareHom, common = het + 2 * commonHom;
  if (rare < 2) return 0.5;
  // Start at about the expected het count, moved to the parity of rare. Only ratios to this slot
  // matter, so its weight can be 1. Counts 1, 2, 1 give rare = common = 4 and mid = 16 / 7 = 2.
  int64_t mid = rare * common / (2 * n - 1);
  if ((mid ^ rare) & 1) ++mid;
  mid = std::min(mid, rare);
  // het counts share the parity of rare; slot h / 2 holds count h
  std::vector<long double> prob(static_cast<size_t>(rare / 2 + 1), 0.0L);
  auto at = [&](int64_t h) -> long double& { return prob[static_cast<size_t>(h / 2)]; };
  at(mid) = 1;
  for (int64_t h = mid; h < rare; h += 2)
    at(h + 2) = at(h) * static_cast<long double>(common - h) * static_cast<long double>(rare - h) /
                (static_cast<long double>(h + 1) * static_cast<long double>(h + 2));
  for (int64_t h = mid - 2; h >= 0; h -= 2)
    at(h) = at(h + 2) * static_cast<long double>(h + 2) * static_cast<long double>(h + 1) /
            (static_cast<long double>(rare - h) * static_cast<long double>(common - h));
  long double sum = 0;
  for (long double p : prob) sum += p;
  // Half the weight of the observed count plus all of the higher ones. For 1, 2, 1 the weights at
  // 0, 2, 4 are 1/8, 1, 1/3, so the result is 0.8333 / 1.4583 = 0.571.
  long double tail = 0.5L * at(het);
  for (int64_t h = het + 2; h <= rare; h += 2) tail += at(h);
  return static_cast<double>(tail / sum);
}

namespace {

struct Tallies {
  double refSum = 0, hetSum = 0, homSum = 0;
  int32_t counts[3] = {0, 0, 0};  // hom-REF, het, hom-ALT, rounded
  std::vector<double> het, hom;    // per site allele
  int n = 0;
  int ploidySum = 0;
};

// The called alleles of a diploid sample in reduced numbering, a1 <= a2.
std::pair<int, int> called_pair(const std::vector<int>& gtCounts, const std::vector<int>& reduced) {
  int got[2] = {0, 0};
  int k = 0;
  for (size_t a = 0; a < gtCounts.size() && a < reduced.size() && k < 2; ++a)
    for (int c = 0; c < gtCounts[a] && k < 2; ++c) got[k++] = std::max(reduced[a], 0);
  // A haploid call counts as homozygous; an empty call stays 0/0.
  if (k == 1) got[1] = got[0];
  return {std::min(got[0], got[1]), std::max(got[0], got[1])};
}

void tally_sample(const std::vector<double>& gl, const std::vector<int>& gtCounts, const std::vector<int>& kept,
                  const std::vector<int>& reduced, std::vector<double>& probs, Tallies& t) {
  const size_t R = kept.size();
  probs.clear();
  for (size_t j = 0; j < R; ++j)
    for (size_t k = 0; k <= j; ++k) {
      size_t J = kept[j], K = kept[k];
      // Likelihoods are in VCF genotype order over all site alleles, so kept {0, 2} picks entries
      // 0, 3 and 5.
      size_t idx = J * (J + 1) / 2 + K;
      probs.push_back(idx < gl.size() ? gl[idx] : -INFINITY);
    }
  normalize_log10(probs.data(), probs.data() + probs.size(), false, false);
  auto P = [&](size_t a, size_t b) { return probs[b * (b + 1) / 2 + a]; };  // a <= b, reduced
  ++t.n;
  auto [a1, a2] = called_pair(gtCounts, reduced);
  if (a1 != 0 && a2 != 0 && a1 != a2) {
    // two different ALTs: neither the REF/ALT het nor a hom-REF
    t.homSum += 1;
    t.counts[2] += 1;
  } else {
    // Since a1 <= a2, this is the one ALT called, or the first kept ALT for a hom-REF call.
    size_t B = a1 ? a1 : a2 ? a2 : 1;
    t.refSum += P(0, 0);
    t.hetSum += P(0, B);
    t.homSum += P(B, B);
    // Rounded per sample: probabilities 0.4, 0.35, 0.25 add to no count.
    t.counts[0] += static_cast<int32_t>(std::lround(P(0, 0)));
    t.counts[1] += static_cast<int32_t>(std::lround(P(0, B)));
    t.counts[2] += static_cast<int32_t>(std::lround(P(B, B)));
  }
  for (size_t j = 0; j < R; ++j)
    for (size_t k = 0; k <= j; ++k) {
      double p = P(k, j);
      if (k < j) {
        t.het[kept[k]] += p;
        t.het[kept[j]] += p;
      } else {
        // A homozygote carries two copies, so hom + het is the expected copy number of an allele.
        t.hom[kept[k]] += 2 * p;
      }
    }
}

}  // namespace

void InbreedingAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (ctx.variantType == 0 || !ctx.alleles || !ctx.likelihoods) return;
  const size_t nAlleles = ctx.alleles->size() + 1;
  std::vector<int> kept{0}, reduced(nAlleles, -1);
  reduced[0] = 0;
  for (size_t i = 0; i < ctx.alleles->size(); ++i)
    if ((*ctx.alleles)[i].len != 0) {
      reduced[i + 1] = static_cast<int>(kept.size());
      kept.push_back(static_cast<int>(i + 1));
    }
  Tallies t;
  t.het.assign(nAlleles, 0);
  t.hom.assign(nAlleles, 0);
  std::vector<double> probs;
  static const std::vector<int> noCall;
  for (size_t s = 0; s < ctx.likelihoods->size(); ++s) {
    const GenotypeLikelihoods& g = (*ctx.likelihoods)[s];
    if (g.likelihoods.empty()) continue;
    // Added before the ploidy check, so samples of other ploidies still enter the multiallelic
    // total.
    t.ploidySum += g.ploidy;
    if (g.ploidy != 2) continue;
    tally_sample(g.likelihoods, s < ctx.genotypes.size() ? ctx.genotypes[s] : noCall, kept, reduced, probs, t);
  }
  if (t.n >= 10) {
    const double twoN = 2.0 * t.n;
    double p = (t.refSum + 0.5 * t.hetSum) / (t.refSum + t.hetSum + t.homSum);
    // One minus observed over expected hets: sums 4, 4, 2 give p = 0.6, 4.8 expected and 0.1667.
    setInfo(record, "InbreedingCoeff", "%.4f", 1 - t.hetSum / ((1 - p) * twoN * p));
    double total = 0;
    if (kept.size() == 2) {
      for (int a : kept) total += t.hom[a] + t.het[a];
    } else {
      total = t.ploidySum;
    }
    for (size_t j = 1; j < kept.size(); ++j) {
      int i = kept[j];
      double m = (t.hom[i] + t.het[i]) / total;
      setInfo(record, "AS_InbreedingCoeff", "%.4f", 1 - t.het[i] / ((1 - m) * twoN * m));
    }
  }
  if (t.n >= 1) {
    double v = excessHetPValue(t.counts);
    // A p-value of zero would give infinity, so a finite number is written.
    setInfo(record, "ExcessHet", "%.4f", v == 0 ? 2147483647.0 : -10 * std::log10(v));
  }
}
