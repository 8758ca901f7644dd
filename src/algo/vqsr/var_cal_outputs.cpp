/*
 * Writes what a training run leaves behind: a VCF with one symbolic record per scored site, the
 * tranches file, and plot text that pairs sampled sites with a model-scored grid for each pair of
 * annotations. Settings, contigs and the per-annotation mean and sigma come from the shared
 * VarCal, which must already be trained unless the site list is empty. Only the plot writer still
 * calls the models, so they must outlive it. It spans its grid on the normalised scale that the
 * models score and converts to the annotations' own scale just before printing.
 */
#include "algo/vqsr/var_cal_outputs.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "algo/vqsr/mixture_model.h"
#include "algo/vqsr/output_file.h"
#include "algo/vqsr/recal_join.h"
#include "algo/vqsr/tranche.h"
#include "base/command_words.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_merge.h"
#include "vcf/vcf_record_writer.h"
#include "vcf/vcf_writer.h"

namespace {

void addRecalHeader(const VarCal& varCal, VCFHeader& header) {
  header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
  header.addInfo("NEGATIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the negative training set of bad variants\"");
  header.addInfo("POSITIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the positive training set of good variants\"");
  header.addInfo("VQSLOD", "1", "Float",
                 "\"Log odds ratio of being a true variant versus being false under the trained gaussian mixture "
                 "model\"");
  header.addInfo("culprit", "1", "String",
                 "\"The annotation which was the worst performing in the Gaussian mixture model, likely the reason "
                 "why the variant was filtered out\"");
  add_command_line_def(header, varCal.name, varCal.commandLine);
  const FAHandle* reference = varCal.ctx->reference;
  // Without a reference the contigs are still set, with an empty build name, and the reference
  // item is left out.
  header.setContigs(varCal.contigs, reference ? reference->build().c_str() : "");
  if (reference) header.addItem("reference", ("file://" + header_path(reference->path())).c_str());
}

// The sample's (or grid's) values back on the annotations' own scale.
void toRawScale(std::vector<double>& x, const std::vector<double>& mean, const std::vector<double>& sigma) {
  // Undoes the (v - mean) / sigma of normalizeData: with mean 60 and sigma 2, a stored 1.5 becomes
  // 63. Applying it twice to the same values would corrupt them.
  for (size_t k = 0; k < x.size() && k < mean.size(); ++k) x[k] = x[k] * sigma[k] + mean[k];
}

}  // namespace

void writeRecalVcf(VarCal& varCal, const std::vector<VariantDatum*>& sites) {
  TimerScope scope(get_timer("vqsr::writeRecalVcf"));
  VCFHeader header;
  addRecalHeader(varCal, header);
  // Tells ApplyVarCal that the file is empty by design, not by damage.
  if (sites.empty()) header.addItem(kNoScoredSiteKey, "0");
  VCFWriter writer(varCal.name, vcfOutputIndexParam());
  writer.open(varCal.outputPath.c_str());
  if (varCal.ctx->pool) writer.setAsync(varCal.ctx->pool);
  writer.setContigs(varCal.contigs);
  writer.writeHeader(header);
  std::string line;
  // No site has contig -1, so the first site opens its contig. Sites must arrive grouped by
  // contig, since a contig that came back later would be begun a second time.
  int32_t contig = -1;
  for (const VariantDatum* d : sites) {
    if (d->contig != contig) {
      writer.closeContig();
      contig = d->contig;
      writer.beginContig(varCal.contigs[static_cast<size_t>(contig)].name);
    }
    // The position is 0-based, so adding the reference length gives the last base counted from 1:
    // position 99 with length 3 prints as 100 with END=102.
    const uint32_t end = d->pos + static_cast<uint32_t>(d->refLen);
    VCFRecordWriter rw(writer, d->pos, end, line);
    rw.printf("%s\t%u\t.\tN\t<VQSR>\t.\t.\tEND=%u", varCal.contigs[static_cast<size_t>(contig)].name, d->pos + 1, end);
    if (d->bad) rw.append(";NEGATIVE_TRAIN_SITE");
    if (d->training) rw.append(";POSITIVE_TRAIN_SITE");
    // The culprit is an index into the annotations as normalizeData reordered them, not as the
    // command line gave them; a negative one prints as NULL.
    rw.printf(";VQSLOD=%.4f;culprit=%s\n", d->lod,
              d->culprit < 0 ? "NULL" : varCal.annotations[static_cast<size_t>(d->culprit)].c_str());
    rw.finish();
  }
  writer.closeContig();
  writer.close();
}

void createTranches(VarCal& varCal, const std::vector<VariantDatum*>& sites) {
  TimerScope scope(get_timer("vqsr::createTranches"));
  if (varCal.tranchesFile.empty()) return;
  // The defaults are stored in the VarCal itself, so its list is no longer empty after this call.
  if (varCal.tranches.empty()) varCal.tranches = {100.0, 99.9, 99.0, 90.0};
  const TrancheList tranches = computeTranches(sites, varCal.tranches, varCal.varType);
  writeTranches(varCal.name, varCal.tranchesFile.c_str(), tranches);
}

