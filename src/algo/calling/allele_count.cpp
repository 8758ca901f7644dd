/*
 * Turns per-sample genotype likelihoods into evidence, per site and per ALT, that an ALT is
 * present. The exact models hand a per-sample step to exact_biallelic, which walks the ALT count k
 * upwards. For several ALTs, multi_allelic collapses genotypes to copies of one ALT, runs the
 * recursion per ALT and once for REF against all ALTs, and ranks the ALTs. The EM model instead
 * alternates genotype posteriors and allele frequencies until the counts settle. GenotypeIndex
 * ties a genotype's allele counts to its slot in a likelihood vector.
 */
#include "algo/calling/allele_count.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/invariant.h"
#include "base/math/log_math.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNoLikelihood = -1000000.0;
// The recursion stops once the likelihood falls this far below its maximum.
constexpr double kEarlyStop = 6.0;

double lg(int n) { return log10_int(n); }

// Flat likelihoods say nothing about the genotype: {0, -0.05, -0.04} sums to -0.09 and is flat,
// {0, -0.3, -3} is not.
bool uninformative(const std::vector<double>& l) {
  double s = 0;
  for (double v : l) s += v;
  return s >= -0.1;  // a NaN sum compares false: informative
}

void normalize_pair(double& a, double& b) {
  double v[2] = {a, b};
  normalize_log10(v, v + 2, true, false);
  a = v[0];
  b = v[1];
}

// The exact recursion over the samples' chromosomes, shared by both
// biallelic models: step(s, k, rowAt) gives L(s, k) from the rows of the
// earlier counts. Keeps only `keep` rows.
template <class Step>
void exact_biallelic(int numSamples, int numChr, int keep, const std::vector<double>& log10Priors,
                     AlleleCountResult& result, Step step) {
  QM_REQUIRE((int)log10Priors.size() >= numChr + 1);
  // Rows form a ring indexed by k % keep, so a step may look back keep - 1 counts at most; older
  // rows are overwritten.
  std::vector<std::vector<double>> rows(keep, std::vector<double>(numSamples + 1, kNegInf));
  auto rowAt = [&](int k) -> const std::vector<double>& { return rows[k % keep]; };
  std::vector<double> lk;
  double maxL = kNegInf, maxPost = kNegInf;
  int mlK = -1, mapK = -1;
  for (int k = 0; k <= numChr; ++k) {
    std::vector<double>& row = rows[k % keep];
    row[0] = k == 0 ? 0.0 : kNegInf;
    // Samples go in ascending order because step reads L(s - 1, k) from the row being filled.
    for (int s = 1; s <= numSamples; ++s) row[s] = step(s, k, rowAt, row);
    double l = row[numSamples];
    lk.push_back(l);
    if (l > maxL) {
      maxL = l;
      mlK = k;
    }
    double post = log10Priors[k] + l;
    if (post > maxPost) {
      maxPost = post;
      mapK = k;
    }
    // Later counts are left out of the sums and of both maxima. With a maximum of -2 the walk ends
    // at the first count below -8; the prior plays no part in the test.
    if (l < maxL - kEarlyStop) break;
  }
  int lastK = static_cast<int>(lk.size()) - 1;
  result.log10LikelihoodAC0 = lk[0];
  // With no samples numChr is 0 and there is no count above 0 to sum, so a floor value is used.
  result.log10LikelihoodACgt0 = lastK == 0 ? kNoLikelihood : log10_sum_exp(lk.data() + 1, lk.data() + lk.size());
  result.log10PriorAC0 = log10Priors[0];
  result.log10PriorACgt0 = log10_sum_exp(log10Priors.data() + 1, log10Priors.data() + log10Priors.size());
  result.log10PosteriorAC0 = result.log10LikelihoodAC0 + result.log10PriorAC0;
  result.log10PosteriorACgt0 = result.log10LikelihoodACgt0 + result.log10PriorACgt0;
  normalize_pair(result.log10LikelihoodAC0, result.log10LikelihoodACgt0);
  normalize_pair(result.log10PosteriorAC0, result.log10PosteriorACgt0);
  result.mleCounts.push_back(mlK);
  // A verdict rather than a probability: 0 when the best posterior lies at count 0, the floor
  // value otherwise.
  result.log10PAlleleZero.push_back(mapK > 0 ? kNoLikelihood : 0.0);
}

// -0.1 x round(-10 x (x - max)): whole phred units, best entry 0.
void quantise(std::vector<double>& v) {
  // {-1, -1.26, -4} becomes {0, -0.3, -3}.
  double m = *std::max_element(v.begin(), v.end());
  for (double& x : v) x = -0.1 * std::round(-10.0 * (x - m));
}

