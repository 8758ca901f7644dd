#pragma once
// The three outputs of a training run: the recalibration VCF, the tranches
// file and the plot data. The training driver calls them in this order.
#include <vector>

#include "algo/vqsr/var_cal.h"

class GaussianMixtureModel;

// The recalibration VCF over the scored sites (none for an empty run).
void writeRecalVcf(VarCal& varCal, const std::vector<VariantDatum*>& sites);
// The tranches from the scored sites, and the tranches file.
void createTranches(VarCal& varCal, const std::vector<VariantDatum*>& sites);
// The plot data over a sample of the sites and a grid, from both models.
void writePlotFile(VarCal& varCal, const std::vector<VariantDatum*>& sample, GaussianMixtureModel& good,
                   GaussianMixtureModel& bad);
