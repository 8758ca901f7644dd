#include "algo/somatic/kelsomir/kelsomir.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/haplotyper.h"
#include "algo/option_parser.h"
#include "algo/somatic/kelsomir/rule_thresholds.h"
#include "algo/somatic/somatic_header.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/parse_range.h"
#include "base/string_split.h"
#include "base/tempfile.h"
#include "io/iohandle_open.h"
#include "vcf/vcf_cache.h"

namespace {

constexpr int kShortDbsnp = 'd';

// The option table: what the structural-variant collector takes, the
// small-variant caller's settings, the known-site files and outputs, the
// rule thresholds, then what steers Kelsomir itself. Only the rows with
// help text show in the usage.
const std::vector<OptionDef>& option_table() {
  static const std::vector<OptionDef> table = [] {
    std::vector<OptionDef> t;
    auto req = [&](const char* name, const char* help = nullptr) { t.push_back({name, required_argument, 0, help}); };
    auto flag = [&](const char* name, const char* help = nullptr) { t.push_back({name, no_argument, 0, help}); };
    for (const char* n : {"max_locus_gap", "min_read_support", "max_seq_padding", "min_mut_len",
                          "init_min_read_support", "min_maq_sv", "sv_data_tmp_output", "sv_mate_tmp_output",
                          "SVIntrusionThres", "MinSVSize", "MaxSVSize", "MinMutLen", "MinReadSupport", "InitMinMutLen",
                          "InitMinReadSupport", "gaptolinit", "svtype", "MinSVMatchedLen", "isize_margin",
                          "MinReadPairSupport"})
      req(n);
    req("normal_sample", "Normal sample name");
    req("tumor_sample", "Tumor sample name");
    req("min_map_qual");
    flag("syn_mode");
    req("max_isize");
    req("min_isize");
    req("min_base_qual", "Minimal base quality to consider in calling\n(default: 15)");
    req("min_base_qual_asm");
    req("min_clip_len");
    req("pcr_indel_model", "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)");
    req("phasing", "Disable/enable phasing: 0 or 1 (default: 1)");
    req("phmm_chunk_size");
    req("phmm_param");
    req("prune_factor", "Pruning factor in the kmer graph (default: 2)");
    for (const char* n : {"prune_init_err", "prune_min_lod", "prune_min_seed_lod", "prune_max_variants"}) req(n);
    t.push_back({"trim_adaptor", optional_argument, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 1)"});
    flag("trim_soft_clip", "Trim off soft-clipped bases");
    for (const char* n : {"assemble_mode", "resample_depth", "resample_read_len", "fg_min_base_qual", "fg_min_depth",
                          "fg_min_indel_support", "fg_min_indel_ratio", "fg_min_snp_support", "fg_min_snp_ratio",
                          "fg_min_scaffold_support", "fg_max_haplotype", "fg_extend_softclip",
                          "fg_extend_softclip_thresh", "normal_sample", "tumor_sample"})
      req(n);
    t.push_back({"dbsnp", required_argument, kShortDbsnp, "dbSNP file"});
    req("cosmic", "Cosmic file");
    req("pon", "Panel-of-normal file");
    req("min_init_tumor_lod", "Minimum tumorLOD for candidate selection (default: 4.0)");
    req("min_init_normal_lod", "Minimum normalLOD for candidate selection (default: 0.5)");
    req("min_tumor_lod", "Minimum tumorLOD (default: 6.3)");
    req("min_normal_lod", "Minimum normalLOD (default: 2.2)");
    req("min_dbsnp_normal_lod", "Minimum normalLOD at dbSNP site (default: 5.5)");
    for (const char* n : {"max_normal_alt_cnt", "max_normal_alt_qsum", "max_normal_alt_frac", "min_tumor_allele_frac"})
      req(n);
    req("tumor_contamination_frac", "Estimated tumor contamination fraction (default: 0.)");
    req("normal_contamination_frac", "Estimated normal contamination fraction (default: 0.)");
    for (const char* n : {"contamination_downsample_mode", "kmer_sizes", "no_mapq_cap", "ignore_normal_lod_loc",
                          "filter_str_contraction", "max_error_per_read", "clip_by_minbq"})
      req(n);
    req("trim_primer", "Trim primer");
    for (const char* n : {"filter_t_alt_frac", "min_normalLOD_active", "max_normalAlt_active", "max_fisher_pv_active",
                          "area_info"})
      req(n);
    req("given", "Call only the variants given in a vcf file");
    flag("ann_entropy");
    req("bam_output");
    for (const std::string& n : syn_option_names()) req(n.c_str());
    req("sv_mask_ext");
    req("sv_map_cmd");
    flag("output_sv_pileup");
    flag("sv_debug");
    req("read_flag_mask");
    req("disable_detector", "Disable variant detector: snv_indel or sv");
    req("enable_detector");
    for (const char* n : {"merge", "merge_sv_data", "merge_sv_mate", "sv_solver", "keep_tmp_output"}) flag(n);
    req("pre_output");
    req("keep_overlap");
    t.push_back({nullptr, 0, 0, nullptr});
    return t;
  }();
  return table;
}

// What the SV stage names after its calls file: the calls before the sort,
// and the scratch name of the mapping step with the reads and alignments
// it writes there.
bool is_sv_stage_scratch(std::string_view rest) {
  if (rest == ".unsorted") return true;
  const size_t scratch = tempfile_name_length(rest, "_map_tmp", 0);
  if (scratch == 0) return false;
  rest.remove_prefix(scratch);
  return rest.empty() || rest == ".fq" || rest == ".sam";
}

// The TNsv record as Kelsomir starts it.
TNsv::OncoSVAlgoParam kelsomir_sv_defaults() {
  TNsv::OncoSVAlgoParam p;
  p.MinGap = -500;
  p.MaxGap = 1000;
  return p;
}

}  // namespace

TemplateAlgoBuilder<Kelsomir> kelsomir_builder("Kelsomir");

Kelsomir::Kelsomir(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]), sv_param(kelsomir_sv_defaults()) {
  modes = 1u << kModeTraversal;
  files.command_line = quoted_command_line(ctx->commandLine, argc, argv);
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output.vcf[.gz]\n\n"),
              option_table().data());
    return;
  }
  // Kelsomir's own starting values of the settings without an option of
  // their own are the record's defaults.
  firstPass(argc, argv);
  if (switches.disable_sv && switches.disable_snv_indel)
    throw InvalidArgument(name + ": sv and snv_indel detectors cannot be both disabled\n");
  if (switches.disable_sv && switches.sv_solver)
    throw InvalidArgument(name + ": Cannot run --sv_solver when --disable_sv is on\n");
  if (const char* path = value("given")) {
    switches.disable_sv = true;
    files.given = option_path(name, "given", path);
  }
  chooseSynMode();
  secondPass();
  if (!sv_mask_ext_given_ && novo_param.syn_mode != 4) switches.sv_mask_ext = 0;
  takePositional(argc, argv, optind);
}

