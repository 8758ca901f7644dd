#pragma once
// Tangent normalisation: a sample's coverage as centred log2 ratios, less
// their projection onto the panel's eigen-samples.
#include <memory>
#include <string>

#include "algo/cnv/plain_matrix.h"
#include "algo/cnv/target_weight_matrix.h"

class PanelOfNormals;

struct TangentResult {
  std::unique_ptr<RowMajorMatrix> tangentNormalized;  // targets x samples
  std::unique_ptr<RowMajorMatrix> betaHats;           // eigen-samples x samples
  std::unique_ptr<TargetWeightMatrix> input;          // the counts normalised
  std::unique_ptr<TargetWeightMatrix> preTangent;     // targets x samples

  // prefix + ".tn.tsv"; with the debug level also ".betaHats.txt" and
  // ".preTangent.txt". RuntimeError when a file fails.
  void write(const std::string& prefix) const;
};

// counts: coverage divided by the panel's target factors, its rows the
// panel's targets in the panel's order. counts is left as it is.
std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& counts, const PanelOfNormals& pon);

// log2 of the smallest ratio a target can have: where a zero count lands.
inline constexpr double kLog2Floor = -29.897352853986263;  // log2(1e-9)
