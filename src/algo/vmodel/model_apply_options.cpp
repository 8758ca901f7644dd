// Options of the model-applying algos, checked as they are read.
#include "algo/vmodel/model_apply_options.h"

#include <unistd.h>

#include <cstdio>

#include "algo/algo.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "vcf/vcf_cache.h"

const OptionDef kModelApplyOptions[] = {
    {"model", required_argument, 'm', "Model File"},
    {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
    {nullptr, 0, 0, nullptr},
};

bool read_model_apply_options(Algo& algo, const char* usage, int argc, char** argv, std::string& modelPath,
                              std::string& vcfPath) {
  const std::string& name = algo.name;
  OptionParser parser;
  parser.addOptions(kModelApplyOptions);
  // Help is answered before any word is parsed, so the caller must stop on false: both paths are
  // still as it passed them.
  if (algo.ctx->mode == kModeHelp) {
    algo.modes |= 1u << kModeHelp;
    std::fprintf(stderr, usage, name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return false;
  }
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'm') {
      // F_OK asks only whether the file exists; one that cannot be read fails later, when the
      // model is loaded.
      if (access(optarg, F_OK) != 0) throw InvalidArgument(name + ": Cannot access the model file");
      modelPath = optarg;
    } else if (c == 'v') {
      // The reference may be null here: DNAModelApply demands one only after the options are read,
      // and not when streaming.
      if (!checkVcfContigs(algo.ctx->reference, optarg, false))
        throw InvalidArgument(name + ": Contigs in vcf " + optarg + " are not compatible with reference");
      vcfPath = optarg;
    } else {
      throw InvalidArgument(name + ": unkown option");
    }
  }
  // Neither option is required here: a path not given stays unchanged, and DNAModelApply tests for
  // empty ones itself.
  return true;
}
