#pragma once
// Per-base error models of the pileup somatic caller: base codes, quality
// conversions, the reference-only model (the null hypothesis of the tumor
// LOD) and the diploid genotype models with a variable allele fraction.
// Everything here is filled once before the engines run and read-only after.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int kNumQuals = 257;     // qualities 0..256
constexpr int kNumGenotypes = 10;  // diploid genotypes over A, C, G, T

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte 4.
extern const std::array<uint8_t, 256> base_index;
extern const char kBaseLetters[5];  // "ACGT"
// Genotype i*(i+1)/2 + j holds the alleles j <= i over A, C, G, T:
// AA, AC, CC, AG, CG, GG, AT, CT, GT, TT.
extern const char genotype_alleles[kNumGenotypes][3];

// The quality tables and the reference-only model. Large (about 140 kB);
// hold it behind a pointer.
struct LikelihoodTables {
  // Fills every table; qual_pass marks qualities of at least min_base_qual.
  void init(int min_base_qual);

  std::array<double, kNumQuals> error_prob{};      // 10^(-q/10)
  std::array<double, kNumQuals> other_base_log{};  // log10(2 e_q / 3)
  std::array<int32_t, kNumQuals> qual_pass{};
  std::array<int32_t, kNumQuals> qual_q20{};  // q > 19
  // [r][a][b][q]: log10 probability of read base b under the reference-only
  // hypothesis of reference r and alternate a.
  std::array<std::array<std::array<std::array<double, kNumQuals>, 4>, 4>, 4> ref_model_log{};
};

// log10 probability of read base b of quality q (0..256; an int, as 256
// does not fit a byte) for each true base, after an extra error rate x
// applied before the quality's error. A quality-0 base carries no
// information: every entry is 0.
void base_log_probs(uint8_t b, int q, double x, double out[4]);

class DiploidLikelihoodModel {
 public:
  // Adds to gl[k] the log10 likelihood of read base b (0..3) of quality q
  // (0..256) at a site of reference base r (0..3) under genotype k. Other
  // base codes are the caller's to keep out.
  virtual void accumulate(uint8_t r, uint8_t b, int q, double gl[kNumGenotypes]) const = 0;
  virtual ~DiploidLikelihoodModel() = default;
};

// The allele equal to the reference carries the fraction 1 - f, the other
// allele f; genotypes without the reference, and homozygous ones, mix
// their alleles evenly.
class VarAlleleDiploidModel : public DiploidLikelihoodModel {
 public:
  VarAlleleDiploidModel(double allele_fraction, double extra_error);
  void accumulate(uint8_t r, uint8_t b, int q, double gl[kNumGenotypes]) const override;

  double weight1[4][kNumGenotypes];
  double weight2[4][kNumGenotypes];
  double extra_error;
};

// VarAlleleDiploidModel precomputed for every (reference, read base,
// quality): ten additions per read base.
class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
 public:
  void init(double allele_fraction, double extra_error);
  void accumulate(uint8_t r, uint8_t b, int q, double gl[kNumGenotypes]) const override;

  // [r][b][q][k], flattened.
  std::vector<double> cache;

 private:
  static size_t index(int r, int b, int q) {
    return ((static_cast<size_t>(r) * 4 + static_cast<size_t>(b)) * kNumQuals + static_cast<size_t>(q)) *
           kNumGenotypes;
  }
};
