/*
 * Sets up the haplotype caller from its command line and joins the results of its engines. The
 * constructor reads the options into param and a few words kept aside, then derives what depends
 * on several options at once, such as the pair HMM, the allele limit and the k-mer calibration.
 * After that, start opens the outputs, newEngine makes the workers, merge takes in their results
 * shard by shard, and finish closes the files and prints the metrics.
 */
#include "algo/haplotyper/haplotyper.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/algo_read_cache.h"
#include "algo/haplotyper/hap_bam_setup.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/option_parser.h"
#include "align/pairhmm/pairhmm_params.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "genome/fasta.h"
#include "genome/interval.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_writer.h"
#include "sam/output_header.h"

namespace {

// Rows with 0 in the third column are told apart by name, and dbsnp by its letter. A new row needs
// a branch in readCommonOption or in the constructor's loop, because the constructor does not look
// at the value readCommonOption returns.
const OptionDef kHaplotyperOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", required_argument, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"kmer_missing_rate", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, nullptr},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0,
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"assemble_mode", required_argument, 0, nullptr},
    {"assemble_qlen", required_argument, 0, nullptr},
    {"resample_depth", required_argument, 0, nullptr},
    {"resample_read_len", required_argument, 0, nullptr},
    {"fg_min_base_qual", required_argument, 0, nullptr},
    {"fg_min_depth", required_argument, 0, nullptr},
    {"fg_min_indel_support", required_argument, 0, nullptr},
    {"fg_min_indel_ratio", required_argument, 0, nullptr},
    {"fg_min_snp_support", required_argument, 0, nullptr},
    {"fg_min_snp_ratio", required_argument, 0, nullptr},
    {"fg_min_scaffold_support", required_argument, 0, nullptr},
    {"fg_max_haplotype", required_argument, 0, nullptr},
    {"fg_extend_softclip", required_argument, 0, nullptr},
    {"fg_extend_softclip_thresh", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"max_region_size", required_argument, 0, nullptr},
    {"region_extension", required_argument, 0, nullptr},
    {"expect_dcov_MK", required_argument, 0, nullptr},
    {"output_assemble_metric", no_argument, 0, nullptr},
    {"clean_nocall_base", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr double kMaxReal = std::numeric_limits<double>::max();

// The writable settings stay private to this file: endSetUp fills them, and other code reads them
// through haplotyper_debug().
DebugLocations& debug_settings() {
  static DebugLocations settings;
  return settings;
}

}  // namespace

TemplateAlgoBuilder<Haplotyper> haplotyper_builder("Haplotyper");

// Returns the largest number of ALT alleles for which the count of genotypes, C(ploidy + n, n), is
// at most a million. For ploidy 2, n = 1413 gives 1414 * 1415 / 2 = 1000405, so the result is
// 1412. A very high ploidy still gets 1, since the test starts at n = 2. ploidy must be at least
// 1: with 0 the count would stay at 1 and the loop would not end.
int derive_max_alt_alleles(int ploidy) {
  // C(ploidy + n, n) from C(ploidy + n - 1, n - 1): the product divides
  // exactly, and stays small because the loop stops past a million.
  uint64_t c = uint64_t(ploidy) + 1;
  for (uint64_t n = 2;; ++n) {
    c = c * (uint64_t(ploidy) + n) / n;
    if (c > 1000000) return static_cast<int>(n - 1);
  }
}

// A leading '+' adds to the present sizes instead of replacing them: "+35" on 10,25 gives
// 10,25,35. Repeated sizes are kept. The caller's list is replaced only after every item has
// parsed, so a failure leaves it untouched.
bool parse_kmer_sizes(const char* text, std::vector<int>& sizes) {
  bool append = *text == '+';
  if (append) ++text;
  std::vector<int> out;
  if (append) out = sizes;
  // Each item a whole positive integer (C forms taken); an empty item, as
  // in "10,,25" or "10,", is no size.
  for (const std::string& item : split_by_char(text, ',')) {
    int64_t v = 0;
    if (parse_integer(item.c_str(), 0, 1, INT32_MAX, &v) != 0) return false;
    out.push_back(static_cast<int>(v));
  }
  sizes = std::move(out);
  return true;
}