double lse(const std::vector<double>& v) { return log10_sum_exp(v.data(), v.data() + v.size()); }

// Steps 3 and 4 of the multi-allelic procedure: the per-ALT zero-count
// probabilities from the per-allele likelihood pairs and their ranks.
void rank_alleles(const std::vector<double>& keys, std::vector<std::pair<double, double>>& pairs,
                  const std::vector<double>& log10Priors, AlleleCountResult& result) {
  size_t n = keys.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Keys are negated posteriors of presence, so the best supported ALT comes first; ties keep ALT
  // order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  double p1 = log10_sum_exp(log10Priors.data() + 1, log10Priors.data() + log10Priors.size());
  result.log10PAlleleZero.assign(n, 0.0);
  for (size_t r = 0; r < n; ++r) {
    size_t a = order[r];
    // The prior of being present is raised to the power of the rank: with p1 = -3 the best ALT
    // gets 1e-3 and the second 1e-6, so a lower-ranked ALT needs more evidence.
    double gt0 = (r + 1) * p1;
    double zero = std::log10(1 - std::pow(10.0, gt0));
    normalize_pair(zero, gt0);
    double l0 = pairs[a].first + zero, l1 = pairs[a].second + gt0;
    normalize_pair(l0, l1);
    result.log10PAlleleZero[a] = l0;
  }
}

void copy_site_fields(const AlleleCountResult& from, AlleleCountResult& to) {
  to.log10LikelihoodAC0 = from.log10LikelihoodAC0;
  to.log10LikelihoodACgt0 = from.log10LikelihoodACgt0;
  to.log10PriorAC0 = from.log10PriorAC0;
  to.log10PriorACgt0 = from.log10PriorACgt0;
  to.log10PosteriorAC0 = from.log10PosteriorAC0;
  to.log10PosteriorACgt0 = from.log10PosteriorACgt0;
}

// The multi-allelic procedure over collapsed biallelic vectors; collapse(s,
// a) gives sample s's vector for ALT a (a = 0: REF against all ALTs), or an
// empty vector to leave the sample out.
template <class Collapse, class Exact>
void multi_allelic(int alts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                   AlleleCountResult& result, Collapse collapse, Exact exact) {
  result.mleCounts.clear();
  result.log10PAlleleZero.clear();
  std::vector<double> keys;
  std::vector<std::pair<double, double>> pairs;
  AlleleCountResult tmp;
  std::vector<GenotypeLikelihoods> collapsed;
  auto build = [&](int a) {
    collapsed.clear();
    for (const auto& g : gls) {
      if (g.likelihoods.empty()) continue;
      GenotypeLikelihoods c;
      c.ploidy = g.ploidy;
      c.likelihoods = collapse(g, a);
      if (!c.likelihoods.empty()) collapsed.push_back(std::move(c));
    }
  };
  for (int a = 1; a <= alts; ++a) {
    build(a);
    // The exact recursion appends to these vectors and tmp is reused, so they are cleared before
    // each run.
    tmp.mleCounts.clear();
    tmp.log10PAlleleZero.clear();
    exact(collapsed, tmp);
    result.mleCounts.push_back(tmp.mleCounts.back());
    pairs.emplace_back(tmp.log10LikelihoodAC0, tmp.log10LikelihoodACgt0);
    keys.push_back(-tmp.log10PosteriorACgt0);
  }
  rank_alleles(keys, pairs, log10Priors, result);
  build(0);
  tmp.mleCounts.clear();
  tmp.log10PAlleleZero.clear();
  exact(collapsed, tmp);
  copy_site_fields(tmp, result);
}

}  // namespace

