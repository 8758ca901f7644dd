/*
 * Defines which header IDs each annotator kind offers and how raw values are recombined, then puts
 * one builder per kind in the registries. The header-line tables drive the registration: a builder
 * registers its table's rows, and the annotator it creates keeps a pointer to the same table for
 * its header lines. The makeRawData functions are reached through the builder's createRawData.
 * Kinds that declare none of their own inherit the one that returns null.
 */
#include "algo/calling/annotator_kinds.h"

#include <cstring>

#include "algo/calling/raw_data.h"

// Rows hold only literals, so the tables are constant-initialized before the builders at the end
// read them. In the number column, A means one value per ALT, R one per allele with REF, 0 none
// and a dot a varying count: with two ALTs, AC holds two values and AN one. The null id in the
// last row stops the loops over the table, which would otherwise run past the array.
const AnnotationHeaderLine AlleleCountAnnotator::kLines[] = {
    {1, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {1, "AC", "A", "Integer", "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {1, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {1, "MLEAC", "A", "Integer", "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as listed\""},
    {1, "MLEAF", "A", "Float", "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Raw and finished forms are both listed because CoverageAnnotator::addHeaderLines exchanges one
// for the other, and the base method drops old definitions only for IDs found here. MIN_DP is the
// one FORMAT row, so this table feeds both registries. AS_RAW_MQ is a single String, since its
// text joins the values of the alleles with bars.
const AnnotationHeaderLine CoverageAnnotator::kLines[] = {
    {1, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {1, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {1, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {1, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {1, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {1, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {1, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {1, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {2, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationHeaderLine GQStatAnnotator::kLines[] = {
    {1, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {1, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {1, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {1, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationHeaderLine InbreedingAnnotator::kLines[] = {
    {1, "InbreedingCoeff", "1", "Float", "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the Hardy-Weinberg expectation\""},
    {1, "AS_InbreedingCoeff", "A", "Float", "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the Hardy-Weinberg expectation\""},
    {1, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationHeaderLine MQZeroAnnotator::kLines[] = {
    {1, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The AS_RAW_ prefix is more than a label: makeRawData uses it to choose the accumulator, so a new
// raw row must keep that spelling.
const AnnotationHeaderLine RankSumAnnotator::kLines[] = {
    {1, "BaseQRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {1, "ClippingRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {1, "MQRankSum", "1", "Float", "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {1, "ReadPosRankSum", "1", "Float", "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {1, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {1, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {1, "AS_BaseQRankSum", "A", "Float", "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {1, "AS_MQRankSum", "A", "Float", "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {1, "AS_ReadPosRankSum", "A", "Float", "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {1, "AS_RAW_BaseQRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {1, "AS_RAW_MQRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {1, "AS_RAW_ReadPosRankSum", "1", "String", "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// SB declares four numbers whatever the allele count, while SAC grows with the number of alleles
// and so declares a dot.
const AnnotationHeaderLine StrandBiasAnnotator::kLines[] = {
    {1, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {1, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {1, "AS_FS", "A", "Float", "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {1, "AS_SOR", "A", "Float", "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {1, "AS_SB_TABLE", "1", "String", "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {2, "SB", "4", "Integer", "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {2, "SAC", ".", "Integer", "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// RPA counts REF as well, so a site with two ALTs has three values; STR is a Flag, which carries
// no value.
const AnnotationHeaderLine TandemRepeatAnnotator::kLines[] = {
    {1, "RPA", "R", "Integer", "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {1, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {1, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationHeaderLine GCContentAnnotator::kLines[] = {
    {1, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationHeaderLine MedianMetricsAnnotator::kLines[] = {
    {2, "MBQ", "A", "Integer", "\"median base quality\""},
    {2, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {2, "MFRL", "R", "Integer", "\"median fragment length\""},
    {2, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationHeaderLine PhaserAnnotator::kLines[] = {
    {2, "PGT", "1", "String", "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one another\""},
    {2, "PID", "1", "String", "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationHeaderLine EntropyAnnotator::kLines[] = {
    {1, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void PhaserAnnotator::annotate(VCFRecord&, const AnnotationContext&) {}

// The choice follows how an ID can be merged. Sums of squares add up over records: two reads of
// quality 60 give RAW_MQ 7200 and one of 30 gives 900, so the merged 8100 over 3 reads yields an
// MQ of about 52, where averaging 60 and 30 would give 45.
std::unique_ptr<Annotator::RawData> CoverageAnnotator::makeRawData(const char* id) {
  std::string k(id);
  if (k == "DP" || k == "RAW_MQ" || k == "UDP") return std::make_unique<SumRawData>(k);
  // One number per allele, with the same arguments annotate uses when it reads the merged text
  // back.
  if (k == "AS_RAW_MQ") return std::make_unique<ASSumRawData<double>>(k, 1);
  // Null means that no input values are combined: annotate computes both from the site's QUAL or
  // allele posterior and its depths.
  if (k == "QD" || k == "AS_QD") return nullptr;
  return std::make_unique<MedianRawData>(k);
}

std::unique_ptr<Annotator::RawData> StrandBiasAnnotator::makeRawData(const char* id) {
  // Two integers per allele, the forward and the reverse read count. The id is compared by
  // content, so it must not be null.
  if (std::strcmp(id, "AS_SB_TABLE") == 0) return std::make_unique<ASSumRawData<int>>(id, 2);
  return std::make_unique<MedianRawData>(id);
}

std::unique_ptr<Annotator::RawData> RankSumAnnotator::makeRawData(const char* id) {
  // Seven characters cover exactly the prefix, so AS_RAW_MQRankSum matches while AS_MQRankSum and
  // MQRankSum take the other accumulator.
  if (std::strncmp(id, "AS_RAW_", 7) == 0) return std::make_unique<ASKVRawData>(id);
  return std::make_unique<MedianRawData>(id);
}

std::unique_ptr<Annotator::RawData> MedianMetricsAnnotator::makeRawData(const char* id) {
  return createMedianRawData(id);
}

std::unique_ptr<Annotator::RawData> PhaserAnnotator::makeRawData(const char* id) { return createMedianRawData(id); }

std::unique_ptr<Annotator::RawData> MQZeroAnnotator::makeRawData(const char* id) {
  return std::make_unique<SumRawData>(id);
}

std::unique_ptr<Annotator::RawData> EntropyAnnotator::makeRawData(const char* id) {
  return std::make_unique<SumRawData>(id);
}

// One builder per kind, registered in this order: where two builders serve
// one ID with the same score, the first registered wins.
static TemplateAnnotatorBuilder<AlleleCountAnnotator> g_alleleCountAnnotatorBuilder(AlleleCountAnnotator::kLines);
// Each constructor stores its own address in the registries, so the builders need static storage
// to stay valid for later lookups. No ID occurs in two tables of this file and these builders all
// score 1, so the tie rule matters only against builders registered elsewhere; an
// AlgoSpecificAnnotatorBuilder matching the running algo scores 10 and wins over them whatever the
// order.
static TemplateAnnotatorBuilder<CoverageAnnotator> g_coverageAnnotatorBuilder(CoverageAnnotator::kLines);
static TemplateAnnotatorBuilder<GQStatAnnotator> g_gQStatAnnotatorBuilder(GQStatAnnotator::kLines);
static TemplateAnnotatorBuilder<InbreedingAnnotator> g_inbreedingAnnotatorBuilder(InbreedingAnnotator::kLines);
static TemplateAnnotatorBuilder<MQZeroAnnotator> g_mQZeroAnnotatorBuilder(MQZeroAnnotator::kLines);
static TemplateAnnotatorBuilder<RankSumAnnotator> g_rankSumAnnotatorBuilder(RankSumAnnotator::kLines);
// The table mixes INFO and FORMAT rows, so one builder sits in both registries, under FS in one
// and SB in the other.
static TemplateAnnotatorBuilder<StrandBiasAnnotator> g_strandBiasAnnotatorBuilder(StrandBiasAnnotator::kLines);
static TemplateAnnotatorBuilder<TandemRepeatAnnotator> g_tandemRepeatAnnotatorBuilder(TandemRepeatAnnotator::kLines);
static TemplateAnnotatorBuilder<GCContentAnnotator> g_gCContentAnnotatorBuilder(GCContentAnnotator::kLines);
static TemplateAnnotatorBuilder<MedianMetricsAnnotator> g_medianMetricsAnnotatorBuilder(MedianMetricsAnnotator::kLines);
static TemplateAnnotatorBuilder<PhaserAnnotator> g_phaserAnnotatorBuilder(PhaserAnnotator::kLines);
static TemplateAnnotatorBuilder<EntropyAnnotator> g_entropyAnnotatorBuilder(EntropyAnnotator::kLines);