Kelsomir::~Kelsomir() = default;

const char* Kelsomir::value(const char* option) const {
  auto it = option_map.find(option);
  return it == option_map.end() ? nullptr : it->second;
}

int32_t Kelsomir::intOption(const char* text, const char* option, int32_t lo, int32_t hi) const {
  int out = 0;
  const int rc = parse_int_range(text, lo, hi, &out);
  if (rc == EINVAL) throw RuntimeError(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), option, text));
  if (rc != 0)
    throw RuntimeError(
        ERRFMT("%s: %s val %s is %s\n", name.c_str(), option, text, range_error_text<int>(lo, hi).c_str()));
  return out;
}

double Kelsomir::doubleOption(const char* text, const char* option, double lo, double hi) const {
  double out = 0;
  const int rc = parse_double_clamped(text, &lo, &hi, &out);
  if (rc == EINVAL) throw RuntimeError(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), option, text));
  if (rc != 0)
    throw RuntimeError(
        ERRFMT("%s: %s val %s is %s\n", name.c_str(), option, text, range_error_text<double>(lo, hi).c_str()));
  return out;
}

void Kelsomir::firstPass(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(option_table().data());
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    std::string opt;
    if (c == kShortDbsnp) opt = "dbsnp";
    else if (c == 0) opt = parser.rows()[idx].name;
    else throw InvalidArgument(name + ": unknown option ");
    if (opt == "sv_mask_ext") {
      switches.sv_mask_ext = intOption(optarg, "sv_mask_ext", 0, INT_MAX);
      sv_mask_ext_given_ = true;
    } else if (opt == "sv_map_cmd") {
      switches.sv_map_cmd = optarg;
    } else if (opt == "output_sv_pileup") {
      switches.output_sv_pileup = true;
    } else if (opt == "sv_debug") {
      switches.sv_debug = true;
    } else if (opt == "sv_solver") {
      switches.sv_solver = true;
    } else if (opt == "merge") {
      switches.merge_mode = 1;
    } else if (opt == "merge_sv_data") {
      switches.merge_mode = 2;
    } else if (opt == "merge_sv_mate") {
      switches.merge_mode = 3;
    } else if (opt == "disable_detector" || opt == "enable_detector") {
      setDetectors(optarg, opt == "disable_detector");
    } else if (opt == "keep_tmp_output") {
      switches.keep_tmp_output = true;
    } else if (opt == "pre_output") {
      files.output = option_path(name, "pre_output", optarg);
    } else if (opt == "sv_data_tmp_output") {
      sv_names[3] = option_path(name, "sv_data_tmp_output", optarg);
    } else if (opt == "sv_mate_tmp_output") {
      sv_names[4] = option_path(name, "sv_mate_tmp_output", optarg);
    } else if (opt == "read_flag_mask") {
      sv_param.flagMaskSpec = novo_param.read_flag_mask_text = optarg;
    } else if (opt == "trim_adaptor") {
      // `--trim_adaptor 0` as well as `--trim_adaptor=0`.
      option_map[opt] = parser.optionalValue(argc, argv);
    } else {
      option_map[opt] = optarg;
    }
  }
}

