/*
 * Turns the command line into the Haplotyper's parameters and hooks Ferrovan's own stages into its
 * run. The constructor sets defaults, reads the options, and only then settles whatever depends on
 * several of them, such as phasing, chimeric reads and gVCF thresholds. newEngine gives each
 * engine the clip-trimming callbacks that the options ask for. When a model is applied, start,
 * merge and finish let the Haplotyper act first and then drive modelApply, which reads the same
 * output file while it grows.
 */
#include "algo/ferrovan/ferrovan.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "algo/ferrovan/clip_trim.h"
#include "algo/ferrovan/model_channel.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/option_parser.h"
#include "base/exception.h"
#include "base/string_split.h"

namespace {

// The constructor compares these long names as strings, so a name changed here must change there
// too. Only dbsnp has a letter of its own; the other rows carry 0 and are told apart by their
// index. The all-null row closes the table.
const OptionDef kFerrovanOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"apply", required_argument, 0, nullptr},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0,
     "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"filter_chimeric_reads", required_argument, 0, "Filter out chimeric reads during genotyping"},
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
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"prune_min_depth", required_argument, 0, nullptr},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"trim_adaptor", optional_argument, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 0)"},
    {"trim_large_insert", required_argument, 0, "Trim off long insertions"},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"trim_str_errors", required_argument, 0, nullptr},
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
    {"active_thresh", required_argument, 0, nullptr},
    {"expect_dcov_MK", required_argument, 0, nullptr},
    {"output_assemble_metric", no_argument, 0, nullptr},
    {"clean_nocall_base", required_argument, 0, nullptr},
    {"min_base_qual_asm", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The read defect bit of a mate mapped to another contig, as the read flag
// masks place defects above the BAM flags.
constexpr int kChimericReadBit = 0x10000;

}  // namespace

TemplateAlgoBuilder<Ferrovan> ferrovan_builder("Ferrovan");

bool parse_variant_types(const char* text, int& bits, std::string& badWord) {
  // Bits are gathered in a local, so a bad word leaves the caller's value as it was. "snp,INDEL"
  // gives kVarSnp | kVarIndel, and repeated words do no harm.
  int out = 0;
  for (const std::string& word : split_by_char(text, ',')) {
    const char* w = word.c_str();
    if (!strcasecmp(w, "snp")) {
      out |= kVarSnp;
    } else if (!strcasecmp(w, "indel")) {
      out |= kVarIndel;
    } else if (!strcasecmp(w, "bnd")) {
      out |= kVarBnd;
    } else if (!strcasecmp(w, "all")) {
      out |= kVarSnp | kVarIndel | kVarBnd;
    } else {
      badWord = word;
      return false;
    }
  }
  // An empty list would call nothing at all.
  if (out == 0) {
    badWord = text;
    return false;
  }
  bits = out;
  return true;
}

