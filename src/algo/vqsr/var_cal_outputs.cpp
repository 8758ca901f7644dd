#include "algo/vqsr/var_cal_outputs.h"

// The writers are not built yet: a training run ends with its scores in
// `data` and writes nothing.

void writeRecalVcf(VarCal& varCal, const std::vector<VariantDatum*>& sites) {
  (void)varCal;
  (void)sites;
}

void createTranches(VarCal& varCal, const std::vector<VariantDatum*>& sites) {
  (void)varCal;
  (void)sites;
}

void writePlotFile(VarCal& varCal, const std::vector<VariantDatum*>& sample, GaussianMixtureModel& good,
                   GaussianMixtureModel& bad) {
  (void)varCal;
  (void)sample;
  (void)good;
  (void)bad;
}