void Kelsomir::setDetectors(const char* list, bool disable) {
  std::vector<std::string> items = split_by_char(list, ',');
  if (!items.empty() && items.back().empty()) items.pop_back();
  // A list that names no detector switches nothing: refused, so that an
  // empty word in a script does not run both detectors unnoticed.
  if (items.empty()) items.emplace_back();
  for (const std::string& item : items) {
    if (strcasecmp(item.c_str(), "snv_indel") == 0)
      switches.disable_snv_indel = disable;
    else if (strcasecmp(item.c_str(), "sv") == 0)
      switches.disable_sv = disable;
    else
      throw InvalidArgument(ERRFMT("%s: Unknown detector %s\n", name.c_str(), item.empty() ? "''" : item.c_str()));
  }
}

void Kelsomir::chooseSynMode() {
  int32_t mode = given("syn_mode") ? 4 : 0;
  if (const char* env = std::getenv("syndbgmode")) mode = intOption(env, "syndbgmode", 0, 4);
  novo_param.syn_mode = mode;
  sv_param.syn_mode = mode != 0 ? 1 : 0;
  if (mode == 0) return;
  TNhaplotyperNovo::Param& p = novo_param;
  p.filter_switches |= TNhaplotyperNovoBase::kNoMapqCap | TNhaplotyperNovoBase::kIgnoreNormalLodLoc;
  p.pcr_indel_model = 0;
  p.fg.minMapQual = p.active_min_map_qual = p.min_map_qual = 6;
  p.assemble_mode = 4;
  p.max_error_per_read = 3.0;
  for (SynFamily family : {kSynSnv, kSynSnvChrx, kSynIndel, kSynIndelChrx})
    for (int k = 0; k < kSynKeyCount; ++k) {
      const std::string option = std::string(kSynFamilyPrefix[family]) + kSynKeys[k];
      if (const char* text = value(option.c_str()))
        syn_table(family)[static_cast<size_t>(k)] = doubleOption(text, option.c_str(), 0.0, DBL_MAX);
    }
}