const DebugLocations& haplotyper_debug() { return debug_settings(); }

// AssemblyTask::run holds this for the whole of a debug region, so code called from there must not
// lock it again.
std::mutex& haplotyper_debug_mutex() {
  static std::mutex m;
  return m;
}

// Guards the histogram counters that assembly tasks update from several threads.
std::mutex& haplotyper_histogram_mutex() {
  static std::mutex m;
  return m;
}

Haplotyper::Haplotyper(AlgoContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
  // Takes argc and argv by reference, because loading a model bundle may change the words; the
  // option loop below must read the resulting ones.
  std::string bamCommandLine = beginSetUp(argc, argv);
  OptionParser parser;
  parser.addOptions(kHaplotyperOptions);
  if (printUsageInHelpMode(parser)) return;
  OptionWords words;
  int c, idx = 0;
  Param& p = param;
  // getopt gives 'd' for dbsnp and 0 for the options without a letter, in which case idx tells the
  // row.
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'd') {
      dbsnpPath = option_path(name, "dbsnp", optarg);
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    // Null for options that take no argument, so the branches for merge, trim_soft_clip and
    // output_assemble_metric must not read it.
    const char* v = optarg;
    if (opt == "min_base_qual") {
      // One option sets two thresholds: the caller's and the one the assemblers apply to read
      // bases.
      p.min_base_qual = p.assembler_min_base_qual = option_int32(name, "min_base_qual", v, 0, 255);
    } else if (opt == "pcr_indel_model") {
      // The index of the word is the model number handed to PairHMM, so the order of this list
      // matters.
      int w = option_word_index(v, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"});
      if (w < 0) throw InvalidArgument(name + ": invalid PCR indel model " + v);
      p.pcr_indel_model = w;
    } else {
      readCommonOption(opt, v, words);
    }
  }
  // optind is now at the first word that is not an option. When this returns true, the rest of the
  // set-up is skipped.
  if (takeOutputAndInputs(words.merge, argc, argv, optind)) return;
  if (!words.given.empty()) {
    // Tested after the loop because emit_mode may follow given on the command line.
    if (emitMode == kEmitGvcf) throw InvalidArgument(name + ": cannot specify a given vcf in gvcf emit mode");
    openGiven(words.given);
  }
  if (!words.samples.empty()) selectSamples(words.samples);
  // Done before the user's annotation list is applied, so that list has the last word on MQ0. The
  // gvcf and phasing rules come after both and override them.
  removeInfoAnnotation("MQ0");
  if (!words.annotations.empty()) setAnnotations(words.annotations);
  setUpGvcfAndPhasing();
  endSetUp(bamCommandLine);
}

std::string Haplotyper::beginSetUp(int& argc, char**& argv) {
  // The haplotype BAM's @PG record shows the words as given, before a model
  // bundle adds its own.
  std::string bamCommandLine = algo_command_line(ctx->commandLine, argc, argv);
  setCommandLine(argc, argv);
  loadModelBundle(argc, argv);
  return bamCommandLine;
}

// Returns true when help was asked for, and the constructor then stops before it reads options or
// claims outputs.
bool Haplotyper::printUsageInHelpMode(const OptionParser& parser) {
  if (ctx->mode != kModeHelp) return false;
  modes |= 1u << kModeHelp;
  std::fprintf(stderr,
               QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                      "%s [algo_options] output.vcf[.gz]\n\n"),
               name.c_str(), name.c_str());
  parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
  return true;
}