uint64_t binomial_u64(int n, int k) {
  if (k < 0 || n < k) return 0;
  k = std::min(k, n - k);
  uint64_t r = 1;
  // After round i, r is C(n - k + i, i), so the division leaves no remainder. C(5, 2): 1 * 4 / 1 =
  // 4, then 4 * 5 / 2 = 10. The product before the division has to fit 64 bits.
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

void GenotypeIndex::reset(int p) {
  std::fill(counts.begin(), counts.end(), 0);
  ploidy = p;
  stale_ = false;
  if (counts.empty() || p <= 0) {
    index = -1;
    return;
  }
  counts[0] = p;
  index = 0;
}

// Moves one copy up to the next allele and returns the rest of that allele's copies to REF. Three
// alleles at ploidy 2 give (2,0,0), (1,1,0), (0,2,0), (1,0,1), (0,1,1), (0,0,2). After the last
// genotype the counts are all 0 and index is -1, which ends the callers' loops.
void GenotypeIndex::next() {
  size_t n = counts.size();
  if (n >= 2 && counts[0] > 0) {
    --counts[0];
    ++counts[1];
    ++index;
    return;
  }
  for (size_t a = 1; a + 1 < n; ++a) {
    if (counts[a] > 0) {
      counts[0] = counts[a] - 1;
      counts[a] = 0;
      ++counts[a + 1];
      ++index;
      return;
    }
  }
  if (n) counts[n - 1] = 0;
  index = -1;
}

// Ploidy and index lag behind until recalc runs; getIndex triggers it, while code reading index
// directly sees -1.
void GenotypeIndex::set(size_t allele, int c) {
  QM_REQUIRE(c >= 0);
  counts[allele] = c;
  index = -1;
  stale_ = true;
}

void GenotypeIndex::recalc() {
  int p = std::accumulate(counts.begin(), counts.end(), 0);
  int n = static_cast<int>(counts.size()) - 1;
  // Starts from the number of genotypes and subtracts those that sort later. For 0/2 among three
  // alleles, 6 less 1 and 1 gives 4, so the index is 3.
  int64_t idx = static_cast<int64_t>(binomial_u64(p + n, n));
  int r = p - counts[n];
  for (int m = n; m >= 1 && r > 0; --m) {
    idx -= static_cast<int64_t>(binomial_u64(r - 1 + m, m));
    r -= counts[m - 1];
  }
  index = static_cast<int32_t>(idx - 1);
  ploidy = p;
  stale_ = false;
  QM_REQUIRE(index >= 0);
}

void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                               AlleleCountResult& result, bool skipUninformative) {
  std::vector<const double*> g;
  for (const auto& s : gls) {
    if (s.likelihoods.empty() || (skipUninformative && uninformative(s.likelihoods))) continue;
    g.push_back(s.likelihoods.data());
  }
  int n = static_cast<int>(g.size());
  // L(j, k) weighs the genotypes of sample j by the ways to place k ALT copies on 2j chromosomes:
  // (2j-k)(2j-k-1) for hom-REF, 2k(2j-k) for het and k(k-1) for hom-ALT, over 2j(2j-1). For one
  // sample and k = 1 just the het term remains, and 2/2 leaves l[1].
  auto step = [&](int j, int k, auto& rowAt, const std::vector<double>& row) {
    const double* l = g[j - 1];
    if (k == 0) return row[j - 1] + l[0];
    const double* prevK = rowAt(k).data();  // L(j-1, k) is already in this row
    // The guards keep zero and negative arguments out of lg; a count too large for 2j chromosomes
    // ends up at minus infinity.
    double aa = k < 2 * j - 1 ? lg(2 * j - k - 1) + lg(2 * j - k) + prevK[j - 1] + l[0] : kNegInf;
    double ab = k < 2 * j ? lg(2) + lg(k) + lg(2 * j - k) + rowAt(k - 1)[j - 1] + l[1] : kNegInf;
    double denom = lg(2 * j - 1) + lg(2 * j);
    // For k = 1 there is no row k - 2 to read.
    if (k == 1) return log10_sum_log10(aa, ab) - denom;
    double bb = lg(k) + lg(k - 1) + rowAt(k - 2)[j - 1] + l[2];
    return log10_sum_log10(aa, log10_sum_log10(ab, bb)) - denom;
  };
  exact_biallelic(n, 2 * n, 3, log10Priors, result, step);
}