void Kelsomir::secondPass() {
  TNhaplotyperNovo::Param& p = novo_param;
  const char* v = nullptr;
  // Each reader converts the option's value when it was given.
  auto integer = [&](const char* option, int32_t lo, int32_t hi, auto&& store) {
    if ((v = value(option))) store(intOption(v, option, lo, hi));
  };
  auto real = [&](const char* option, double lo, double hi, auto&& store) {
    if ((v = value(option))) store(doubleOption(v, option, lo, hi));
  };
  auto bit = [&](const char* option, uint8_t mask) {
    integer(option, 0, 1, [&](int32_t x) {
      if (x) p.filter_switches |= mask;
      else p.filter_switches &= static_cast<uint8_t>(~mask);
    });
  };
  const int32_t kMaxInt = INT_MAX;
  if ((v = value("normal_sample"))) files.normal_sample = sv_names[0] = v;
  if ((v = value("tumor_sample"))) files.tumor_sample = sv_names[1] = v;
  integer("min_map_qual", 0, 255, [&](int32_t x) {
    p.fg.minMapQual = p.active_min_map_qual = p.min_map_qual = x;
    sv_param.min_mapQ = x;
    sv_param.min_mapQ_given = 1;
  });
  integer("MaxSVSize", 0, kMaxInt, [&](int32_t x) {
    sv_param.MaxSVSize = static_cast<uint32_t>(x);
    sv_param.MaxSVSize_given = 1;
  });
  integer("MinSVSize", 0, kMaxInt, [&](int32_t x) {
    sv_param.MinSVSize = static_cast<uint32_t>(x);
    sv_param.MinSVSize_given = 1;
  });
  integer("SVIntrusionThres", 0, kMaxInt, [&](int32_t x) {
    sv_param.SVIntrusionThres = static_cast<uint32_t>(x);
    sv_param.SVIntrusionThres_given = 1;
  });
  real("min_tumor_allele_frac", 0, 1, [&](double x) { p.min_tumor_allele_frac = static_cast<float>(x); });
  p.filter_t_alt_frac = p.min_tumor_allele_frac;
  real("filter_t_alt_frac", 0, 1, [&](double x) { p.filter_t_alt_frac = x; });
  p.fg.minIndelRatio = p.fg.minSnpRatio = p.filter_t_alt_frac;
  if (given("ann_entropy")) p.ann_entropy = true;
  integer("min_base_qual", 0, 255, [&](int32_t x) { p.min_base_qual = x; });
  integer("min_base_qual_asm", 0, 255, [&](int32_t x) { p.min_base_qual_asm = x; });
  integer("min_clip_len", 0, 255, [&](int32_t x) { p.min_clip_len = x; });
  if ((v = value("pcr_indel_model"))) read_pcr_indel_model(*this, v, p.pcr_indel_model, p.pcr_indel_model_file);
  if ((v = value("phmm_param"))) {
    if (!p.phmm_param.empty()) p.phmm_param += ",";
    p.phmm_param += v;
  }
  integer("phasing", 0, 1, [&](int32_t x) { p.phasing = x != 0; });
  integer("phmm_chunk_size", 0, kMaxInt, [&](int32_t x) { p.phmm_chunk_size = x; });
  integer("prune_factor", 0, kMaxInt, [&](int32_t x) { p.prune_factor = x; });
  real("prune_init_err", 0, 1, [&](double x) { p.prune_init_err = x; });
  real("prune_min_lod", -20, 200, [&](double x) { p.prune_min_lod = x; });
  real("prune_min_seed_lod", -20, 200, [&](double x) { p.prune_min_seed_lod = x; });
  integer("prune_max_variants", 0, kMaxInt, [&](int32_t x) { p.prune_max_variants = x; });
  integer("assemble_mode", 0, kMaxInt, [&](int32_t x) {
    // Bit 3 only picks the k-mer assembler; a strategy above 4 would
    // assemble nothing and call nothing.
    if ((x & ~8) > 4)
      throw RuntimeError(
          ERRFMT("%s: %s val %s is %s\n", name.c_str(), "assemble_mode", v, range_error_text<int>(0, 4).c_str()));
    p.assemble_mode = x;
  });
  integer("resample_depth", 0, kMaxInt, [&](int32_t x) { p.resample_depth = x; });
  // The depth window is this wide: 0 would divide by 0.
  integer("resample_read_len", 1, kMaxInt, [&](int32_t x) { p.resample_read_len = x; });
  integer("fg_min_base_qual", 0, 255, [&](int32_t x) { p.fg.minBaseQual = x; });
  integer("fg_min_depth", 0, kMaxInt, [&](int32_t x) { p.fg.minDepth = x; });
  integer("fg_min_indel_support", 0, kMaxInt, [&](int32_t x) { p.fg.minIndelSupport = x; });
  real("fg_min_indel_ratio", 0, 1, [&](double x) { p.fg.minIndelRatio = x; });
  integer("fg_min_snp_support", 0, kMaxInt, [&](int32_t x) { p.fg.minSnpSupport = x; });
  real("fg_min_snp_ratio", 0, 1, [&](double x) { p.fg.minSnpRatio = x; });
  integer("fg_min_scaffold_support", 0, kMaxInt, [&](int32_t x) { p.fg.minScaffoldSupport = x; });
  integer("fg_max_haplotype", 0, kMaxInt, [&](int32_t x) { p.fg.maxHaplotype = x; });
  integer("fg_extend_softclip", 0, 1, [&](int32_t x) { p.fg.extendSoftclip = x != 0; });
  integer("fg_extend_softclip_thresh", 0, kMaxInt, [&](int32_t x) { p.fg.softclipThresh = x; });
  if ((v = value("dbsnp"))) {
    files.dbsnp = option_path(name, "dbsnp", v);
    if (ctx->reference && !checkVcfContigs(ctx->reference, v, false))
      throw InvalidArgument(name + ": Contigs in vcf " + v + " are not compatible with reference");
  }
  // A repeated option keeps its last value: one file each.
  if ((v = value("cosmic"))) files.cosmic = {option_path(name, "cosmic", v)};
  if ((v = value("pon"))) files.pon = {option_path(name, "pon", v)};
  real("min_init_tumor_lod", 0, DBL_MAX, [&](double x) { p.min_init_tumor_lod = static_cast<float>(x); });
  real("min_init_normal_lod", 0, DBL_MAX, [&](double x) { p.min_init_normal_lod = x; });
  real("min_tumor_lod", 0, DBL_MAX, [&](double x) { p.min_tumor_lod = static_cast<float>(x); });
  real("min_normal_lod", 0, DBL_MAX, [&](double x) { p.min_normal_lod = x; });
  real("min_dbsnp_normal_lod", 0, DBL_MAX, [&](double x) { p.min_dbsnp_normal_lod = static_cast<float>(x); });
  integer("max_normal_alt_cnt", 0, kMaxInt, [&](int32_t x) { p.max_normal_alt_cnt = x; });
  integer("max_normal_alt_qsum", 0, kMaxInt, [&](int32_t x) { p.max_normal_alt_qsum = x; });
  real("max_normal_alt_frac", 0, 1, [&](double x) { p.max_normal_alt_frac = x; });
  real("tumor_contamination_frac", 0, 1, [&](double x) { p.tumor_contamination_frac = x; });
  real("normal_contamination_frac", 0, 1, [&](double x) { p.normal_contamination_frac = x; });
  integer("contamination_downsample_mode", 0, kMaxInt, [&](int32_t x) { p.contamination_downsample_mode = x; });
  if ((v = value("kmer_sizes"))) {
    // One trailing comma ends the list; an empty list or item would leave
    // the assemblers without a usable size.
    std::string list = v;
    if (list.size() > 1 && list.back() == ',' && list[list.size() - 2] != ',') list.pop_back();
    if (list.empty() || list == "+" || !parse_kmer_sizes(list.c_str(), p.kmer_sizes))
      throw InvalidArgument(name + ": kmer size list " + (*v == '+' ? v + 1 : v));
  }
  integer("min_map_qual", 0, 255, [&](int32_t x) { p.fg.minMapQual = p.active_min_map_qual = p.min_map_qual = x; });
  bit("no_mapq_cap", TNhaplotyperNovoBase::kNoMapqCap);
  bit("ignore_normal_lod_loc", TNhaplotyperNovoBase::kIgnoreNormalLodLoc);
  bit("filter_str_contraction", TNhaplotyperNovoBase::kFilterStrContraction);
  real("max_error_per_read", 0, DBL_MAX, [&](double x) { p.max_error_per_read = x; });
  integer("clip_by_minbq", 0, 1, [&](int32_t x) { p.clip_by_minbq = x != 0; });
  if ((v = value("trim_primer"))) {
    p.trim_primer = option_path(name, "trim_primer", v);
    claimInput(p.trim_primer, "primer table");
    p.clip_by_minbq = true;
  }
  real("min_normalLOD_active", 0, DBL_MAX, [&](double x) { p.min_normalLOD_active = x; });
  integer("max_normalAlt_active", 0, kMaxInt, [&](int32_t x) { p.max_normalAlt_active = x; });
  real("max_fisher_pv_active", 0, 1, [&](double x) { p.max_fisher_pv_active = x; });
  if ((v = value("area_info"))) files.area_info = option_path(name, "area_info", v);
  if ((v = value("bam_output"))) files.bam_output = option_path(name, "bam_output", v);
  if (given("trim_adaptor")) {
    v = value("trim_adaptor");
    const bool on = v == nullptr || intOption(v, "trim_adaptor", 0, 1) != 0;
    if (on) p.trim_flags |= 2;
    else p.trim_flags &= ~2;
  }
  if (given("trim_soft_clip")) p.trim_flags |= 1;
  integer("keep_overlap", 0, kMaxInt, [&](int32_t x) { p.keep_overlap = x; });
  integer("max_locus_gap", 0, kMaxInt, [&](int32_t x) { sv_param.max_locus_gap = x; });
  integer("min_read_support", 0, kMaxInt, [&](int32_t x) { sv_param.clip_min_read_support = static_cast<uint32_t>(x); });
  integer("max_seq_padding", 0, kMaxInt, [&](int32_t x) { sv_param.max_seq_padding = x; });
  integer("min_mut_len", 0, kMaxInt, [&](int32_t x) { sv_param.min_mut_len = static_cast<uint32_t>(x); });
  integer("init_min_read_support", 0, kMaxInt,
          [&](int32_t x) { sv_param.init_min_read_support = static_cast<uint32_t>(x); });
  integer("max_isize", 0, kMaxInt, [&](int32_t x) { sv_param.MaxGap = x; });
  integer("min_isize", 0, kMaxInt, [&](int32_t x) { sv_param.MinGap = x; });
  integer("min_maq_sv", 0, 255, [&](int32_t x) { sv_param.min_mapQ = x; });
}