// Handles the options that need no special treatment by the constructor and returns false for a
// name it does not know. Lists that are applied only after parsing, such as samples and
// annotations, go to words. A repeated annotation, sample or phmm_param adds to the earlier ones,
// while a repeated plain number replaces the earlier one.
bool Haplotyper::readCommonOption(const std::string& opt, const char* v, OptionWords& words) {
  Param& p = param;
  if (opt == "annotation") {
    for (std::string& a : split_by_char(v, ',')) words.annotations.push_back(std::move(a));
  } else if (opt == "call_conf") {
    callConf = option_real(name, "call_conf", v, 0, kMaxReal);
  } else if (opt == "emit_conf") {
    emitConf = option_real(name, "emit_conf", v, 0, kMaxReal);
  } else if (opt == "emit_mode") {
    // The position in this list becomes emitMode, which is compared with constants such as
    // kEmitGvcf; the two orders must agree.
    int w = option_word_index(v, {"variant", "confident", "all", "gvcf"});
    if (w < 0) throw InvalidArgument(name + ": unknown emit mode " + v);
    emitMode = w;
  } else if (opt == "genotype_model") {
    int w = option_word_index(v, {"coalescent", "multinomial"});
    if (w < 0) throw InvalidArgument(name + ": unknown genotype model " + v);
    genotypeModel = w;
  } else if (opt == "given") {
    words.given = option_path(name, "given", v);
  } else if (opt == "gq_bands") {
    if (!parseGQBands(gqBands, v)) throw InvalidArgument(name + ": invalid GQ bands " + v);
  } else if (opt == "indel_heterozygosity") {
    indelHeterozygosity = option_real(name, "indel_heterozygosity", v, 0, 1);
  } else if (opt == "snp_heterozygosity") {
    snpHeterozygosity = option_real(name, "snp_heterozygosity", v, 0, 1);
  } else if (opt == "kmer_sizes") {
    // The message leaves out the leading '+', which is no part of the list itself.
    if (!parse_kmer_sizes(v, p.kmer_sizes)) throw InvalidArgument(name + ": kmer size list " + (*v == '+' ? v + 1 : v));
  } else if (opt == "kmer_missing_rate") {
    p.kmer_missing_rate = option_real(name, "kmer_missing_rate", v, 0, 1);
  } else if (opt == "merge") {
    words.merge = true;
  } else if (opt == "max_alt_alleles") {
    // Zero asks endSetUp to derive the limit from the ploidy.
    p.max_alt_alleles = option_int32(name, "max_alt_alleles", v, 0);
  } else if (opt == "min_map_qual") {
    p.min_map_qual = option_int32(name, "min_map_qual", v, 0, 255);
  } else if (opt == "phasing") {
    p.phasing = option_int32(name, "phasing", v, 0, 1);
  } else if (opt == "phmm_chunk_size") {
    p.phmm_chunk_size = option_int32(name, "phmm_chunk_size", v, 1);
  } else if (opt == "phmm_param") {
    // Joined with commas, so giving the option twice has the effect of one longer list.
    if (!p.phmm_param.empty()) p.phmm_param += ',';
    p.phmm_param += v;
  } else if (opt == "ploidy") {
    p.ploidy = option_int32(name, "ploidy", v, 1);
  } else if (opt == "prune_factor") {
    p.prune_factor = option_int32(name, "prune_factor", v, 0);
  } else if (opt == "refconf_margin") {
    p.refconf_margin = option_int32(name, "refconf_margin", v, 0);
  } else if (opt == "sample") {
    for (std::string& s : split_by_char(v, ',')) words.samples.push_back(std::move(s));
  } else if (opt == "trim_soft_clip") {
    // Sets one bit and keeps the other clipping flags.
    p.clip_flags |= 1;
  } else if (opt == "assemble_mode") {
    p.assemble_mode = option_int32(name, "assemble_mode", v, 0);
  } else if (opt == "assemble_qlen") {
    p.assemble_qlen = option_int32(name, "assemble_qlen", v);
  } else if (opt == "resample_depth") {
    p.resample_depth = option_int32(name, "resample_depth", v, 0);
  } else if (opt == "resample_read_len") {
    // The depth window averages over this many positions: 0 would divide by 0.
    p.resample_read_len = option_int32(name, "resample_read_len", v, 1);
  } else if (opt == "fg_min_base_qual") {
    p.fg_param.minBaseQual = option_int32(name, "fg_min_base_qual", v, 0, 255);
  } else if (opt == "fg_min_depth") {
    p.fg_param.minDepth = option_int32(name, "fg_min_depth", v, 0);
  } else if (opt == "fg_min_indel_support") {
    p.fg_param.minIndelSupport = option_int32(name, "fg_min_indel_support", v, 0);
  } else if (opt == "fg_min_indel_ratio") {
    p.fg_param.minIndelRatio = option_real(name, "fg_min_indel_ratio", v, 0, 1);
  } else if (opt == "fg_min_snp_support") {
    p.fg_param.minSnpSupport = option_int32(name, "fg_min_snp_support", v, 0);
  } else if (opt == "fg_min_snp_ratio") {
    p.fg_param.minSnpRatio = option_real(name, "fg_min_snp_ratio", v, 0, 1);
  } else if (opt == "fg_min_scaffold_support") {
    p.fg_param.minScaffoldSupport = option_int32(name, "fg_min_scaffold_support", v, 0);
  } else if (opt == "fg_max_haplotype") {
    p.fg_param.maxHaplotype = option_int32(name, "fg_max_haplotype", v, 0);
  } else if (opt == "fg_extend_softclip") {
    p.fg_param.extendSoftclip = option_int32(name, "fg_extend_softclip", v, 0, 1) == 1;
  } else if (opt == "fg_extend_softclip_thresh") {
    p.fg_param.softclipThresh = option_int32(name, "fg_extend_softclip_thresh", v);
  } else if (opt == "bam_output") {
    bamOutput = option_path(name, "bam_output", v);
  } else if (opt == "max_region_size") {
    // Regions are cut into pieces of this size: 0 would never end.
    p.max_region_size = option_int32(name, "max_region_size", v, 1);
  } else if (opt == "region_extension") {
    p.region_extension = option_int32(name, "region_extension", v);  // below 0 acts as 0
  } else if (opt == "expect_dcov_MK") {
    p.expect_dcov_MK = option_int32(name, "expect_dcov_MK", v, 0);
  } else if (opt == "output_assemble_metric") {
    p.output_assemble_metric = true;
  } else if (opt == "clean_nocall_base") {
    p.clean_nocall_base = option_int32(name, "clean_nocall_base", v, 0, 1) != 0;
  } else if (opt == "read_flag_mask") {
    p.read_flag_mask = apply_read_flag_mask(p.read_flag_mask, v, p.read_flag_fixed);
  } else if (opt == "coalign_hap") {
    p.coalign_hap = option_int32(name, "coalign_hap", v, 0, 1) != 0;
  } else {
    return false;
  }
  return true;
}

