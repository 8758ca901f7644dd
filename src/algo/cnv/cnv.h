#pragma once
// CNV: copy numbers of capture-panel samples. Counts, per target and
// sample, the reads overlapping each capture target on the worker threads,
// folds the shard counts into one matrix and writes it as a read-count
// table; the panel-of-normals and calling pipelines run over that matrix.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/cnv/target_weight_matrix.h"
#include "genome/interval_list.h"

class PanelOfNormals;

class CNV : public Algo {
 public:
  class Engine;
  class Result;

  CNV(AlgoContext* ctx, int argc, char** argv);
  ~CNV() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // The contig's targets sorted by start, or null when it has none.
  const std::vector<NamedInterval>* targetsOf(const char* contig) const;
  // The matrix rows of those targets, in the same order.
  const std::vector<int>& rowsOf(const char* contig) const { return rowsByContig.find(contig)->second; }

  std::string outputPath;
  std::string targetWeightsPath;
  std::string targetPath;
  std::unique_ptr<IntervalList> targetIntervals;
  std::map<std::string, int> targetIndex;
  std::vector<const NamedInterval*> targets;
  std::map<std::string, std::vector<NamedInterval>> targetsByContig;
  std::map<std::string, std::vector<int>> rowsByContig;
  std::vector<const char*> samples;
  std::map<std::string, int> sampleIndex;

  int32_t readFlagMask = 0x220604;
  static constexpr int32_t readFlagMaskFixed = 0x220204;
  size_t numSamples = 0;
  size_t numTargets = 0;
  bool createPon = false;
  bool createCoverage = false;
  bool noReadInput = false;
  std::string ponPath;
  std::string coveragePath;
  bool noQc = false;
  bool dumpPon = false;

  double minMedianTargetPercentile = 25;
  double maxZeroSamplePercentile = 2;
  double maxZeroTargetPercentile = 5;
  double outlierMedianSamplePercentile = 2.5;
  double truncatePercentile = 0.1;
  int32_t numEigenSamples = -1;
  int32_t targetPadding = 250;
  int32_t targetMinSplit = 500;

  int32_t minTargetPerSegment = 2;
  double alpha = 0.01;
  int32_t nperm = 10000;
  int32_t kmax = 25;
  int32_t nmin = 200;
  double eta = 0.05;
  double trim = 0.025;
  double undoPrune = 0.05;
  int32_t undoSD = 3;
  std::string undoSplits;
  double outlierCutoff = 0.1;
  double neutralThreshold = 2.0;

  // The counts of this run; with no read input, the loaded table itself.
  std::unique_ptr<TargetWeightMatrix> countMatrix;
  std::unique_ptr<TargetWeightMatrix> coverageMatrix;
  // The panel read from pon, or the one create_pon builds.
  std::unique_ptr<PanelOfNormals> panel;
  // The log-normal matrix of a panel being built.
  std::unique_ptr<TargetWeightMatrix> logNormals;

  // Each sample column as fractions of its total (a column without reads
  // stays 0, for the zero-sample filter to remove).
  void normalizeColumns();
  // Builds the panel of normals from countMatrix and saves it to outputPath.
  void createPanel();
  // Tangent normalisation of counts (a copy of countMatrix, changed here)
  // against the panel, then segments and calls written to outputPath with
  // the tangent table beside it.
  void callCopyNumber(TargetWeightMatrix& counts);

 private:
  void parseOptions(int argc, char** argv);
  void checkOptions(int argc, char** argv);
  void claimOutputs();
  void printSettings() const;
  void readInteger(const char* option, const char* value, int32_t min, int32_t max, int32_t& out) const;
  void readPercentage(const char* option, const char* value, double max, double& out) const;
  void readReal(const char* option, const char* value, double& out) const;

  void targetsFromFile();
  void targetsFromList();
  // A panel being made refuses a target on a contig the reference lacks,
  // or one that ends more than the padding past its contig's end.
  void checkPanelTargets() const;
  void writeProcessedBed() const;
  void setUpSamples();
  void loadPanel();
  void checkPanelSize(const TargetWeightMatrix& m) const;
  void qualityControlPass(const std::vector<double>& factors, int eigenSamples);
};