void Kelsomir::takePositional(int argc, char** argv, int first) {
  if (first >= argc) throw InvalidArgument(name + ": missing output file");
  if (first + 1 < argc && switches.merge_mode == 0) throw InvalidArgument(name + ": extra argument after output");
  output = option_path(name, "output", argv[first]);
  if (switches.merge_mode != 0) {
    if (ctx->mode != kModeNonTraversal)
      throw InvalidArgument(name + ": --merge must not have input reference or bam files");
    if (first + 1 >= argc) throw InvalidArgument(name + ": no partial files for merge");
    for (int i = first + 1; i < argc; ++i) claimInput(argv[i], "partial file");
    claimVcfOutputWithIndex(output);
    // Merged when the run starts, as the callers merge: a refused set of
    // partial files ends every merge with the same status.
    mergeInputs.assign(argv + first + 1, argv + argc);
    return;
  }
  const bool sharded = ctx->mode == kModeShardedTraversal;
  // Small-variant calls written to a file of the user's and read back for
  // the final merge: that file cannot be the output.
  const bool preOutputReadBack = !files.output.empty() && !switches.sv_solver && !sharded && !switches.disable_sv;
  if (switches.sv_solver) {
    if (sharded) throw InvalidArgument(name + ": --sv_solver and sharded mode are exclusive");
    if (files.output.empty() || sv_names[3].empty() || sv_names[4].empty())
      throw InvalidArgument(name + ": --sv_solver requires options --pre_output -data_tmp_output --mate_tmp_output");
    small_variant_path = files.output;
    sv_data_path = sv_names[3];
    sv_mate_path = sv_names[4];
    claimInput(small_variant_path, "small-variant calls");
    claimInput(sv_data_path, "SV data file");
    claimInput(sv_mate_path, "SV mate file");
    // No inner caller checks the inputs of this run, and the stage needs
    // the reads and the reference: a collector made only to resolve the
    // samples and settings refuses a run without them. It names no
    // evidence file, so it claims and touches none.
    const std::string probeNames[6] = {sv_names[0], sv_names[1], output + "_sv.data", "", "", ""};
    TNsv probe(ctx, name, sv_param, probeNames);
    solver_param_ = probe.param;
    solver_tumor_ = probe.tumorIndex;
  } else if (!sharded) {
    if (switches.disable_sv) files.output = small_variant_path = output;
  } else {
    if (!files.output.empty()) throw InvalidArgument(name + ": sharded mode doesn't need --pre_output\n");
    if (!switches.disable_sv && (sv_names[3].empty() || sv_names[4].empty()))
      throw InvalidArgument(name + ": sharded mode requires options --data_tmp_output --mate_tmp_output\n");
    files.output = small_variant_path = output;
    sv_data_path = sv_names[3];
    sv_mate_path = sv_names[4];
  }
  sv_names[2] = output + "_sv.data";
  if (files.output.empty()) files.pre_name = output + "_pre.vcf.gz";
  // The final output is written by this algo when the caller writes a VCF
  // of its own; otherwise the caller claims it.
  if (files.output != output || preOutputReadBack) claimVcfOutputWithIndex(output);
  // The SV stage sorts its calls beside the output when there is no temp
  // dir, else into a file of its own there (see runSvStage): what a killed
  // run left of that goes now.
  if ((switches.sv_solver || !switches.disable_sv) && !sharded) {
    if (ctx->tempDir.empty()) claimSortPieces(output + "_sv.vcf.gz");
    else claimTempFile(output + "_sv.vcf.gz", 7, is_sv_stage_scratch);
  }
  if (!switches.sv_solver) {
    snv_indel = std::make_unique<TNhaplotyperNovo>(ctx, name.c_str(), novo_param, files);
    if (!switches.disable_sv) {
      sv = std::make_unique<TNsv>(ctx, name, sv_param, sv_names);
      // The evidence files record the run as its call file does: a sharded
      // run's are pieces for --merge_sv_data and --merge_sv_mate by their
      // shard, a whole run's cover its intervals, so that the merges place
      // either beside the others and refuse a set with a stretch missing.
      sv->commandLine = files.command_line;
    }
  }
  modes |= 1u << kModeShardedTraversal;
}

