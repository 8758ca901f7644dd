// The merge of the small-variant calls with the structural-variant calls
// into the run's output.
#include "algo/somatic/kelsomir/kelsomir.h"

void Kelsomir::mergeOutputs() {}
