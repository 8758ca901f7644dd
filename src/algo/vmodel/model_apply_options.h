#pragma once
// The options that the model-applying algos share: --model/-m, the model
// file, and --vcf/-v, the calls to score.
#include <string>

#include "algo/option_parser.h"  // optind

class Algo;

extern const OptionDef kModelApplyOptions[];

// In help mode: marks the algo as having help, prints `usage` (a format
// that takes the algo's name twice) and the options, and answers false.
// Otherwise reads the algo's words (optind is left after the options):
// every --model must name an existing file and every --vcf a VCF whose
// contigs fit the run's reference; the last of each counts. Any other
// option is refused. Throws InvalidArgument beginning with the algo's name.
bool read_model_apply_options(Algo& algo, const char* usage, int argc, char** argv, std::string& modelPath,
                              std::string& vcfPath);
