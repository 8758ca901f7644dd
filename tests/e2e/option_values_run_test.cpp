// Option values of every algo through whole driver runs: a value that is not
// a whole number ("abc", "", "1x") or lies outside the option's range is
// refused at construction, with status 1 and a message naming the option and
// the value, before any output is opened; the driver's own options and file
// names likewise. The runs read the bundled example, and end before reading
// a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

const std::string kExamples = std::string(QM_SOURCE_DIR) + "/examples/";

struct OptionRow {
  const char* algo;
  const char* option;
  std::vector<std::string> outOfRange;
  std::vector<std::string> before = {};  // words the algo needs before it reads its values
  bool joined = false;                    // an optional value, given as --option=VALUE
  const char* owner = nullptr;            // the message's first word, when not the algo's name
};

// Algos whose options are all words, lists, switches or file names.
const char* const kWithoutNumbers[] = {"AlignmentStat", "BaseDistributionByCycle", "CollectVCMetrics", "DNAModelApply", "GCBias",
                                       "MeanQualityByCycle", "QualDistribution", "QualityYield",
                                       "TNModelApply", "VariantEvaluator"};

// Every numeric option of every algo in the registry, hidden ones included.
const OptionRow kRows[] = {
    {"Haplotyper", "call_conf", {"-1", "1e999"}},
    {"Haplotyper", "emit_conf", {"-1"}},
    {"Haplotyper", "indel_heterozygosity", {"1.5"}},
    {"Haplotyper", "snp_heterozygosity", {"-0.1"}},
    {"Haplotyper", "kmer_missing_rate", {"2"}},
    {"Haplotyper", "max_alt_alleles", {"-1"}},
    {"Haplotyper", "min_base_qual", {"256"}},
    {"Haplotyper", "min_map_qual", {"-1"}},
    {"Haplotyper", "phasing", {"2", "-1"}},
    {"Haplotyper", "phmm_chunk_size", {"0"}},
    {"Haplotyper", "ploidy", {"0"}},
    {"Haplotyper", "prune_factor", {"-1"}},
    {"Haplotyper", "refconf_margin", {"-1"}},
    {"Haplotyper", "assemble_mode", {"-1"}},
    {"Haplotyper", "assemble_qlen", {"2147483648"}},
    {"Haplotyper", "resample_depth", {"-1"}},
    {"Haplotyper", "resample_read_len", {"0"}},
    {"Haplotyper", "fg_min_base_qual", {"256"}},
    {"Haplotyper", "fg_min_depth", {"-1"}},
    {"Haplotyper", "fg_min_indel_support", {"-1"}},
    {"Haplotyper", "fg_min_indel_ratio", {"1.5"}},
    {"Haplotyper", "fg_min_snp_support", {"-1"}},
    {"Haplotyper", "fg_min_snp_ratio", {"1.5"}},
    {"Haplotyper", "fg_min_scaffold_support", {"-1"}},
    {"Haplotyper", "fg_max_haplotype", {"-1"}},
    {"Haplotyper", "fg_extend_softclip", {"2"}},
    {"Haplotyper", "fg_extend_softclip_thresh", {"2147483648"}},
    {"Haplotyper", "max_region_size", {"0"}},
    {"Haplotyper", "region_extension", {"2147483648"}},
    {"Haplotyper", "expect_dcov_MK", {"-1"}},
    {"Haplotyper", "clean_nocall_base", {"2"}},
    {"Haplotyper", "coalign_hap", {"2"}},
    {"Ferrovan", "call_conf", {"-1", "1e999"}},
    {"Ferrovan", "emit_conf", {"-1"}},
    {"Ferrovan", "indel_heterozygosity", {"1.5"}},
    {"Ferrovan", "snp_heterozygosity", {"-0.1"}},
    {"Ferrovan", "kmer_missing_rate", {"2"}},
    {"Ferrovan", "max_alt_alleles", {"-1"}},
    {"Ferrovan", "min_base_qual", {"256", "-1"}},
    {"Ferrovan", "min_map_qual", {"256"}},
    {"Ferrovan", "min_base_qual_asm", {"256"}},
    {"Ferrovan", "phasing", {"2"}},
    {"Ferrovan", "phmm_chunk_size", {"-1"}},
    {"Ferrovan", "ploidy", {"0"}},
    {"Ferrovan", "prune_factor", {"-1"}},
    {"Ferrovan", "prune_min_depth", {"-1"}},
    {"Ferrovan", "refconf_margin", {"-1"}},
    {"Ferrovan", "assemble_mode", {"-1"}},
    {"Ferrovan", "assemble_qlen", {"2147483648"}},
    {"Ferrovan", "resample_depth", {"-1"}},
    {"Ferrovan", "resample_read_len", {"0"}},
    {"Ferrovan", "fg_min_base_qual", {"256"}},
    {"Ferrovan", "fg_min_depth", {"-1"}},
    {"Ferrovan", "fg_min_indel_support", {"-1"}},
    {"Ferrovan", "fg_min_indel_ratio", {"1.5"}},
    {"Ferrovan", "fg_min_snp_support", {"-1"}},
    {"Ferrovan", "fg_min_snp_ratio", {"1.5"}},
    {"Ferrovan", "fg_min_scaffold_support", {"-1"}},
    {"Ferrovan", "fg_max_haplotype", {"-1"}},
    {"Ferrovan", "fg_extend_softclip", {"2"}},
    {"Ferrovan", "fg_extend_softclip_thresh", {"2147483648"}},
    {"Ferrovan", "max_region_size", {"0"}},
    {"Ferrovan", "region_extension", {"2147483648"}},
    {"Ferrovan", "active_thresh", {"1.5"}},
    {"Ferrovan", "expect_dcov_MK", {"-1"}},
    {"Ferrovan", "filter_chimeric_reads", {"2147483648"}},
    {"Ferrovan", "trim_large_insert", {"2147483648"}},
    {"Ferrovan", "trim_str_errors", {"2147483648"}},
    {"Ferrovan", "clean_nocall_base", {"2"}},
    {"Ferrovan", "coalign_hap", {"2"}},
    {"Genotyper", "call_conf", {"-1"}},
    {"Genotyper", "emit_conf", {"-1"}},
    {"Genotyper", "min_base_qual", {"256"}},
    {"Genotyper", "cap_base_qual", {"2"}},
    {"Genotyper", "ploidy", {"0", "33"}},
    {"GVCFtyper", "call_conf", {"-1"}},
    {"GVCFtyper", "emit_conf", {"-1"}},
    {"GVCFtyper", "indel_heterozygosity", {"1.5"}},
    {"GVCFtyper", "snp_heterozygosity", {"1.5"}},
    {"GVCFtyper", "max_alt_alleles", {"-5"}},
    {"GVCFtyper", "io_threads", {"-5", "4097"}},
    {"GVCFtyper", "io_qdepth", {"-1"}},
    {"GVCFtyper", "io_winsize", {"-1"}},
    {"GVCFtyper", "io_minskip", {"-1"}},
    {"Dedup", "clip", {"2147483648"}},
    {"Dedup", "optical_dup_pix_dist", {"-1"}},
    {"Dedup", "pair_start_dist_thr", {"2147483648"}},
    {"Dedup", "readahead", {"2147483648"}},
    {"Dedup", "readbehind", {"-2147483649"}},
    {"LocusCollector", "readahead", {"2147483648"}},
    {"LocusCollector", "readbehind", {"2147483648"}},
    {"LocusCollector", "pair_start_dist_thr", {"2147483648"}},
    {"LocusCollector", "score_info_reduce", {"2147483648"}},
    {"Realigner", "chunk_size", {"2147483648"}},
    {"Realigner", "max_isize_for_matefix", {"2147483648"}},
    {"QualCal", "chunk_size", {"2147483648"}},
    {"QualCal", "cycle_val_max", {"0"}},
    {"ReadWriter", "bam_compression", {"10"}},
    {"RNASplitReadsAtJunction", "readahead", {"2147483648"}},
    {"RNASplitReadsAtJunction", "overhang_max_bases", {"2147483648"}},
    {"RNASplitReadsAtJunction", "overhang_max_mismatches", {"2147483648"}},
    {"InsertSizeMetricAlgo", "deviation", {"-1"}},
    {"InsertSizeMetricAlgo", "min_read_ratio", {"0.6"}},
    {"InsertSizeMetricAlgo", "hist_width", {"-1", "0x10", "010x"}},
    {"WgsMetricsAlgo", "min_map_qual", {"256"}},
    {"WgsMetricsAlgo", "min_base_qual", {"-1"}},
    {"WgsMetricsAlgo", "coverage_cap", {"2147483648"}},
    {"WgsMetricsAlgo", "sample_size", {"0"}},
    {"HsMetricAlgo", "min_map_qual", {"256"}},
    {"HsMetricAlgo", "min_base_qual", {"-1"}},
    {"HsMetricAlgo", "coverage_cap", {"0", "32768"}},
    {"SequenceArtifactMetricsAlgo", "min_base_qual", {"256"}},
    {"SequenceArtifactMetricsAlgo", "min_map_qual", {"-1"}},
    {"SequenceArtifactMetricsAlgo", "min_insert_size", {"-1"}},
    {"SequenceArtifactMetricsAlgo", "max_insert_size", {"-1"}},
    {"SequenceArtifactMetricsAlgo", "context_size", {"2147483648"}},
    {"CoverageMetrics", "min_map_qual", {"256"}},
    {"CoverageMetrics", "max_map_qual", {"-1"}},
    {"CoverageMetrics", "min_base_qual", {"-2"}},
    {"CoverageMetrics", "max_base_qual", {"-1"}},
    {"CoverageMetrics", "count_type", {"3"}},
    {"CoverageMetrics", "cov_thresh", {"-1"}},
    {"CoverageMetrics", "histogram_low", {"2147483648"}},
    {"CoverageMetrics", "histogram_high", {"2147483648"}},
    {"CoverageMetrics", "histogram_bin_count", {"-1"}},
    // Sizes that once made the repeat scan run without end.
    {"RepeatStat", "max_repeat_unit_size", {"-5", "2147483648", "99999999999999999999", "101"}},
    {"RepeatStat", "min_repeat_count", {"-1", "10001"}},
    {"RepeatStat", "max_repeat_count", {"10001"}},
    {"RepeatStat", "min_map_qual", {"256"}},
    {"RepeatStat", "min_depth", {"-1"}},
    {"RepeatStat", "max_allele_frac", {"1.5"}},
    // A repeat key holds units of at most 10 bases and counts below 256.
    {"FerrovanHP", "call_conf", {"-1", "1e999"}},
    {"FerrovanHP", "emit_conf", {"-1"}},
    {"FerrovanHP", "beta", {"1e999", "nan"}},
    {"FerrovanHP", "lambda", {"-1", "inf"}},
    {"FerrovanHP", "max_repeat_unit_size", {"0", "11"}},
    {"FerrovanHP", "min_repeat_count", {"2"}},
    {"FerrovanHP", "max_repeat_count", {"2", "10001"}},
    {"FerrovanHP", "min_map_qual", {"256", "-1"}},
    {"FerrovanHP", "ploidy", {"0"}},
    {"FerrovanHP", "indel_heterozygosity", {"1.5"}},
    {"FerrovanHP", "snp_heterozygosity", {"-0.1"}},
    {"RepeatModel", "max_repeat_unit_size", {"0", "11"}},
    {"RepeatModel", "min_repeat_count", {"2", "256"}},
    {"RepeatModel", "max_repeat_count", {"2", "10001"}},
    {"RepeatModel", "min_map_qual", {"256", "-1"}},
    {"RepeatModel", "min_decay", {"0.5", "nan"}},
    {"RepeatModel", "min_group_count", {"-1", "2147483648"}},
    {"CNV", "target_padding", {"-1"}},
    {"CNV", "target_min_split", {"-2"}},
    {"CNV", "min_median_target_percentile", {"101"}},
    {"CNV", "max_zero_sample_percentile", {"-1"}},
    {"CNV", "max_zero_target_percentile", {"100.5"}},
    {"CNV", "outlier_median_sample_percentile", {"51"}},
    {"CNV", "truncate_percentile", {"50"}},
    {"CNV", "num_eigen_samples", {"2147483648"}},
    {"CNV", "alpha", {"1e999"}},
    {"CNV", "nperm", {"99"}},
    {"CNV", "min_target_per_segment", {"1", "6"}},
    {"CNV", "kmax", {"2147483648"}},
    {"CNV", "nmin", {"-2147483649"}},
    {"CNV", "trim", {"1e999"}},
    {"CNV", "undo_prune", {"-1e999"}},
    {"CNV", "undo_SD", {"0"}},
    {"CNV", "outlier_cutoff", {"1e999"}},
    {"CNV", "neutral_threshold", {"1e999"}},
    {"CNV", "debug", {"2147483648"}},
    {"TNcnv", "debug", {"2147483648"}},
    {"TNcnv", "min_map_qual", {"2147483648", "-5", "256"}},
    {"TNcnv", "min_base_qual", {"-2147483649", "-5", "256"}},
    {"TNcnv", "min_raw_reads", {"2147483648", "-5"}},
    {"TNcnv", "pThresh", {"1e999", "1.5", "-5"}},
    {"TNcnv", "max_snp_iter", {"2147483648", "-5", "0"}},
    {"TNcnv", "min_snp_width", {"2147483648", "-5", "1", "6"}},
    // A chain keeps the draws past its burn-in (defaults 50 and 100), the
    // first draw never: one that keeps none has no posterior to report.
    {"TNcnv", "num_copyratio_samples", {"2147483648", "-5", "0", "1", "50"}},
    {"TNcnv", "num_allelefraction_samples", {"2147483648", "-5", "100"}},
    {"TNcnv", "num_copyratio_burnin", {"2147483648", "-5", "100"}},
    {"TNcnv", "num_allelefraction_burnin", {"2147483648", "-5", "200"}},
    {"TNcnv", "copyratio_thresh", {"1e999", "-5"}},
    {"TNcnv", "allelefraction_thresh", {"-1e999", "-5"}},
    {"TNcnv", "segment_merging_iter", {"2147483648", "-5"}},
    {"TNcnv", "resample_after_iterations", {"2147483648", "-5"}},
    {"VariantPhaser", "ploidy", {"0", "-1"}},
    {"VariantPhaser", "call_conf", {"-1", "1e999"}},
    {"VariantPhaser", "max_region_size", {"1", "0", "2147483648"}},
    {"VariantPhaser", "min_region_link", {"-1"}},
    {"VariantPhaser", "trust_input_gt", {"99999999999999999999"}},
    {"VariantPhaser", "prune_factor", {"-1"}},
    {"VariantPhaser", "prune_ratio", {"-1"}},
    {"VariantPhaser", "min_phase_depth", {"-1"}},
    {"VariantPhaser", "min_phase_depth_ratio", {"-1"}},
    {"VariantPhaser", "min_phase_relative_ratio", {"-1"}},
    {"VariantPhaser", "max_poor_depth_ratio", {"-1"}},
    {"VariantPhaser", "ignore_del_len", {"-1"}},
    {"VariantPhaser", "output_bed_tag", {"99999999999999999999"}},
    {"TNfilter", "max_fp_rate", {"1.5", "-0.1"}},
    {"TNfilter", "threshold", {"1.01", "-1"}},
    {"TNfilter", "debug_prob", {"99999999999999999999"}},
    {"TNfilter", "f_score_beta", {"nan", "inf", "1e999"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNsnv", "min_init_tumor_lod", {"1e39"}},
    {"TNsnv", "min_tumor_lod", {"1e39", "6,3x"}},
    {"TNsnv", "contamination_frac", {"nan", "-5", "1.5"}},
    {"TNsnv", "min_cell_mutation_frac", {"-1e39", "-5", "1.5"}},
    {"TNsnv", "min_normal_lod", {"1e999"}},
    {"TNsnv", "min_strand_bias_lod", {"1e39"}},
    {"TNsnv", "min_strand_bias_power", {"inf", "1.5"}},
    {"TNsnv", "min_dbsnp_normal_lod", {"1e39"}},
    {"TNsnv", "min_normal_allele_frac", {"1e39", "-5"}},
    {"TNsnv", "min_tumor_allele_frac", {"1e39", "-5", "1.5"}},
    {"TNsnv", "min_base_qual", {"256", "-1"}},
    {"TNhaplotyper", "min_base_qual", {"256", "-1"}},
    {"TNhaplotyper", "fg_min_base_qual", {"256"}},
    {"TNhaplotyper", "min_tumor_lod", {"1e39"}},
    {"TNhaplotyper", "min_normal_lod", {"1e999"}},
    {"TNhaplotyper", "resample_read_len", {"0"}},
    {"TNhaplotyper", "prune_factor", {"-1"}},
    {"TNhaplotyper", "phmm_chunk_size", {"0"}},
    {"TNhaplotyper2", "min_base_qual", {"256", "-1"}},
    {"TNhaplotyper2", "fg_min_base_qual", {"256"}},
    {"TNhaplotyper2", "min_tumor_lod", {"1e999"}},
    {"TNhaplotyper2", "min_init_tumor_lod", {"1e39"}},
    {"TNhaplotyper2", "resample_read_len", {"0"}},
    {"TNhaplotyper2", "callable_depth", {"-1", "2147483648"}},
    {"TNhaplotyper2", "max_germline_af", {"nan", "-5", "1.5"}},
    {"TNhaplotyper2", "phmm_chunk_size", {"-1"}},
    {"TNsnv", "max_indel", {"2147483648", "-1"}},
    {"TNsnv", "max_read_clip_frac", {"1e39", "-5"}},
    {"TNsnv", "max_mapq0_frac", {"1e39", "1.5"}},
    {"TNsnv", "min_pir_median", {"1e999", "-1"}},
    {"TNsnv", "min_pir_mad", {"inf", "-1"}},
    {"TNsnv", "max_alt_mapq", {"300", "256", "-1"}},
    {"TNsnv", "max_normal_alt_cnt", {"2147483648", "-1"}},
    {"TNsnv", "max_normal_alt_qsum", {"-2147483649", "-1"}},
    {"TNsnv", "max_normal_alt_frac", {"1e999", "-5"}},
    {"TNsnv", "power_allele_frac", {"nan", "-5"}},
    {"LongReadSV", "min_sv_size", {"2147483648", "-5", "0"}},
    {"LongReadSV", "max_sv_size", {"2147483648", "0"}},
    {"LongReadSV", "max_bnd_off_dist", {"-2147483649", "-1"}},
    {"LongReadSV", "min_bridge", {"2147483648", "-1"}},
    {"LongReadSV", "min_sv_cluster", {"2147483648", "0"}},
    {"LongReadSV", "stage", {"2147483648"}},
    {"LongReadSV", "debug", {"2147483648", "-1"}},
    {"LongReadSV", "min_dp", {"2147483648", "-5"}},
    {"LongReadSV", "min_af", {"nan", "1e999", "-5", "1.5"}},
    {"LongReadSV", "max_var_size_bndf", {"2147483648", "-1"}},
    {"LongReadSV", "max_depth", {"2147483648", "0"}},
    {"LongReadSV", "indel_ignore_bnd", {"2147483648", "2"}},
    {"LongReadSV", "ignore_bnd", {"2147483648", "2"}},
    {"LongReadSV", "group_shard_size", {"2147483648", "0"}},
    {"SVSolver", "min_match", {"0", "-1", "2147483648"}},
    {"SVSolver", "max_insertion", {"-1", "2147483648"}},
    {"SVSolver", "max_overlap", {"-1", "2147483648"}},
    {"ContaminationAssessment", "min_base_qual", {"1e999", "256"}},
    {"ContaminationAssessment", "min_map_qual", {"1e999", "-1"}},
    {"ContaminationAssessment", "trim_frac", {"1e999", "-5", "1.5"}},
    {"ContaminationAssessment", "trim_thresh", {"1e999", "-5", "1.5"}},
    {"ContaminationAssessment", "precision", {"0", "-1", "1e999"}},
    {"ContaminationAssessment", "min_basecount", {"1e999", "-1"}},
};

// Options once read by the number their text starts with ("5x" as 5, " 5",
// "1.5" as 1), or without their range; a block per algo.
const OptionRow kWholeRows[] = {
    {"VarCal", "max_gaussians", {"0", "2147483648", " 5", "1.5"}},
    {"VarCal", "max_neg_gaussians", {"0", "5x"}},
    {"VarCal", "srand", {"99999999999999999999", "0x10", "1.5"}},
    {"VarCal", "max_iter", {"0", "12abc", "0x10"}},
    {"VarCal", "partsize", {"0"}},
    {"VarCal", "shrinkage", {"1e999"}},
    {"VarCal", "dirichlet", {"1e999"}},
    {"VarCal", "prior_counts", {"1e999"}},
    {"VarCal", "max_mq", {"-1"}},
    {"VarCal", "kmeans_iter", {"2147483648"}},
    {"VarCal", "min_iter", {"2147483648"}},
    {"VarCal", "min_training_variants", {"2147483648"}},
    {"VarCal", "std_thresh", {"-1"}},
    {"VarCal", "prob_tol", {"-1"}},
    {"VarCal", "min_accept_lod", {"1e999"}},
    {"VarCal", "bad_lod_thresh", {"1e999"}},
    {"VarCal", "plot_sample_size", {"2147483648"}},
    {"VarCal", "plot_simu_steps", {"2147483648"}},
    {"VarCal", "target_titv", {"-1"}},
    {"VarCal", "iter_for_marginal", {"2147483648"}},
    {"VarCal", "iter_for_marginal_mode", {"2147483648"}},
    {"VarCal", "debug", {"2147483648"}},
    {"VarCal", "tranche", {"100.5", "-1"}},

    // Read once the input VCF is known.
    {"ApplyVarCal", "sensitivity", {"100.5", "-1"}, {"-v", "@VCF@"}},
    {"ApplyVarCal", "vqslod_cutoff", {"1e999", "nan"}, {"-v", "@VCF@"}},

    {"OrientationBias", "min_base_qual", {"256", "-1", " 20"}},
    {"OrientationBias", "min_map_qual", {"256", "-1", "20x"}},
    {"OrientationBias", "min_median_map_qual", {"256", "-1"}},
    {"OrientationBias", "max_depth", {"0", "2147483648", "1.5"}},
    {"OrientationBias", "trim_itr_errors", {"2", "-1"}},
    {"OrientationBias", "max_indel_ratio", {"-1", "1e999", "nan"}, {}, true},

    {"ContaminationModel", "min_base_qual", {"256", "-1"}},
    {"ContaminationModel", "min_map_qual", {"256", "-1", "20x"}},
    {"ContaminationModel", "min_af", {"1.5", "-0.1"}},
    {"ContaminationModel", "max_af", {"1.5", "-0.1"}},
    {"ContaminationModel", "min_depth", {"-1"}},

    {"ContaminationAssessment", "beta_thresh", {"-5", "1.5"}},
    {"ContaminationAssessment", "trim_interval", {"2147483648"}},
    {"ContaminationAssessment", "min_depth", {"-1"}},
    {"ContaminationAssessment", "min_genotype_depth", {"-2147483649"}},
    {"ContaminationAssessment", "min_genotype_ratio", {"1e999"}},
    {"ContaminationAssessment", "min_ug_likelihood", {"1e999"}},

    {"TNhaplotyper", "phasing", {"-5", "2"}},
    {"TNhaplotyper", "assemble_mode", {"-1"}},
    {"TNhaplotyper", "resample_depth", {"-1"}},
    {"TNhaplotyper", "fg_min_depth", {"-1"}},
    {"TNhaplotyper", "fg_min_indel_support", {"-1"}},
    {"TNhaplotyper", "fg_min_indel_ratio", {"1.5"}},
    {"TNhaplotyper", "fg_min_snp_support", {"-1"}},
    {"TNhaplotyper", "fg_min_snp_ratio", {"-0.5"}},
    {"TNhaplotyper", "fg_min_scaffold_support", {"-1"}},
    {"TNhaplotyper", "fg_max_haplotype", {"-1"}},
    {"TNhaplotyper", "fg_extend_softclip", {"2"}},
    {"TNhaplotyper", "fg_extend_softclip_thresh", {"2147483648"}},
    {"TNhaplotyper", "min_init_tumor_lod", {"1e39"}},
    {"TNhaplotyper", "min_init_normal_lod", {"1e999"}},
    {"TNhaplotyper", "min_dbsnp_normal_lod", {"1e39"}},
    {"TNhaplotyper", "max_normal_alt_cnt", {"-1"}},
    {"TNhaplotyper", "max_normal_alt_qsum", {"-1"}},
    {"TNhaplotyper", "max_normal_alt_frac", {"1.5"}},
    {"TNhaplotyper", "min_tumor_allele_frac", {"1.5"}},
    {"TNhaplotyper", "tumor_contamination_frac", {"-5", "1.5"}},
    {"TNhaplotyper", "normal_contamination_frac", {"-5"}},
    {"TNhaplotyper", "contamination_downsample_mode", {"2"}},
    {"TNhaplotyper", "min_map_qual", {"256", "-1"}},
    {"TNhaplotyper", "no_mapq_cap", {"2"}},
    {"TNhaplotyper", "ignore_normal_lod_loc", {"2"}},
    {"TNhaplotyper", "filter_str_contraction", {"2"}},
    {"TNhaplotyper", "filter_clustered_read_position", {"2"}},
    {"TNhaplotyper", "min_pir_median", {"-1"}},
    {"TNhaplotyper", "min_pir_mad", {"-1"}},
    {"TNhaplotyper", "filter_strand_bias", {"-5", "3"}},
    {"TNhaplotyper", "min_strand_bias_lod", {"1e39"}},
    {"TNhaplotyper", "min_strand_bias_power", {"1.5"}},
    {"TNhaplotyper", "max_error_per_read", {"-1"}},
    {"TNhaplotyper", "clip_by_minbq", {"2"}},
    {"TNhaplotyper", "filter_t_alt_frac", {"1.5"}},
    {"TNhaplotyper", "min_normalLOD_active", {"1e999"}},
    {"TNhaplotyper", "max_normalAlt_active", {"-1"}},

    {"TNhaplotyper2", "phasing", {"2"}},
    {"TNhaplotyper2", "prune_factor", {"2147483648", "-1"}},
    {"TNhaplotyper2", "assemble_mode", {"-1"}},
    {"TNhaplotyper2", "resample_depth", {"-1"}},
    {"TNhaplotyper2", "fg_min_depth", {"-1"}},
    {"TNhaplotyper2", "fg_min_indel_support", {"-1"}},
    {"TNhaplotyper2", "fg_min_indel_ratio", {"1.5"}},
    {"TNhaplotyper2", "fg_min_snp_support", {"-1"}},
    {"TNhaplotyper2", "fg_min_snp_ratio", {"1.5"}},
    {"TNhaplotyper2", "fg_min_scaffold_support", {"-1"}},
    {"TNhaplotyper2", "fg_max_haplotype", {"-1"}},
    {"TNhaplotyper2", "fg_extend_softclip", {"2"}},
    {"TNhaplotyper2", "fg_extend_softclip_thresh", {"2147483648"}},
    {"TNhaplotyper2", "default_af", {"-5", "1.5"}},
    {"TNhaplotyper2", "min_normal_lod", {"1e39"}},
    {"TNhaplotyper2", "tumor_contamination_frac", {"1.5"}},
    {"TNhaplotyper2", "normal_contamination_frac", {"-0.1"}},
    {"TNhaplotyper2", "contamination_downsample_mode", {"2"}},
    {"TNhaplotyper2", "min_map_qual", {"256", "-5"}},
    {"TNhaplotyper2", "max_error_per_read", {"-1"}},
    {"TNhaplotyper2", "max_mnp_distance", {"2147483648"}},
    {"TNhaplotyper2", "independent_mates", {"2"}},
    {"TNhaplotyper2", "prune_init_err", {"1.5"}},
    {"TNhaplotyper2", "prune_min_lod", {"201"}},
    {"TNhaplotyper2", "prune_min_seed_lod", {"-21"}},
    {"TNhaplotyper2", "prune_max_variants", {"-1", "2147483648"}},
    {"TNhaplotyper2", "trim_itr_errors", {"2"}},
    {"TNhaplotyper2", "given_include_all", {"2"}},
    {"TNhaplotyper2", "min_read_len", {"-1"}},

    {"Kelsomir", "sv_mask_ext", {"-1"}},
    {"Kelsomir", "trim_adaptor", {"2", "-1"}, {}, true},
    {"Kelsomir", "min_map_qual", {"256"}},
    {"Kelsomir", "MaxSVSize", {"-1"}},
    {"Kelsomir", "MinSVSize", {"-1"}},
    {"Kelsomir", "SVIntrusionThres", {"-1"}},
    {"Kelsomir", "min_tumor_allele_frac", {"1.5"}},
    {"Kelsomir", "filter_t_alt_frac", {"-0.5"}},
    {"Kelsomir", "min_base_qual", {"256", "5x", " 5", "1.5"}},
    {"Kelsomir", "min_base_qual_asm", {"256"}},
    {"Kelsomir", "min_clip_len", {"256"}},
    {"Kelsomir", "phasing", {"2", "1.5"}},
    {"Kelsomir", "phmm_chunk_size", {"-1"}},
    {"Kelsomir", "prune_factor", {"-1", "5x"}},
    {"Kelsomir", "prune_init_err", {"1.5"}},
    {"Kelsomir", "prune_min_lod", {"201"}},
    {"Kelsomir", "prune_min_seed_lod", {"-21"}},
    {"Kelsomir", "prune_max_variants", {"-1"}},
    {"Kelsomir", "assemble_mode", {"5", "-1"}},
    {"Kelsomir", "resample_depth", {"-1"}},
    {"Kelsomir", "resample_read_len", {"0"}},
    {"Kelsomir", "fg_min_base_qual", {"256"}},
    {"Kelsomir", "fg_min_depth", {"-1"}},
    {"Kelsomir", "fg_min_indel_support", {"-1"}},
    {"Kelsomir", "fg_min_indel_ratio", {"1.5"}},
    {"Kelsomir", "fg_min_snp_support", {"-1"}},
    {"Kelsomir", "fg_min_snp_ratio", {"1.5"}},
    {"Kelsomir", "fg_min_scaffold_support", {"-1"}},
    {"Kelsomir", "fg_max_haplotype", {"-1"}},
    {"Kelsomir", "fg_extend_softclip", {"2"}},
    {"Kelsomir", "fg_extend_softclip_thresh", {"-1"}},
    {"Kelsomir", "min_init_tumor_lod", {"-1"}},
    {"Kelsomir", "min_init_normal_lod", {"-1"}},
    {"Kelsomir", "min_tumor_lod", {"-1"}},
    {"Kelsomir", "min_normal_lod", {"-1"}},
    {"Kelsomir", "min_dbsnp_normal_lod", {"-1"}},
    {"Kelsomir", "max_normal_alt_cnt", {"-1"}},
    {"Kelsomir", "max_normal_alt_qsum", {"-1"}},
    {"Kelsomir", "max_normal_alt_frac", {"1.5"}},
    {"Kelsomir", "tumor_contamination_frac", {"1.5"}},
    {"Kelsomir", "normal_contamination_frac", {"-0.5"}},
    {"Kelsomir", "contamination_downsample_mode", {"-1"}},
    {"Kelsomir", "no_mapq_cap", {"2"}},
    {"Kelsomir", "ignore_normal_lod_loc", {"2"}},
    {"Kelsomir", "filter_str_contraction", {"2"}},
    {"Kelsomir", "max_error_per_read", {"-1"}},
    {"Kelsomir", "clip_by_minbq", {"2"}},
    {"Kelsomir", "min_normalLOD_active", {"-1"}},
    {"Kelsomir", "max_normalAlt_active", {"-1"}},
    {"Kelsomir", "max_fisher_pv_active", {"1.5"}},
    {"Kelsomir", "keep_overlap", {"-1"}},
    {"Kelsomir", "max_locus_gap", {"-1"}},
    {"Kelsomir", "min_read_support", {"-1"}},
    {"Kelsomir", "max_seq_padding", {"-1"}},
    {"Kelsomir", "min_mut_len", {"-1"}},
    {"Kelsomir", "init_min_read_support", {"-1"}},
    {"Kelsomir", "max_isize", {"-1"}},
    {"Kelsomir", "min_isize", {"-1"}},
    {"Kelsomir", "min_maq_sv", {"256"}},

    {"Ferrovan", "trim_adaptor", {"2", "-5"}, {}, true},
    {"LongReadSV", "min_map_qual", {"256", "-1"}, {}, false, "svcollect"},
    {"SVSolver", "min_support", {"2147483648"}},
    {"TNsv", "max_locus_gap", {"-5"}},
    {"TNsv", "min_read_support", {"-5"}},
    {"TNsv", "max_seq_padding", {"-5"}},
    {"TNsv", "min_mut_len", {"-5"}},
    {"TNsv", "init_min_read_support", {"-5"}},
    {"TNsv", "min_maq_sv", {"256"}},
    {"DNAModelTrain", "out_mat", {"3", "-1", " 1"}},
    {"DNAModelTrain", "weight", {"0", "1e39", "inf", " 1"}},
    {"TNModelTrain", "seed", {"2147483648"}},
    {"Dedup", "bam_compression", {"10", "-1"}},
    {"Realigner", "bam_compression", {"10"}},
    {"RNASplitReadsAtJunction", "bam_compression", {"10"}},
    {"RNASplitReadsAtJunction", "readbehind", {"2147483648"}},

    // TNfilter's filter parameters, read when the filters are made: after
    // the input VCF and its samples are checked.
    {"TNfilter", "min_median_base_qual", {"256", "-1", "nan", "1e999", "1.5"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "max_mfrl_diff", {"-1", "2147483648", " 5"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "min_median_map_qual", {"256", "-1", "1.5"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "long_indel_length", {"-1", "5x"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "min_tumor_af", {"1.5", "-0.1", "0.1x"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "min_median_pos", {"-1", "1.5"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "max_alt_count", {"0", "3x"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "max_event_count", {"0", "5x", " 5", "1.5", "0x10"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "max_haplotype_distance", {"-1", "2147483648"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "unique_alt_reads", {"-1"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "min_alt_reads_per_strand", {"-1"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "min_slippage_length", {"-1", "8.5"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "slippage_rate", {"1.5", "-5"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "max_n_ratio", {"1.5", "nan"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
    {"TNfilter", "normal_p_value", {"2", "-0.5"}, {"-v", "@TNVCF@", "--tumor_sample", "TUMOR"}},
};

// A header-only VCF of the example's contigs, bgzipped and indexed, made
// once: the input that ApplyVarCal needs before it reads its values.
const std::string& example_vcf() {
  static TempDir dir;
  static const std::string path = [] {
    const std::string plain = dir.file("sites.vcf");
    std::string text = "##fileformat=VCFv4.2\n";
    for (const char* contig : {"chr1,length=100000", "chr2,length=60000", "chr3,length=40000", "chrM,length=16569"})
      text += std::string("##contig=<ID=") + contig + ">\n";
    write_file(plain, text + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    EXPECT_EQ(run_shell("bgzip -f '" + plain + "' && tabix -p vcf '" + plain + ".gz'").status, 0);
    return plain + ".gz";
  }();
  return path;
}

// A header-only tumour/normal call file of the example's contigs with the
// caller's statistics beside it: the input TNfilter checks before it makes
// its filters.
const std::string& example_calls() {
  static TempDir dir;
  static const std::string path = [] {
    const std::string plain = dir.file("calls.vcf");
    std::string text = "##fileformat=VCFv4.2\n";
    for (const char* contig : {"chr1,length=100000", "chr2,length=60000", "chr3,length=40000", "chrM,length=16569"})
      text += std::string("##contig=<ID=") + contig + ">\n";
    for (const char* key : {"TLOD", "NLOD", "POPAF"})
      text += std::string("##INFO=<ID=") + key + ",Number=A,Type=Float,Description=\"" + key + "\">\n";
    text += "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n";
    write_file(plain, text + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n");
    EXPECT_EQ(run_shell("bgzip -f '" + plain + "' && tabix -p vcf '" + plain + ".gz'").status, 0);
    write_file(plain + ".gz.stats", "statistic\tvalue\ncallable\t1000\n");
    return plain + ".gz";
  }();
  return path;
}

// The driver on the example, with `words` after it; outputs go to `dir`.
ProcessResult driver(const TempDir& dir, const std::vector<std::string>& words) {
  std::vector<std::string> argv = {QM_DRIVER_PATH, "-r", kExamples + "ref.fa", "-i", kExamples + "reads.bam"};
  for (const std::string& w : words)
    argv.push_back(w.rfind("out", 0) == 0 ? dir.file(w)
                   : w == "@VCF@"         ? example_vcf()
                   : w == "@TNVCF@"       ? example_calls()
                                          : w);
  return run_process(argv);
}

// Any entry at `path`, a dangling link among them; asked of the file system
// rather than of a shell, since each case runs several times.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// Every row, the rule thresholds of Kelsomir's synthetic mode (read only in
// that mode) among them.
std::vector<OptionRow> all_rows() {
  std::vector<OptionRow> rows(std::begin(kRows), std::end(kRows));
  rows.insert(rows.end(), std::begin(kWholeRows), std::end(kWholeRows));
  static const char* const kFamilies[] = {"snv:", "indel:", "snv:chrx:", "indel:chrx:"};
  static const char* const kKeys[] = {
      "syn_min_tlod_lowmq", "syn_min_taf_lowmq", "syn_min_nlodf_lowmq", "syn_min_nlod_lowmq_db", "syn_max_pv",
      "syn_max_pv2", "syn_alt_in_normal_qss", "syn_alt_in_normal_nafhc_lowmq", "syn_alt_in_normal_nhc_lowmq",
      "syn_cluster_ecnt", "syn_cluster_min_ed", "syn_homologuous_ecnt", "syn_multievents_alt_in_normal_ecnt",
      "syn_multievents_alt_in_normal_nhc_lowmq"};
  static std::vector<std::string> names;
  if (names.empty())
    for (const char* family : kFamilies)
      for (const char* key : kKeys) names.push_back(std::string(family) + key);
  for (const std::string& name : names) rows.push_back({"Kelsomir", name.c_str(), {"-1", "1e999"}, {"--syn_mode"}});
  return rows;
}

class OptionValuesRun : public ::testing::TestWithParam<OptionRow> {};

TEST_P(OptionValuesRun, RefusesValuesThatAreNotWholeNumbersInRange) {
  const OptionRow& row = GetParam();
  std::vector<std::string> values = {"abc", "", "1x"};
  values.insert(values.end(), row.outOfRange.begin(), row.outOfRange.end());
  TempDir dir;
  for (const std::string& value : values) {
    SCOPED_TRACE("--" + std::string(row.option) + " '" + value + "'");
    std::vector<std::string> words = {"--algo", row.algo};
    words.insert(words.end(), row.before.begin(), row.before.end());
    if (row.joined) {
      words.push_back(std::string("--") + row.option + "=" + value);
    } else {
      words.push_back(std::string("--") + row.option);
      words.push_back(value);
    }
    words.push_back("out.txt");
    ProcessResult r = driver(dir, words);
    EXPECT_EQ(r.status, 1) << r.err;
    // The echo of the command line names everything: only the message counts.
    const size_t echo = r.err.find("cmdline: ");
    if (echo != std::string::npos) r.err.erase(echo, r.err.find('\n', echo) + 1 - echo);
    EXPECT_NE(r.err.find(row.owner ? row.owner : row.algo), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.option), std::string::npos) << r.err;
    // Older messages of some algos show an empty value as nothing at all;
    // the shared parser's, as '' (OptionValuesMessages below).
    if (!value.empty()) {
      EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
    }
    EXPECT_FALSE(exists(dir.file("out.txt"))) << "an output was opened";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAlgo, OptionValuesRun, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<OptionRow>& info) {
                           std::string name = std::string(info.param.algo) + "_" + info.param.option;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The algos of `driver --help algo`, and the hidden ones.
std::vector<std::string> every_algo() {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo"});
  const std::string list = r.out + r.err;
  const size_t from = list.find("Available algos:\n");
  EXPECT_NE(from, std::string::npos) << list;
  std::vector<std::string> names;
  if (from == std::string::npos) return names;
  for (size_t at = list.find('\n', from) + 1; list.compare(at, 2, "  ") == 0;) {
    const size_t end = list.find('\n', at);
    names.push_back(list.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  EXPECT_GE(names.size(), 20u) << list;
  for (const char* hidden : {"TNsv", "TNModelTrain", "DNAModelTrain", "TNcnv", "VariantEvaluator"}) names.push_back(hidden);
  return names;
}

// A new algo gets its rows here, or joins kWithoutNumbers.
TEST(OptionValuesRegistry, EveryListedAlgoHasRowsOrNoNumericOption) {
  const std::vector<OptionRow> rows = all_rows();
  for (const std::string& algo : every_algo()) {
    bool covered = false;
    for (const OptionRow& row : rows) covered = covered || algo == row.algo;
    for (const char* other : kWithoutNumbers) covered = covered || algo == other;
    EXPECT_TRUE(covered) << algo << " has numeric options without rows, or belongs in kWithoutNumbers";
  }
}

// The options of each algo's usage that take no number: words, lists, file
// names and switches. Every other option its usage lists has a row above,
// so that a new option is either tested or declared here.
const std::map<std::string, std::set<std::string>> kNotNumeric = {
    {"AlignmentStat", {"adapter_seq"}},
    {"ApplyVarCal", {"vcf", "var_type", "recal", "tranches_file"}},
    {"BaseDistributionByCycle", {"aligned_reads_only", "pf_reads_only"}},
    {"CNV", {"target", "create_pon", "coverage", "pon"}},
    {"CollectVCMetrics", {"dbsnp", "vcf"}},
    {"ContaminationAssessment", {"type", "population", "pop_vcf", "genotype_vcf", "base_report"}},
    {"ContaminationModel", {"vcf", "tumor_sample", "normal_sample", "tumor_segments"}},
    {"CoverageMetrics",
     {"gene_list", "print_base_counts", "omit_base_output", "omit_locus_stat",
      "omit_interval_stat", "omit_sample_stat", "include_ref_N", "ignore_del_sites", "include_del", "partition",
      "histogram_scale"}},
    {"DNAModelApply", {"model", "vcf"}},
    {"Dedup", {"cram_write_options", "metrics", "rmdup", "score_info", "output_dup_read_name", "dup_read_name"}},
    {"Ferrovan",
     {"annotation", "dbsnp", "var_type", "emit_mode", "genotype_model", "given", "gq_bands", "pcr_indel_model",
      "trim_soft_clip"}},
    {"FerrovanHP", {"annotation", "dbsnp"}},
    {"GCBias", {"summary", "accum_level", "also_ignore_duplicates"}},
    {"GVCFtyper", {"annotation", "dbsnp", "vcf", "emit_mode", "genotype_model"}},
    {"Genotyper", {"annotation", "dbsnp", "var_type", "emit_mode", "genotype_model", "given"}},
    {"Haplotyper", {"annotation", "dbsnp", "emit_mode", "genotype_model", "given", "gq_bands", "pcr_indel_model",
                    "trim_soft_clip"}},
    {"HsMetricAlgo", {"targets_list", "baits_list", "clip_overlapping_reads"}},
    {"Kelsomir", {"normal_sample", "tumor_sample", "pcr_indel_model", "trim_soft_clip", "dbsnp", "cosmic", "pon",
                  "trim_primer", "given", "disable_detector"}},
    {"LocusCollector", {"fun"}},
    {"OrientationBias", {"tumor_sample"}},
    {"QualCal", {"known_sites", "plot", "before", "after"}},
    {"QualityYield", {"include_secondary", "include_supplementary"}},
    {"RNASplitReadsAtJunction", {"cram_write_options", "reassign_mapq", "ignore_overhang"}},
    {"ReadWriter", {"cram_write_options", "output_flag_filter", "output_mapq_filter"}},
    {"Realigner", {"known_sites", "cram_write_options", "interval_list"}},
    {"SVSolver", {"vcf"}},
    {"SequenceArtifactMetricsAlgo", {"dbsnp", "include_unpaired", "include_duplicates", "include_non_pf_reads",
                                     "tandem_reads"}},
    {"TNModelApply", {"model", "vcf"}},
    {"TNModelTrain", {"param"}},
    {"DNAModelTrain", {"truth", "vcf", "model", "hyper_param", "holdout"}},
    {"TNcnv", {"tumor_sample", "normal_sample", "tan_normal", "cnv", "no_merge_neutral", "tumor_het"}},
    {"TNfilter", {"vcf", "tumor_sample", "normal_sample", "threshold_strategy", "contamination", "tumor_segments",
                  "orientation_priors"}},
    {"TNhaplotyper", {"pcr_indel_model", "normal_sample", "tumor_sample", "dbsnp", "cosmic", "pon", "detect_pon",
                      "trim_soft_clip"}},
    {"TNhaplotyper2", {"pcr_indel_model", "normal_sample", "tumor_sample", "germline_vcf", "pon", "call_pon_sites",
                       "trim_soft_clip", "given", "call_germline_sites"}},
    {"TNsv", {"tumor_sample", "normal_sample", "data_tmp_output", "mate_tmp_output", "read_flag_mask"}},
    {"TNsnv", {"dbsnp", "normal_sample", "tumor_sample", "cosmic", "pon", "call_stats_out", "stdcov_out",
               "q20cov_out", "power_out", "tumor_depth_out", "normal_depth_out", "detect_pon"}},
    {"VarCal", {"vcf", "var_type", "resource", "resource_param", "aggregate_data", "annotation", "tranches_file",
                "plot_file"}},
    {"VariantEvaluator", {"dbsnp", "known", "comp", "eval", "name"}},
    {"VariantPhaser", {"vcf"}},
    {"WgsMetricsAlgo", {"include_unpaired", "base_qual_histogram"}},
};

// The long options that `driver --help algo NAME` lists.
std::vector<std::string> usage_options(const std::string& algo) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", algo});
  std::vector<std::string> options;
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);) {
    // A row starts "  -d, --dbsnp" or "      --dbsnp"; the text of a row
    // goes on in column 24 on lines of its own.
    size_t dashes;
    if (line.compare(0, 8, "      --") == 0) dashes = 6;
    else if (line.size() > 8 && line.compare(0, 3, "  -") == 0 && line.compare(4, 4, ", --") == 0) dashes = 6;
    else continue;
    size_t end = dashes + 2;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    if (end > dashes + 2) options.push_back(line.substr(dashes + 2, end - dashes - 2));
  }
  return options;
}

TEST(OptionValuesRegistry, EveryOptionOfEveryUsageHasRowsOrTakesNoNumber) {
  const std::vector<OptionRow> rows = all_rows();
  size_t listed = 0;
  for (const std::string& algo : every_algo()) {
    const auto known = kNotNumeric.find(algo);
    for (const std::string& option : usage_options(algo)) {
      ++listed;
      bool covered = known != kNotNumeric.end() && known->second.count(option) > 0;
      for (const OptionRow& row : rows) covered = covered || (algo == row.algo && option == row.option);
      EXPECT_TRUE(covered) << algo << " --" << option << " has no row and is not declared free of numbers";
    }
  }
  EXPECT_GE(listed, 300u);
}

struct MessageCase {
  std::vector<std::string> words;  // after -r and -i; "out..." names a file in the test's folder
  std::string message;
};

void expect_refused(const MessageCase& c) {
  TempDir dir;
  std::string label;
  for (const std::string& w : c.words) label += "'" + w + "' ";
  SCOPED_TRACE(label);
  ProcessResult r = driver(dir, c.words);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(run_shell("ls -A '" + dir.path() + "' | grep -q .").status, 1) << "an output was opened";
}

// The messages of the shared parser, an empty value shown as ''.
TEST(OptionValuesMessages, NameTheOptionTheValueAndTheRange) {
  const MessageCase cases[] = {
      {{"--algo", "RepeatStat", "--max_repeat_unit_size", "-5", "out.txt"},
       "RepeatStat: invalid max_repeat_unit_size -5\nRepeatStat: max_repeat_unit_size takes an integer from 0 to 100\n"},
      {{"--algo", "Haplotyper", "--phasing", "", "out.vcf.gz"}, "Haplotyper: invalid phasing ''\nHaplotyper: phasing takes an integer from 0 to 1\n"},
      {{"--algo", "GVCFtyper", "--io_threads", "abc", "out.vcf.gz"},
       "GVCFtyper: invalid io_threads abc\nGVCFtyper: io_threads takes an integer from 0 to 4096\n"},
      {{"--algo", "Genotyper", "--call_conf", "30x", "out.vcf.gz"}, "Genotyper: invalid call_conf 30x\nGenotyper: call_conf takes a number from 0 to"},
      {{"--algo", "WgsMetricsAlgo", "--coverage_cap", ",,,", "out.txt"},
       "WgsMetricsAlgo: invalid coverage_cap ,,,\nWgsMetricsAlgo: coverage_cap takes an integer from -2147483648 to "
       "2147483647\n"},
  };
  for (const MessageCase& c : cases) expect_refused(c);
}

// Lists and words that used to be read up to their first bad character, or
// to mean nothing without a word.
TEST(OptionValuesMessages, RefusesListsWithBadItems) {
  const MessageCase cases[] = {
      {{"--algo", "GCBias", "--summary", "out.sum", "--accum_level", "abc", "out.txt"},
       "GCBias: invalid accum_level abc (one or more of ALL_READS, SAMPLE, LIBRARY, READ_GROUP)"},
      {{"--algo", "GCBias", "--summary", "out.sum", "--accum_level", ",,,", "out.txt"}, "GCBias: invalid accum_level ,,,"},
      {{"--algo", "GCBias", "--summary", "out.sum", "--accum_level", "", "out.txt"}, "GCBias: invalid accum_level ''"},
      {{"--algo", "Haplotyper", "--gq_bands", "5x", "out.vcf.gz"}, "Haplotyper: invalid GQ bands 5x"},
      {{"--algo", "Haplotyper", "--gq_bands", "1-60/10x", "out.vcf.gz"}, "Haplotyper: invalid GQ bands 1-60/10x"},
      {{"--algo", "Haplotyper", "--kmer_sizes", "10,", "out.vcf.gz"}, "Haplotyper: kmer size list 10,"},
      {{"--algo", "Haplotyper", "--kmer_sizes", "0", "out.vcf.gz"}, "Haplotyper: kmer size list 0"},
      {{"--algo", "RNASplitReadsAtJunction", "--reassign_mapq", "255:60x", "out.bam"},
       "RNASplitReadsAtJunction: invalid reassign_mapq value"},
      {{"--algo", "RNASplitReadsAtJunction", "--reassign_mapq", "255:256", "out.bam"},
       "RNASplitReadsAtJunction: invalid mapq values"},
  };
  for (const MessageCase& c : cases) expect_refused(c);
}

// An empty file name would turn an output into nothing (an empty --metrics
// meant "no metrics") or into a hidden file named by its suffix alone.
TEST(OptionValuesMessages, RefusesEmptyFileNames) {
  const MessageCase cases[] = {
      {{"--algo", "ReadWriter", ""}, "ReadWriter: empty output file name"},
      {{"--algo", "Dedup", "--metrics", "", "--score_info", "out.score", "out.bam"}, "Dedup: empty metrics file name"},
      {{"--algo", "Dedup", "--score_info", "out.score", ""}, "Dedup: empty output file name"},
      {{"--algo", "LocusCollector", ""}, "LocusCollector: empty output file name"},
      {{"--algo", "GCBias", "--summary", "", "out.txt"}, "GCBias: empty summary file name"},
      {{"--algo", "RepeatStat", "--detail", "", "out.txt"}, "RepeatStat: empty detail file name"},
      {{"--algo", "Haplotyper", "--bam_output", "", "out.vcf.gz"}, "Haplotyper: empty bam_output file name"},
      {{"--algo", "Haplotyper", ""}, "Haplotyper: empty output file name"},
      {{"--algo", "CollectVCMetrics", ""}, "CollectVCMetrics: empty output file name"},
      {{"--algo", "SequenceArtifactMetricsAlgo", ""}, "SequenceArtifactMetricsAlgo: empty output file name"},
      {{"--algo", "WgsMetricsAlgo", ""}, "WgsMetricsAlgo: empty output file name"},
      {{"--algo", "RNASplitReadsAtJunction", "--reads_hist", "", "out.bam"},
       "RNASplitReadsAtJunction: empty reads_hist file name"},
  };
  for (const MessageCase& c : cases) expect_refused(c);
}

// The driver's own options: a thread count no machine has, a shard on no
// contig or past its contig's end, shards with a gap between them (named
// as far as their contigs go), CRAM read options with only BAM inputs, and
// a BAM in place of a recalibration table.
TEST(OptionValuesMessages, RefusesDriverValuesThatWouldRunOnNothing) {
  const MessageCase cases[] = {
      {{"-t", "100000", "--algo", "ReadWriter", "out.bam"}, "Invalid thread count 100000 (at most 4096)"},
      {{"--shard", "abc", "--algo", "ReadWriter", "out.bam"},
       "Error: Shard abc is not on a contig of the reference or the inputs\n"},
      {{"--shard", "chrM:20000-21000", "--algo", "Haplotyper", "out.vcf.gz"},
       "Error: Shard chrM:20000-21000 lies beyond the end of contig chrM (16569 bases)\n"},
      {{"--shard", "chrM:16570-", "--algo", "ReadWriter", "out.bam"},
       "Error: Shard chrM:16570- lies beyond the end of contig chrM (16569 bases)\n"},
      {{"--shard", "chr2", "--shard", "chrM", "--algo", "Haplotyper", "out.vcf.gz"},
       "Error: Discontinuity between shard chr2:1-60000 and chrM:1-16569\n"},
      {{"--cram_read_options", "bogus=1", "--algo", "ReadWriter", "out.bam"},
       "cram_read_options: Unknown option keys: bogus"},
      {{"--cram_read_options", "decode_md=abc", "--algo", "ReadWriter", "out.bam"},
       "cram_read_options: Invalid decode_md value abc"},
      {{"-r", "", "--algo", "ReadWriter", "out.bam"}, "Invalid --reference '', a file name expected"},
      {{"--temp_dir", "", "--algo", "ReadWriter", "out.bam"}, "Invalid --temp_dir '', a file name expected"},
      {{"-q", kExamples + "reads.bam", "--algo", "ReadWriter", "out.bam"},
       "not a quality calibration table: " + kExamples + "reads.bam"},
  };
  for (const MessageCase& c : cases) expect_refused(c);
}

}  // namespace