void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls,
                                 const std::vector<double>& log10Priors, AlleleCountResult& result, bool) {
  std::vector<const GenotypeLikelihoods*> g;
  std::vector<int> before;  // chromosomes of the samples before each
  int numChr = 0, maxPloidy = 0;
  for (const auto& s : gls) {
    if (s.likelihoods.empty() || uninformative(s.likelihoods)) continue;
    QM_REQUIRE((int)s.likelihoods.size() == s.ploidy + 1);
    g.push_back(&s);
    before.push_back(numChr);
    numChr += s.ploidy;
    maxPloidy = std::max(maxPloidy, s.ploidy);
  }
  int n = static_cast<int>(g.size());
  auto step = [&](int s, int k, auto& rowAt, const std::vector<double>&) {
    const GenotypeLikelihoods& gl = *g[s - 1];
    int p = gl.ploidy, b = before[s - 1];
    double sum = kNegInf;
    // i is this sample's share of the k ALT copies; the earlier samples hold at most b, so it
    // takes at least k - b. The weight is C(k,i) C(b+p-k,p-i) / C(b+p,p): with b = p = 2 and k =
    // 1, both i = 0 and i = 1 get 3/6. When k exceeds b + p the range is empty.
    for (int i = std::max(0, k - b); i <= std::min(p, k); ++i) {
      double prev = rowAt(k - i)[s - 1];
      sum = log10_sum_log10(sum, gl.likelihoods[i] + prev + log10_binomial_coef(k, i) +
                                     log10_binomial_coef(b + p - k, p - i));
    }
    return sum == kNegInf ? kNegInf : sum - log10_binomial_coef(b + p, p);
  };
  // A step looks back up to maxPloidy counts, so that many rows must survive besides the current
  // one.
  exact_biallelic(n, numChr, maxPloidy + 1, log10Priors, result, step);
}

void BiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                      const std::vector<double>& log10Priors, AlleleCountResult& result) {
  QM_REQUIRE(alts == 1);
  result.mleCounts.clear();
  result.log10PAlleleZero.clear();
  biallelic_diploid_compute(gls, log10Priors, result, true);
}

void BiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                               const std::vector<double>& log10Priors, AlleleCountResult& result) {
  QM_REQUIRE(alts == 1);
  result.mleCounts.clear();
  result.log10PAlleleZero.clear();
  biallelic_omniploid_compute(gls, log10Priors, result, true);
}

void MultiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                         const std::vector<double>& log10Priors, AlleleCountResult& result) {
  if (alts <= 1) return BiAllelicDiploidACModel::compute(alts, gls, log10Priors, result);
  auto collapse = [alts](const GenotypeLikelihoods& g, int a) {
    bool flat = uninformative(g.likelihoods);
    // A flat sample is left out of the single-ALT runs, but for a = 0 it stays in as a zero
    // vector, so its two chromosomes still count. This is why exact below turns skipping off.
    if (flat) return a == 0 ? std::vector<double>(3, 0.0) : std::vector<double>();
    std::vector<double> none, one, two;
    size_t gi = 0;
    for (int i = 0; i <= alts; ++i) {
      for (int j = 0; j <= i; ++j, ++gi) {
        double l = g.likelihoods[gi];
        // With two ALTs and a = 2, genotypes 0/2 and 1/2 hold one copy and 2/2 two; with a = 0,
        // 1/2 counts as two ALT copies.
        int copies = a == 0 ? (i != 0) + (j != 0) : (i == a) + (j == a);
        (copies == 0 ? none : copies == 1 ? one : two).push_back(l);
      }
    }
    std::vector<double> v{lse(none), lse(one), lse(two)};
    quantise(v);
    return v;
  };
  auto exact = [&](const std::vector<GenotypeLikelihoods>& c, AlleleCountResult& r) {
    biallelic_diploid_compute(c, log10Priors, r, false);
  };
  multi_allelic(alts, gls, log10Priors, result, collapse, exact);
}

void MultiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                  const std::vector<double>& log10Priors, AlleleCountResult& result) {
  if (alts <= 1) return BiAllelicACModel::compute(alts, gls, log10Priors, result);
  GenotypeIndex gi(alts + 1);
  auto collapse = [&gi](const GenotypeLikelihoods& g, int a) {
    std::vector<double> v(g.ploidy + 1, kNegInf);
    // The omniploid recursion skips zero vectors, so here flat samples drop out of the a = 0 run
    // as well.
    if (uninformative(g.likelihoods)) {
      std::fill(v.begin(), v.end(), 0.0);
      return v;
    }
    for (gi.reset(g.ploidy); gi.index >= 0; gi.next()) {
      int m = a == 0 ? g.ploidy - gi.counts[0] : gi.counts[a];
      v[m] = log10_sum_log10(v[m], g.likelihoods[gi.index]);
    }
    quantise(v);
    return v;
  };
  auto exact = [&](const std::vector<GenotypeLikelihoods>& c, AlleleCountResult& r) {
    biallelic_omniploid_compute(c, log10Priors, r, true);
  };
  multi_allelic(alts, gls, log10Priors, result, collapse, exact);
}

