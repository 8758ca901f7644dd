#pragma once
// The coverage matrix of the copy-number code: one row per capture target,
// one column per sample, with the row targets, the column sample names and
// cached per-row and per-column medians; and its text form, the read-count
// table.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix.h"
#include "algo/cnv/plain_matrix.h"
#include "genome/interval_list.h"

class PanelOfNormals;

// Targets and sample names a matrix made itself (a loaded table): copies of
// the matrix share them, so they live as long as any copy does.
struct MatrixLabels {
  std::deque<std::string> contigs;
  std::deque<NamedInterval> targets;
  std::deque<std::string> samples;
};

class TargetWeightMatrix : public Matrix {
 public:
  // Every value 0, both median caches valid (zeros).
  TargetWeightMatrix(int nRows, int nCols);
  // Takes over the rows (each nCols long); no labels, caches stale.
  TargetWeightMatrix(int nRows, int nCols, std::vector<std::vector<double>> rows);
  // The rows of a row-major matrix, both median caches filled; no labels.
  explicit TargetWeightMatrix(const RowMajorMatrix& other);

  double get(int i, int j) const override { return rows[i][j]; }
  // Stores the value and marks both median caches stale.
  void set(int i, int j, double v) override;
  std::vector<std::vector<double>> toRowArrays() const override { return rows; }

  // A copy of the values and valid caches; the labels are shared.
  std::unique_ptr<TargetWeightMatrix> clone() const;

  // Row i with its median and target; the column medians go stale.
  void removeRow(int i);
  // The rows at the ascending indices.
  void removeRows(const std::vector<int>& indices);
  // Column j with its median and sample name; the row medians go stale.
  void removeColumn(int j);
  // The first column of that sample name; nothing when none has it.
  void removeColumn(const char* name);
  // other's columns after ours, row by row; other has at least nRows rows.
  void appendColumns(const TargetWeightMatrix& other);
  // The rows in the order of the given targets, matched by name: a name
  // this matrix lacks (or repeats) gets a zero row, rows no target names go.
  void alignRows(const std::vector<const NamedInterval*>& order);

  // Each column as fractions of its total, the total rounded to single
  // precision first (above 2^24 the fractions no longer sum to exactly 1);
  // a column without reads stays 0.
  void divideByColumnTotals();

  std::vector<double> getColumn(int j) const;
  std::vector<double> getRow(int i) const { return rows[i]; }
  std::vector<double> calcColumnMeans() const;
  // mode "all", "row" or "column": fills the stale caches it names.
  void calcMedians(const char* mode);
  std::vector<double> getRowMedians();
  std::vector<double> getColumnMedians();
  // Whether the targets are this matrix's rows: position by position, or by
  // name in any order.
  bool checkTargets(const std::vector<const NamedInterval*>& given, bool sameOrder) const;

  // Panel creation: filters samples and targets with too many zeros and
  // samples with extreme medians, imputes zeros, truncates outliers and
  // turns the values into log2 ratios centred on the median, in place.
  // RuntimeError when no sample or no target is left.
  void preprocess(double maxZeroSamplePercentile, double maxZeroTargetPercentile,
                  double outlierMedianSamplePercentile, double truncatePercentile);
  // The panel of this matrix's decomposition with numEigenSamples
  // components (<= 0: chosen from the singular values). RuntimeError when
  // the matrix cannot be decomposed.
  std::unique_ptr<PanelOfNormals> svd(int numEigenSamples) const;

  // Writes the read-count table; RuntimeError when the file fails.
  void save(const std::string& path) const;
  // Reads a read-count table; oneBasedStart takes 1 off every start.
  // RuntimeError naming the fault (and the line) when it is not one.
  static std::unique_ptr<TargetWeightMatrix> load(const char* path, bool oneBasedStart);

  std::vector<const char*> sampleNames;
  std::vector<const NamedInterval*> targets;
  std::vector<std::vector<double>> rows;
  std::vector<double> rowMedians;
  std::vector<double> colMedians;
  bool rowMediansValid = false;
  bool colMediansValid = false;
  // Owners of labels this matrix or its sources made.
  std::vector<std::shared_ptr<const MatrixLabels>> labelOwners;
};
