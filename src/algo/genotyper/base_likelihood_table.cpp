/*
 * Precomputes log10 genotype likelihoods, so that scoring a base becomes a row lookup. init builds
 * one row per quality and observed base and, for diploids, one per pair of bases read from the
 * same molecule. All rows lie in a single block, reached through singleRows and pairRows, with
 * columns in the order of enumerate_genotypes.
 */
#include "algo/genotyper/base_likelihood_table.h"

#include <cmath>
#include <cstring>
#include <new>

#include "base/timer.h"

namespace {

constexpr int kQuals = 256;

// P(molecule base u | true base t): a diploid fragment may carry a library
// substitution; other ploidies trust the molecule.
double fragment_prior(int ploidy, int u, int t) {
  if (ploidy == 2) return u == t ? 0.9999 : 0.0001 / 3;
  return u == t ? 1.0 : 0.0;
}

// P(observed b | molecule base u, quality q).
double base_error(int q, int b, int u) {
  // Quality 20 gives 0.99 for the matching base and 0.0033 for each other one. Quality 0 gives 0
  // and 1/3.
  double e = std::pow(10.0, -q / 10.0);
  return b == u ? 1.0 - e : e / 3;
}

void fill_row(double* row, const double a[4], const std::vector<std::vector<int>>& genotypes, int ploidy) {
  double norm = std::log10(static_cast<double>(ploidy));
  for (size_t g = 0; g < genotypes.size(); ++g) {
    const std::vector<int>& c = genotypes[g];
    // The mean of a over the genotype's allele copies, in log10. For a diploid with one copy each
    // of bases 0 and 1, base 0 seen at quality 20 gives about -0.304.
    row[g] = std::log10(c[0] * a[0] + c[1] * a[1] + c[2] * a[2] + c[3] * a[3]) - norm;
  }
}

}  // namespace

std::vector<std::vector<int>> enumerate_genotypes(int ploidy, int alleles) {
  std::vector<std::vector<int>> out;
  if (ploidy < 1 || alleles < 1) return out;
  std::vector<int> c(alleles, 0);
  c[0] = ploidy;
  for (;;) {
    out.push_back(c);
    if (alleles >= 2 && c[0] > 0) {
      --c[0];
      ++c[1];
      continue;
    }
    // c[0] is empty here: one copy from the first occupied allele moves up and the rest return to
    // allele 0. Ploidy 2 with three alleles runs 200, 110, 020, 101, 011, 002.
    int k = 1;
    while (k <= alleles - 2 && c[k] == 0) ++k;
    if (k > alleles - 2) break;
    c[0] = c[k] - 1;
    c[k] = 0;
    ++c[k + 1];
  }
  return out;
}

size_t BaseLikelihoodTable::bytes() const {
  return sizeof(double) * genotypeCount * (singleRows.size() + pairRows.size());
}

void BaseLikelihoodTable::init(int p, int minQual, int capQual) {
  static TimerStat* timer = get_timer("init_lookup");
  TimerScope scope(timer);
  ploidy = p;
  minBaseQual = minQual;
  capBaseQual = capQual;
  std::vector<std::vector<int>> genotypes = enumerate_genotypes(p, 4);
  // Rounded up to even so that each row starts on a 16-byte boundary: 35 genotypes at ploidy 4
  // take 36 columns, the spare one staying 0.
  genotypeCount = static_cast<int>((genotypes.size() + 1) / 2 * 2);
  const size_t singles = kQuals * 4;
  const size_t pairs = p == 2 ? size_t(kQuals) * kQuals * 16 : 0;
  const size_t bytesNeeded = sizeof(double) * genotypeCount * (singles + pairs);
  rows.reset();
  void* block = nullptr;
  if (posix_memalign(&block, 16, bytesNeeded) != 0) throw std::bad_alloc();
  // Memory from posix_memalign must go back through free, so the deleter of rows has to match.
  rows.reset(static_cast<double*>(block));
  std::memset(block, 0, bytesNeeded);
  singleRows.assign(singles, nullptr);
  pairRows.assign(pairs, nullptr);

  double prior[4][4];
  for (int t = 0; t < 4; ++t)
    for (int u = 0; u < 4; ++u) prior[t][u] = fragment_prior(p, u, t);
  // err[q][b][u]; quality 0 in a pair means "no base": probability 1.
  std::vector<double> err(kQuals * 16);
  for (int q = 0; q < kQuals; ++q)
    for (int b = 0; b < 4; ++b)
      for (int u = 0; u < 4; ++u) err[(q * 4 + b) * 4 + u] = base_error(q, b, u);

  double* row = rows.get();
  for (int q = 0; q < kQuals; ++q) {
    for (int b = 0; b < 4; ++b, row += genotypeCount) {
      double a[4];
      for (int t = 0; t < 4; ++t) {
        a[t] = 0;
        for (int u = 0; u < 4; ++u) a[t] += prior[t][u] * err[(q * 4 + b) * 4 + u];
      }
      fill_row(row, a, genotypes, p);
      singleRows[q * 4 + b] = row;
    }
  }
  if (!pairs) return;
  for (int q1 = 0; q1 < kQuals; ++q1) {
    for (int q2 = 0; q2 < kQuals; ++q2) {
      for (int b1 = 0; b1 < 4; ++b1) {
        for (int b2 = 0; b2 < 4; ++b2, row += genotypeCount) {
          double a[4];
          for (int t = 0; t < 4; ++t) {
            a[t] = 0;
            for (int u = 0; u < 4; ++u) {
              double e1 = q1 > 0 ? err[(q1 * 4 + b1) * 4 + u] : 1.0;
              double e2 = q2 > 0 ? err[(q2 * 4 + b2) * 4 + u] : 1.0;
              // Both reads see the same molecule base u, so the product belongs inside the sum.
              // With q2 at 0 the row equals the single row of b1; with both at 0 every genotype
              // gets 0.
              a[t] += prior[t][u] * e1 * e2;
            }
          }
          fill_row(row, a, genotypes, p);
          pairRows[((q1 * 256 + q2) * 4 + b1) * 4 + b2] = row;
        }
      }
    }
  }
}