// Finishes the set-up once all options are known, since the values derived here combine several of
// them, whatever their order on the command line. The VCF output is claimed before the haplotype
// BAM.
void Haplotyper::endSetUp(const std::string& bamCommandLine) {
  Param& p = param;
  setUpPairHMM();
  // Must come after ploidy is read, because the derived limit depends on it.
  if (p.max_alt_alleles == 0) p.max_alt_alleles = derive_max_alt_alleles(p.ploidy);
  qualTable = std::make_unique<QualLikelihoodTable>(p.ploidy);
  // The same smallest size that AssemblyTask::run gives the multi-k-mer assembler, so the
  // parameters are calibrated for the k that is used.
  const int minK = *std::min_element(p.kmer_sizes.begin(), p.kmer_sizes.end());
  // The fraction 0.5 / ploidy is half the share of one chromosome copy: 0.25 for a diploid sample
  // and 0.125 for ploidy 4.
  MultiKmerAssembler::Param::calibrate(minK, p.prune_factor, p.mk_param, 0.5 / p.ploidy, p.kmer_missing_rate, 80.0);
  claimVcfOutput();
  if (!bamOutput.empty()) setUpHaplotypeBam(bamCommandLine);
  // The environment variable dbgloc names the debug locations; without it the settings keep their
  // defaults.
  if (const char* value = std::getenv("dbgloc")) debug_settings().parse(value);
}

// Sets up only the base class. Code that uses this constructor has to run the option reading and
// the steps of beginSetUp and endSetUp itself.
Haplotyper::Haplotyper(AlgoContext* ctx, const char* name, BaseOnly) : VariantCallAlgo(ctx, name) {}

Haplotyper::~Haplotyper() = default;