void Kelsomir::start() {
  if (ctx->mode == kModeNonTraversal && switches.merge_mode != 0) {
    std::vector<char*> files;
    for (std::string& path : mergeInputs) files.push_back(path.data());
    mergePartials(static_cast<int>(files.size()), files.data());
    return;
  }
  if (ctx->mode == kModeHelp || ctx->mode == kModeNonTraversal) return;
  Algo::start();
  if (snv_indel) snv_indel->start();
  if (sv) sv->start();
}

std::unique_ptr<Algo::Engine> Kelsomir::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

void Kelsomir::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  if (switches.sv_solver || !result) return;
  auto* pair = dynamic_cast<Kelsomir::Result*>(result.get());
  if (!pair) return;
  if (snv_indel && pair->snv_indel) snv_indel->merge(shard, std::move(pair->snv_indel));
  if (sv && pair->sv) sv->merge(shard, std::move(pair->sv));
}

void Kelsomir::finish() {
  if (ctx->mode == kModeHelp || ctx->mode == kModeNonTraversal) return;
  // The collector's settings as it ran them (its read flag mask applied)
  // and the tumour it resolved feed the SV stage.
  TNsv::OncoSVAlgoParam stageParam;
  int32_t tumorSample = -1;
  bool svDue = false;
  if (sv) {
    stageParam = sv->param;
    tumorSample = sv->tumorIndex;
    sv->finish();
    sv_data_path = sv->data_tmp_output;
    sv_mate_path = sv->mate_tmp_output;
    sv.reset();
    svDue = true;
  } else if (switches.sv_solver) {
    stageParam = solver_param_;
    tumorSample = solver_tumor_;
    svDue = true;
  }
  if (snv_indel) {
    snv_indel->finish();
    small_variant_path = snv_indel->outputPath;
    snv_indel.reset();
  }
  if (ctx->mode == kModeShardedTraversal) return;
  if (svDue) runSvStage(tumorSample, &stageParam);
  // The merge also removes the files made in the temporary folder.
  mergeOutputs();
}

