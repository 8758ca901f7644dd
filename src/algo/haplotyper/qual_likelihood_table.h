#pragma once
// Log10 likelihoods of one observed base under each genotype, precomputed
// per base quality so that the activity and reference-confidence sums add
// rows instead of taking logarithms per base.
#include <memory>
#include <vector>

class QualLikelihoodTable {
 public:
  static constexpr int kQualities = 256;
  static constexpr int kIndelRow = 256;       // fixed error of 10^-4.5
  static constexpr int kActivityRows = 257;   // 257 + q: the rows for max(ploidy, 2)

  explicit QualLikelihoodTable(int ploidy);

  // Entry j: the likelihood of the observed base under a genotype carrying
  // j copies of an allele other than it. Rows 0..255 and the indel row hold
  // ploidy + 1 entries, rows 257.. max(ploidy, 2) + 1.
  const double* row(int index) const { return rows_[index]; }
  const double* activityRow(int qual) const { return rows_[kActivityRows + qual]; }
  int ploidy() const { return ploidy_; }

 private:
  int ploidy_;
  std::vector<double> values_;
  const double* rows_[kActivityRows + kQualities];
};