std::vector<std::string> plotAnnotationNames(const std::vector<std::string>& annotations, double maxMq) {
  // Renames a copy, because the culprit names in the recalibration VCF are taken from the original
  // list.
  std::vector<std::string> names(annotations);
  if (maxMq > 0)
    for (std::string& n : names)
      if (!strcasecmp(n.c_str(), "MQ")) n = "logit_MQ";
  return names;
}

void writePlotPair(OutputFile& out, const std::string& varTypeText, const std::vector<std::string>& names, int a,
                   int b, const std::vector<PlotSite>& sample, const std::vector<Datum>& grid, double badLodThresh) {
  const char* na = names[static_cast<size_t>(a)].c_str();
  const char* nb = names[static_cast<size_t>(b)].c_str();
  out.printf("#%s_vqsr_data_%d_%d\n", varTypeText.c_str(), a, b);
  out.printf("%s,%s,outcome,training,known\n", na, nb);
  for (const PlotSite& d : sample) {
    // Sites that are neither training nor bad stay out of the printed block, yet they have already
    // widened the range that writePlotFile gives the grid.
    if (!d.training && !d.bad) continue;
    // A lod that is not a number passes: only a real score below the
    // threshold marks a site as an outcome of the bad side.
    const int outcome = d.lod < badLodThresh ? -1 : 1;
    out.printf("%.4f,%.4f,%d,%d,%d\n", d.x[static_cast<size_t>(a)], d.x[static_cast<size_t>(b)], outcome,
               d.bad ? -1 : 1, d.known ? 1 : -1);
  }
  out.printf("#%s_vqsr_simu_%d_%d\n", varTypeText.c_str(), a, b);
  out.printf("%s,%s,lod\n", na, nb);
  for (const Datum& g : grid) {
    // A NaN fails both comparisons and so ends at 4; -7.2 becomes -4 and 3 stays 3.
    const double lod = g.lod < -4.0 ? -4.0 : (g.lod <= 4.0 ? g.lod : 4.0);
    out.printf("%.4f,%.4f,%.4f\n", g.x[static_cast<size_t>(a)], g.x[static_cast<size_t>(b)], lod);
  }
}

void writePlotFile(VarCal& varCal, std::vector<PlotSite>& sample, GaussianMixtureModel& good,
                   GaussianMixtureModel& bad) {
  TimerScope scope(get_timer("vqsr::writePlotFile"));
  const std::vector<std::string> names = plotAnnotationNames(varCal.annotations, varCal.param.max_mq);
  const size_t n = names.size();
  std::vector<double> lo(n, DBL_MAX), hi(n, -DBL_MAX);
  for (const PlotSite& d : sample)
    for (size_t k = 0; k < n; ++k) {
      lo[k] = std::min(lo[k], d.x[k]);
      hi[k] = std::max(hi[k], d.x[k]);
    }
  // The range above must be taken before this conversion: the grid is built in normalised units,
  // which is what the models score.
  for (PlotSite& d : sample) toRawScale(d.x, varCal.mean, varCal.sigma);

  const int steps = varCal.plotSimuSteps;
  // Both ends of the range are grid points, so 60 steps make 61 points a side and 3721 in all. A
  // negative step count gives an empty grid.
  const size_t side = steps >= 0 ? static_cast<size_t>(steps) + 1 : 0;
  std::vector<Datum> grid(side * side);
  for (Datum& g : grid) g.resize(static_cast<int>(n));
  std::vector<Datum*> points;
  // These pointers serve every pair, so the grid must not be resized from here on.
  for (Datum& g : grid) points.push_back(&g);

  OutputFile out(varCal.name, varCal.plotFile);
  for (size_t a = 0; a < n; ++a)
    for (size_t b = a + 1; b < n; ++b) {
      const double stepA = (hi[a] - lo[a]) / steps, stepB = (hi[b] - lo[b]) / steps;
      for (size_t i = 0; i < side; ++i)
        for (size_t j = 0; j < side; ++j) {
          Datum& g = grid[i * side + j];
          g.prior = 0;
          std::fill(g.x.begin(), g.x.end(), 0.0);
          // Only the two plotted annotations count as present; the others are flagged missing and
          // hold 0, the training mean in normalised units.
          g.missing.assign(n, true);
          g.x[a] = lo[a] + static_cast<double>(i) * stepA;
          g.x[b] = lo[b] + static_cast<double>(j) * stepB;
          g.missing[a] = g.missing[b] = false;
        }
      good.evaluateData(points, false);
      bad.evaluateData(points, true);
      // This leaves the grid in raw units, which is why the loop above refills every point for the
      // next pair.
      for (Datum& g : grid) toRawScale(g.x, varCal.mean, varCal.sigma);
      writePlotPair(out, varCal.varTypeText, names, static_cast<int>(a), static_cast<int>(b), sample, grid,
                    varCal.param.bad_lod_thresh);
    }
  out.close();
}
