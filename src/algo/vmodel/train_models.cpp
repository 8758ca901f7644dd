// Training of the two classifiers on the run's data files. The gradient-
// boosted trainer is not part of this build yet: a run that would train
// stops here, after its data files are complete (kept with out_mat 2).
#include "algo/vmodel/dna_model_train.h"
#include "base/errfmt.h"
#include "base/exception.h"

void DNAModelTrain::trainModels() {
  throw RuntimeError(ERRFMT("%s: Model training is not available in this build yet; the training data files are "
                            "kept with --out_mat 1 (data only) or --out_mat 2",
                            name.c_str()));
}
