/*
 * Turns a read base and its quality into log10 likelihoods. base_log_probs gives the chance of the
 * base for each true base; VarAlleleDiploidModel mixes two of those values by allele weight and
 * adds the result to a running sum per genotype. The cached class runs that model once per input
 * in init and afterwards adds stored rows, so its init must come before its accumulate.
 */
#include "algo/somatic/likelihood_tables.h"

#include <cmath>

namespace {

constexpr double kLog10Three = 0.47712125471966244;
constexpr double kLog10Half = -0.3010299956639812;

std::array<uint8_t, 256> make_base_index() {
  std::array<uint8_t, 256> index{};
  index.fill(4);
  index['A'] = 0;
  index['C'] = 1;
  index['G'] = 2;
  index['T'] = 3;
  return index;
}

}  // namespace

const std::array<uint8_t, 256> base_index = make_base_index();
const char kBaseLetters[5] = "ACGT";
const char genotype_alleles[kNumGenotypes][3] = {"AA", "AC", "CC", "AG", "CG", "GG", "AT", "CT", "GT", "TT"};

void LikelihoodTables::init(int min_base_qual) {
  for (int q = 0; q < kNumQuals; ++q) {
    error_prob[q] = std::pow(10.0, -q / 10.0);
    other_base_log[q] = std::log10(2 * error_prob[q] / 3);
    qual_pass[q] = q >= min_base_qual ? 1 : 0;
    qual_q20[q] = q > 19 ? 1 : 0;
  }
  for (int r = 0; r < 4; ++r)
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        for (int q = 0; q < kNumQuals; ++q) {
          double e = error_prob[q];
          double& v = ref_model_log[r][a][b][q];
          // The read-equals-reference rule comes first, so r == a reads
          // as the reference.
          if (b == r)
            v = std::log10(1 - e);
          else if (b == a)
            v = std::log10(e / 3);
          else
            v = other_base_log[q];
        }
}

void base_log_probs(uint8_t b, int q, double x, double out[4]) {
  // With quality 0 the general path would give a match a probability of 0 and so count against the
  // base that was read. Summing over all four read bases instead yields (1 - x) + 3 * x/3 = 1, a
  // log10 of about 0 for every true base.
  if (q == 0) {
    for (int d = 0; d < 4; ++d) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += k == d ? 1 - x : x / 3;
      out[d] = std::log10(sum);
    }
    return;
  }
  double t_match = std::log10(1 - std::pow(10.0, -q / 10.0));
  double t_other = -q / 10.0 - kLog10Three;
  double s_match = std::log10(1 - x);
  double s_other = std::log10(x / 3);
  for (int d = 0; d < 4; ++d) {
    double sum = 0;
    // k is the base after the extra error, which is then read as b. With x = 0 and quality 30,
    // out[b] is log10(0.999) and the other entries are log10(0.001/3), about -3.48.
    for (int k = 0; k < 4; ++k) {
      double s = k == d ? s_match : s_other;
      double t = k == b ? t_match : t_other;
      sum += std::pow(10.0, s + t);
    }
    out[d] = std::log10(sum);
  }
}

VarAlleleDiploidModel::VarAlleleDiploidModel(double f, double x) : extra_error(x) {
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < kNumGenotypes; ++k) {
      int g1 = base_index[static_cast<uint8_t>(genotype_alleles[k][0])];
      int g2 = base_index[static_cast<uint8_t>(genotype_alleles[k][1])];
      double w1 = kLog10Half;
      double w2 = kLog10Half;
      // With r = A, AC gets 1 - f for A and f for C, while CG keeps the halves. AA keeps them too,
      // and its two halves add up to one whole allele.
      if (g1 == r) {
        if (g2 != g1) {
          w1 = std::log10(1 - f);
          w2 = std::log10(f);
        }
      } else if (g2 == r) {
        w1 = std::log10(f);
        w2 = std::log10(1 - f);
      }
      weight1[r][k] = w1;
      weight2[r][k] = w2;
    }
}

void VarAlleleDiploidModel::accumulate(uint8_t r, uint8_t b, int q, double gl[kNumGenotypes]) const {
  double p[4];
  base_log_probs(b, q, extra_error, p);
  for (int k = 0; k < kNumGenotypes; ++k) {
    int g1 = base_index[static_cast<uint8_t>(genotype_alleles[k][0])];
    int g2 = base_index[static_cast<uint8_t>(genotype_alleles[k][1])];
    gl[k] += std::log10(std::pow(10.0, p[g1] + weight1[r][k]) + std::pow(10.0, p[g2] + weight2[r][k]));
  }
}

void VarAlleleDiploidModelWithCache::init(double f, double x) {
  cache.assign(4 * 4 * kNumQuals * kNumGenotypes, 0.0);
  VarAlleleDiploidModel model(f, x);
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 4; ++b)
      for (int q = 0; q < kNumQuals; ++q)
        model.accumulate(static_cast<uint8_t>(r), static_cast<uint8_t>(b), q, &cache[index(r, b, q)]);
}

void VarAlleleDiploidModelWithCache::accumulate(uint8_t r, uint8_t b, int q, double gl[kNumGenotypes]) const {
  const double* row = &cache[index(r, b, q)];
  for (int k = 0; k < kNumGenotypes; ++k) gl[k] += row[k];
}
