#include "algo/cnv/tangent.h"

#include <cmath>
#include <string>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/panel_of_normals.h"

std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& counts, const PanelOfNormals& pon) {
  std::unique_ptr<TargetWeightMatrix> x = counts.clone();
  const std::vector<double> means = x->calcColumnMeans();
  for (int i = 0; i < x->nRows; ++i)
    for (int j = 0; j < x->nCols; ++j) {
      // A sample without coverage is measured against the floor, so its
      // zeros land there rather than at NaN.
      const double r = x->get(i, j) / (means[j] > 1e-9 ? means[j] : 1e-9);
      x->set(i, j, r < 1e-9 ? kLog2Floor : std::log2(r));
    }
  const std::vector<double> medians = x->getColumnMedians();
  for (int i = 0; i < x->nRows; ++i)
    for (int j = 0; j < x->nCols; ++j) x->set(i, j, x->get(i, j) - medians[j]);

  // Values at the floor say nothing about the panel's basis: they do not
  // steer the coefficients.
  RowMajorMatrix y(x->nRows, x->nCols);
  for (int i = 0; i < x->nRows; ++i)
    for (int j = 0; j < x->nCols; ++j) {
      const double v = x->get(i, j);
      y.set(i, j, v <= kLog2Floor + 1 ? 0.0 : v);
    }
  auto result = std::make_unique<TangentResult>();
  result->betaHats = std::make_unique<RowMajorMatrix>(pon.reducedPonPinv->nRows, y.nCols);
  pon.reducedPonPinv->multiply(y, *result->betaHats);
  auto fitted = std::make_unique<RowMajorMatrix>(pon.reducedPon->nRows, y.nCols);
  pon.reducedPon->multiply(*result->betaHats, *fitted);
  x->subtract(*fitted, *fitted);
  result->tangentNormalized = std::move(fitted);
  result->input = counts.clone();
  result->preTangent = std::move(x);
  return result;
}

void TangentResult::write(const std::string& prefix) const {
  std::vector<std::string> labels;
  labels.reserve(input->targets.size());
  for (const NamedInterval* t : input->targets)
    labels.push_back(std::string(t->contig) + "\t" + std::to_string(t->start + 1) + "\t" + std::to_string(t->end) +
                     "\t" + t->name);
  // Every sample column is named, so a table of several samples reads back
  // as it was written.
  std::string header = "contig\tstart\tstop\tname";
  for (const char* s : input->sampleNames) header += std::string("\t") + s;
  tangentNormalized->writeText(prefix + ".tn.tsv", header, labels);
  if (cnvDebugLevel == 0) return;
  betaHats->writeText(prefix + ".betaHats.txt", "", {});
  preTangent->writeText(prefix + ".preTangent.txt", header, labels);
}
