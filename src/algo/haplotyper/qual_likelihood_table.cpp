/*
 * Lays out in one block a row of ploidy + 1 log10 likelihoods per quality, then the indel row and,
 * below ploidy 2, diploid activity rows; rows_ points into it.
 */
#include "algo/haplotyper/qual_likelihood_table.h"

#include <cmath>

#include "base/math/log_math.h"

namespace {

// One row for ploidy p: c is the log10 probability of a correct base, e that
// of one specific wrong base.
void fill_row(double* out, int p, double c, double e) {
  out[0] = c;
  out[p] = e;
  // Mean over the p copies: for p = 2, j = 1 it is (10^e + 10^c) / 2.
  for (int j = 1; j < p; ++j)
    out[j] = log10_sum_log10(std::log10(double(j)) + e, std::log10(double(p - j)) + c) - std::log10(double(p));
}

}  // namespace

QualLikelihoodTable::QualLikelihoodTable(int ploidy) : ploidy_(ploidy) {
  const int P = ploidy;
  const size_t width = size_t(P) + 1;
  // Sized once, as rows_ keeps pointers into it; 768 is 3 entries for each of 256 qualities.
  values_.assign(width * 257 + (P < 2 ? 768 : 0), 0.0);
  for (int q = 0; q < kQualities; ++q) {
    double* r = values_.data() + width * q;
    const double c = std::log10(1 - std::pow(10.0, -q / 10.0));
    // The error is shared by three wrong bases: q = 30 gives -3 - 0.477 = -3.477.
    const double e = -q / 10.0 - std::log10(3.0);
    fill_row(r, P, c, e);
    rows_[q] = r;
  }
  double* indel = values_.data() + width * kIndelRow;
  fill_row(indel, P, std::log10(1 - std::pow(10.0, -4.5)), -4.5);
  rows_[kIndelRow] = indel;
  for (int q = 0; q < kQualities; ++q) {
    if (P >= 2) {
      rows_[kActivityRows + q] = rows_[q];
      continue;
    }
    double* r = values_.data() + width * 257 + 3 * size_t(q);
    // A haploid row is just {c, e}, so both are read back from it.
    fill_row(r, 2, rows_[q][0], rows_[q][P]);
    rows_[kActivityRows + q] = r;
  }
}
