#pragma once
// Per-base genotype likelihood rows of the pileup genotyper: for every
// observed base and quality the log10 probability of the observation under
// each genotype of the four bases, and for diploid samples the joint rows of
// the two bases of an overlapping mate pair, which share one fragment. Built
// once, then only read by every engine, so the pileup adds rows instead of
// computing logarithms per base.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, any other byte (lower case, N, IUPAC codes) 4.
inline int base_code(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
  }
}
inline constexpr char kCodeBase[] = "ACGTN";

// The genotypes of `ploidy` over `alleles` alleles as allele counts, in VCF
// genotype order.
std::vector<std::vector<int>> enumerate_genotypes(int ploidy, int alleles);

class BaseLikelihoodTable {
 public:
  struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
  };

  void init(int ploidy, int minBaseQual, int capBaseQual);

  // Row of the base code b (0..3) seen at quality q (0..255).
  const double* single(int q, int b) const { return singleRows[q * 4 + b]; }
  // Joint row of two bases of one fragment; quality 0 means the base is absent.
  const double* pair(int q1, int q2, int b1, int b2) const { return pairRows[((q1 * 256 + q2) * 4 + b1) * 4 + b2]; }
  bool hasPairs() const { return !pairRows.empty(); }
  size_t bytes() const;

  int ploidy = 0;
  int genotypeCount = 0;  // row length: the genotypes, rounded up to even
  int minBaseQual = 17;
  int capBaseQual = 1;
  std::unique_ptr<double[], FreeDeleter> rows;
  std::vector<const double*> singleRows;
  std::vector<const double*> pairRows;
};
