#pragma once
// The panel of normals: what many normal samples say about a capture
// panel's systematic coverage. It keeps the pseudo-inverse and singular
// values of the normals' centred log2 ratios, a reduced basis of a few
// eigen-samples with its pseudo-inverse, per-target factors and variances,
// and the coverage matrices it was built from; it is saved to, and read
// from, one HDF5 file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/plain_matrix.h"
#include "algo/cnv/target_weight_matrix.h"
#include "genome/interval_list.h"

class Hdf5File;
struct TangentResult;

class PanelOfNormals {
 public:
  // From a decomposition of a numTargets x numSamples matrix: pinv is
  // numSamples x numTargets, lowRank numTargets x numEigenSamples and
  // lowRankPinv numEigenSamples x numTargets, all column-major. Points to the
  // matrices and targets the caller keeps (ownsMatrices false).
  PanelOfNormals(int numTargets, int numSamples, int numSingular, int numEigenSamples, std::vector<double> pinv,
                 std::vector<double> singularValues, std::vector<double> lowRank, std::vector<double> lowRankPinv,
                 const std::vector<const NamedInterval*>& targets);
  // Reads a panel file; the panel owns everything it read. InvalidArgument
  // when the file cannot be opened, RuntimeError naming the first data set
  // that is missing or does not fit the others.
  explicit PanelOfNormals(const std::string& path);
  virtual ~PanelOfNormals();
  PanelOfNormals(const PanelOfNormals&) = delete;
  PanelOfNormals& operator=(const PanelOfNormals&) = delete;

  // Writes the panel file (truncating); RuntimeError when it fails.
  void save(const char* path) const;
  // The nine debug text files under prefix.
  void dump(const std::string& prefix) const;
  // Their names, in the order dump writes them.
  static std::vector<std::string> dumpFiles(const std::string& prefix);

  int32_t numTargets = 0;
  int32_t numSamples = 0;
  // -1: a file without singular values.
  int32_t numSingular = 0;
  int32_t numEigenSamples = 0;
  std::unique_ptr<ColumnMajorMatrix> logNormalsPinv;   // numSamples x numTargets
  std::vector<double> singularValues;                  // descending
  std::unique_ptr<ColumnMajorMatrix> reducedPon;       // numTargets x numEigenSamples
  std::unique_ptr<ColumnMajorMatrix> reducedPonPinv;   // numEigenSamples x numTargets
  std::vector<double> targetVariances;                 // numTargets values, or none
  std::vector<const NamedInterval*> rawTargets;        // every target of the run, before any filter
  std::vector<double> targetFactors;                   // one per target of fntControlMatrix
  const TargetWeightMatrix* fntControlMatrix = nullptr;
  const TargetWeightMatrix* logNormals = nullptr;
  double version = 6.0;
  bool ownsMatrices = false;

 private:
  void load(Hdf5File& file);

  // What a panel read from file owns.
  std::unique_ptr<TargetWeightMatrix> ownedFnt_;
  std::unique_ptr<TargetWeightMatrix> ownedLogNormals_;
  std::shared_ptr<MatrixLabels> labels_;
};

// Rounds every value (four significant digits below 1, three decimals
// otherwise), removes the rows whose median is below the p-th percentile
// of the row medians and divides each row by its median, in place; returns
// the medians of the kept rows. RuntimeError when no row is left.
std::vector<double> calcTargetFactors(TargetWeightMatrix& counts, double minMedianTargetPercentile);

// The names of the samples whose tangent-normalised coverage strays, in a
// quarter of a contig's targets, from the median of all samples there; each
// flagged once, in the order flagged.
std::vector<const char*> findSuspiciousSamples(const TangentResult& result);
