// CNV's panel of normals: loading one given with pon, and building one from
// the run's normals with create_pon.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/cnv/cnv.h"
#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/panel_of_normals.h"
#include "algo/cnv/tangent.h"
#include "base/errfmt.h"
#include "base/exception.h"

// Settles which targets the run uses: an empty list is filled from the panel, and an existing one
// must match it. In the second case coverageMatrix is dereferenced, so it has to be set before
// this call. The dump comes before the comparison and is therefore written even when the lists
// differ.
void CNV::loadPanel() {
  panel = std::make_unique<PanelOfNormals>(ponPath);
  if (dumpPon) panel->dump(outputPath + ".pon");
  if (targets.empty()) {
    targets = panel->rawTargets;
  } else if (!coverageMatrix->checkTargets(panel->rawTargets, false)) {
    throw InvalidArgument("ERROR: Target list in Coverage file does not match that in the Panel of Normals.");
  }
}

void CNV::normalizeColumns() { countMatrix->divideByColumnTotals(); }

// Columns are samples and rows are targets. The minimum is 3 samples and 5 targets, so 2 samples
// throw however many targets there are. Callers repeat the check after each preprocess, which can
// leave fewer of both.
void CNV::checkPanelSize(const TargetWeightMatrix& m) const {
  if (m.nCols < 3) {
    std::fprintf(stderr, QM_FMT("Only %d samples left after filtering.\n"), m.nCols);
    throw RuntimeError("Not enough samples left to create Panel of Normals. Exiting...");
  }
  if (m.nRows < 5) {
    std::fprintf(stderr, QM_FMT("Only %d target probes left after filtering.\n"), m.nRows);
    throw RuntimeError("Not enough target probes left to create Panel of Normals. Exiting...");
  }
}

// A provisional panel over every sample, against which the normals
// themselves are tangent-normalised: samples whose coverage strays along a
// contig leave the matrix before the final panel is built.
void CNV::qualityControlPass(const std::vector<double>& factors, int eigenSamples) {
  // A reference to the member, not a copy: columns removed below are gone for createPanel too, and
  // that is how this pass affects the final panel.
  TargetWeightMatrix& counts = *countMatrix;
  // preprocess works on a clone so that counts keeps its own values and rows for the tangent step
  // and for the final panel.
  std::unique_ptr<TargetWeightMatrix> qcNormals = counts.clone();
  qcNormals->preprocess(maxZeroSamplePercentile, maxZeroTargetPercentile, outlierMedianSamplePercentile,
                        truncatePercentile);
  checkPanelSize(*qcNormals);
  std::fprintf(stderr, QM_FMT("Starting QC with %d eigen-samples.\n"), eigenSamples);
  std::unique_ptr<PanelOfNormals> qcPanel = qcNormals->svd(eigenSamples);
  std::fputs("SVD is done. Starting to apply PoN to calculate tangent normals.\n", stderr);
  std::unique_ptr<TargetWeightMatrix> x = counts.clone();
  // The panel covers only the targets left in qcNormals, so the clone's rows must be brought to
  // that same list before normalising.
  x->alignRows(qcNormals->targets);
  std::unique_ptr<TangentResult> result = tangentNormalize(*x, *qcPanel);
  x.reset();
  qcPanel->targetVariances = result->tangentNormalized->calcRowVariances(true);
  std::fputs("Tangent normals and target variances are calculated.\nStarting to identify suspicious samples.\n",
             stderr);
  // The panel borrows both matrices. qcNormals is declared before qcPanel and so is destroyed
  // after it, which keeps the pointer valid for the dump below.
  qcPanel->logNormals = qcNormals.get();
  qcPanel->fntControlMatrix = &counts;
  qcPanel->targetFactors = factors;
  qcPanel->rawTargets = targets;
  const std::vector<const char*> suspicious = findSuspiciousSamples(*result);
  if (!suspicious.empty()) {
    std::fprintf(stderr, QM_FMT("%zu sample columns are removed.\n"), suspicious.size());
    for (const char* s : suspicious) {
      const std::string sample = s;  // the columns' own names go with them
      counts.removeColumn(sample.c_str());
      qcNormals->removeColumn(sample.c_str());
    }
  }
  // Written after the removal, so both matrices show the remaining samples, while `result` was
  // computed with all of them.
  if (cnvDebugLevel >= 1) {
    const std::string prefix = outputPath + ".QC";
    std::fprintf(stderr, QM_FMT("Saving QC results into %s.\n"), (prefix + ".*").c_str());
    qcNormals->writeText(prefix + ".logNorm.txt", "", {});
    counts.writeText(prefix + ".norm.txt", "", {});
    result->write(prefix);
    qcPanel->dump(prefix);
  }
  if (counts.nCols == 0)
    std::fputs("All samples are removed. No samples left to create Panel of Normals. Exiting...\n", stderr);
}

void CNV::createPanel() {
  TargetWeightMatrix& counts = *countMatrix;
  // At most 20, and no more than either dimension: 12 samples over 5000 targets give 12. The final
  // panel uses numEigenSamples instead.
  const int qcEigenSamples = std::min({20, counts.nCols, counts.nRows});
  const std::vector<double> factors = calcTargetFactors(counts, minMedianTargetPercentile);
  checkPanelSize(counts);
  if (!noQc) qualityControlPass(factors, qcEigenSamples);

  // Kept in a member because the panel, a member as well, holds a bare pointer to it.
  logNormals = counts.clone();
  logNormals->preprocess(maxZeroSamplePercentile, maxZeroTargetPercentile, outlierMedianSamplePercentile,
                         truncatePercentile);
  checkPanelSize(*logNormals);
  panel = logNormals->svd(numEigenSamples);
  std::fprintf(stderr, QM_FMT("SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals.\n"),
               panel->numEigenSamples);
  std::unique_ptr<TargetWeightMatrix> x = counts.clone();
  x->alignRows(logNormals->targets);
  std::unique_ptr<TangentResult> result = tangentNormalize(*x, *panel);
  x.reset();
  std::fputs("Calculating target variances.\n", stderr);
  panel->targetVariances = result->tangentNormalized->calcRowVariances(false);
  // These fields must be filled before dump and save, which are given nothing but a path.
  panel->logNormals = logNormals.get();
  panel->fntControlMatrix = &counts;
  panel->targetFactors = factors;
  panel->rawTargets = targets;
  std::fprintf(stderr, QM_FMT("Saving panel of normals to %s.\n"), outputPath.c_str());
  if (cnvDebugLevel >= 1) {
    panel->dump(outputPath);
    result->write(outputPath);
  }
  panel->save(outputPath.c_str());
}
