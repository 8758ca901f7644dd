#pragma once
// The three outputs of a training run: the recalibration VCF, the tranches
// file and the plot data. The training driver calls them in this order.
#include <string>
#include <vector>

#include "algo/vqsr/var_cal.h"

class GaussianMixtureModel;
class OutputFile;

// A site of the plot sample: its values as the models see them, its score
// and its labels.
struct PlotSite : Datum {
  bool training = false;
  bool bad = false;
  bool known = false;
};

// The recalibration VCF over the scored sites (none for an empty run), with
// its index: one record per site, in list order.
void writeRecalVcf(VarCal& varCal, const std::vector<VariantDatum*>& sites);
// The tranches from the scored sites (the default targets when none were
// given), and the tranches file.
void createTranches(VarCal& varCal, const std::vector<VariantDatum*>& sites);
// The plot data over a sample of the sites and a grid, from both models.
// Turns the sample's values back to the annotations' own scale.
void writePlotFile(VarCal& varCal, std::vector<PlotSite>& sample, GaussianMixtureModel& good,
                   GaussianMixtureModel& bad);

// The annotation names of the plot file: with an MQ transform (maxMq > 0),
// "MQ" in any letter case is "logit_MQ".
std::vector<std::string> plotAnnotationNames(const std::vector<std::string>& annotations, double maxMq);

// The two blocks of the annotation pair (a, b): the sample sites that are
// training or bad sites, then the scored grid with its lod held to [-4, 4]
// (NaN as 4). Values are written as they stand.
void writePlotPair(OutputFile& out, const std::string& varTypeText, const std::vector<std::string>& names, int a,
                   int b, const std::vector<PlotSite>& sample, const std::vector<Datum>& grid, double badLodThresh);
