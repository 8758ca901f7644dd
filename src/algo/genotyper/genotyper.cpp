/*
 * Turns the command line of the pileup caller into one configured object that its engines read.
 * The constructor gathers options into param and inherited settings, then claims the output, opens
 * the given file, selects samples and sets annotations, and at the end builds the PairHMM and the
 * likelihood table from the final values. Engines keep references to param and the table and copy
 * the row length at their own construction, so newEngine must come after a complete constructor
 * run and this object must outlive them. The help and takeOutputAndInputs exits leave the PairHMM
 * and table unbuilt.
 */
#include "algo/genotyper/genotyper.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/string_split.h"
#include "genome/fasta.h"
#include "reads/filters/read_flag_filter.h"

namespace {

// Long options carry code 0 and are told apart by name in the constructor's if chain, which has no
// final else: a row added here without a branch there is accepted and does nothing.
const OptionDef kGenotyperOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 17)"},
    {"cap_base_qual", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

TemplateAlgoBuilder<Genotyper> genotyper_builder("Genotyper");

bool allele_less(const Allele& a, const Allele& b) {
  int n = std::min(a.len, b.len);
  // Empty alleles skip memcmp, which must not get a null pointer even for zero bytes; the length
  // test then sorts them first.
  int c = n > 0 ? std::memcmp(a.seq, b.seq, n) : 0;
  if (c != 0) return c < 0;
  return a.len < b.len;
}

Genotyper::Genotyper(AlgoContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
  setCommandLine(argc, argv);
  OptionParser parser;
  parser.addOptions(kGenotyperOptions);
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                        "%s [algo_options] output.vcf[.gz]\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  std::vector<std::string> annotations, requestedSamples;
  std::string givenPath;
  bool merge = false;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'd') {
      dbsnpPath = option_path(name, "dbsnp", optarg);
      continue;
    }
    // Long options arrive as 0 with their row in idx; every other code stops here, before idx is
    // used.
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    if (opt == "annotation") {
      for (std::string& a : split_by_char(optarg, ',')) annotations.push_back(std::move(a));
    } else if (opt == "var_type") {
      int w = option_word_index(optarg, {"SNP", "INDEL", "BOTH", "ALL"});
      if (w < 0) throw InvalidArgument(name + ": unknown variant type " + optarg);
      param.var_type = w == 0 ? kVarSnp : w == 1 ? kVarIndel : kVarSnp | kVarIndel;
    } else if (opt == "call_conf") {
      callConf = option_real(name, "call_conf", optarg, 0, std::numeric_limits<double>::max());
    } else if (opt == "emit_conf") {
      emitConf = option_real(name, "emit_conf", optarg, 0, std::numeric_limits<double>::max());
    } else if (opt == "emit_mode") {
      int w = option_word_index(optarg, {"variant", "confident", "all"});
      if (w < 0) throw InvalidArgument(name + ": unknown emit mode " + optarg);
      // The word's position is the stored mode, so the list must keep the order of the emit mode
      // constants that the engine compares with, such as kEmitAll.
      emitMode = w;
    } else if (opt == "genotype_model") {
      int w = option_word_index(optarg, {"coalescent", "multinomial"});
      if (w < 0) throw InvalidArgument(name + ": unknown genotype model " + optarg);
      genotypeModel = w;
    } else if (opt == "min_base_qual") {
      param.min_base_qual = option_int32(name, "min_base_qual", optarg, 0, 255);
    } else if (opt == "cap_base_qual") {
      param.cap_base_qual = option_int32(name, "cap_base_qual", optarg, 0, 1);
    } else if (opt == "phmm_param") {
      // Repeated options are joined with commas, so "x" and then "y" become "x,y"; setUpPairHMM
      // applies the joined text once parsing is over.
      if (!param.phmm_param.empty()) param.phmm_param += ',';
      param.phmm_param += optarg;
    } else if (opt == "ploidy") {
      // At the upper bound of 32 a table row holds C(35, 3) = 6545 genotypes, against 10 for a
      // diploid sample.
      param.ploidy = option_int32(name, "ploidy", optarg, 1, kMaxPloidy);
    } else if (opt == "given") {
      givenPath = option_path(name, "given", optarg);
    } else if (opt == "merge") {
      merge = true;
    } else if (opt == "read_flag_mask") {
      param.read_flag_mask = static_cast<uint32_t>(apply_read_flag_mask(
          static_cast<int>(param.read_flag_mask), optarg, static_cast<int>(param.read_flag_fixed)));
    } else if (opt == "sample") {
      for (std::string& s : split_by_char(optarg, ',')) requestedSamples.push_back(std::move(s));
    }
  }
  varTypes = param.var_type;
  if (takeOutputAndInputs(merge, argc, argv, optind)) return;
  claimVcfOutput();
  if (!givenPath.empty()) openGiven(givenPath);
  if (!requestedSamples.empty()) selectSamples(requestedSamples);
  if (!annotations.empty()) setAnnotations(annotations);
  setUpPairHMM();
  table.init(param.ploidy, param.min_base_qual, param.cap_base_qual);
}

Genotyper::~Genotyper() = default;

void Genotyper::setUpPairHMM() {
  // Engines take the raw pointer at construction, so replacing the PairHMM later would leave them
  // with a dangling one.
  param.pairhmm = std::make_unique<PairHMM>(PairHMM::IndelPenalties{45, 10});
  apply_phmm_params(*param.pairhmm, name, param.phmm_param);
}

std::unique_ptr<Algo::Engine> Genotyper::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}
