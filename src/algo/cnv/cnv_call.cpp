// CNV's calling pipeline: one sample's counts against a panel of normals,
// as tangent-normalised log2 ratios, segmented and called per segment.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/cnv.h"
#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/panel_of_normals.h"
#include "algo/cnv/segments.h"
#include "algo/cnv/tangent.h"
#include "genome/fasta.h"

void CNV::callCopyNumber(TargetWeightMatrix& counts) {
  // Only the targets that survived the panel's filters can be normalised.
  counts.alignRows(panel->logNormals->targets);
  std::map<std::string, double> factors;
  const std::vector<const NamedInterval*>& factorTargets = panel->fntControlMatrix->targets;
  for (size_t i = 0; i < factorTargets.size() && i < panel->targetFactors.size(); ++i)
    factors.emplace(factorTargets[i]->name, panel->targetFactors[i]);
  for (int r = 0; r < counts.nRows; ++r) {
    auto it = factors.find(counts.targets[r]->name);
    const double f = it == factors.end() ? 0.0 : it->second;
    for (int c = 0; c < counts.nCols; ++c) counts.set(r, c, counts.get(r, c) / f);
  }
  std::unique_ptr<TangentResult> result = tangentNormalize(counts, *panel);
  if (cnvDebugLevel) counts.save(outputPath + "fnt.txt");
  result->write(outputPath);

  const RowMajorMatrix& tn = *result->tangentNormalized;
  const int nRows = tn.nRows;
  std::vector<double> values(size_t(nRows) * size_t(tn.nCols));
  for (int c = 0; c < tn.nCols; ++c)
    for (int r = 0; r < nRows; ++r) values[size_t(c) * nRows + r] = tn.get(r, c);

  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  std::vector<std::string> contigOrder;
  for (const Contig& c : contigs) contigOrder.push_back(c.name);

  const std::vector<const char*>& names = result->input->sampleNames;
  for (size_t s = 0; s < names.size(); ++s) {
    Segments seg(result->input->targets, values.data() + s * nRows);
    seg.setParams(minTargetPerSegment, nperm, kmax, nmin, undoSplits, alpha, eta, trim, undoPrune, double(undoSD));
    seg.prepare(true, false);
    seg.segment();
    // The hidden options cross over: outlier_cutoff is the neutral
    // threshold on log2 means, neutral_threshold the outlier cutoff in
    // standard deviations.
    seg.callSegments(outlierCutoff, neutralThreshold);
    seg.writeSegmentFile(outputPath.c_str(), names[s], contigOrder);
  }
}