void genotype_log10_posteriors(double* out, const double* log10Freqs, const std::vector<double>& likelihoods,
                               int ploidy, GenotypeIndex& gi) {
  size_t g = 0;
  for (gi.reset(ploidy); gi.index >= 0; gi.next(), ++g) {
    // Adds the multinomial coefficient: a het at ploidy 2 gains log10(2! / (1! 1!)) = 0.301, a
    // homozygote nothing.
    double v = likelihoods[gi.index] + log10_factorial(ploidy);
    for (size_t a = 0; a < gi.counts.size(); ++a) {
      int m = gi.counts[a];
      // Skipping m = 0 avoids 0 times minus infinity, which is NaN, when a frequency is zero.
      if (m > 0) v += m * log10Freqs[a] - log10_factorial(m);
    }
    out[g] = v;
  }
  normalize_log10(out, out + g, true, false);
}

void FrequencyEMACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                 const std::vector<double>& pseudoCounts, AlleleCountResult& result) {
  result.mleCounts.clear();
  result.log10PAlleleZero.clear();
  int n = alts;
  std::vector<double> f(n + 1, -std::log10(n + 1.0)), c(n + 1, 0.0), e(n + 1);
  int maxPloidy = 0;
  for (const auto& g : gls)
    if (!g.likelihoods.empty()) maxPloidy = std::max(maxPloidy, g.ploidy);
  std::vector<double> post(binomial_u64(maxPloidy + n, n) + 1);
  GenotypeIndex gi(n + 1);
  double d;
  // Each round weighs the genotypes by the current frequencies, sums the expected copies per
  // allele and derives new frequencies from them. It stops once no allele's count moved by more
  // than 0.1.
  do {
    std::fill(e.begin(), e.end(), kNegInf);
    for (const auto& g : gls) {
      if (g.likelihoods.empty()) continue;
      genotype_log10_posteriors(post.data(), f.data(), g.likelihoods, g.ploidy, gi);
      size_t k = 0;
      for (gi.reset(g.ploidy); gi.index >= 0; gi.next(), ++k)
        for (int a = 0; a <= n; ++a)
          if (gi.counts[a] > 0) e[a] = log10_sum_log10(e[a], lg(gi.counts[a]) + post[k]);
    }
    d = 0;
    double total = 0;
    for (int a = 0; a <= n; ++a) {
      double nc = std::pow(10.0, e[a]);
      d = std::max(d, std::fabs(c[a] - nc));
      c[a] = nc;
      total += c[a] + pseudoCounts[a];
    }
    for (int a = 0; a <= n; ++a) f[a] = std::log10(c[a] + pseudoCounts[a]) - std::log10(total);
  } while (d > 0.1);
  for (int a = 1; a <= n; ++a) result.mleCounts.push_back(static_cast<int32_t>(std::round(c[a])));
  // z reuses the storage of c, so the counts must be read out before this point.
  std::vector<double>& z = c;
  std::fill(z.begin(), z.end(), 0.0);
  std::vector<double> present(n + 1);
  double r = 0;
  for (const auto& g : gls) {
    if (g.likelihoods.empty()) continue;
    genotype_log10_posteriors(post.data(), f.data(), g.likelihoods, g.ploidy, gi);
    std::fill(present.begin(), present.end(), kNegInf);
    size_t k = 0;
    for (gi.reset(g.ploidy); gi.index >= 0; gi.next(), ++k)
      for (int a = 1; a <= n; ++a)
        if (gi.counts[a] > 0) present[a] = log10_sum_log10(present[a], post[k]);
    // Multiplies up the chance that no sample carries ALT a: carrier chances of 0.9 and 0.5 give
    // 0.1 * 0.5 = 0.05. A summed chance can round to 1 or above, where the logarithm is not
    // finite, so z then becomes minus infinity and stays there.
    for (int a = 1; a <= n; ++a)
      z[a] = present[a] >= 0 ? kNegInf : z[a] + std::log10(1 - std::pow(10.0, present[a]));
    // Entry 0 is the genotype with all copies REF, so r is the log10 chance that no sample has an
    // ALT.
    r += post[0];
  }
  for (int a = 1; a <= n; ++a) result.log10PAlleleZero.push_back(z[a]);
  result.log10LikelihoodAC0 = r;
  result.log10LikelihoodACgt0 = std::log10(1 - std::pow(10.0, r));
  result.log10PriorAC0 = result.log10PriorACgt0 = -1e-10;
  result.log10PosteriorAC0 = r - 1e-10;
  result.log10PosteriorACgt0 = result.log10LikelihoodACgt0 - 1e-10;
  normalize_pair(result.log10LikelihoodAC0, result.log10LikelihoodACgt0);
  normalize_pair(result.log10PosteriorAC0, result.log10PosteriorACgt0);
}
