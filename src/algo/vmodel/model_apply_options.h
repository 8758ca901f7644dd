#pragma once
// The options that the model-applying algos share: --model/-m, the model
// file, and --vcf/-v, the calls to score.
#include <string>

#include "algo/option_parser.h"

class Algo;

extern const OptionDef kModelApplyOptions[];

// Reads the algo's words through `parser` (which holds kModelApplyOptions):
// every --model must name an existing file and every --vcf a VCF whose
// contigs fit the run's reference; the last of each counts. Any other
// option is refused. Throws InvalidArgument beginning with the algo's name.
void read_model_apply_options(const Algo& algo, OptionParser& parser, int argc, char** argv, std::string& modelPath,
                              std::string& vcfPath);