// Makes thresholds, phasing and annotations agree with the emit mode. Phasing exists only in gvcf
// mode, so in the others it is forced to 0 and its two FORMAT fields, PID and PGT, are dropped.
void Haplotyper::setUpGvcfAndPhasing() {
  if (emitMode != kEmitGvcf) {
    param.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
    return;
  }
  // Gvcf mode overrides call_conf and emit_conf, even when they were given, so no site is held
  // back by its confidence.
  callConf = emitConf = 0.0;
  for (const char* id : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(id);
  if (param.phasing == 0) {
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
  } else if (param.ploidy == 2) {
    addFormatAnnotation("PID");
    addFormatAnnotation("PGT");
  } else if (param.phasing > 0) {
    throw InvalidArgument(name + ": phasing is only support for diploid samples");
  } else {
    param.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
  }
}

// A model file takes precedence over the named PCR indel model. The phmm_param settings are
// applied last, so they adjust whichever model was built.
void Haplotyper::setUpPairHMM() {
  if (param.pcr_indel_model_file.empty()) {
    pairhmm = std::make_unique<PairHMM>(param.pcr_indel_model);
  } else {
    pairhmm = std::make_unique<PairHMM>(param.pcr_indel_model_file.c_str());
  }
  apply_phmm_params(*pairhmm, name, param.phmm_param);
}

void Haplotyper::setUpHaplotypeBam(const std::string& commandLine) {
  bamWriter = make_haplotype_bam_writer(*this, bamOutput, commandLine);
}

void Haplotyper::start() {
  // The base class starts first, then the master BAM writer is opened; it exists only when
  // bam_output was given.
  VariantCallAlgo::start();
  if (bamWriter) bamWriter->open(bamOutput);
}

// Prints four histograms, each as a row of tab-separated bins followed by its total. The bins
// lambda prints and sums in one pass, so it must run before the line that shows the total: bins 3,
// 0 and 5 print in order and return 8.
void Haplotyper::printHistograms(FILE* out, const qm::AssemblyHistograms& h) {
  auto bins = [out](const std::vector<int64_t>& v) {
    long total = 0;
    for (int64_t x : v) {
      std::fprintf(out, "%ld\t", static_cast<long>(x));
      total += static_cast<long>(x);
    }
    return total;
  };
  std::fprintf(out, "hist_org_hcnt : \n");
  long t = bins(h.org_hcnt);
  std::fprintf(out, "\ntot_cnt=%ld\nhist_unmatched_read_ratio : \n", t);
  t = bins(h.unmatched_read_ratio);
  std::fprintf(out, "\ntot_cnt=%ld\n", t);
  std::fprintf(out, "hist_hcnt : \n");
  t = bins(h.hcnt);
  std::fprintf(out, "\ntot_cnt=%ld\nhist_poor_read_ratio : \n", t);
  t = bins(h.poor_read_ratio);
  std::fprintf(out, "\ntot_cnt=%ld\n", t);
}

// The base class finishes first, then the haplotype BAM is closed. Metrics come last, when the
// histograms hold what every merged shard added, and the flush pushes them out at once.
void Haplotyper::finish() {
  VariantCallAlgo::finish();
  if (bamWriter) bamWriter->close();
  if (param.output_assemble_metric) {
    printHistograms(stdout, histograms);
    std::fflush(stdout);
  }
}

// Adds one shard's result to the master outputs; a null result adds nothing. The cast relies on
// results coming from this class's engines.
void Haplotyper::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  if (!result) return;
  auto* r = static_cast<Haplotyper::Result*>(result.get());
  // Only the VCF part is moved out. The rest of r stays valid below, because result still owns it
  // until the function returns.
  VariantCallAlgo::merge(shard, std::move(r->vcf));
  // A shard with an empty bamPart has nothing to add to the haplotype BAM.
  if (bamWriter && !r->bamPart.empty()) bamWriter->merge(r->bamPart);
  if (param.output_assemble_metric) histograms.add(r->histograms);
}

// The engine gets the address of the thread's context and a reference to this algo, from which it
// can reach the shared settings.
std::unique_ptr<Algo::Engine> Haplotyper::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}