Ferrovan::Ferrovan(AlgoContext* ctx, int argc, char** argv) : Haplotyper(ctx, argv[0], BaseOnly{}) {
  Param& p = param;
  // These defaults stand before the options are read, so that an option can override them:
  // min_base_qual_asm replaces the 6, and trim_adaptor changes clip_flags.
  p.assemble_mode = 8;
  p.clip_flags = 0;
  p.assembler_min_base_qual = 6;
  p.warn_long_indel = true;
  p.trim_by_deletions = true;
  p.narrow_by_negative_extension = true;
  std::string bamCommandLine = beginSetUp(argc, argv);
  OptionParser parser;
  parser.addOptions(kFerrovanOptions);
  // Help mode leaves the object partly set up, with modelApply null.
  if (printUsageInHelpMode(parser)) return;
  OptionWords words;
  // -1 stands for "not given". The default depends on the variant types, which are known only once
  // every option has been read.
  int filterChimeric = -1;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // This is tested before the row lookup because dbsnp reports its letter rather than 0, and idx
    // is used only for options that report 0.
    if (c == 'd') {
      dbsnpPath = option_path(name, "dbsnp", optarg);
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    const char* v = optarg;
    if (opt == "apply") {
      applyPath = option_path(name, "apply", v);
    } else if (opt == "var_type") {
      std::string bad;
      if (!parse_variant_types(v, varTypes, bad)) throw InvalidArgument(name + ": unknown variant type " + bad);
    } else if (opt == "filter_chimeric_reads") {
      filterChimeric = option_int32(name, "filter_chimeric_reads", v);
    } else if (opt == "min_base_qual") {
      p.min_base_qual = option_int32(name, "min_base_qual", v, 0, 255);
    } else if (opt == "pcr_indel_model") {
      // The position in this list is the model number stored, NONE being 0 and CONSERVATIVE 3, so
      // the order of the words matters. A known word wins over a file of the same name; other text
      // has to name an existing file.
      int w = option_word_index(v, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"});
      if (w >= 0) {
        p.pcr_indel_model = w;
      } else if (*v && access(v, F_OK) == 0) {
        p.pcr_indel_model_file = v;
        claimInput(v, "PCR indel model file");
      } else {
        throw InvalidArgument(name + ": invalid PCR indel model " + v);
      }
    } else if (opt == "phmm_chunk_size") {
      // 0 scores a region's reads in one call on the engine's thread.
      p.phmm_chunk_size = option_int32(name, "phmm_chunk_size", v, 0);
    } else if (opt == "prune_min_depth") {
      p.prune_min_depth = option_int32(name, "prune_min_depth", v, 0);
    } else if (opt == "trim_adaptor") {
      // `--trim_adaptor 0` as well as `--trim_adaptor=0`.
      v = parser.optionalValue(argc, argv);
      const bool on = !v || option_int32(name, "trim_adaptor", v, 0, 1) != 0;
      // Only this one bit is set or cleared, so the other clip flags survive. The option without a
      // value turns trimming on.
      p.clip_flags = on ? (p.clip_flags | 2) : (p.clip_flags & ~2);
    } else if (opt == "trim_large_insert") {
      // There is no range check here; zero or a negative value leaves the trimming off, as
      // newEngine tests for values above 0. The same holds for trim_str_errors.
      trimLargeInsert = option_int32(name, "trim_large_insert", v);
    } else if (opt == "trim_str_errors") {
      trimStrErrors = option_int32(name, "trim_str_errors", v);
    } else if (opt == "active_thresh") {
      p.active_thresh = option_real(name, "active_thresh", v, 0, 1);
    } else if (opt == "min_base_qual_asm") {
      // Besides the assembler, this threshold also decides which mismatches count when newEngine's
      // assembly callback trims repeat errors.
      p.assembler_min_base_qual = option_int32(name, "min_base_qual_asm", v, 0, 255);
    } else {
      // Options with no branch above are handed on here. Those collected in words are acted on
      // after the loop, so their order on the command line does not matter.
      readCommonOption(opt, v, words);
    }
  }
  // A true return ends set-up here, before phasing, endSetUp and the model stage.
  if (takeOutputAndInputs(words.merge, argc, argv, optind)) return;
  if (!words.given.empty()) {
    // Tested after the loop, so the conflict is found whichever of the two options comes first.
    if (emitMode == kEmitGvcf) throw InvalidArgument(name + ": cannot specify a given vcf in gvcf emit mode");
    openGiven(words.given);
  }
  if (!applyPath.empty()) {
    if (modelPath.empty()) throw InvalidArgument(name + ": cannot apply with a model");
  }
  if (!words.samples.empty()) selectSamples(words.samples);
  // MQ0 is dropped before the user's list is applied, so the list is applied on top of that
  // default. The gVCF removals below come after the list and therefore override it.
  removeInfoAnnotation("MQ0");
  if (!words.annotations.empty()) setAnnotations(words.annotations);
  if (emitMode == kEmitGvcf) {
    // In gVCF mode both thresholds become zero, whatever call_conf and emit_conf said.
    callConf = emitConf = 0.0;
    for (const char* id : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(id);
  }
  // Needs the final ploidy and phasing values. Running after setAnnotations, it lets the phasing
  // state decide on PID and PGT.
  setUpPhasing();
  // Chimeric reads tell of breakends: kept for genotyping when those are called.
  const bool filterChimericReads = filterChimeric < 0 ? !(varTypes & kVarBnd) : filterChimeric != 0;
  p.region_read_exclude_flags = filterChimericReads ? kChimericReadBit : 0;
  endSetUp(bamCommandLine);
  if (!applyPath.empty()) {
    // Claimed after the caller's own output, which it may not be.
    claimVcfOutputWithIndex(applyPath);
    // This creates the socket pair only; the threads begin in start.
    modelApply = std::make_unique<ModelApply>(outputPath, applyPath, modelPath, name);
  }
}

// Defined here because the header only declares ModelApply, and unique_ptr needs the complete type
// to delete it. After a run that ended early, deleting it also stops and joins the threads.
Ferrovan::~Ferrovan() = default;

void Ferrovan::start() {
  // The copier opens outputPath as soon as it runs and fails if it cannot, so the caller's output
  // has to exist before the model stage starts.
  Haplotyper::start();
  if (modelApply) modelApply->start(ctx->pool);
}

void Ferrovan::finish() {
  // The order matters: after the stop byte the copier reads to the current end of the file and
  // quits, so anything written later would never reach the model. stop also rethrows a failure
  // kept from either thread.
  Haplotyper::finish();
  if (modelApply) modelApply->stop();
}

void Ferrovan::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  Haplotyper::merge(shard, std::move(result));
  // Pushed after the merge so that the new piece is included. For compressed output only whole
  // blocks go out, and the rest follows with a later push or at the finish.
  if (modelApply && writer) modelApply->push(*writer);
}

void Ferrovan::setUpPhasing() {
  // Any nonzero value, negative ones included, turns phasing on for diploids. At ploidy 4, -1
  // quietly becomes 0 while 1 throws, so only an explicit request fails.
  if (param.phasing != 0 && param.ploidy == 2) {
    param.phasing = 1;
    addFormatAnnotation("PID");
    addFormatAnnotation("PGT");
    return;
  }
  if (param.phasing > 0) throw InvalidArgument(name + ": phasing is only support for diploid samples");
  param.phasing = 0;
  removeFormatAnnotation("PID");
  removeFormatAnnotation("PGT");
}

std::unique_ptr<Algo::Engine> Ferrovan::newEngine(const AlgoContext& threadCtx, int) {
  auto engine = std::make_unique<Engine>(&threadCtx, *this);
  // The callbacks capture copies of these values, so changing the fields later does not affect an
  // engine already made.
  const int strErrors = trimStrErrors, largeInsert = trimLargeInsert, minQual = param.assembler_min_base_qual;
  if (strErrors > 0 || largeInsert > 0) {
    engine->adjustClips = [strErrors, largeInsert, minQual](AssemblyTask& task) {
      if (strErrors > 0) {
        const std::vector<unsigned char> ref(task.ref_bases.begin(), task.ref_bases.end());
        // The first base of ref must lie at extended.start, as mismatches are looked up by their
        // distance from it. Three mismatches are enough here, and the null map means no allele
        // holds a cut back.
        clipStrErrors(task.clips, 3, minQual, ref, task.extended.start, nullptr);
      }
      // Halving rounds up: 50 gives 25, so insertions above 50 bases are split and soft clips keep
      // at most 25. 51 gives 26, so splitting starts at 53.
      if (largeInsert > 0) trimLargeInsertions(task.clips, (largeInsert + 1) / 2);
    };
  }
  // The clips genotyped against the haplotypes are trimmed as well, the
  // repeat errors then only where more of them agree.
  if (strErrors > 1 || largeInsert > 0) {
    engine->genotypingClips = [strErrors, largeInsert, minBaseQual = param.min_base_qual](
                                  std::vector<ReadClip>& clips, const qm::VarMap& vars, const char* ref,
                                  Locus refStart, Locus refEnd) {
      if (strErrors > 1) {
        // ref points at the base of refStart and must hold refEnd - refStart bases, with refEnd
        // not before refStart.
        const std::vector<unsigned char> window(ref, ref + (refEnd - refStart));
        // Here five mismatches are needed, judged by min_base_qual, and a cut that would remove
        // the position of an allele in vars is not made.
        clipStrErrors(clips, 5, minBaseQual, window, refStart, &vars);
      }
      if (largeInsert > 0) trimLargeInsertions(clips, (largeInsert + 1) / 2);
    };
  }
  return engine;
}