void Kelsomir::report(std::map<std::string, std::vector<std::string>>& stats) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(iohandle_file_size(output.c_str())));
  stats["output file size"].push_back(text);
}

Kelsomir::Engine::Engine(const AlgoContext* ctx, Kelsomir& algo) : Algo::Engine(ctx, algo), switches(algo.switches) {
  if (switches.sv_solver) return;
  if (algo.snv_indel && !switches.disable_snv_indel)
    snv_indel = std::make_unique<TNhaplotyperNovo::Engine>(ctx, *algo.snv_indel);
  if (algo.sv) sv = std::make_unique<TNsv::Engine>(ctx, *algo.sv);
}

Kelsomir::Engine::~Engine() = default;

void Kelsomir::Engine::prepare() {
  if (switches.sv_solver) {
    begin = ctx->shard.start;
    end = ctx->shard.end;
    return;
  }
  begin = UINT32_MAX;
  end = 0;
  for (Algo::Engine* inner : {static_cast<Algo::Engine*>(snv_indel.get()), static_cast<Algo::Engine*>(sv.get())}) {
    if (!inner) continue;
    inner->prepare();
    begin = std::min(begin, inner->begin);
    end = std::max(end, inner->end);
  }
}

void Kelsomir::Engine::exec(Locus b, Locus e) {
  if (switches.sv_solver) {
    begin = b;
    return;
  }
  begin = e;
  for (Algo::Engine* inner : {static_cast<Algo::Engine*>(snv_indel.get()), static_cast<Algo::Engine*>(sv.get())}) {
    if (!inner) continue;
    inner->exec(b, e);
    begin = std::min(begin, inner->begin);
  }
}

std::unique_ptr<Algo::Result> Kelsomir::Engine::done() {
  auto result = std::make_unique<Kelsomir::Result>();
  if (switches.sv_solver) return result;
  if (snv_indel) {
    std::unique_ptr<Algo::Result> r = snv_indel->done();
    if (auto* typed = dynamic_cast<TNhaplotyperNovoBase::Result*>(r.get())) {
      (void)r.release();
      result->snv_indel.reset(typed);
    }
  }
  if (sv) {
    std::unique_ptr<Algo::Result> r = sv->done();
    if (auto* typed = dynamic_cast<TNsv::Result*>(r.get())) {
      (void)r.release();
      result->sv.reset(typed);
    }
  }
  return result;
}
